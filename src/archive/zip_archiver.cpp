#include "archive/zip_archiver.h"

#include <zlib.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QTime>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

#include "archive/file_lister.h"
#include "archive/temporary_output.h"
#include "archive/zip_crypto.h"
#include "platform/errors.h"
#include "platform/host.h"
#include "platform/native_files.h"
#include "platform/paths.h"

namespace zelt {

namespace {

constexpr int kDictSize = 32768;                // deflate's window: each block is primed with this much
constexpr quint64 kMax32 = 0xFFFFFFFFull;       // the "see the ZIP64 record" marker
constexpr quint64 kZip64Local = 0xF0000000ull;  // from this size on, the local header carries ZIP64 sizes
constexpr int kBusyWaitMs = 50;                 // longest wait without processing events
constexpr int kEventIntervalMs = 20;            // least time between two passes of pending events
constexpr quint32 kMadeByNtfs = 11 << 8;        // "made by" host: Windows NTFS, DOS attributes

// A failure of add(): its code and the text of the message box (empty: no box).
struct Failure {
  int code;
  QString message;
};

// One file to pack, as the walk found it.
struct Source {
  QString path;  // as the system names it (stray bytes of a non-UTF-8 name kept)
  QString name;  // the entry name: "/" between parts, each part as Windows reads it
};

// What the central directory needs of one written entry.
struct Central {
  QByteArray name;  // UTF-8
  quint64 offset = 0;
  quint64 usize = 0;
  quint64 csize = 0;
  quint32 crc = 0;
  quint16 dosTime = 0;
  quint16 dosDate = 0;
  bool store = false;
  bool utf8 = false;
  bool zip64Local = false;
  int aesVersion = 0;  // 1 (AE-1) or 2 (AE-2) for an encrypted entry, else 0
};

// The encryption of one entry, shared by the workers that encrypt its
// blocks and the writer. The first worker to need the keys draws the salt
// and derives them; each block takes its place in the entry's ciphertext in
// order (its compressed size is known only once it is compressed), then is
// encrypted at that offset in parallel with the others.
struct EntryCrypto {
  const QByteArray* password = nullptr;
  unsigned char salt[16] = {};
  zipcrypt::Keys keys;
  std::once_flag derived;
  bool ready = false;  // set under `derived`
  std::mutex placing;
  std::condition_variable placed;
  quint64 nextBlock = 0;               // guarded by `placing`
  quint64 offset = 0;                  // guarded by `placing`
  std::unique_ptr<zipcrypt::Mac> mac;  // the writer's, in entry order
  EntryCrypto() = default;
  EntryCrypto(const EntryCrypto&) = delete;
  EntryCrypto& operator=(const EntryCrypto&) = delete;
  ~EntryCrypto() { zipcrypt::wipe(keys); }
};

// An entry being read, compressed or written.
struct Entry {
  Central c;
  QString path;          // for messages
  QString name;          // for progress reports
  quint64 expected = 0;  // size at open; a different size while read drops the entry
  bool started = false;
  std::shared_ptr<EntryCrypto> crypto;  // null for a plain entry
  quint64 blocks = 0;                   // blocks handed to the workers so far
};

struct Job {
  enum Kind { Data, Drop } kind = Data;
  Entry* entry = nullptr;
  bool last = false;
  bool store = false;
  std::vector<unsigned char> in;  // dictionary (dictLen bytes), then the block's data
  size_t dictLen = 0;
  size_t dataLen = 0;
  std::vector<unsigned char> out;
  size_t outLen = 0;
  uLong crc = 0;
  bool failed = false;
  bool done = false;  // guarded by the pool's mutex
  std::shared_ptr<EntryCrypto> crypto;
  quint64 block = 0;  // its place among its entry's blocks
};

// Encrypts a compressed (or stored) block in place at its offset in the
// entry's data; the keys are derived by whichever worker needs them first.
void encryptJob(Job& job) {
  EntryCrypto& c = *job.crypto;
  std::call_once(c.derived, [&c] {
    c.ready = zipcrypt::randomSalt(c.salt, 3) && zipcrypt::deriveKeys(*c.password, c.salt, 3, c.keys);
  });
  unsigned char* data = job.store ? job.in.data() + job.dictLen : job.out.data();
  const size_t length = job.failed ? 0 : (job.store ? job.dataLen : job.outLen);
  quint64 at = 0;
  {
    // Blocks are taken from the queue in order, so the one before this is
    // done or under way on another worker: this wait always ends.
    std::unique_lock<std::mutex> lock(c.placing);
    c.placed.wait(lock, [&] { return c.nextBlock == job.block; });
    at = c.offset;
    c.offset += length;
    ++c.nextBlock;
  }
  c.placed.notify_all();
  if (job.failed) return;
  zipcrypt::Ctr ctr(c.keys);
  if (!c.ready || !ctr.apply(at, data, length)) job.failed = true;
}

// Deflates one block as part of a longer stream: primed with the previous
// 32 KiB, ended on a byte boundary with a sync flush, or finished when last.
void compressJob(Job& job, z_stream* zs) {
  const unsigned char* data = job.in.data() + job.dictLen;
  job.crc = crc32(0L, data, static_cast<uInt>(job.dataLen));
  if (job.store) return;
  if (!zs || deflateReset(zs) != Z_OK) {
    job.failed = true;
    return;
  }
  if (job.dictLen > 0 && deflateSetDictionary(zs, job.in.data(), static_cast<uInt>(job.dictLen)) != Z_OK) {
    job.failed = true;
    return;
  }
  const size_t bound = deflateBound(zs, static_cast<uLong>(job.dataLen)) + 64;
  if (job.out.size() < bound) job.out.resize(bound);
  zs->next_in = const_cast<Bytef*>(data);
  zs->avail_in = static_cast<uInt>(job.dataLen);
  size_t produced = 0;
  const int flush = job.last ? Z_FINISH : Z_SYNC_FLUSH;
  for (;;) {
    zs->next_out = job.out.data() + produced;
    zs->avail_out = static_cast<uInt>(job.out.size() - produced);
    const int r = deflate(zs, flush);
    produced = job.out.size() - zs->avail_out;
    if (r == Z_STREAM_ERROR) {
      job.failed = true;
      return;
    }
    if (job.last ? r == Z_STREAM_END : (zs->avail_in == 0 && zs->avail_out > 0)) break;
    if (zs->avail_out == 0) job.out.resize(job.out.size() + job.out.size() / 2 + 4096);
  }
  job.outLen = produced;
}

// A fixed set of threads that compress submitted jobs; the caller waits for
// them in its own order.
class Pool {
 public:
  explicit Pool(int threads) {
    for (int i = 0; i < threads; ++i) threads_.emplace_back([this] { work(); });
  }
  ~Pool() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    workCv_.notify_all();
    for (auto& t : threads_) t.join();
  }
  void submit(Job* job) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      todo_.push_back(job);
    }
    workCv_.notify_one();
  }
  void markDone(Job* job) {
    std::lock_guard<std::mutex> lock(mutex_);
    job->done = true;
  }
  bool waitFor(Job* job, int ms) {
    std::unique_lock<std::mutex> lock(mutex_);
    return doneCv_.wait_for(lock, std::chrono::milliseconds(ms), [job] { return job->done; });
  }

 private:
  void work() {
    z_stream zs{};
    const bool ready = deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) == Z_OK;
    for (;;) {
      Job* job = nullptr;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        workCv_.wait(lock, [this] { return stop_ || !todo_.empty(); });
        if (stop_) break;
        job = todo_.front();
        todo_.pop_front();
      }
      compressJob(*job, ready ? &zs : nullptr);
      if (job->crypto) encryptJob(*job);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        job->done = true;
      }
      doneCv_.notify_all();
    }
    if (ready) deflateEnd(&zs);
  }

  std::mutex mutex_;
  std::condition_variable workCv_;
  std::condition_variable doneCv_;
  std::deque<Job*> todo_;
  bool stop_ = false;
  std::vector<std::thread> threads_;
};

// Little-endian record builder.
class Bytes {
 public:
  Bytes& u16(quint32 v) {
    put(v, 2);
    return *this;
  }
  Bytes& u32(quint64 v) {
    put(v, 4);
    return *this;
  }
  Bytes& u64(quint64 v) {
    put(v, 8);
    return *this;
  }
  Bytes& raw(const QByteArray& b) {
    data.append(b);
    return *this;
  }
  QByteArray data;

 private:
  void put(quint64 v, int n) {
    for (int i = 0; i < n; ++i) data.append(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
};

// The DOS time and date of a modification time (seconds since the epoch) in
// local time; the previous answer is kept, as files often share their time.
struct DosTimeCache {
  qint64 secs = -1;
  quint16 time = 0;
  quint16 date = 0;
};

void dosDateTime(qint64 secs, quint16& time, quint16& date, DosTimeCache& cache) {
  if (secs == cache.secs) {
    time = cache.time;
    date = cache.date;
    return;
  }
  const QDateTime t = QDateTime::fromSecsSinceEpoch(secs).toLocalTime();
  const int year = t.date().year();
  if (year < 1980) {
    time = 0;
    date = (1 << 5) | 1;  // 1 January 1980
  } else if (year > 2107) {
    time = (23 << 11) | (59 << 5) | 29;
    date = static_cast<quint16>((127 << 9) | (12 << 5) | 31);
  } else {
    time = static_cast<quint16>((t.time().hour() << 11) | (t.time().minute() << 5) | (t.time().second() / 2));
    date = static_cast<quint16>(((year - 1980) << 9) | (t.date().month() << 5) | t.date().day());
  }
  cache = {secs, time, date};
}

// The general purpose flags: UTF-8 name, deflate's level, encryption.
quint32 flagsOf(const Central& c) {
  return (c.utf8 ? 0x0800 : 0) | (c.store ? 0 : 0x0002) | (c.aesVersion ? 0x0001 : 0);
}

quint32 methodOf(const Central& c) { return c.aesVersion ? zipcrypt::kMethod : (c.store ? 0 : 8); }

// The AES extra field: its version (AE-1 or AE-2), the vendor "AE",
// strength 3 (AES-256) and the method the data was compressed with.
QByteArray aesExtra(const Central& c) {
  Bytes x;
  x.u16(zipcrypt::kExtraId).u16(7).u16(static_cast<quint32>(c.aesVersion)).raw(QByteArrayLiteral("AE"));
  x.data.append(char(3));
  x.u16(c.store ? 0 : 8);
  return x.data;
}

bool isAscii(const QString& s) {
  for (const QChar c : s)
    if (c.unicode() > 127) return false;
  return true;
}

int percentOf(quint64 done, quint64 size) {
  if (size == 0 || done == 0) return 0;
  return static_cast<int>(std::min<quint64>(100, done * 100 / size));
}

bool hasWildcard(const QString& s) { return s.contains(QLatin1Char('*')) || s.contains(QLatin1Char('?')); }

bool lessIgnoringCase(const QString& a, const QString& b) {
  const int c = a.compare(b, Qt::CaseInsensitive);
  return c != 0 ? c < 0 : a < b;
}

QString joinFolder(const QString& folder, const QString& name) {
  return endsWithSeparator(folder) ? folder + name : folder + pathSeparator() + name;
}

// The last part of a path ("" for a root).
QString lastPart(const QString& path) {
  qsizetype end = path.size();
  while (end > 0 && isPathSeparator(path[end - 1])) --end;
  qsizetype start = end;
  while (start > 0 && !isPathSeparator(path[start - 1])) --start;
  return path.mid(start, end - start);
}

// "/" or a drive's root ("C:\\"): a tree there has no folder name.
bool isRoot(const QString& folder) {
  return folder.size() == 1 || (folder.size() == 3 && folder[1] == QLatin1Char(':'));
}

const QString kNoWindowsName = QStringLiteral("nome de arquivo que não pode ser lido como Windows-1252");

// A set of names or paths kept as two independent 64-bit hashes each: a
// tenth of the memory of the texts, for runs of a hundred thousand files.
class KeySet {
 public:
  bool insert(const QString& text) {
    return keys_.insert({qHash(text, size_t(0x2545F491)), qHash(text, size_t(0x9E3779B97F4A7C15ull))}).second;
  }
  bool contains(const QString& text) const {
    return keys_.count({qHash(text, size_t(0x2545F491)), qHash(text, size_t(0x9E3779B97F4A7C15ull))}) > 0;
  }

 private:
  struct Hash {
    size_t operator()(const std::pair<size_t, size_t>& k) const { return k.first; }
  };
  std::unordered_set<std::pair<size_t, size_t>, Hash> keys_;
};

}  // namespace

// Turns the file specs into files one at a time, in order: a full path, the
// sorted matches of a pattern, or a folder tree walked depth first (each
// folder's files sorted, then its subfolders sorted). Only one folder's names
// per level are held at a time.
class ZipArchiver::Walker {
 public:
  Walker(const ZipArchiver& z, QList<SkippedFile>& skipped) : z_(z), skipped_(skipped) {
    if (!z_.currentFolder_.isEmpty()) {
      try {
        resolver_.setDirectory(z_.currentFolder_);
      } catch (const Error&) {
        // A vanished current folder only matters to relative entries, which then find nothing.
      }
    }
  }

  bool next(Source& out) {
    for (;;) {
      if (patternNext_ < pattern_.size()) {
        const QString& name = pattern_[patternNext_++];
        out.path = joinFolder(patternFolder_, name);
        out.name = native::windowsName(name);
        if (out.name.isEmpty()) {
          skip(out.path, kNoWindowsName);
          continue;
        }
        return true;
      }
      if (!stack_.empty()) {
        if (nextInTree(out)) return true;
        continue;
      }
      if (spec_ >= z_.specs_.size()) return false;
      if (startSpec(z_.specs_.at(spec_++), out)) return true;
    }
  }

 private:
  struct Frame {
    QString folder;
    QString prefix;  // entry name of the folder, with a final "/"
    std::vector<QString> files;
    std::vector<QString> folders;
    size_t nextFile = 0;
    size_t nextFolder = 0;
  };

  void skip(const QString& path, const QString& reason) {
    skipped_.append({native::displayPath(path), reason});
  }

  // True when the entry named one file, now in out.
  bool startSpec(const QString& fileSpec, Source& out) {
    if (fileSpec.trimmed().isEmpty()) return false;
    const QString abs = resolver_.absolutePath(fileSpec);
    const QString namePart = lastPart(abs);
    const QString folder = abs.left(abs.size() - namePart.size());
    if (namePart == QLatin1String("**") && !folder.isEmpty()) {
      startTree(isRoot(folder) ? folder : folder.chopped(1));
      return false;
    }
    if (hasWildcard(namePart)) {
      pattern_.clear();
      for (const QString& name : FileLister::matchFiles(folder, {namePart})) pattern_.push_back(name);
      patternFolder_ = folder;
      patternNext_ = 0;
      return false;
    }
    const native::Status st = native::status(abs);
    if (st.kind == native::Kind::File) {
      out.path = abs;
      out.name = native::windowsName(namePart);
      if (!out.name.isEmpty()) return true;
      skip(abs, kNoWindowsName);
    } else if (!st.error.isEmpty()) {
      skip(abs, st.error);
    } else {
      skip(abs, st.kind == native::Kind::Missing  ? QStringLiteral("não encontrado")
                : st.kind == native::Kind::Folder ? QStringLiteral("não é um arquivo")
                                                  : QStringLiteral("não é um arquivo comum"));
    }
    return false;
  }

  void startTree(const QString& folder) {
    const native::Status st = native::status(folder);
    if (st.kind != native::Kind::Folder) {
      skip(folder, !st.error.isEmpty()                ? st.error
                   : st.kind == native::Kind::Missing ? QStringLiteral("pasta não encontrada")
                                                      : QStringLiteral("não é uma pasta"));
      return;
    }
    const QString top = isRoot(folder) ? QString() : lastPart(folder);
    const QString prefix = native::windowsName(top);
    if (!top.isEmpty() && prefix.isEmpty()) {
      skip(folder, kNoWindowsName);
      return;
    }
    enter(folder, prefix.isEmpty() ? QString() : prefix + QLatin1Char('/'));
  }

  void enter(const QString& folder, const QString& prefix) {
    std::vector<native::DirEntry> entries;
    QString error;
    if (!native::listFolder(folder, entries, error)) {
      skip(folder, error);
      return;
    }
    Frame f;
    f.folder = folder;
    f.prefix = prefix;
    // A file packed in another's place (the ".bkp" copy of a ".GDB") is
    // taken as that replacement only, once.
    std::vector<std::pair<QString, QString>> files;  // name, what is packed for it
    QSet<QString> replacements;
    for (native::DirEntry& e : entries) {
      if (e.hidden) continue;
      if (e.kind == native::Kind::Folder && !e.link) {
        f.folders.push_back(std::move(e.name));
      } else if (e.kind == native::Kind::File) {
        QString taken = z_.treeFileName ? z_.treeFileName(folder, e.name) : QString();
        if (taken.isEmpty()) taken = e.name;
        if (taken != e.name) replacements.insert(taken.toCaseFolded());
        files.emplace_back(std::move(e.name), std::move(taken));
      }
    }
    QSet<QString> placed;
    for (auto& [name, taken] : files) {
      if (taken != name) {
        if (!placed.contains(taken.toCaseFolded())) {
          placed.insert(taken.toCaseFolded());
          f.files.push_back(std::move(taken));
        }
      } else if (replacements.isEmpty() || !replacements.contains(name.toCaseFolded())) {
        f.files.push_back(std::move(name));
      }
    }
    std::sort(f.files.begin(), f.files.end(), lessIgnoringCase);
    std::sort(f.folders.begin(), f.folders.end(), lessIgnoringCase);
    stack_.push_back(std::move(f));
  }

  // The next file of the tree being walked; false when a folder was left or
  // entered instead.
  bool nextInTree(Source& out) {
    Frame& f = stack_.back();
    while (f.nextFile < f.files.size()) {
      const QString& name = f.files[f.nextFile++];
      out.path = joinFolder(f.folder, name);
      const QString part = native::windowsName(name);
      if (part.isEmpty()) {
        skip(out.path, kNoWindowsName);
        continue;
      }
      out.name = f.prefix + part;
      return true;
    }
    f.files = {};
    if (f.nextFolder < f.folders.size()) {
      const QString sub = f.folders[f.nextFolder++];
      const QString path = joinFolder(f.folder, sub);
      const QString part = native::windowsName(sub);
      if (part.isEmpty()) {
        skip(path, kNoWindowsName);
        return false;
      }
      const QString prefix = f.prefix + part + QLatin1Char('/');
      enter(path, prefix);  // may reallocate the stack: f is not used after this
      return false;
    }
    stack_.pop_back();
    return false;
  }

  const ZipArchiver& z_;
  QList<SkippedFile>& skipped_;
  FileLister resolver_;
  qsizetype spec_ = 0;
  std::vector<QString> pattern_;
  QString patternFolder_;
  size_t patternNext_ = 0;
  std::vector<Frame> stack_;
};

// One add(): walks the specs while the files found are compressed, writes
// the archive.
class ZipArchiver::Run {
 public:
  explicit Run(ZipArchiver& z) : z_(z), walker_(z, z.skipped_) {}
  void exec();

 private:
  bool produceOne();
  bool openNext();
  QString claimName(const Source& src);
  Job* takeJob();
  void recycle(Job* job);
  void consume(Job* job);
  QByteArray localHeader(const Entry& e, bool known) const;
  void finishEntry(Entry& e);
  void writeCentral();
  void write(const void* data, qint64 len);
  void write(const QByteArray& b) { write(b.constData(), b.size()); }
  void flush();
  void patch(quint64 offset, const QByteArray& bytes);
  void cutTo(quint64 offset);
  void report(const QString& item, quint32 size, int perCent);
  void fileReport(const QString& item, quint32 size, int perCent);
  void pump(bool force = false);
  void heartbeat();
  [[noreturn]] void writeFailed(const QString& reason);

  ZipArchiver& z_;
  Walker walker_;
  QString target_;
  std::unique_ptr<TemporaryOutput> out_;
  quint64 pos_ = 0;       // end of the archive so far
  quint64 bufStart_ = 0;  // archive offset of buf_'s first byte
  std::vector<char> buf_;
  quint64 total_ = 0;

  Source first_;
  bool haveFirst_ = false;
  KeySet names_;               // entry names taken, case-folded
  KeySet paths_;               // files taken
  std::deque<Entry> entries_;  // read, compressed or written, in archive order
  std::vector<Central> central_;
  DosTimeCache times_;

  // Reading side.
  native::InputFile in_;
  Entry* readEntry_ = nullptr;
  quint64 readOffset_ = 0;
  std::vector<unsigned char> tail_;

  // Writing side.
  Entry* writeEntry_ = nullptr;  // the entry being written, for reports
  int lastPercent_ = 0;
  QElapsedTimer sinceReport_;
  QElapsedTimer sinceEvents_;
  int eventIntervalMs_ = 20;

  std::vector<std::unique_ptr<Job>> jobs_;
  std::vector<Job*> free_;
  std::deque<Job*> inflight_;
  size_t inflightBytes_ = 0;
  size_t maxJobs_ = 8;
  size_t maxBytes_ = 4 << 20;
  std::unique_ptr<Pool> pool_;  // declared last: its threads stop before the jobs go
};

Job* ZipArchiver::Run::takeJob() {
  if (!free_.empty()) {
    Job* job = free_.back();
    free_.pop_back();
    return job;
  }
  jobs_.push_back(std::make_unique<Job>());
  return jobs_.back().get();
}

// A job's buffers are kept for the next small file; those a large block grew
// are given back, so memory follows the blocks in flight.
void ZipArchiver::Run::recycle(Job* job) {
  constexpr size_t kKeep = 256 << 10;
  if (job->in.capacity() > kKeep) std::vector<unsigned char>().swap(job->in);
  if (job->out.capacity() > kKeep) std::vector<unsigned char>().swap(job->out);
  job->crypto.reset();
  free_.push_back(job);
}

// The entry name for a file: its own, or when that is taken (case ignored)
// the folder above it as a prefix, or else a counter before the extension.
QString ZipArchiver::Run::claimName(const Source& src) {
  if (names_.insert(src.name.toCaseFolded())) return src.name;
  QString chosen;
  const QStringList parts = QDir::fromNativeSeparators(src.path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  const qsizetype depth = src.name.count(QLatin1Char('/')) + 1;
  if (parts.size() > depth) {
    const QString above = native::windowsName(parts.at(parts.size() - depth - 1));
    if (!above.isEmpty() && !above.endsWith(QLatin1Char(':'))) {
      const QString candidate = above + QLatin1Char('/') + src.name;
      if (names_.insert(candidate.toCaseFolded())) chosen = candidate;
    }
  }
  if (chosen.isEmpty()) {
    const qsizetype slash = src.name.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = src.name.lastIndexOf(QLatin1Char('.'));
    const qsizetype cut = dot > slash + 1 ? dot : src.name.size();
    for (int n = 2; chosen.isEmpty(); ++n) {
      const QString candidate = src.name.left(cut) + QStringLiteral(" (%1)").arg(n) + src.name.mid(cut);
      if (names_.insert(candidate.toCaseFolded())) chosen = candidate;
    }
  }
  z_.renamed_.append({native::displayPath(src.path), chosen});
  return chosen;
}

// Opens the next file the walk gives; false when there is none.
bool ZipArchiver::Run::openNext() {
  for (;;) {
    Source src;
    if (haveFirst_) {
      src = std::move(first_);
      haveFirst_ = false;
    } else if (!walker_.next(src)) {
      return false;
    }
    // The same file named twice (say by a pattern and by its path) is taken once.
#ifdef Q_OS_WIN
    if (!paths_.insert(QDir::cleanPath(src.path).toCaseFolded())) continue;
#else
    if (!paths_.insert(src.path)) continue;
#endif
    QString error;
    if (!in_.open(src.path, error)) {  // cannot be taken: left out
      z_.skipped_.append({native::displayPath(src.path), error});
      continue;
    }
    Entry e;
    e.path = native::displayPath(src.path);
    e.name = claimName(src);
    e.c.name = e.name.toUtf8();
    e.c.utf8 = !isAscii(e.name);
    e.c.store = ZipArchiver::isStoredName(e.name);
    e.expected = static_cast<quint64>(in_.size());
    dosDateTime(in_.modified(), e.c.dosTime, e.c.dosDate, times_);
    if (!z_.password_.isEmpty()) {
      e.crypto = std::make_shared<EntryCrypto>();
      e.crypto->password = &z_.password_;
      e.c.aesVersion = e.expected >= zipcrypt::kAe1MinimumSize ? 1 : 2;
    }
    entries_.push_back(std::move(e));
    readEntry_ = &entries_.back();
    readOffset_ = 0;
    tail_.clear();
    return true;
  }
}

// Reads the next block (opening the next file when needed) and hands it to
// the workers. False when every file has been read.
bool ZipArchiver::Run::produceOne() {
  if (!readEntry_ && !openNext()) return false;

  Entry& e = *readEntry_;
  Job* job = takeJob();
  job->entry = readEntry_;
  job->store = e.c.store;
  job->failed = false;
  job->done = false;
  job->outLen = 0;
  job->crypto = e.crypto;
  job->block = e.blocks;
  const quint64 want = std::min<quint64>(static_cast<quint64>(z_.blockSize_), e.expected - readOffset_);
  job->dictLen = e.c.store ? 0 : tail_.size();
  job->in.resize(job->dictLen + want);
  if (job->dictLen) std::memcpy(job->in.data(), tail_.data(), job->dictLen);
  unsigned char* dst = job->in.data() + job->dictLen;
  quint64 got = 0;
  QString error;
  while (got < want) {
    const qint64 n = in_.read(reinterpret_cast<char*>(dst + got), static_cast<qint64>(want - got), error);
    if (n < 0)
      throw Failure{ReadError, QStringLiteral("Erro de leitura no arquivo %1:\n%2").arg(e.path, error)};
    if (n == 0) break;
    got += static_cast<quint64>(n);
  }
  bool changed = got < want;
  const bool last = readOffset_ + got >= e.expected;
  if (!changed && last) {
    char extra;
    const qint64 n = in_.read(&extra, 1, error);
    if (n < 0)
      throw Failure{ReadError, QStringLiteral("Erro de leitura no arquivo %1:\n%2").arg(e.path, error)};
    changed = n > 0;  // it grew while read
  }
  if (changed) {
    // A file that changed size while read is left out: the writer drops what it has of it.
    z_.skipped_.append({e.path, QStringLiteral("mudou de tamanho durante a leitura")});
    in_.close();
    readEntry_ = nullptr;
    job->kind = Job::Drop;
    job->dataLen = 0;
    pool_->markDone(job);
    inflight_.push_back(job);
    return true;
  }
  job->kind = Job::Data;
  job->dataLen = got;
  job->last = last;
  if (!e.c.store && !last) {
    // The next block's dictionary: the last 32 KiB seen so far.
    const size_t have = job->dictLen + got;
    const size_t keep = std::min<size_t>(have, kDictSize);
    tail_.assign(job->in.begin() + static_cast<std::ptrdiff_t>(have - keep),
                 job->in.begin() + static_cast<std::ptrdiff_t>(have));
  }
  readOffset_ += got;
  if (last) {
    in_.close();
    readEntry_ = nullptr;
  }
  ++e.blocks;
  inflight_.push_back(job);
  inflightBytes_ += got;
  pool_->submit(job);
  return true;
}

void ZipArchiver::Run::write(const void* data, qint64 len) {
  if (len <= 0) return;
  const char* p = static_cast<const char*>(data);
  constexpr size_t kBuffer = 1 << 20;
  if (buf_.size() + static_cast<size_t>(len) > kBuffer) flush();
  if (static_cast<size_t>(len) >= kBuffer) {
    QString error;
    if (!out_->write(p, len, error)) writeFailed(error);
    bufStart_ += static_cast<quint64>(len);
  } else {
    buf_.insert(buf_.end(), p, p + len);
  }
  pos_ += static_cast<quint64>(len);
}

void ZipArchiver::Run::flush() {
  if (buf_.empty()) return;
  QString error;
  if (!out_->write(buf_.data(), static_cast<qint64>(buf_.size()), error)) writeFailed(error);
  bufStart_ += buf_.size();
  buf_.clear();
}

// Overwrites bytes already written: in the buffer while they are still
// there, otherwise in the file.
void ZipArchiver::Run::patch(quint64 offset, const QByteArray& bytes) {
  if (offset >= bufStart_) {
    std::memcpy(buf_.data() + (offset - bufStart_), bytes.constData(), static_cast<size_t>(bytes.size()));
    return;
  }
  flush();
  QString error;
  if (!out_->seek(offset, error) || !out_->write(bytes.constData(), bytes.size(), error) ||
      !out_->seek(pos_, error))
    writeFailed(error);
}

// Drops everything from offset on: later writes overwrite it, the final size cuts the rest.
void ZipArchiver::Run::cutTo(quint64 offset) {
  if (offset >= bufStart_) {
    buf_.resize(static_cast<size_t>(offset - bufStart_));
  } else {
    flush();
    QString error;
    if (!out_->seek(offset, error)) writeFailed(error);
    bufStart_ = offset;
  }
  pos_ = offset;
}

void ZipArchiver::Run::writeFailed(const QString& reason) {
  throw Failure{WriteError, QStringLiteral("Erro ao gravar o arquivo %1:\n%2").arg(target_, reason)};
}

// The local header; with known false its CRC-32 and sizes are zero, to be
// filled in when the entry is complete.
QByteArray ZipArchiver::Run::localHeader(const Entry& e, bool known) const {
  const Central& c = e.c;
  Bytes h;
  h.u32(0x04034b50)
      .u16(c.zip64Local ? 45 : (c.store ? 10 : 20))
      .u16(flagsOf(c))
      .u16(methodOf(c))
      .u16(c.dosTime)
      .u16(c.dosDate)
      .u32(known ? c.crc : 0)
      .u32(c.zip64Local ? kMax32 : (known ? c.csize : 0))
      .u32(c.zip64Local ? kMax32 : (known ? c.usize : 0))
      .u16(static_cast<quint32>(c.name.size()))
      .u16((c.zip64Local ? 20 : 0) + (c.aesVersion ? 11 : 0))
      .raw(c.name);
  if (c.zip64Local) h.u16(0x0001).u16(16).u64(known ? c.usize : 0).u64(known ? c.csize : 0);
  if (c.aesVersion) h.raw(aesExtra(c));
  return h.data;
}

void ZipArchiver::Run::finishEntry(Entry& e) {
  if (!e.c.zip64Local && (e.c.usize >= kMax32 || e.c.csize >= kMax32))
    writeFailed(QStringLiteral("%1 excede o tamanho previsto").arg(e.path));
  Bytes crc;
  crc.u32(e.c.crc);
  patch(e.c.offset + 14, crc.data);
  Bytes sizes;
  if (e.c.zip64Local) {
    sizes.u64(e.c.usize).u64(e.c.csize);
    patch(e.c.offset + 30 + static_cast<quint64>(e.c.name.size()) + 4, sizes.data);
  } else {
    sizes.u32(e.c.csize).u32(e.c.usize);
    patch(e.c.offset + 18, sizes.data);
  }
}

void ZipArchiver::Run::consume(Job* job) {
  Entry& e = *job->entry;
  if (job->kind == Job::Drop) {
    if (e.started) cutTo(e.c.offset);  // what was written of it is overwritten or cut off
    writeEntry_ = nullptr;
    entries_.pop_front();
    return;
  }
  if (job->failed) writeFailed(QStringLiteral("falha na compactação de %1").arg(e.path));
  const quint32 size32 = static_cast<quint32>(e.expected);
  const unsigned char* data = e.c.store ? job->in.data() + job->dictLen : job->out.data();
  const size_t len = e.c.store ? job->dataLen : job->outLen;
  const bool first = !e.started;
  // A file of one block starts and ends at once: many such files share the
  // reports. A longer one is reported at its start, along the way and at its end.
  const bool single = first && job->last;
  if (first) {
    e.started = true;
    e.c.offset = pos_;
    e.c.zip64Local = e.expected >= kZip64Local;
    writeEntry_ = &e;
    lastPercent_ = 0;
    total_ += e.expected;
    if (single)
      fileReport(e.name, size32, 0);
    else
      report(e.name, size32, 0);
  }
  e.c.crc = static_cast<quint32>(crc32_combine(e.c.crc, job->crc, static_cast<z_off_t>(job->dataLen)));
  e.c.usize += job->dataLen;
  e.c.csize += len;
  EntryCrypto* crypto = e.crypto.get();
  if (crypto) {
    // Salt and verifier before the data, the authentication code after it.
    if (first) {
      if (!crypto->ready) writeFailed(QStringLiteral("falha na criptografia de %1").arg(e.path));
      crypto->mac = std::make_unique<zipcrypt::Mac>(crypto->keys);
      if (!crypto->mac->ok()) writeFailed(QStringLiteral("falha na criptografia de %1").arg(e.path));
      e.c.csize += 16 + zipcrypt::kVerifierLength;
    }
    if (!crypto->mac->update(data, len))
      writeFailed(QStringLiteral("falha na criptografia de %1").arg(e.path));
    if (job->last) {
      e.c.csize += zipcrypt::kMacLength;
      if (e.c.aesVersion == 2) e.c.crc = 0;  // AE-2 keeps no CRC-32
    }
  }
  if (first && job->last) {
    // The whole entry is at hand: its header is written complete.
    if (!e.c.zip64Local && (e.c.usize >= kMax32 || e.c.csize >= kMax32))
      writeFailed(QStringLiteral("%1 excede o tamanho previsto").arg(e.path));
    write(localHeader(e, true));
  } else if (first) {
    write(localHeader(e, false));
  }
  if (crypto && first) {
    write(crypto->salt, 16);
    write(crypto->keys.verifier, zipcrypt::kVerifierLength);
  }
  write(data, static_cast<qint64>(len));
  if (crypto && job->last) {
    unsigned char code[zipcrypt::kMacLength];
    if (!crypto->mac->final(code)) writeFailed(QStringLiteral("falha na criptografia de %1").arg(e.path));
    write(code, zipcrypt::kMacLength);
  }
  lastPercent_ = percentOf(e.c.usize, e.expected);
  if (job->last) {
    if (!first) finishEntry(e);
    const QString name = e.name;
    central_.push_back(std::move(e.c));
    entries_.pop_front();
    writeEntry_ = nullptr;
    if (single)
      fileReport(name, size32, lastPercent_);
    else
      report(name, size32, lastPercent_);
  } else if (sinceReport_.elapsed() >= z_.reportIntervalMs_) {
    report(e.name, size32, lastPercent_);
  }
}

void ZipArchiver::Run::report(const QString& item, quint32 size, int perCent) {
  if (z_.onItemProgress) z_.onItemProgress(item, size, perCent);
  sinceReport_.restart();
  pump();
}

// The start or the end of a file of one block: reported unless the last
// report is too recent, so many small files do not cost a report each.
void ZipArchiver::Run::fileReport(const QString& item, quint32 size, int perCent) {
  if (z_.reportIntervalMs_ == 0 || sinceReport_.elapsed() >= eventIntervalMs_) report(item, size, perCent);
}

void ZipArchiver::Run::pump(bool force) {
  if (!z_.host_) return;
  if (!force && sinceEvents_.elapsed() < eventIntervalMs_) return;
  z_.host_->processEvents();
  sinceEvents_.restart();
}

// Keeps the window alive while the workers compress a long block.
void ZipArchiver::Run::heartbeat() {
  if (writeEntry_)
    report(writeEntry_->name, static_cast<quint32>(writeEntry_->expected), lastPercent_);
  else
    pump(true);
}

void ZipArchiver::Run::writeCentral() {
  const quint64 cdOffset = pos_;
  for (const Central& e : central_) {
    Bytes extra;
    const bool bigSizes = e.zip64Local;
    const bool bigOffset = e.offset >= kMax32;
    if (bigSizes || bigOffset) {
      Bytes fields;
      if (bigSizes) fields.u64(e.usize).u64(e.csize);
      if (bigOffset) fields.u64(e.offset);
      extra.u16(0x0001).u16(static_cast<quint32>(fields.data.size())).raw(fields.data);
    }
    if (e.aesVersion) extra.raw(aesExtra(e));
    const quint32 version = (bigSizes || bigOffset) ? 45 : (e.store ? 10 : 20);
    Bytes cd;
    cd.u32(0x02014b50)
        .u16(kMadeByNtfs | version)  // DOS attributes; readers honour the UTF-8 flag for this host
        .u16(version)
        .u16(flagsOf(e))
        .u16(methodOf(e))
        .u16(e.dosTime)
        .u16(e.dosDate)
        .u32(e.crc)
        .u32(bigSizes ? kMax32 : e.csize)
        .u32(bigSizes ? kMax32 : e.usize)
        .u16(static_cast<quint32>(e.name.size()))
        .u16(static_cast<quint32>(extra.data.size()))
        .u16(0)     // comment
        .u16(0)     // disk
        .u16(0)     // internal attributes
        .u32(0x20)  // archive attribute
        .u32(bigOffset ? kMax32 : e.offset)
        .raw(e.name)
        .raw(extra.data);
    write(cd.data);
  }
  const quint64 cdSize = pos_ - cdOffset;
  const quint64 count = central_.size();
  Bytes end;
  if (count >= 0xFFFF || cdOffset >= kMax32 || cdSize >= kMax32) {
    const quint64 z64 = pos_;
    end.u32(0x06064b50).u64(44).u16(45).u16(45).u32(0).u32(0).u64(count).u64(count).u64(cdSize).u64(cdOffset);
    end.u32(0x07064b50).u32(0).u64(z64).u32(1);
  }
  const quint32 count16 = static_cast<quint32>(std::min<quint64>(count, 0xFFFF));
  end.u32(0x06054b50)
      .u16(0)
      .u16(0)
      .u16(count16)
      .u16(count16)
      .u32(std::min(cdSize, kMax32))
      .u32(std::min(cdOffset, kMax32))
      .u16(0);
  write(end.data);
  flush();
}

void ZipArchiver::Run::exec() {
  target_ = z_.zipFileName_;
  // Nothing to do is told before anything is created.
  haveFirst_ = walker_.next(first_);
  if (!haveFirst_)
    throw Failure{NothingToDo, QStringLiteral("Nada a fazer: nenhum arquivo para gravar em %1").arg(target_)};

  const QFileInfo targetInfo(target_);
  if (target_.isEmpty() || !QFileInfo(targetInfo.absolutePath()).isDir())
    throw Failure{CannotCreate,
                  QStringLiteral("Não foi possível criar o arquivo %1:\na pasta não existe").arg(target_)};
  removeTemporaryLeftovers(targetInfo.absolutePath());
  out_ = std::make_unique<TemporaryOutput>();
  QString error;
  if (!out_->open(target_, z_.unnamedTemporaryFiles_, error))
    throw Failure{CannotCreate,
                  QStringLiteral("Não foi possível criar o arquivo %1:\n%2").arg(target_, error)};

  int threads = z_.threadCount_ > 0 ? z_.threadCount_ : static_cast<int>(std::thread::hardware_concurrency());
  threads = std::clamp(threads, 1, 64);
  // Many small files keep many jobs in flight; large blocks are bounded by bytes.
  maxJobs_ = static_cast<size_t>(16 * threads + 16);
  maxBytes_ = static_cast<size_t>(2 * threads + 2) * static_cast<size_t>(z_.blockSize_);
  pool_ = std::make_unique<Pool>(threads);

  eventIntervalMs_ = std::min(z_.reportIntervalMs_, kEventIntervalMs);
  sinceReport_.start();
  sinceEvents_.start();
  report(QString(), 0, 0);
  const int waitMs = z_.reportIntervalMs_ > 0 ? std::min(z_.reportIntervalMs_, kBusyWaitMs) : kBusyWaitMs;
  for (;;) {
    while (inflight_.size() < maxJobs_ && (inflightBytes_ < maxBytes_ || inflight_.empty()) && produceOne()) {
    }
    if (inflight_.empty()) break;
    Job* job = inflight_.front();
    if (!pool_->waitFor(job, waitMs)) {
      if (sinceReport_.elapsed() >= std::max(z_.reportIntervalMs_, waitMs)) heartbeat();
      continue;
    }
    inflight_.pop_front();
    inflightBytes_ -= job->kind == Job::Data ? job->dataLen : 0;
    consume(job);
    recycle(job);
    pump();
  }
  pool_.reset();

  if (central_.empty())
    throw Failure{NothingToDo, QStringLiteral("Nada a fazer: nenhum arquivo para gravar em %1").arg(target_)};
  writeCentral();
  if (!out_->resize(pos_, error) || !out_->commit(error)) writeFailed(error);
  out_.reset();
  report(QString(), static_cast<quint32>(total_), lastPercent_);
}

ZipArchiver::ZipArchiver(Host* host) : host_(host), currentFolder_(QDir::currentPath()) {}

ZipArchiver::~ZipArchiver() { password_.fill(0); }

void ZipArchiver::setZipFileName(const QString& path) {
  if (path.isEmpty()) {
    zipFileName_.clear();
    return;
  }
  FileLister resolver;
  try {
    resolver.setDirectory(currentFolder_);
  } catch (const Error&) {
  }
  zipFileName_ = resolver.absolutePath(path);
}

void ZipArchiver::setBlockSize(int bytes) { blockSize_ = std::clamp(bytes, 64 << 10, 64 << 20); }

const QStringList& ZipArchiver::storeSuffixes() {
  static const QStringList list = {QStringLiteral("gif"),  QStringLiteral("png"), QStringLiteral("z"),
                                   QStringLiteral("zip"),  QStringLiteral("zoo"), QStringLiteral("arc"),
                                   QStringLiteral("lzh"),  QStringLiteral("arj"), QStringLiteral("taz"),
                                   QStringLiteral("tgz"),  QStringLiteral("lha"), QStringLiteral("rar"),
                                   QStringLiteral("ace"),  QStringLiteral("cab"), QStringLiteral("gz"),
                                   QStringLiteral("gzip"), QStringLiteral("jar")};
  return list;
}

bool ZipArchiver::isStoredName(const QString& fileName) {
  const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
  if (dot < 0) return false;
  const QStringView ext = QStringView(fileName).mid(dot + 1);
  for (const QString& s : storeSuffixes())
    if (ext.compare(s, Qt::CaseInsensitive) == 0) return true;
  return false;
}

int ZipArchiver::add() {
  if (busy_) return Busy;
  if (!active_) return NotActive;
  busy_ = true;
  skipped_.clear();
  renamed_.clear();
  lastMessage_.clear();
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{busy_};
  QString message;
  int code = Ok;
  try {
    Run run(*this);
    run.exec();
    return Ok;
  } catch (const Failure& f) {
    code = f.code;
    message = f.message;
  } catch (const SilentAbort&) {
    return Aborted;
  } catch (const std::bad_alloc&) {
    code = WriteError;
    message = QStringLiteral("Erro ao gravar o arquivo %1:\nmemória insuficiente").arg(zipFileName_);
  } catch (const std::exception& e) {
    code = Aborted;
    message =
        QStringLiteral("Erro ao gravar o arquivo %1:\n%2").arg(zipFileName_, QString::fromUtf8(e.what()));
  } catch (...) {
    code = Aborted;
    message = QStringLiteral("Erro ao gravar o arquivo %1").arg(zipFileName_);
  }
  lastMessage_ = message;
  if (host_ && !message.isEmpty()) {
    try {
      host_->showMessage(message);
    } catch (...) {
    }
  }
  return code;
}

}  // namespace zelt
