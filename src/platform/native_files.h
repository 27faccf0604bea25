#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

namespace zelt::native {

// Files as the system names them, for the folder walks and reads of the
// archive. On POSIX a file name is a string of bytes that need not be UTF-8.
// Such a name travels through the program as a QString in which each stray
// byte (one that is not part of valid UTF-8) is the code point U+DC80 + its
// value less 0x80, a lone surrogate that no real name holds, so the file is
// opened by its exact bytes later. On Windows names are UTF-16 and never
// hold stray bytes.

// A name from the system's bytes (valid UTF-8 is read as such).
QString decodeName(const QByteArray& bytes);
// The system's bytes of a path: its stray bytes back as they were.
QByteArray encodePath(const QString& path);
// Whether a name or path holds stray bytes.
bool hasStrayBytes(const QString& name);
// The name as Windows shows it: a name with stray bytes is read whole as
// Windows-1252 (the bytes of a Latin-1 name come out as its letters). Empty
// when that cannot be: a byte that Windows-1252 leaves undefined, or a
// control character.
QString windowsName(const QString& name);
// A path for messages and the run log: each name with stray bytes read as
// Windows-1252, or with U+FFFD for the bytes that have no such reading.
QString displayPath(const QString& path);

enum class Kind { Missing, File, Folder, Other };

// What a path names, following symbolic links (one system call).
struct Status {
  Kind kind = Kind::Missing;
  QString error;  // the system's reason when it could not be asked (not for a missing file)
};
Status status(const QString& path);

// One entry of a folder.
struct DirEntry {
  QString name;
  Kind kind = Kind::Other;  // of what a symbolic link points to (Missing when it points nowhere)
  bool link = false;        // the entry itself is a symbolic link
  bool hidden = false;      // a dot name; on Windows the hidden or system attribute
};

// Every entry of a folder but "." and "..", unsorted, asking the system for
// each entry's kind only where the listing does not tell it. False with the
// system's reason when the folder cannot be read.
bool listFolder(const QString& folder, std::vector<DirEntry>& entries, QString& error);

// A regular file opened for reading by its exact name.
class InputFile {
 public:
  InputFile() = default;
  ~InputFile() { close(); }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Opens a regular file without waiting on it (a FIFO or a device is refused
  // with "não é um arquivo comum"); size and time come with it.
  bool open(const QString& path, QString& error);
  bool isOpen() const;
  qint64 size() const { return size_; }
  // Modification time, seconds since the epoch.
  qint64 modified() const { return modified_; }
  // Up to len bytes; 0 at the end; -1 with the system's reason.
  qint64 read(char* data, qint64 len, QString& error);
  void close();

 private:
#ifdef _WIN32
  void* file_ = nullptr;  // a QFile
#else
  int fd_ = -1;
#endif
  qint64 size_ = 0;
  qint64 modified_ = 0;
};

}  // namespace zelt::native
