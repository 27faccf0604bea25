/*
 * Writes a file under a temporary identity beside its target and moves it over the target only in
 * commit(). On Linux with allowUnnamed it is an O_TMPFILE with no name until commit. Otherwise it
 * is a name fitting temporaryName(), created exclusively and held under an exclusive flock, which
 * removeTemporaryLeftovers() uses to tell live files from those of killed runs. copyFile() clears
 * leftovers, then streams the source into a TemporaryOutput and commits; any early return lets the
 * destructor's discard() drop the partial file.
 */
#include "archive/temporary_output.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include "platform/paths.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelt {

namespace {

// The writer's own temporary files: "~zelt-" and eight hex digits, ".tmp".
const QRegularExpression& temporaryName() {
  // Built once and shared by every caller of temporaryName().
  static const QRegularExpression re(QStringLiteral("^~zelt-[0-9a-f]{8}\\.tmp$"));
  return re;
}

QString newTemporaryName(const QString& folder) {
  // The random 32-bit value is zero-padded to eight hex digits, e.g. 0x1a2b gives
  // "~zelt-00001a2b.tmp".
  return QDir(folder).filePath(
      QStringLiteral("~zelt-%1.tmp").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0')));
}

// Removes what killed runs left in the folder: temporary files of ours that no
// running writer holds (a writer keeps its file locked while it works).
}  // namespace

bool isTemporaryOutputName(const QString& name) { return temporaryName().match(name).hasMatch(); }

void removeTemporaryLeftovers(const QString& folder) {
  const QDir dir(folder);
  // Hidden and System are included so leftovers with those attributes are still found.
  const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::System);
  for (const QString& name : names) {
    if (!temporaryName().match(name).hasMatch()) continue;
    const QString path = dir.filePath(name);
#ifdef _WIN32
    QFile::remove(path);  // refused while another writer has it open
#else
    // Opening read-write lets flock take an exclusive lock; a file that cannot be opened is left
    // alone.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0) continue;
    // A non-blocking lock succeeds only when no writer holds its own LOCK_EX, so only then is the
    // file unlinked; closing fd releases the lock.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlink(QFile::encodeName(path).constData());
    ::close(fd);
#endif
  }
}

#ifdef _WIN32

namespace {
QString lastError() { return qt_error_string(static_cast<int>(GetLastError())); }
}  // namespace

bool TemporaryOutput::open(const QString& target, bool, QString& error) {
  target_ = target;
  const QString folder = QFileInfo(target).absolutePath();
  for (int tries = 0; tries < 16; ++tries) {
    path_ = newTemporaryName(folder);
    file_.setFileName(path_);
    // NewOnly fails instead of reusing an existing file, so a name clash makes the loop draw a new
    // name.
    if (file_.open(QIODevice::ReadWrite | QIODevice::NewOnly | QIODevice::Unbuffered)) return true;
    error = lastError();
    // A failure where the file still does not exist is not a clash, so retrying would not help.
    if (!QFileInfo::exists(path_)) break;
  }
  path_.clear();
  return false;
}

bool TemporaryOutput::write(const char* data, qint64 len, QString& error) {
  if (file_.write(data, len) == len) return true;
  error = lastError();
  return false;
}

bool TemporaryOutput::seek(quint64 pos, QString& error) {
  if (file_.seek(static_cast<qint64>(pos))) return true;
  error = lastError();
  return false;
}

bool TemporaryOutput::resize(quint64 size, QString& error) {
  if (file_.resize(static_cast<qint64>(size))) return true;
  error = lastError();
  return false;
}

bool TemporaryOutput::commit(QString& error) {
  // QFile's descriptor is mapped to the Windows handle so the data reaches the disk before the
  // move.
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(_get_osfhandle(file_.handle())))) {
    error = lastError();
    return false;
  }
  file_.close();
  if (!MoveFileExW(reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(path_).utf16()),
                   reinterpret_cast<LPCWSTR>(QDir::toNativeSeparators(target_).utf16()),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = lastError();
    return false;
  }
  // The temporary name no longer exists, and clearing it keeps discard() and the destructor from
  // removing anything.
  path_.clear();
  return true;
}

void TemporaryOutput::discard() {
  if (file_.isOpen()) file_.close();
  if (!path_.isEmpty()) QFile::remove(path_);
  path_.clear();
}

#else

bool TemporaryOutput::open(const QString& target, bool allowUnnamed, QString& error) {
  target_ = target;
  const QString folder = QFileInfo(target).absolutePath();
  // An archive holds the whole database: it is for its owner's eyes only,
  // whatever the umask.
  constexpr mode_t kOwnerOnly = 0600;
#ifdef O_TMPFILE
  if (allowUnnamed) {
    // O_TMPFILE is opened on the folder, not a path: the file has no name, so nothing remains if
    // the process dies.
    fd_ = ::open(QFile::encodeName(folder).constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, kOwnerOnly);
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_EX);
      return true;
    }
    // Not offered here (older kernels, some network file systems): a named file.
  }
#else
  Q_UNUSED(allowUnnamed);
#endif
  for (int tries = 0; tries < 16; ++tries) {
    path_ = newTemporaryName(folder);
    fd_ = ::open(QFile::encodeName(path_).constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, kOwnerOnly);
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_EX);  // tells the next write's clean-up that it is in use
      return true;
    }
    error = qt_error_string(errno);
    // Only a name clash (EEXIST) is worth another random name; any other error ends the attempts.
    if (errno != EEXIST) break;
  }
  path_.clear();
  return false;
}

bool TemporaryOutput::write(const char* data, qint64 len, QString& error) {
  while (len > 0) {
    const ssize_t n = ::write(fd_, data, static_cast<size_t>(len));
    // A call interrupted by a signal is retried; a partial write advances data and len and loops
    // for the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns zero bytes would loop forever, so it is reported as EIO.
      error = qt_error_string(n < 0 ? errno : EIO);
      return false;
    }
    data += n;
    len -= n;
  }
  return true;
}

bool TemporaryOutput::seek(quint64 pos, QString& error) {
  if (::lseek(fd_, static_cast<off_t>(pos), SEEK_SET) >= 0) return true;
  error = qt_error_string(errno);
  return false;
}

bool TemporaryOutput::resize(quint64 size, QString& error) {
  if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return true;
  error = qt_error_string(errno);
  return false;
}

bool TemporaryOutput::commit(QString& error) {
  if (::fsync(fd_) != 0) {
    error = qt_error_string(errno);
    return false;
  }
  if (path_.isEmpty()) {
    // The unnamed file gets a name of ours (should the run die right here),
    // then takes the target's place like a named one.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(fd_);
    const QString folder = QFileInfo(target_).absolutePath();
    for (int tries = 0; tries < 16 && path_.isEmpty(); ++tries) {
      const QString candidate = newTemporaryName(folder);
      if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, QFile::encodeName(candidate).constData(),
                   AT_SYMLINK_FOLLOW) == 0) {
        path_ = candidate;
      } else if (errno != EEXIST) {
        error = qt_error_string(errno);
        return false;
      }
    }
    if (path_.isEmpty()) {
      error = qt_error_string(EEXIST);
      return false;
    }
  }
  if (::rename(QFile::encodeName(path_).constData(), QFile::encodeName(target_).constData()) != 0) {
    error = qt_error_string(errno);
    return false;
  }
  // path_ is cleared before discard() so it only closes the descriptor and does not unlink the
  // file now at the target.
  path_.clear();
  discard();
  return true;
}

void TemporaryOutput::discard() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!path_.isEmpty()) ::unlink(QFile::encodeName(path_).constData());
  path_.clear();
}

#endif

bool copyFile(const QString& source, const QString& target, QString* error) {
  QString why;
  const auto failed = [&](const QString& reason) {
    if (error) *error = reason;
    return false;
  };
  QFile in(source);
  if (!fileExists(source)) return failed(QStringLiteral("%1: arquivo não encontrado").arg(source));
  if (!in.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
    return failed(QStringLiteral("%1: %2").arg(source, in.errorString()));
  // Leftovers are cleared before our own temporary file exists, so it cannot be among them.
  removeTemporaryLeftovers(QFileInfo(target).absolutePath());
  TemporaryOutput out;
  if (!out.open(target, true, why)) return failed(QStringLiteral("%1: %2").arg(target, why));
  // A 1 MiB buffer allocated once, left uninitialised because each read overwrites it.
  QByteArray buffer(1 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = in.read(buffer.data(), buffer.size());
    // The output is discarded on every failure; an older target stays.
    if (n < 0) return failed(QStringLiteral("%1: %2").arg(source, in.errorString()));
    // A zero-byte read ends the copy, so an empty source gives an empty committed target.
    if (n == 0) break;
    if (!out.write(buffer.constData(), n, why)) return failed(QStringLiteral("%1: %2").arg(target, why));
  }
  if (!out.commit(why)) return failed(QStringLiteral("%1: %2").arg(target, why));
  return true;
}

}  // namespace zelt
