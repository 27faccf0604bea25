/*
 * Lists the visible files of one folder whose names match a ";"-separated mask, for a lister that
 * keeps its own current folder. setDirectory() and setMask() only record the change and mark the
 * cached listing stale. items() rebuilds it through matchFiles() on the next read. matchFiles()
 * drops bad patterns, reads the folder through native::listFolder and keeps plain, non-hidden
 * files that match a pattern through wildcardMatch(), which wraps a backtracking glob.
 */
#include "archive/file_lister.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

#include "platform/errors.h"
#include "platform/native_files.h"

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelt {

namespace {

// Cleans "." and ".." parts first, then turns "/" into the platform separator, so stored folders
// always look native.
QString nativeClean(const QString& path) { return QDir::toNativeSeparators(QDir::cleanPath(path)); }

// Why a folder cannot be entered, in the system's words; empty when it can.
QString enterError(const QString& folder) {
#ifdef Q_OS_WIN
  // An error from this call (missing path, denied parent) is reported as the system gives it,
  // before the folder and readability checks.
  const DWORD attrs =
      GetFileAttributesW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(folder).utf16()));
  if (attrs == INVALID_FILE_ATTRIBUTES) return qt_error_string(static_cast<int>(GetLastError()));
  if (!(attrs & FILE_ATTRIBUTE_DIRECTORY)) return qt_error_string(ERROR_DIRECTORY);
  if (!QDir(folder).isReadable()) return qt_error_string(ERROR_ACCESS_DENIED);
  return QString();
#else
  const QByteArray path = QFile::encodeName(folder);
  struct stat info {};
  // The checks run in order: the path exists, it is a folder, then X_OK, the search permission
  // needed to enter it; the first failure supplies the message.
  if (::stat(path.constData(), &info) != 0) return qt_error_string(errno);
  if (!S_ISDIR(info.st_mode)) return qt_error_string(ENOTDIR);
  if (::access(path.constData(), X_OK) != 0) return qt_error_string(errno);
  return QString();
#endif
}

// Characters that no file name may hold: such a pattern matches nothing.
bool isValidPattern(const QString& pattern) {
  // Control characters below 32 and the listed separators or reserved characters make the whole
  // pattern fail, not just one character.
  if (pattern.isEmpty()) return false;
  for (const QChar c : pattern) {
    if (c.unicode() < 32) return false;
    switch (c.unicode()) {
      case '/':
      case '\\':
      case ':':
      case '<':
      case '>':
      case '|':
      case '"':
        return false;
      default:
        break;
    }
  }
  return true;
}

// Backtracks only to the most recent "*": on a mismatch that star takes one more character. For
// example, "a*c" against "abbc" retries the star at "b", then "bb", then "c" matches and the
// pattern is used up.
bool globMatch(const QString& p, const QString& s) {
  qsizetype pi = 0, si = 0, starP = -1, starS = 0;
  while (si < s.size()) {
    if (pi < p.size() && (p[pi] == QLatin1Char('?') || p[pi] == s[si])) {
      ++pi;
      ++si;
    } else if (pi < p.size() && p[pi] == QLatin1Char('*')) {
      starP = pi++;
      starS = si;
    } else if (starP >= 0) {
      pi = starP + 1;
      si = ++starS;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == QLatin1Char('*')) ++pi;
  return pi == p.size();
}

}  // namespace

FileLister::FileLister() : directory_(nativeClean(QDir::currentPath())), mask_(QStringLiteral("*.*")) {}

QString FileLister::absolutePath(const QString& path) const {
  // Joins relative paths with "/" before cleaning: with directory "/home/a", "../b" becomes
  // "/home/b".
  if (path.isEmpty()) return directory_;
  if (QDir::isAbsolutePath(path)) return nativeClean(path);
  return nativeClean(QDir::fromNativeSeparators(directory_) + QLatin1Char('/') +
                     QDir::fromNativeSeparators(path));
}

void FileLister::setDirectory(const QString& folder) {
  // This compares the raw text, so "." or a relative spelling of the current folder is still
  // resolved and checked.
  if (folder.isEmpty() || folder == directory_) return;
  const QString target = absolutePath(folder);
  const QString reason = enterError(target);
  if (!reason.isEmpty())
    throw IoError(
        QStringLiteral("Erro de entrada/saída: não foi possível entrar na pasta %1: %2").arg(folder, reason));
  // Only a change beyond letter case marks the cached listing for rereading.
  if (target.compare(directory_, Qt::CaseInsensitive) != 0) stale_ = true;
  directory_ = target;
}

void FileLister::setMask(const QString& mask) {
  if (mask == mask_) return;
  mask_ = mask;
  stale_ = true;
}

QStringList FileLister::items() const {
  if (stale_) {
    // Empty parts from ";;" or a trailing ";" become empty patterns that isValidPattern rejects.
    items_ = matchFiles(directory_, mask_.split(QLatin1Char(';')));
    stale_ = false;
  }
  return items_;
}

bool FileLister::wildcardMatch(const QString& pattern, const QString& name) {
  const QString p = pattern.toCaseFolded();
  const QString s = name.toCaseFolded();
  if (globMatch(p, s)) return true;
  // "*.*" and "name.*" also take names that have no extension at all.
  if (p.endsWith(QLatin1String(".*")) && !s.contains(QLatin1Char('.'))) return globMatch(p.chopped(2), s);
  return false;
}

QStringList FileLister::matchFiles(const QString& folder, const QStringList& patterns) {
  QStringList valid;
  for (const QString& p : patterns)
    if (isValidPattern(p)) valid << p;
  if (valid.isEmpty()) return {};

  QStringList result;
  // The system's own listing: names that are not UTF-8 come through too.
  std::vector<native::DirEntry> entries;
  QString error;
  // A folder that cannot be listed gives an empty result; the error text is dropped.
  if (!native::listFolder(folder, entries, error)) return {};
  for (const native::DirEntry& e : entries) {
    // Hidden files stay out of every listing: dot files here, the hidden and
    // system attributes on Windows.
    if (e.kind != native::Kind::File || e.hidden) continue;
    for (const QString& p : valid) {
      // The break keeps a name from being added twice when several patterns match it.
      if (wildcardMatch(p, e.name)) {
        result << e.name;
        break;
      }
    }
  }
  std::sort(result.begin(), result.end(), [](const QString& a, const QString& b) {
    const int c = a.compare(b, Qt::CaseInsensitive);
    // Equal-ignoring-case names such as "A.txt" and "a.txt" fall back to an exact comparison, so
    // their order is fixed.
    return c != 0 ? c < 0 : a < b;
  });
  return result;
}

}  // namespace zelt
