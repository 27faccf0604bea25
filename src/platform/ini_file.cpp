#include "platform/ini_file.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>

#include "platform/errors.h"

namespace zelt {

namespace {

// One line of the file, classified once when the file is read.
struct Line {
  enum Kind { Other, Header, Key };
  QString text;  // the line as it stands, without its line end
  Kind kind = Other;
  QString name;   // section name (Header) or key name (Key), blanks dropped
  QString value;  // Key: the text after the first "=", blanks dropped
  // The bytes written for the line: as read for a line no write touched (in
  // whatever encoding it came), UTF-8 for a line we wrote; and its own line
  // end ("\r\n", "\n"; empty, or a lone "\r", on a last line without one).
  QByteArray bytes;
  QByteArray end;
};

struct Document {
  QList<Line> lines;
  QString eol;
  bool bom = false;
  bool exists = false;
  bool readable = true;
};

// Windows-1252 differs from Latin-1 in 0x80..0x9F only.
const char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178,
};

QString decodeCp1252(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    out.append(b >= 0x80 && b < 0xA0 ? QChar(kCp1252High[b - 0x80]) : QChar(b));
  }
  return out;
}

// One line at a time: a line that is valid UTF-8 is UTF-8, any other is
// Windows-1252 (a hand edit in an 8-bit editor spoils only its own line).
QString decodeLine(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  QString text = utf8.decode(bytes);
  if (!utf8.hasError()) return text;
  return decodeCp1252(bytes);
}

bool sameName(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

Line classify(const QString& text) {
  Line line;
  line.text = text;
  const QString t = text.trimmed();
  if (t.startsWith(QLatin1Char('['))) {
    const qsizetype close = t.lastIndexOf(QLatin1Char(']'));
    if (close > 0) {
      line.kind = Line::Header;
      line.name = t.mid(1, close - 1).trimmed();
      return line;
    }
  }
  const qsizetype eq = text.indexOf(QLatin1Char('='));
  if (eq >= 0) {
    const QString key = text.left(eq).trimmed();
    if (!key.isEmpty()) {
      line.kind = Line::Key;
      line.name = key;
      line.value = text.mid(eq + 1).trimmed();
    }
  }
  return line;
}

QString platformEol() {
#ifdef Q_OS_WIN
  return QStringLiteral("\r\n");
#else
  return QStringLiteral("\n");
#endif
}

// A line we write: UTF-8, ended like the file's lines.
Line written(const QString& text, const QString& eol) {
  Line line = classify(text);
  line.bytes = text.toUtf8();
  line.end = eol.toLatin1();
  return line;
}

// The same line with a new text, keeping its own line end.
Line rewritten(const Line& old, const QString& text, const QString& eol) {
  Line line = written(text, eol);
  if (old.end.endsWith('\n')) line.end = old.end;
  return line;
}

Document load(const QString& path) {
  Document doc;
  doc.eol = platformEol();
  QFile file(path);
  if (!file.exists()) return doc;
  doc.exists = true;
  if (!file.open(QIODevice::ReadOnly)) {
    doc.readable = false;
    return doc;
  }
  QByteArray bytes = file.readAll();
  if (bytes.startsWith("\xEF\xBB\xBF")) {
    doc.bom = true;
    bytes.remove(0, 3);
  }
  bool eolSeen = false;
  qsizetype start = 0;
  while (start < bytes.size()) {
    const qsizetype lf = bytes.indexOf('\n', start);
    QByteArray content = bytes.mid(start, (lf < 0 ? bytes.size() : lf) - start);
    QByteArray end;
    if (content.endsWith('\r')) {
      content.chop(1);
      end = "\r";
    }
    if (lf >= 0) {
      end += '\n';
      if (!eolSeen) doc.eol = QString::fromLatin1(end);
      eolSeen = true;
    }
    Line line = classify(decodeLine(content));
    line.bytes = content;
    line.end = end;
    doc.lines.append(line);
    start = lf < 0 ? bytes.size() : lf + 1;
  }
  return doc;
}

// A file whose mode lets nobody write (on Windows, one with the read-only
// attribute) is left alone even by the superuser, whom access checks let pass.
bool writable(const QFileInfo& info) {
  constexpr auto anyWrite = QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther;
  return info.isWritable() && (info.permissions() & anyWrite);
}

[[noreturn]] void failWrite(const QString& path) {
  throw Error(QStringLiteral("Unable to write to %1").arg(path));
}

void save(const QString& path, const Document& doc) {
  if (!doc.readable) failWrite(path);  // never replace what we could not read
  if (doc.exists && !writable(QFileInfo(path))) failWrite(path);
  // Every line keeps its own bytes; only the lines a write made are new.
  QByteArray bytes = doc.bom ? QByteArray("\xEF\xBB\xBF") : QByteArray();
  const QByteArray eol = doc.eol.toLatin1();
  for (qsizetype i = 0; i < doc.lines.size(); ++i) {
    const Line& line = doc.lines[i];
    bytes += line.bytes;
    // A last line without its end gets one when lines follow it now.
    bytes += i + 1 < doc.lines.size() && !line.end.endsWith('\n') ? eol : line.end;
  }

  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) failWrite(path);
#ifndef Q_OS_WIN
  // The file holds the FTP password: a new one is for its owner only. QSaveFile
  // gives an existing file's mode to its replacement by itself.
  if (!doc.exists && !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    file.cancelWriting();
    failWrite(path);
  }
#endif
  // Checked write by write: QSaveFile's own commit() has been seen to keep a
  // temporary file that a full disk cut short.
  if (file.write(bytes) != bytes.size() || !file.flush() || file.error() != QFileDevice::NoError) {
    file.cancelWriting();
    failWrite(path);
  }
  if (!file.commit()) failWrite(path);
}

// Index of the line holding the key, looking through every occurrence of the
// section in file order; -1 when there is none.
qsizetype findKey(const Document& doc, const QString& section, const QString& key) {
  bool inSection = false;
  for (qsizetype i = 0; i < doc.lines.size(); ++i) {
    const Line& line = doc.lines[i];
    if (line.kind == Line::Header)
      inSection = sameName(line.name, section);
    else if (inSection && line.kind == Line::Key && sameName(line.name, key))
      return i;
  }
  return -1;
}

qsizetype findSection(const Document& doc, const QString& section) {
  for (qsizetype i = 0; i < doc.lines.size(); ++i)
    if (doc.lines[i].kind == Line::Header && sameName(doc.lines[i].name, section)) return i;
  return -1;
}

QString unquote(const QString& value) {
  if (value.size() >= 2) {
    const QChar first = value.front();
    if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
      return value.mid(1, value.size() - 2);
  }
  return value;
}

// A value ends at its first line break: the rest could not be read back.
QString oneLine(const QString& value) {
  for (qsizetype i = 0; i < value.size(); ++i)
    if (value[i] == QLatin1Char('\r') || value[i] == QLatin1Char('\n')) return value.left(i);
  return value;
}

// The text written after "=": the value as it is, unless the reader would
// change it (blanks at its ends, or a pair of enclosing quotes); then one pair
// of double quotes around it, which the reader takes off again.
QString encodeValue(const QString& value) {
  const QString v = oneLine(value);
  if (unquote(v.trimmed()) == v) return v;
  return QLatin1Char('"') + v + QLatin1Char('"');
}

// A section or key name holding a line break would be written as two lines,
// the second read back as a header or key of its own: it is refused before
// anything is written.
void checkName(const QString& name) {
  if (name.contains(QLatin1Char('\n')) || name.contains(QLatin1Char('\r')))
    throw Error(QStringLiteral("Nome de seção ou de chave inválido: contém uma quebra de linha."));
}

// Drops every occurrence of the section; false when there was none.
bool removeSection(Document& doc, const QString& section) {
  QList<Line> kept;
  bool inSection = false;
  bool removed = false;
  for (const Line& line : doc.lines) {
    if (line.kind == Line::Header) inSection = sameName(line.name, section);
    if (inSection)
      removed = true;
    else
      kept.append(line);
  }
  doc.lines = kept;
  return removed;
}

void appendSection(Document& doc, const QString& section) {
  if (!doc.lines.isEmpty() && !doc.lines.back().text.trimmed().isEmpty())
    doc.lines.append(written(QString(), doc.eol));
  doc.lines.append(written(QLatin1Char('[') + section + QLatin1Char(']'), doc.eol));
}

}  // namespace

bool parseIniInteger(const QString& text, int* value) {
  const QString t = text.trimmed();
  if (t.size() > 2 && t[0] == QLatin1Char('0') && (t[1] == QLatin1Char('x') || t[1] == QLatin1Char('X'))) {
    quint64 v = 0;
    for (qsizetype i = 2; i < t.size(); ++i) {
      const char16_t c = t[i].unicode();
      const int digit = c >= u'0' && c <= u'9'   ? c - u'0'
                        : c >= u'a' && c <= u'f' ? c - u'a' + 10
                        : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                                 : -1;
      if (digit < 0) return false;
      v = v * 16 + static_cast<quint64>(digit);
      if (v > 0xFFFFFFFFull) return false;
    }
    *value = static_cast<int>(static_cast<quint32>(v));  // 0xFFFFFFFF reads as -1
    return true;
  }
  qsizetype i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == QLatin1Char('+') || t[i] == QLatin1Char('-'))) {
    negative = t[i] == QLatin1Char('-');
    ++i;
  }
  if (i >= t.size()) return false;
  qint64 v = 0;
  for (; i < t.size(); ++i) {
    const char16_t c = t[i].unicode();
    if (c < u'0' || c > u'9') return false;
    v = v * 10 + (c - u'0');
    if (v > 2147483648LL) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647LL) return false;
  *value = static_cast<int>(v);
  return true;
}

struct IniFile::Batch {
  Document doc;
  bool changed = false;
};

namespace {

// The document a call works on: the file, or the batch under way.
Document current(const QString& path, const std::shared_ptr<IniFile::Batch>& batch) {
  return batch ? batch->doc : load(path);
}

void store(const QString& path, const std::shared_ptr<IniFile::Batch>& batch, const Document& doc) {
  if (!batch) return save(path, doc);
  batch->doc = doc;
  batch->changed = true;
}

}  // namespace

IniFile::IniFile(const QString& path) : path_(path) {}

void IniFile::beginBatch() {
  auto batch = std::make_shared<Batch>();
  batch->doc = load(path_);
  batch_ = std::move(batch);
}

void IniFile::commit() {
  const std::shared_ptr<Batch> batch = std::move(batch_);
  if (batch && batch->changed) save(path_, batch->doc);
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
  const Document doc = current(path_, batch_);
  const qsizetype i = findKey(doc, section, key);
  if (i < 0) return def;
  return unquote(doc.lines[i].value);
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
  int value = def;
  return parseIniInteger(readString(section, key, QString()), &value) ? value : def;
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
  return readInteger(section, key, def ? 1 : 0) != 0;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
  checkName(section);
  checkName(key);
  const QString v = encodeValue(value);

  Document doc = current(path_, batch_);
  const qsizetype at = findKey(doc, section, key);
  if (at >= 0) {
    if (doc.lines[at].value == v) return;  // unchanged: the file is not touched
    doc.lines[at] = rewritten(doc.lines[at], doc.lines[at].name + QLatin1Char('=') + v, doc.eol);
  } else {
    const qsizetype header = findSection(doc, section);
    if (header >= 0) {
      // After the section's last non-blank line, before the blank lines that
      // separate it from the next section.
      qsizetype insertAt = header + 1;
      for (qsizetype i = header + 1; i < doc.lines.size() && doc.lines[i].kind != Line::Header; ++i)
        if (!doc.lines[i].text.trimmed().isEmpty()) insertAt = i + 1;
      doc.lines.insert(insertAt, written(key + QLatin1Char('=') + v, doc.eol));
    } else {
      appendSection(doc, section);
      doc.lines.append(written(key + QLatin1Char('=') + v, doc.eol));
    }
  }
  store(path_, batch_, doc);
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
  writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
  writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::eraseSection(const QString& section) {
  checkName(section);
  Document doc = current(path_, batch_);
  if (!removeSection(doc, section)) return;  // nothing to change: the file stays untouched
  store(path_, batch_, doc);
}

IniFile::Entries IniFile::readSection(const QString& section) const {
  const Document doc = current(path_, batch_);
  Entries entries;
  bool inSection = false;
  for (const Line& line : doc.lines) {
    if (line.kind == Line::Header)
      inSection = sameName(line.name, section);
    else if (inSection && line.kind == Line::Key)
      entries.append({line.name, unquote(line.value)});
  }
  return entries;
}

void IniFile::replaceSection(const QString& section, const Entries& entries) {
  checkName(section);
  for (const auto& entry : entries) checkName(entry.first);
  Document doc = current(path_, batch_);
  const bool removed = removeSection(doc, section);
  if (!removed && entries.isEmpty()) return;
  if (!entries.isEmpty()) {
    appendSection(doc, section);
    for (const auto& [key, value] : entries)
      doc.lines.append(written(key + QLatin1Char('=') + encodeValue(value), doc.eol));
  }
  store(path_, batch_, doc);
}

bool IniFile::sectionExists(const QString& section) const {
  return findSection(current(path_, batch_), section) >= 0;
}

}  // namespace zelt
