// The INI class on any file content, with one write or erase chosen by the
// input. Invariants:
// - a read value holds no line feed;
// - a key read alone and the same key read with its whole section agree;
// - a plain value (no outer blanks or quotes, no line break) written to a key
//   reads back exactly, and every other section reads as before;
// - a write changes at most one line of the file: every other line keeps its
//   bytes (whatever their encoding), the new lines come in addition;
// - an erased section is gone and the others read as before;
// - a section or key name with a line break is refused and the file is left
//   byte for byte as it was.
#include <fuzzer/FuzzedDataProvider.h>

#include <QMap>
#include <QSet>
#include <cctype>

#include "fuzz_support.h"
#include "platform/errors.h"
#include "platform/ini_file.h"

namespace {

using zelt::IniFile;

// The section names of the file, as its header lines give them.
QStringList sectionNames(const QByteArray& bytes) {
  QStringList names;
  QSet<QString> seen;
  for (const QByteArray& raw : bytes.split('\n')) {
    const QString line = QString::fromUtf8(raw).trimmed();
    if (!line.startsWith(QLatin1Char('['))) continue;
    const qsizetype end = line.indexOf(QLatin1Char(']'));
    if (end < 0) continue;
    const QString name = line.mid(1, end - 1).trimmed();
    if (!seen.contains(name.toLower())) {
      seen.insert(name.toLower());
      names << name;
    }
  }
  return names << QStringLiteral("Parametros");
}

// A name of letters and digits, as the program's own names are.
QString plainName(FuzzedDataProvider& in) {
  QString name;
  for (const char c : in.ConsumeRandomLengthString(12))
    if (std::isalnum(static_cast<unsigned char>(c))) name += QLatin1Char(c);
  return name.isEmpty() ? QStringLiteral("Chave") : name;
}

bool isPlain(const QString& value) {
  if (value.contains(QLatin1Char('\n')) || value.contains(QLatin1Char('\r'))) return false;
  if (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace())) return false;
  if (value.size() >= 2 && (value.front() == QLatin1Char('"') || value.front() == QLatin1Char('\'')) &&
      value.back() == value.front())
    return false;
  return true;
}

QMap<QString, IniFile::Entries> snapshot(const IniFile& file, const QStringList& sections) {
  QMap<QString, IniFile::Entries> all;
  for (const QString& s : sections) {
    const IniFile::Entries entries = file.readSection(s);
    for (const auto& [key, value] : entries) {
      FUZZ_CHECK(!value.contains(QLatin1Char('\n')), "a value with a line feed");
    }
    all.insert(s.toLower(), entries);
  }
  return all;
}

// The lines of the file as bytes (line ends dropped), counted.
QMap<QByteArray, int> lineCounts(const QByteArray& bytes) {
  QMap<QByteArray, int> counts;
  for (QByteArray line : bytes.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    ++counts[line];
  }
  return counts;
}

// Every line of `before` is still in `after`, byte for byte, but at most one.
void checkUntouchedLinesKept(const QByteArray& before, const QByteArray& after) {
  const QMap<QByteArray, int> had = lineCounts(before), has = lineCounts(after);
  int lost = 0;
  for (auto it = had.cbegin(); it != had.cend(); ++it) lost += qMax(0, it.value() - has.value(it.key()));
  FUZZ_CHECK(lost <= 1, "a write changed lines it did not touch");
}

void checkOthersUnchanged(const QMap<QString, IniFile::Entries>& before,
                          const QMap<QString, IniFile::Entries>& after, const QString& touched) {
  for (auto it = before.cbegin(); it != before.cend(); ++it)
    if (it.key() != touched.toLower())
      FUZZ_CHECK(after.value(it.key()) == it.value(), "another section changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int action = in.ConsumeIntegralInRange(0, 3);
  const QString section = plainName(in);
  const QString key = plainName(in);
  const QString value = QString::fromUtf8(in.ConsumeRandomLengthString(64));
  const QByteArray content = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());

  IniFile file(zelt::fuzz::scratchFile(content));
  const QStringList sections = sectionNames(content) << section;
  const auto before = snapshot(file, sections);
  // readString finds the first line of the key, in file order.
  for (const QString& s : sections) {
    const IniFile::Entries entries = file.readSection(s);
    for (qsizetype i = 0; i < entries.size(); ++i) {
      qsizetype first = 0;
      while (entries[first].first.compare(entries[i].first, Qt::CaseInsensitive) != 0) ++first;
      FUZZ_CHECK(file.readString(s, entries[i].first, QStringLiteral("\x01")) == entries[first].second,
                 "a key read alone differs from its section read");
    }
  }

  try {
    switch (action) {
      case 0: {
        file.writeString(section, key, value);
        if (isPlain(value))
          FUZZ_CHECK(file.readString(section, key, QString()) == value, "a written value reads back");
        checkOthersUnchanged(before, snapshot(file, sections), section);
        checkUntouchedLinesKept(content, zelt::fuzz::fileBytes(file.fileName()));
        break;
      }
      case 1:
        file.eraseSection(section);
        FUZZ_CHECK(!file.sectionExists(section), "an erased section is gone");
        FUZZ_CHECK(file.readString(section, key, QStringLiteral("d")) == QStringLiteral("d"),
                   "an erased key reads as the default");
        checkOthersUnchanged(before, snapshot(file, sections), section);
        break;
      case 2:
      case 3: {
        const QString broken = action == 2 ? section + QStringLiteral("\n[") + key : section;
        const QString brokenKey = action == 3 ? key + QStringLiteral("\r\n") + value : key;
        bool refused = false;
        try {
          file.writeString(broken, brokenKey, value);
        } catch (const zelt::Error&) {
          refused = true;
        }
        FUZZ_CHECK(refused, "a name with a line break is refused");
        FUZZ_CHECK(zelt::fuzz::fileBytes(file.fileName()) == content,
                   "a refused write leaves the file alone");
        break;
      }
    }
  } catch (const zelt::Error&) {
    // Only the scratch file's folder could refuse a write; nothing to check then.
  }
  return 0;
}
