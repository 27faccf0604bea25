/*
 * Turns the bytes of a directory listing into FtpEntry values. forEachListingLine cuts the data
 * into lines without copying and listingLines copies them; parseListReply tries each line as a
 * Unix "ls -l" line and then as a DOS line, while parseMlsdReply reads each as an MLSD line, and
 * lines that parse as nothing are dropped. The LIST parsers match each line as 8-bit text, then
 * decode the name again from its own bytes and keep those bytes in rawName. A missing or
 * unreadable MLSD time becomes zeroDateTime().
 */
#include "remote/ftp_listing.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace zelt {

namespace {

// Names that are valid UTF-8 are UTF-8, whether or not the server announced
// UTF8 (many send UTF-8 names without saying so); others stay 8-bit text.
QString decodeName(QByteArrayView bytes, bool /*announcedUtf8*/) {
  // The second parameter is ignored, so any valid UTF-8 is taken as UTF-8: bytes C3 A9 give "é",
  // while a lone E9 fails as UTF-8 and falls back to Latin-1, where it is also "é".
  QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = decoder(bytes);
  if (!decoder.hasError()) return text;
  return QString::fromLatin1(bytes);
}

// The charset comes from the MLSD "charset" fact. An empty or unknown name, or bytes that fail in
// that character set, fall back to decodeName's UTF-8-then-Latin-1 rule.
QString decodeWithCharset(QByteArrayView bytes, const QByteArray& charset) {
  if (!charset.isEmpty()) {
    QStringDecoder decoder(charset.constData(), QStringDecoder::Flag::Stateless);
    if (decoder.isValid()) {
      const QString text = decoder(bytes);
      if (!decoder.hasError()) return text;
    }
  }
  return decodeName(bytes, true);
}

bool allDigits(QByteArrayView s) {
  if (s.isEmpty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// At most 18 digits, so toLongLong can never overflow qint64, whose maximum has 19 digits. An
// empty value or one with a sign or other non-digit, such as "size=" or "size=-1", counts as no
// size.
std::optional<qint64> toSize(QByteArrayView s) {
  if (!allDigits(s) || s.size() > 18) return std::nullopt;
  return s.toByteArray().toLongLong();
}

// "YYYYMMDDHHMMSS" with an optional ".sss", in UTC.
QDateTime mlsdTime(QByteArrayView value) {
  // Fractional seconds after the dot are ignored. The 14 digits split 4-2-2-2-2-2 into year,
  // month, day, hour, minute and second, so a month of 13 or an hour of 25 gives an invalid
  // QDateTime.
  const qsizetype dot = value.indexOf('.');
  const QByteArrayView whole = dot < 0 ? value : value.first(dot);
  if (whole.size() != 14 || !allDigits(whole)) return {};
  const auto num = [&](qsizetype from, qsizetype n) { return whole.sliced(from, n).toByteArray().toInt(); };
  const QDate date(num(0, 4), num(4, 2), num(6, 2));
  const QTime time(num(8, 2), num(10, 2), num(12, 2));
  if (!date.isValid() || !time.isValid()) return {};
  return QDateTime(date, time, Qt::UTC).toLocalTime();
}

// Returns 1 to 12 for an English three-letter month in any case, and 0 otherwise; the Unix parser
// treats 0 as no match.
int monthNumber(QStringView name) {
  static const char* const months[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                       "jul", "aug", "sep", "oct", "nov", "dec"};
  for (int i = 0; i < 12; ++i)
    if (name.compare(QLatin1String(months[i]), Qt::CaseInsensitive) == 0) return i + 1;
  return 0;
}

}  // namespace

QDateTime zeroDateTime() { return QDateTime(QDate(1899, 12, 30), QTime(0, 0)); }

void forEachListingLine(QByteArrayView data, const std::function<void(QByteArrayView)>& take) {
  qsizetype pos = 0;
  while (pos < data.size()) {
    // next is taken before end is widened, so a last line without LF ends the loop. A trailing LF
    // gives no extra empty line, while empty lines between two LFs are passed on as empty views:
    // "a\r\n\nb" gives "a", "", "b".
    qsizetype end = data.indexOf('\n', pos);
    const qsizetype next = end < 0 ? data.size() : end + 1;
    if (end < 0) end = data.size();
    QByteArrayView line = data.sliced(pos, end - pos);
    if (line.endsWith('\r')) line.chop(1);
    take(line);
    pos = next;
  }
}

QList<QByteArray> listingLines(QByteArrayView data) {
  QList<QByteArray> lines;
  forEachListingLine(data, [&](QByteArrayView line) { lines << line.toByteArray(); });
  return lines;
}

std::optional<FtpEntry> parseMlsdLine(QByteArrayView line) {
  // The first blank separates the facts from the name, so the name keeps any later blanks. A line
  // that starts with a blank, or has none, has no facts and gives nothing.
  const qsizetype blank = line.indexOf(' ');
  if (blank <= 0) return std::nullopt;
  const QByteArrayView facts = line.first(blank);
  const QByteArrayView name = line.sliced(blank + 1);
  if (name.isEmpty()) return std::nullopt;

  QByteArray type, size, sizd, modify, charset;
  bool anyFact = false;
  for (QByteArrayView fact : facts.toByteArray().split(';')) {
    // Pieces without "=", such as the empty one after a trailing ";", are skipped. Keys are
    // compared in lower case, and a repeated key keeps its last value.
    const qsizetype eq = fact.indexOf('=');
    if (eq <= 0) continue;
    anyFact = true;
    const QByteArray key = fact.first(eq).toByteArray().toLower();
    const QByteArray value = fact.sliced(eq + 1).toByteArray();
    if (key == "type")
      type = value.toLower();
    else if (key == "size")
      size = value;
    else if (key == "sizd")
      sizd = value;
    else if (key == "modify")
      modify = value;
    else if (key == "charset")
      charset = value;
  }
  // "name 5 bytes" is no entry: an MLSD line starts with its facts.
  if (!anyFact) return std::nullopt;
  FtpEntry entry;
  entry.name = decodeWithCharset(name, charset);
  entry.rawName = name.toByteArray();
  // "cdir" and "pdir" entries also come back as folders; they are not filtered out here.
  entry.isDir = type == "dir" || type == "cdir" || type == "pdir";
  entry.modified = modify.isEmpty() ? QDateTime() : mlsdTime(modify);
  if (!entry.modified.isValid()) entry.modified = zeroDateTime();
  // "sizd" is read only for a folder without a valid "size". With neither, size stays 0 and
  // sizeKnown is false.
  std::optional<qint64> bytes = toSize(size);
  if (!bytes && entry.isDir) bytes = toSize(sizd);
  entry.size = bytes.value_or(0);
  entry.sizeKnown = bytes.has_value();
  return entry;
}

std::optional<FtpEntry> parseUnixListLine(QByteArrayView line, QDate today, bool utf8) {
  // Decoded as 8-bit text first so every byte keeps its place; the name is
  // decoded again from its own bytes at the end.
  static const QRegularExpression re(QStringLiteral(
      R"(^([-dlbcps])[-rwxsStTlL]{9}\S?\s+\d+\s+(?:\S+\s+){1,2}?(\d+)\s+([A-Za-z]{3})\s+(\d{1,2})\s+)"
      R"((?:(\d{1,2}):(\d{2})|(\d{4}))\s(.+)$)"));
  // Latin-1 maps each byte to one QChar, so captured(8).toLatin1() gives back the name's exact
  // bytes.
  const QString latin = QString::fromLatin1(line);
  const QRegularExpressionMatch m = re.match(latin);
  if (!m.hasMatch()) return std::nullopt;
  const int month = monthNumber(m.capturedView(3));
  const int day = m.capturedView(4).toInt();
  if (month == 0) return std::nullopt;

  FtpEntry entry;
  const QChar kind = m.captured(1).front();
  entry.isDir = kind == QLatin1Char('d');
  entry.size = m.capturedView(2).toLongLong();
  // Group 7 is the year, so this is the older form, which has no time; midnight is used.
  if (m.capturedLength(7) > 0) {
    const QDate date(m.capturedView(7).toInt(), month, day);
    if (!date.isValid()) return std::nullopt;
    entry.modified = QDateTime(date, QTime(0, 0));
  } else {
    // With no year, the current year is assumed. Feb 29 in a year without it moves to the previous
    // year; if that year has no Feb 29 either, the line is rejected below. A date more than one
    // day past today, such as "Dec 28" read in early January, moves back one year. A Feb 29 that
    // is valid this year but ahead of today moves to a year without Feb 29 and is rejected.
    QDate date(today.year(), month, day);
    if (!date.isValid() && month == 2 && day == 29) date = QDate(today.year() - 1, 2, 29);
    if (date.isValid() && date > today.addDays(1)) date = QDate(today.year() - 1, month, day);
    const QTime time(m.capturedView(5).toInt(), m.capturedView(6).toInt());
    if (!date.isValid() || !time.isValid()) return std::nullopt;
    entry.modified = QDateTime(date, time);
  }
  QByteArray name = m.captured(8).toLatin1();
  if (kind == QLatin1Char('l')) {
    // For a link, only the part before the first " -> " is kept. A match at position 0 leaves the
    // name whole.
    const qsizetype arrow = name.indexOf(" -> ");
    if (arrow > 0) name.truncate(arrow);
  }
  entry.name = decodeName(name, utf8);
  entry.rawName = name;
  return entry;
}

std::optional<FtpEntry> parseDosListLine(QByteArrayView line, bool utf8) {
  static const QRegularExpression re(QStringLiteral(
      R"(^(\d{2})-(\d{2})-(\d{2}|\d{4})\s+(\d{1,2}):(\d{2})\s*([AaPp][Mm])?\s+(<DIR>|\d+)\s+(.+)$)"));
  const QString latin = QString::fromLatin1(line);
  const QRegularExpressionMatch m = re.match(latin);
  if (!m.hasMatch()) return std::nullopt;
  // QDate takes groups 1 and 2 as month and day. Example: "03-05-24  02:15PM" gives year 24 + 2000
  // = 2024 and hour 2 % 12 + 12 = 14. "12AM" becomes 0 and "12PM" becomes 12.
  int year = m.capturedView(3).toInt();
  if (m.capturedLength(3) == 2) year += year < 70 ? 2000 : 1900;
  int hour = m.capturedView(4).toInt();
  const QString half = m.captured(6).toUpper();
  if (!half.isEmpty()) {
    // With AM/PM, only hours 1 to 12 are accepted; without it, the hour is taken as 24-hour time.
    if (hour < 1 || hour > 12) return std::nullopt;
    hour = hour % 12 + (half == QLatin1String("PM") ? 12 : 0);
  }
  const QDate date(year, m.capturedView(1).toInt(), m.capturedView(2).toInt());
  const QTime time(hour, m.capturedView(5).toInt());
  if (!date.isValid() || !time.isValid()) return std::nullopt;
  FtpEntry entry;
  entry.modified = QDateTime(date, time);
  entry.isDir = m.capturedView(7) == QLatin1String("<DIR>");
  // A folder gets size 0, and sizeKnown keeps its default of true.
  entry.size = entry.isDir ? 0 : m.capturedView(7).toLongLong();
  entry.rawName = m.captured(8).toLatin1();
  entry.name = decodeName(entry.rawName, utf8);
  return entry;
}

QList<FtpEntry> parseListReply(QByteArrayView data, QDate today, bool utf8) {
  QList<FtpEntry> entries;
  // Unix is tried first. A line that matches neither form, such as "total 12" or a blank line, is
  // dropped without an error.
  for (const QByteArray& line : listingLines(data)) {
    if (auto unix = parseUnixListLine(line, today, utf8))
      entries << *unix;
    else if (auto dos = parseDosListLine(line, utf8))
      entries << *dos;
  }
  return entries;
}

QList<FtpEntry> parseMlsdReply(QByteArrayView data) {
  QList<FtpEntry> entries;
  // Lines without facts or without a name are dropped.
  for (const QByteArray& line : listingLines(data))
    if (auto entry = parseMlsdLine(line)) entries << *entry;
  return entries;
}

}  // namespace zelt
