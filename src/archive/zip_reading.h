#pragma once

// The reading side of the ZIP format shared by the reader-back and the
// extractor: the end records (ZIP64 too), the central directory, and one
// entry's data inflated in bounded pieces with its CRC-32 and sizes checked.
// Failures are thrown as zipread::Bad with the reason in Portuguese.

#include <QFile>
#include <QString>
#include <functional>
#include <vector>

#include <zlib.h>

namespace zelt::zipread {

struct Bad {
  QString reason;
};

[[noreturn]] void fail(const QString& reason);

// Positioned reads of the archive; a read past the end is "arquivo truncado".
class Reader {
 public:
  explicit Reader(const QString& path);
  quint64 size() const { return size_; }
  // Exactly `length` bytes at `offset`, or a failure.
  void readAt(quint64 offset, uchar* to, qint64 length);
  std::vector<uchar> readAt(quint64 offset, qint64 length);

 private:
  QFile file_;
  quint64 size_ = 0;
};

struct Directory {
  quint64 count = 0;
  quint64 offset = 0;
  quint64 size = 0;
};

// The end of the central directory (and its ZIP64 record when the 32-bit
// values say so), checked to lie inside the file.
Directory findDirectory(Reader& in);

struct Entry {
  QString name;
  QByteArray rawName;
  quint16 method = 0;
  quint32 crc = 0;
  quint64 csize = 0;
  quint64 usize = 0;
  quint64 offset = 0;
  int aesVersion = 0;   // 1 or 2 for an AES-encrypted entry (method is then the real one), else 0
  int aesStrength = 0;  // 1, 2 or 3: AES-128, -192 or -256
};

// Every central entry in order. Entries under the old ZIP encryption are
// refused; AES-encrypted ones are read with a password.
std::vector<Entry> readDirectory(Reader& in, const Directory& d);

// A raw-deflate stream, reused from entry to entry.
class Inflater {
 public:
  Inflater();
  ~Inflater();
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
  z_stream& stream() { return z_; }
  void reset() { inflateReset(&z_); }

 private:
  z_stream z_;
};

// Receives each piece of an entry's uncompressed data, in order.
using Sink = std::function<void(const uchar* data, size_t length)>;

// Reads one entry's data (stored or deflated) through buffers of the given
// sizes, after checking that its local header agrees with the directory and
// that the data ends before `dataLimit` (the central directory). Never
// produces more than the directory promises; the CRC-32 and both sizes are
// compared at the end, so a sink has seen data that may still be refused.
// An AES-encrypted entry needs the password: its verifier is checked first,
// the data decrypted as it is read, and its authentication code compared
// before the CRC-32 (AE-1 only) and sizes. Returns where the data ends.
quint64 readEntry(Reader& in, const Entry& e, quint64 dataLimit, Inflater& inflater,
                  std::vector<uchar>& inBuf, std::vector<uchar>& outBuf, const Sink& sink = {},
                  const QByteArray& password = {});

}  // namespace zelt::zipread
