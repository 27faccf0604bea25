/*
 * Frames FTP server replies from raw bytes and reads parts of them. scanReply looks at the start
 * of a buffer and reports a whole reply together with the number of bytes it used, a need for more
 * bytes, or bytes that cannot start a reply. FtpReply::text strips the code framing from the first
 * and last lines. parseFeatures and digestInReply read the replies to FEAT and to hash commands,
 * and give nothing for a reply that is not 2xx.
 */
#include "remote/ftp_reply.h"

namespace zelt {

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The code of a line that starts "ddd" followed by `mark`, or -1.
int codeWith(QByteArrayView line, char mark) {
  // Needs at least four bytes, so a bare "220" is left to bareCode.
  if (line.size() < 4 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2]) || line[3] != mark)
    return -1;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

// A line that is only "ddd" is a complete single-line reply without text.
int bareCode(QByteArrayView line) {
  if (line.size() != 3 || !isDigit(line[0]) || !isDigit(line[1]) || !isDigit(line[2])) return -1;
  return (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
}

QByteArrayView withoutLineEnd(QByteArrayView line) {
  if (line.endsWith('\n')) line.chop(1);
  if (line.endsWith('\r')) line.chop(1);
  return line;
}

}  // namespace

QString FtpReply::text(bool utf8) const {
  QByteArray joined;
  for (qsizetype i = 0; i < lines.size(); ++i) {
    QByteArrayView line = lines[i];
    // Only the first and last lines lose their code, and only when it equals the reply's own code.
    // "211-Features:", " MLSD", "211 End" gives "Features:\n MLSD\nEnd", and a bare "200" gives
    // empty text.
    const bool framed = (i == 0 || i == lines.size() - 1) && line.size() >= 3;
    if (framed && (codeWith(line, ' ') == code || codeWith(line, '-') == code))
      line = line.sliced(4);
    else if (framed && bareCode(line) == code)
      line = {};
    if (i) joined += '\n';
    joined += line;
  }
  return utf8 ? QString::fromUtf8(joined) : QString::fromLatin1(joined);
}

ReplyScan scanReply(QByteArrayView buffer) {
  ReplyScan scan;
  qsizetype pos = 0;
  int code = -1;
  while (pos < buffer.size()) {
    const qsizetype end = buffer.indexOf('\n', pos);
    if (end < 0) {
      // A first line that can never become a reply is malformed at once.
      const QByteArrayView partial = buffer.sliced(pos);
      // For a first line still without LF, only the bytes already present are checked: "22" stays
      // Incomplete, while "2x" or "220X" is Malformed at once. A partial later line is never
      // judged.
      if (code < 0) {
        for (qsizetype i = 0; i < qMin<qsizetype>(partial.size(), 3); ++i)
          if (!isDigit(partial[i])) scan.state = ReplyScan::State::Malformed;
        if (partial.size() >= 4 && partial[3] != ' ' && partial[3] != '-')
          scan.state = ReplyScan::State::Malformed;
      }
      // Any lines collected so far are discarded, so an Incomplete result never carries half a
      // reply.
      if (scan.state != ReplyScan::State::Malformed) scan.reply = {};
      return scan;
    }
    const QByteArrayView line = withoutLineEnd(buffer.sliced(pos, end + 1 - pos));
    pos = end + 1;
    if (code < 0) {
      // "ddd text" or a bare "ddd" is a whole reply by itself; "ddd-" opens a multi-line reply
      // whose code must close it.
      int single = codeWith(line, ' ');
      if (single < 0) single = bareCode(line);
      const int multi = codeWith(line, '-');
      if (single < 0 && multi < 0) {
        scan.state = ReplyScan::State::Malformed;
        return scan;
      }
      scan.reply.lines << line.toByteArray();
      if (single >= 0) {
        scan.reply.code = single;
        scan.state = ReplyScan::State::Complete;
        scan.consumed = pos;
        return scan;
      }
      code = multi;
      scan.reply.code = code;
      continue;
    }
    scan.reply.lines << line.toByteArray();
    // Inner lines, including other codes or "ddd-" lines with the same code, are kept as text.
    // Only the same code followed by a blank, or standing alone, ends the reply.
    if (codeWith(line, ' ') == code || bareCode(line) == code) {
      scan.state = ReplyScan::State::Complete;
      scan.consumed = pos;
      return scan;
    }
  }
  // The buffer ended on a line end inside a multi-line reply, so more bytes are needed.
  scan.reply = {};
  return scan;
}

FtpFeatures parseFeatures(const FtpReply& feat) {
  FtpFeatures f;
  if (feat.code < 200 || feat.code >= 300) return f;
  // The first and last lines are the reply's frame; features sit between.
  for (qsizetype i = 1; i < feat.lines.size(); ++i) {
    const QByteArray line = feat.lines[i].trimmed();
    const QByteArray word = line.split(' ').value(0).toUpper();
    if (word == "MLST" || word == "MLSD") f.mlsd = true;
    if (word == "UTF8") f.utf8 = true;
    if ((word == "XSHA256" || word == "XSHA512" || word == "XSHA1" || word == "XMD5" || word == "XCRC") &&
        !f.digestCommands.contains(word))
      f.digestCommands << word;
    if (word == "HASH") {
      // mid(4) drops "HASH", so "HASH SHA-256*;MD5" gives SHA-256 and MD5. The "*" is dropped, and
      // a repeated name is kept once.
      for (QByteArray name : line.mid(4).trimmed().split(';')) {
        name = name.trimmed().toUpper();
        if (name.endsWith('*')) name.chop(1);
        if (!name.isEmpty() && !f.hashes.contains(name)) f.hashes << name;
      }
    }
  }
  return f;
}

QByteArray digestInReply(const FtpReply& reply, int hexLength) {
  if (reply.code < 200 || reply.code >= 300) return {};
  for (const QByteArray& line : reply.lines) {
    // mid(4) drops the leading "ddd " of each line. The first hex word of the wanted length wins,
    // so the "0-99" range in a HASH reply is skipped because of its "-".
    for (QByteArray word : line.mid(4).split(' ')) {
      word = word.trimmed().toLower();
      if (word.isEmpty()) continue;
      bool hex = true;
      for (const char c : word) hex = hex && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));
      if (!hex) continue;
      // With hexLength 0, the first hex word of up to 8 digits is padded on the left: "250 1a2b"
      // gives "00001a2b".
      if (hexLength == 0 && word.size() <= 8) return word.rightJustified(8, '0');
      if (hexLength > 0 && word.size() == hexLength) return word;
    }
  }
  return {};
}

}  // namespace zelt
