#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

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

namespace {

std::filesystem::path fsPath(const QString& path) {
#ifdef Q_OS_WIN
  return std::filesystem::path(path.toStdWString());
#else
  return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

}  // namespace

bool copyFile(const QString& source, const QString& target) {
  if (!fileExists(source)) return false;
  const QString temp = target + QStringLiteral(".part");
  std::error_code ec;
  const auto from = fsPath(source), part = fsPath(temp);
  // The library copies in the kernel where it can (no 4 KiB round trips).
  const bool copied =
      std::filesystem::copy_file(from, part, std::filesystem::copy_options::overwrite_existing, ec);
  std::error_code sizeEc, partEc;
  if (!copied || ec || std::filesystem::file_size(part, partEc) != std::filesystem::file_size(from, sizeEc) ||
      partEc || sizeEc) {
    std::filesystem::remove(part, ec);
    return false;
  }
  // Replaces an older copy in one step.
  std::filesystem::rename(part, fsPath(target), ec);
  if (ec) {
    std::filesystem::remove(part, ec);
    return false;
  }
  return true;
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
