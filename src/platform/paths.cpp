#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/temporary_output.h"

namespace zelt {

QChar pathSeparator() {
#ifdef Q_OS_WIN
  return QLatin1Char('\\');
#else
  return QLatin1Char('/');
#endif
}

bool isPathSeparator(QChar c) {
#ifdef Q_OS_WIN
  return c == QLatin1Char('\\') || c == QLatin1Char('/');
#else
  return c == QLatin1Char('/');
#endif
}

bool endsWithSeparator(const QString& folder) { return !folder.isEmpty() && isPathSeparator(folder.back()); }

QString withTrailingSeparator(const QString& folder) {
  return endsWithSeparator(folder) ? folder : folder + pathSeparator();
}

QString joinPath(const QString& folder, const QString& name) {
  if (folder.isEmpty()) return name;
  if (endsWithSeparator(folder)) return folder + name;
  return folder + pathSeparator() + name;
}

QString executableFolder() {
  QString dir = QCoreApplication::applicationDirPath();
  if (dir.isEmpty()) dir = QDir::currentPath();
  return withTrailingSeparator(QDir::toNativeSeparators(dir));
}

bool fileExists(const QString& path) {
  if (path.isEmpty()) return false;
  const QFileInfo info(path);
  return info.exists() && !info.isDir();
}

bool directoryExists(const QString& path) {
  if (path.isEmpty()) return false;
  return QFileInfo(path).isDir();
}

bool deleteFile(const QString& path) { return !path.isEmpty() && QFile::remove(path); }

bool forceDirectories(const QString& path) {
  if (path.isEmpty()) return false;
  return QDir().mkpath(path) && directoryExists(path);
}

bool copyFile(const QString& source, const QString& target) {
  if (!fileExists(source)) return false;
  QFile in(source);
  if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) return false;
  removeTemporaryLeftovers(QFileInfo(target).absolutePath());
  TemporaryOutput out;
  QString error;
  if (!out.open(target, true, error)) return false;
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = in.read(buffer.data(), buffer.size());
    if (n < 0) return false;  // the output is discarded; an older target stays
    if (n == 0) break;
    if (!out.write(buffer.constData(), n, error)) return false;
  }
  return out.commit(error);
}

bool sameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
  if (ca.isEmpty() || cb.isEmpty()) return false;
#ifdef Q_OS_WIN
  return ca.compare(cb, Qt::CaseInsensitive) == 0;
#else
  return ca == cb;
#endif
}

}  // namespace zelt
