#pragma once

// Helpers that check archives with readers written elsewhere: Info-ZIP's
// unzip and zipinfo, and Python's zipfile module.

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <vector>

#include "support/server_tools.h"

namespace zelt::test {

// `unzip -t`: every entry's data inflated and its CRC checked.
inline ToolResult unzipTest(const QString& zip) {
  return runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), zip});
}

// libarchive's bsdtar and 7-Zip, where installed (Debian's libarchive-tools
// and 7zip): every entry read and its CRC checked. See hasProgram() first:
// a missing one is a skipped test, not a failed one.
inline ToolResult bsdtarTest(const QString& zip) {
  return runTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("bsdtar -xOf \"$1\" >/dev/null"),
                                        QStringLiteral("sh"), zip});
}
inline ToolResult sevenZipTest(const QString& zip) {
  return runTool(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-bd"), zip});
}
inline bool hasProgram(const char* name) {
  return runTool(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("command -v \"$1\""),
                                        QStringLiteral("sh"), QString::fromUtf8(name)})
             .exitCode == 0;
}

// `zipinfo` in its default long listing, one line per entry.
inline ToolResult zipinfo(const QString& zip) { return runTool(QStringLiteral("zipinfo"), {zip}); }

inline QString sha256(const QByteArray& data) {
  return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

struct PyEntry {
  QString name;
  int method = -1;  // 0 stored, 8 deflated
  qint64 size = 0;
  qint64 compressedSize = 0;
  QString sha;  // of the content as Python reads it (empty when not hashed)
  int flags = 0;
  QList<int> dateTime;  // year, month, day, hour, minute, second
};

struct PyZip {
  bool opened = false;
  QString error;    // Python's traceback when it failed
  QString badFile;  // testzip(): first entry with a bad CRC
  std::vector<PyEntry> entries;
  const PyEntry* find(const QString& name) const {
    for (const auto& e : entries)
      if (e.name == name) return &e;
    return nullptr;
  }
  QStringList names() const {
    QStringList r;
    for (const auto& e : entries) r << e.name;
    return r;
  }
};

// Lists the archive with Python's zipfile; with verify, runs testzip() and
// hashes every entry's content (entries larger than hashLimit are not hashed).
inline PyZip pythonRead(const QString& zip, bool verify = true, qint64 hashLimit = qint64(1) << 30) {
  static const char* script = R"PY(
import hashlib, json, sys, zipfile
path, verify, limit = sys.argv[1], sys.argv[2] == "1", int(sys.argv[3])
with zipfile.ZipFile(path) as z:
    out = {"bad": "", "entries": []}
    if verify:
        out["bad"] = z.testzip() or ""
    for i in z.infolist():
        sha = ""
        if verify and i.file_size <= limit:
            h = hashlib.sha256()
            with z.open(i) as f:
                while True:
                    b = f.read(1 << 20)
                    if not b:
                        break
                    h.update(b)
            sha = h.hexdigest()
        out["entries"].append({"name": i.filename, "method": i.compress_type, "size": i.file_size,
                               "csize": i.compress_size, "sha": sha, "flags": i.flag_bits,
                               "date": list(i.date_time)})
    print(json.dumps(out))
)PY";
  PyZip result;
  QProcess p;
  p.start(QStringLiteral(ZELT_PYTHON),
          {QStringLiteral("-c"), QString::fromUtf8(script), zip,
           verify ? QStringLiteral("1") : QStringLiteral("0"), QString::number(hashLimit)});
  if (!p.waitForFinished(300000)) {
    p.kill();
    p.waitForFinished(5000);
    result.error = QStringLiteral("Python's zipfile did not end in time");
    return result;
  }
  const QByteArray out = p.readAllStandardOutput();
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || out.isEmpty()) {
    result.error = QString::fromUtf8(p.readAllStandardError());
    return result;
  }
  const QJsonObject root = QJsonDocument::fromJson(out).object();
  result.opened = true;
  result.badFile = root.value(QStringLiteral("bad")).toString();
  for (const auto& v : root.value(QStringLiteral("entries")).toArray()) {
    const QJsonObject o = v.toObject();
    PyEntry e;
    e.name = o.value(QStringLiteral("name")).toString();
    e.method = o.value(QStringLiteral("method")).toInt();
    e.size = static_cast<qint64>(o.value(QStringLiteral("size")).toDouble());
    e.compressedSize = static_cast<qint64>(o.value(QStringLiteral("csize")).toDouble());
    e.sha = o.value(QStringLiteral("sha")).toString();
    e.flags = o.value(QStringLiteral("flags")).toInt();
    for (const auto& d : o.value(QStringLiteral("date")).toArray()) e.dateTime << d.toInt();
    result.entries.push_back(e);
  }
  return result;
}

// Rows of a database-like text table: compressible, but not trivially so.
inline QByteArray structuredRows(qint64 bytes, quint32 seed = 1) {
  QByteArray out;
  out.reserve(bytes + 256);
  quint32 x = seed;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  static const char* names[] = {"ANA SILVA", "JOSE SOUZA", "MARIA COSTA", "PEDRO LIMA", "LUCIA ALVES"};
  static const char* cities[] = {"SAO PAULO", "CURITIBA", "RECIFE", "BELO HORIZONTE", "PORTO ALEGRE"};
  qint64 id = 1;
  while (out.size() < bytes) {
    out += QByteArray::number(id++) + ';' + names[next() % 5] + ';' + cities[next() % 5] + ';' +
           QByteArray::number(next() % 100000) + ',' + QByteArray::number(next() % 100) + ";2020-" +
           QByteArray::number(1 + next() % 12) + '-' + QByteArray::number(1 + next() % 28) + "\r\n";
  }
  out.truncate(bytes);
  return out;
}

}  // namespace zelt::test
