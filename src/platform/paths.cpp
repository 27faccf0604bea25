#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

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
