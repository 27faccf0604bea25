#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include "support/qt_printers.h"

#ifndef _WIN32
#include <ftw.h>
#include <stdio.h>
#endif

namespace zelt::test {

// A temporary folder that goes away with the test, with small file helpers.
// Names that are not UTF-8 (which Qt cannot spell back) are removed by their
// bytes, so a test run leaves nothing behind.
class TempDir {
 public:
  TempDir() { dir_.setAutoRemove(true); }
  ~TempDir() {
#ifndef _WIN32
    if (dir_.isValid()) removeTreeByBytes(QFile::encodeName(dir_.path()));
#endif
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  QString path() const { return dir_.path(); }
  QString file(const QString& name) const { return QDir(dir_.path()).filePath(name); }
  QString write(const QString& name, const QByteArray& content) const {
    const QString p = file(name);
    QDir().mkpath(QFileInfo(p).absolutePath());
    QFile f(p);
    if (f.open(QIODevice::WriteOnly)) f.write(content);
    return p;
  }
  static QByteArray read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
  }

#ifndef _WIN32
  // Removes `path` and everything under it, links not followed.
  static void removeTreeByBytes(const QByteArray& path) {
    ::nftw(
        path.constData(),
        [](const char* entry, const struct stat*, int, struct FTW*) {
          ::remove(entry);
          return 0;
        },
        16, FTW_DEPTH | FTW_PHYS);
  }
#endif

 private:
  QTemporaryDir dir_;
};

}  // namespace zelt::test
