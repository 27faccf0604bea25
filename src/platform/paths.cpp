/*
 * Path helpers for the program: separator handling and joining as pure text operations, plus
 * existence checks, folder creation, renames that replace their target, an append open that
 * refuses symbolic links, and file identity. The file helpers report failure by their return value
 * with an optional reason and throw nothing; on POSIX they hand names to the system as bytes from
 * QFile::encodeName.
 */
#include "platform/paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <filesystem>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif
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
  // Example: "C:\data" and "x.bak" give "C:\data\x.bak"; "/srv/" and "a" give "/srv/a"; an empty
  // folder gives "a".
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
  // True for anything that exists and is not a folder, a device or FIFO included.
  return info.exists() && !info.isDir();
}

bool directoryExists(const QString& path) {
  if (path.isEmpty()) return false;
  return QFileInfo(path).isDir();
}

bool deleteFile(const QString& path) { return !path.isEmpty() && QFile::remove(path); }

bool forceDirectories(const QString& path, QString* error) {
  if (path.isEmpty()) {
    if (error) *error = QStringLiteral("nenhuma pasta informada");
    return false;
  }
  if (directoryExists(path)) return true;
    // The standard library's call keeps the system's reason, which QDir drops.
#ifdef Q_OS_WIN
  const std::filesystem::path native(path.toStdWString());
#else
  // The system receives the name's local 8-bit bytes, the same encoding QFile uses.
  const std::filesystem::path native(QFile::encodeName(path).toStdString());
#endif
  std::error_code ec;
  std::filesystem::create_directories(native, ec);
  // Checked again rather than trusting ec: a folder made meanwhile by someone else still counts,
  // and an existing non-folder without an error code gets "não é uma pasta".
  if (directoryExists(path)) return true;
  if (error)
    *error = QStringLiteral("%1: %2").arg(
        path, ec ? QString::fromLocal8Bit(ec.message()) : QStringLiteral("não é uma pasta"));
  return false;
}

bool replaceFile(const QString& from, const QString& to, QString* error) {
#ifdef Q_OS_WIN
  const std::filesystem::path a(from.toStdWString()), b(to.toStdWString());
#else
  const std::filesystem::path a(QFile::encodeName(from).toStdString()),
      b(QFile::encodeName(to).toStdString());
#endif
  // Replaces the target in one step on both systems (rename(2), MoveFileEx).
  std::error_code ec;
  std::filesystem::rename(a, b, ec);
  if (!ec) return true;
  if (error) *error = QStringLiteral("%1: %2").arg(to, QString::fromLocal8Bit(ec.message()));
  return false;
}

bool openForAppendNoFollow(QFile& file, const QString& path, bool* isLink, QString* error) {
  if (isLink) *isLink = false;
  const auto refuseLink = [&] {
    if (isLink) *isLink = true;
    if (error) *error = QStringLiteral("%1 é um link simbólico e não é seguido").arg(path);
    return false;
  };
#ifdef Q_OS_WIN
  // On Windows the link test is a check made before the open, and a junction counts as a link.
  if (QFileInfo(path).isSymLink() || QFileInfo(path).isJunction()) return refuseLink();
  file.setFileName(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Append, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return true;
  if (error) *error = file.errorString();
  return false;
#else
  const int fd = ::open(QFile::encodeName(path).constData(),
                        O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int err = errno;
    // ELOOP on Linux, EMLINK on the BSDs: the last name is a link.
    if (err == ELOOP || err == EMLINK || QFileInfo(path).isSymLink()) return refuseLink();
    if (error) *error = qt_error_string(err);
    return false;
  }
  // On success QFile owns the descriptor and closes it; on failure it is closed here.
  if (file.open(fd, QIODevice::WriteOnly | QIODevice::Append, QFileDevice::AutoCloseHandle)) return true;
  if (error) *error = file.errorString();
  ::close(fd);
  return false;
#endif
}

bool sameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
  // canonicalFilePath is empty for a path that does not exist, so a missing path never matches,
  // not even itself.
  if (ca.isEmpty() || cb.isEmpty()) return false;
#ifdef Q_OS_WIN
  return ca.compare(cb, Qt::CaseInsensitive) == 0;
#else
  return ca == cb;
#endif
}

}  // namespace zelt
