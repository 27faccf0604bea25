#pragma once

// What the harnesses share: an invariant check that stops the run with the
// failing input, and a scratch file for the code that reads from disk.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#define FUZZ_CHECK(condition, what)                                                                        \
  do {                                                                                                     \
    if (!(condition)) {                                                                                    \
      std::fprintf(stderr, "invariant broken: %s\n  (%s, %s:%d)\n", what, #condition, __FILE__, __LINE__); \
      std::abort();                                                                                        \
    }                                                                                                      \
  } while (false)

namespace zelt::fuzz {

// Qt's warnings (such as "Broken filename passed to function" for a name with
// a NUL) say nothing about the invariants and would flood the output.
inline const bool kQuietQt = [] {
  qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
  return true;
}();

// One file in a private temporary folder, rewritten for every input.
inline QString scratchFile(const QByteArray& content) {
  static QTemporaryDir dir;
  static const QString path = QDir(dir.path()).filePath(QStringLiteral("scratch.ini"));
  std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "wb");
  FUZZ_CHECK(f != nullptr, "the scratch file can be written");
  if (!content.isEmpty()) std::fwrite(content.constData(), 1, static_cast<size_t>(content.size()), f);
  std::fclose(f);
  return path;
}

inline QByteArray fileBytes(const QString& path) {
  QByteArray bytes;
  std::FILE* f = std::fopen(QFile::encodeName(path).constData(), "rb");
  if (!f) return bytes;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, static_cast<qsizetype>(n));
  std::fclose(f);
  return bytes;
}

}  // namespace zelt::fuzz
