/*
 * Reads folder listings, file kinds and file contents from the local disk while keeping names that
 * are not valid UTF-8. On POSIX, decodeName turns each byte that is no part of a valid UTF-8
 * sequence into one character in U+DC80..U+DCFF, and encodePath turns those characters back into
 * the same bytes. A name listed by listFolder can therefore be passed to status or InputFile::open
 * and reach the same file. windowsName and displayPath give a readable form by reading such a
 * name's bytes as Windows-1252. On Windows, names and paths go through QFileInfo, QDir and QFile
 * as they are. InputFile accepts only regular files, records their size and modification time when
 * opened, and reads without buffering.
 */
#include "platform/native_files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace zelt::native {

namespace {

// A byte b from 0x80 to 0xFF that cannot be decoded stands as U+DC00 + b, so 0xE9 becomes U+DCE9.
constexpr char16_t kStrayFirst = 0xDC80;
constexpr char16_t kStrayLast = 0xDCFF;

bool isStray(QChar c) { return c.unicode() >= kStrayFirst && c.unicode() <= kStrayLast; }

// Windows-1252 from 0x80 to 0x9F; 0 where it is undefined.
constexpr char16_t kCp1252High[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                      0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                      0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// Length of the valid UTF-8 sequence at p (at most n bytes), 0 when invalid.
int utf8Sequence(const unsigned char* p, qsizetype n, char32_t& cp) {
  // The caller passes at least one byte. A continuation byte (0x80..0xBF) or a byte from 0xF8 up
  // as the first byte fails every branch below and gives 0.
  const unsigned char b = p[0];
  int len;
  char32_t min;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    len = 2;
    min = 0x80;
    cp = b & 0x1F;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3;
    min = 0x800;
    cp = b & 0x0F;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4;
    min = 0x10000;
    cp = b & 0x07;
  } else {
    return 0;
  }
  if (n < len) return 0;
  for (int i = 1; i < len; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (p[i] & 0x3F);
  }
  // Overlong forms are rejected, so C0 80 gives cp 0 below its minimum 0x80. Surrogates are
  // rejected too. A valid decode therefore never produces a stray character by itself; C3 A9 gives
  // cp 0xE9 with length 2.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// The bytes of one name with stray bytes; each other character as UTF-8.
QByteArray rawBytes(const QString& name) {
  QByteArray out;
  out.reserve(name.size() * 2);
  for (qsizetype i = 0; i < name.size(); ++i) {
    const QChar c = name[i];
    // A pair is checked first because the low half of a character beyond U+FFFF can fall in the
    // stray range and must not be taken for a byte.
    if (c.isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
      out.append(QString(name.constData() + i, 2).toUtf8());
      ++i;
    } else if (isStray(c)) {
      // This reverses decodeName: U+DCE9 gives back the byte 0xE9.
      out.append(static_cast<char>(c.unicode() - kStrayFirst + 0x80));
    } else {
      out.append(QString(c).toUtf8());
    }
  }
  return out;
}

// A name with stray bytes read whole as Windows-1252; empty when it cannot be.
QString cp1252(const QByteArray& bytes, bool strict) {
  QString out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto b = static_cast<unsigned char>(ch);
    char16_t u = b;
    if (b >= 0x80 && b < 0xA0) u = kCp1252High[b - 0x80];
    // Bytes that Windows-1252 leaves undefined and control bytes make a strict read fail whole. A
    // lenient read shows them as U+FFFD.
    if (u == 0 || b < 0x20 || b == 0x7F) {
      if (strict) return QString();
      u = 0xFFFD;
    }
    out.append(QChar(u));
  }
  return out;
}

}  // namespace

QString decodeName(const QByteArray& bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
  const qsizetype n = bytes.size();
  bool ascii = true;
  for (qsizetype i = 0; i < n && ascii; ++i) ascii = p[i] < 0x80;
  // Pure ASCII needs no decoding, and Latin-1 maps it one to one.
  if (ascii) return QString::fromLatin1(bytes);
  QString out;
  out.reserve(n);
  for (qsizetype i = 0; i < n;) {
    char32_t cp = 0;
    const int len = utf8Sequence(p + i, n - i, cp);
    if (len == 0) {
      // Only bytes from 0x80 up can fail, because utf8Sequence accepts every byte below 0x80. The
      // result stays within U+DC80..U+DCFF.
      out.append(QChar(static_cast<char16_t>(kStrayFirst + (p[i] - 0x80))));
      ++i;
      continue;
    }
    // A code point beyond U+FFFF is stored as a UTF-16 surrogate pair.
    if (cp >= 0x10000) {
      const char32_t v = cp - 0x10000;
      out.append(QChar(static_cast<char16_t>(0xD800 + (v >> 10))));
      out.append(QChar(static_cast<char16_t>(0xDC00 + (v & 0x3FF))));
    } else {
      out.append(QChar(static_cast<char16_t>(cp)));
    }
    i += len;
  }
  return out;
}

bool hasStrayBytes(const QString& name) {
  for (qsizetype i = 0; i < name.size(); ++i) {
    if (name[i].isHighSurrogate() && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
      ++i;  // a character beyond U+FFFF, whose second half may look like a stray byte
      continue;
    }
    if (isStray(name[i])) return true;
  }
  return false;
}

QByteArray encodePath(const QString& path) {
#ifdef Q_OS_WIN
  return path.toUtf8();
#else
  // A name without stray characters is plain UTF-8. One with them needs rawBytes so each stray
  // character becomes its original byte again.
  return hasStrayBytes(path) ? rawBytes(path) : path.toUtf8();
#endif
}

QString windowsName(const QString& name) {
  if (!hasStrayBytes(name)) return name;
  // The whole name is reread as Windows-1252, including the UTF-8 bytes of its valid characters.
  // Bytes "caf\xE9" give "café". The result is empty when any byte has no such reading.
  return cp1252(rawBytes(name), true);
}

QString displayPath(const QString& path) {
  if (!hasStrayBytes(path)) return path;
  // Each part between slashes is converted on its own, so parts without stray bytes keep their
  // text unchanged.
  QStringList parts = path.split(QLatin1Char('/'));
  for (QString& part : parts)
    if (hasStrayBytes(part)) part = cp1252(rawBytes(part), false);
  return parts.join(QLatin1Char('/'));
}

#ifdef Q_OS_WIN

namespace {

bool hiddenOrSystem(const QString& path) {
  const DWORD attrs =
      GetFileAttributesW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()));
  // A path whose attributes cannot be read counts as not hidden.
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

Kind kindOf(const QFileInfo& info) {
  // A path that exists but is neither a folder nor a file counts as Other, and one that does not
  // exist counts as Missing.
  if (info.isDir()) return Kind::Folder;
  if (info.isFile()) return Kind::File;
  return info.exists() ? Kind::Other : Kind::Missing;
}

}  // namespace

Status status(const QString& path) {
  Status s;
  s.kind = kindOf(QFileInfo(path));
  return s;
}

bool listFolder(const QString& folder, std::vector<DirEntry>& entries, QString& error) {
  const QDir dir(folder);
  if (!dir.exists() || !dir.isReadable()) {
    // Only two cases are distinguished: a folder that exists but cannot be read gives the
    // access-denied text, and any other failure gives path-not-found.
    error = qt_error_string(dir.exists() ? ERROR_ACCESS_DENIED : ERROR_PATH_NOT_FOUND);
    return false;
  }
  const QFileInfoList infos =
      dir.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
  for (const QFileInfo& info : infos) {
    DirEntry e;
    e.name = info.fileName();
    // An entry whose suffix ends in "lnk" is not marked as a link even when QFileInfo reports it
    // as a symbolic link.
    e.link = info.isJunction() ||
             (info.isSymLink() && !info.suffix().endsWith(QLatin1String("lnk"), Qt::CaseInsensitive));
    e.kind = kindOf(info);
    // Hidden here means carrying either the hidden or the system attribute.
    e.hidden = hiddenOrSystem(info.absoluteFilePath());
    entries.push_back(std::move(e));
  }
  return true;
}

bool InputFile::open(const QString& path, QString& error) {
  close();
  auto* f = new QFile(path);
  if (!f->open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
    error = f->errorString();
    delete f;
    return false;
  }
  // A sequential device has no size and cannot be read as a file, so it is refused.
  if (f->isSequential()) {
    error = QStringLiteral("não é um arquivo comum");
    delete f;
    return false;
  }
  size_ = f->size();
  modified_ = QFileInfo(path).lastModified().toSecsSinceEpoch();
  file_ = f;
  return true;
}

bool InputFile::isOpen() const { return file_ != nullptr; }

qint64 InputFile::read(char* data, qint64 len, QString& error) {
  auto* f = static_cast<QFile*>(file_);
  const qint64 n = f->read(data, len);
  if (n < 0) error = f->errorString();
  return n;
}

void InputFile::close() {
  delete static_cast<QFile*>(file_);
  file_ = nullptr;
}

#else

namespace {

Kind kindOf(mode_t mode) {
  if (S_ISREG(mode)) return Kind::File;
  if (S_ISDIR(mode)) return Kind::Folder;
  return Kind::Other;
}

}  // namespace

Status status(const QString& path) {
  Status s;
  struct stat st {};
  // stat follows symbolic links, so a link reports its target's kind.
  if (::stat(encodePath(path).constData(), &st) == 0) {
    s.kind = kindOf(st.st_mode);
  } else if (errno != ENOENT && errno != ENOTDIR) {
    s.error = qt_error_string(errno);
  }
  return s;
}

bool listFolder(const QString& folder, std::vector<DirEntry>& entries, QString& error) {
  DIR* dir = ::opendir(encodePath(folder).constData());
  if (!dir) {
    error = qt_error_string(errno);
    return false;
  }
  // Entries are examined through the open folder's descriptor, so each name is looked up inside
  // that folder without encoding the path again.
  const int fd = ::dirfd(dir);
  for (;;) {
    // readdir returns null both at the end and on failure. errno is cleared first so the two cases
    // can be told apart.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) {
      if (errno != 0) {
        error = qt_error_string(errno);
        ::closedir(dir);
        return false;
      }
      break;
    }
    const char* n = d->d_name;
    // The "." and ".." entries are skipped.
    if (n[0] == '.' && (n[1] == '\0' || (n[1] == '.' && n[2] == '\0'))) continue;
    DirEntry e;
    e.name = decodeName(QByteArray(n));
    e.hidden = n[0] == '.';
    struct stat st {};
    switch (d->d_type) {
      case DT_REG:
        e.kind = Kind::File;
        break;
      case DT_DIR:
        e.kind = Kind::Folder;
        break;
      case DT_LNK:
        e.link = true;
        // The link's target decides its kind, and a link whose target is gone counts as Missing.
        e.kind = ::fstatat(fd, n, &st, 0) == 0 ? kindOf(st.st_mode) : Kind::Missing;
        break;
      case DT_UNKNOWN:
        // Some filesystems leave d_type unset. The entry is then examined without following links,
        // and again following the link when it is one.
        if (::fstatat(fd, n, &st, AT_SYMLINK_NOFOLLOW) != 0) {
          e.kind = Kind::Missing;
        } else if (S_ISLNK(st.st_mode)) {
          e.link = true;
          e.kind = ::fstatat(fd, n, &st, 0) == 0 ? kindOf(st.st_mode) : Kind::Missing;
        } else {
          e.kind = kindOf(st.st_mode);
        }
        break;
      default:
        e.kind = Kind::Other;
        break;
    }
    entries.push_back(std::move(e));
  }
  ::closedir(dir);
  return true;
}

bool InputFile::open(const QString& path, QString& error) {
  close();
  // Without waiting: opening a FIFO for reading would wait for a writer.
  const int fd = ::open(encodePath(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    error = qt_error_string(errno);
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    error = qt_error_string(errno);
    ::close(fd);
    return false;
  }
  // Folders, FIFOs and devices are refused, so size and modification time always describe a
  // regular file.
  if (!S_ISREG(st.st_mode)) {
    error = QStringLiteral("não é um arquivo comum");
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = st.st_size;
  modified_ = st.st_mtime;
  return true;
}

bool InputFile::isOpen() const { return fd_ >= 0; }

qint64 InputFile::read(char* data, qint64 len, QString& error) {
  for (;;) {
    const ssize_t n = ::read(fd_, data, static_cast<size_t>(len));
    if (n >= 0) return n;
    // A read interrupted by a signal is retried. A result of 0 means end of file.
    if (errno == EINTR) continue;
    error = qt_error_string(errno);
    return -1;
  }
}

void InputFile::close() {
  // The descriptor is reset to -1, so closing twice does nothing, and open() can call close()
  // before every open.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

#endif

}  // namespace zelt::native
