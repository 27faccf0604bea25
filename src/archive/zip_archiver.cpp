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
#include <vector>

#include "archive/file_lister.h"
#include "archive/temporary_output.h"
#include "platform/errors.h"
#include "platform/host.h"

namespace zelt {

namespace {

constexpr int kDictSize = 32768;                // deflate's window: each block is primed with this much
constexpr quint64 kMax32 = 0xFFFFFFFFull;       // the "see the ZIP64 record" marker
constexpr quint64 kZip64Local = 0xF0000000ull;  // from this size on, the local header carries ZIP64 sizes
constexpr int kBusyWaitMs = 50;                 // longest wait without processing events
constexpr quint32 kMadeByNtfs = 11 << 8;        // "made by" host: Windows NTFS, DOS attributes

// A failure of add(): its code and the text of the message box (empty: no box).
struct Failure {
  int code;
  QString message;
};

struct Source {
  QString path;
  QString name;
  qint64 size = 0;
};

struct Entry {
  QString path;
  QString name;
  QByteArray nameUtf8;
  bool store = false;
  bool utf8 = false;
  quint64 expected = 0;  // size at open; a different size while read drops the entry
  quint16 dosTime = 0;
  quint16 dosDate = 0;
  quint64 headerOffset = 0;
  bool zip64Local = false;
  bool started = false;
  quint32 crc = 0;
  quint64 usize = 0;
  quint64 csize = 0;
};

struct Job {
  enum Kind { Data, Drop } kind = Data;
  int entry = -1;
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
};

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

void dosDateTime(const QDateTime& stamp, quint16& time, quint16& date) {
  QDateTime t = stamp.isValid() ? stamp.toLocalTime() : QDateTime::currentDateTime();
  int year = t.date().year();
  if (year < 1980) {
    time = 0;
    date = (1 << 5) | 1;  // 1 January 1980
    return;
  }
  if (year > 2107) {
    time = (23 << 11) | (59 << 5) | 29;
    date = static_cast<quint16>((127 << 9) | (12 << 5) | 31);
    return;
  }
  time = static_cast<quint16>((t.time().hour() << 11) | (t.time().minute() << 5) | (t.time().second() / 2));
  date = static_cast<quint16>(((year - 1980) << 9) | (t.date().month() << 5) | t.date().day());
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

}  // namespace

// One add(): collects the files, runs the pipeline, writes the archive.
class ZipArchiver::Run {
 public:
  explicit Run(ZipArchiver& z) : z_(z) {}
  void exec();

 private:
  std::vector<Source> collect();
  bool produceOne();
  Job* takeJob();
  void consume(Job* job);
  void startEntry(Entry& e);
  void finishEntry(Entry& e);
  void writeCentral();
  void write(const void* data, qint64 len);
  void write(const QByteArray& b) { write(b.constData(), b.size()); }
  void seekTo(quint64 pos);
  void report(const QString& item, quint32 size, int perCent);
  void heartbeat();
  [[noreturn]] void writeFailed(const QString& reason);

  ZipArchiver& z_;
  QString target_;
  std::unique_ptr<TemporaryOutput> out_;
  quint64 pos_ = 0;
  quint32 totalSize_ = 0;

  std::vector<Source> sources_;
  std::vector<Entry> entries_;
  std::vector<int> written_;  // entries complete in the archive, in order

  // Reading side.
  size_t nextSource_ = 0;
  QFile in_;
  int readEntry_ = -1;
  quint64 readOffset_ = 0;
  std::vector<unsigned char> tail_;

  // Writing side.
  int writeEntry_ = -1;  // the entry being written, for reports
  int lastPercent_ = 0;
  QElapsedTimer sinceReport_;

  std::vector<std::unique_ptr<Job>> jobs_;
  std::vector<Job*> free_;
  std::deque<Job*> inflight_;
  size_t window_ = 4;
  std::unique_ptr<Pool> pool_;  // declared last: its threads stop before the jobs go
};

std::vector<Source> ZipArchiver::Run::collect() {
  std::vector<Source> result;
  QHash<QString, QString> byName;  // case-folded entry name -> path
  QSet<QString> seen;
  FileLister resolver;
  if (!z_.currentFolder_.isEmpty()) {
    try {
      resolver.setDirectory(z_.currentFolder_);
    } catch (const Error&) {
      // A vanished current folder only matters to relative entries, which then find nothing.
    }
  }
  for (const QString& fileSpec : std::as_const(z_.specs_)) {
    if (fileSpec.trimmed().isEmpty()) continue;
    const QString abs = resolver.absolutePath(fileSpec);
    QStringList paths;
    const QFileInfo info(abs);
    const QString namePart = info.fileName();
    if (hasWildcard(namePart)) {
      const QString folder = info.path();
      for (const QString& name : FileLister::matchFiles(folder, {namePart}))
        paths << QDir::toNativeSeparators(QDir(folder).filePath(name));
    } else if (info.isFile()) {
      paths << abs;
    } else {
      z_.skipped_.append({QDir::toNativeSeparators(abs), info.exists() ? QStringLiteral("não é um arquivo")
                                                                       : QStringLiteral("não encontrado")});
    }
    for (const QString& path : std::as_const(paths)) {
      // The same file named twice (say by a pattern and by its path) is taken once.
      QString key = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
#ifdef Q_OS_WIN
      key = key.toCaseFolded();
#endif
      if (seen.contains(key)) continue;
      seen.insert(key);
      const QFileInfo fi(path);
      const QString name = fi.fileName();
      const QString folded = name.toCaseFolded();
      const auto it = byName.constFind(folded);
      if (it != byName.constEnd())
        throw Failure{DuplicateName,
                      QStringLiteral("Nome de arquivo repetido no arquivo compactado: %1\n(%2 e %3)")
                          .arg(name, it.value(), path)};
      byName.insert(folded, path);
      result.push_back(Source{path, name, fi.size()});
    }
  }
  return result;
}

Job* ZipArchiver::Run::takeJob() {
  if (!free_.empty()) {
    Job* job = free_.back();
    free_.pop_back();
    return job;
  }
  jobs_.push_back(std::make_unique<Job>());
  return jobs_.back().get();
}

// Reads the next block (opening the next file when needed) and hands it to
// the workers. False when every file has been read.
bool ZipArchiver::Run::produceOne() {
  while (readEntry_ < 0) {
    if (nextSource_ >= sources_.size()) return false;
    const Source& src = sources_[nextSource_++];
    in_.setFileName(src.path);
    if (!in_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {  // cannot be taken: left out
      z_.skipped_.append({src.path, in_.errorString()});
      continue;
    }
    if (in_.isSequential()) {
      in_.close();
      z_.skipped_.append({src.path, QStringLiteral("não é um arquivo comum")});
      continue;
    }
    Entry e;
    e.path = src.path;
    e.name = src.name;
    e.nameUtf8 = src.name.toUtf8();
    e.utf8 = !isAscii(src.name);
    e.store = ZipArchiver::isStoredName(src.name);
    e.expected = static_cast<quint64>(in_.size());
    dosDateTime(QFileInfo(src.path).lastModified(), e.dosTime, e.dosDate);
    entries_.push_back(std::move(e));
    readEntry_ = static_cast<int>(entries_.size()) - 1;
    readOffset_ = 0;
    tail_.clear();
  }

  Entry& e = entries_[static_cast<size_t>(readEntry_)];
  Job* job = takeJob();
  job->entry = readEntry_;
  job->store = e.store;
  job->failed = false;
  job->done = false;
  job->outLen = 0;
  const quint64 want = std::min<quint64>(static_cast<quint64>(z_.blockSize_), e.expected - readOffset_);
  job->dictLen = e.store ? 0 : tail_.size();
  job->in.resize(job->dictLen + want);
  if (job->dictLen) std::memcpy(job->in.data(), tail_.data(), job->dictLen);
  unsigned char* dst = job->in.data() + job->dictLen;
  quint64 got = 0;
  while (got < want) {
    const qint64 n = in_.read(reinterpret_cast<char*>(dst + got), static_cast<qint64>(want - got));
    if (n < 0)
      throw Failure{ReadError,
                    QStringLiteral("Erro de leitura no arquivo %1:\n%2").arg(e.path, in_.errorString())};
    if (n == 0) break;
    got += static_cast<quint64>(n);
  }
  bool changed = got < want;
  const bool last = readOffset_ + got >= e.expected;
  if (!changed && last) {
    char extra;
    const qint64 n = in_.read(&extra, 1);
    if (n < 0)
      throw Failure{ReadError,
                    QStringLiteral("Erro de leitura no arquivo %1:\n%2").arg(e.path, in_.errorString())};
    changed = n > 0;  // it grew while read
  }
  if (changed) {
    // A file that changed size while read is left out: the writer drops what it has of it.
    z_.skipped_.append({e.path, QStringLiteral("mudou de tamanho durante a leitura")});
    in_.close();
    readEntry_ = -1;
    job->kind = Job::Drop;
    pool_->markDone(job);
    inflight_.push_back(job);
    return true;
  }
  job->kind = Job::Data;
  job->dataLen = got;
  job->last = last;
  if (!e.store) {
    // The next block's dictionary: the last 32 KiB seen so far.
    const size_t have = job->dictLen + got;
    const size_t keep = std::min<size_t>(have, kDictSize);
    tail_.assign(job->in.begin() + static_cast<std::ptrdiff_t>(have - keep),
                 job->in.begin() + static_cast<std::ptrdiff_t>(have));
  }
  readOffset_ += got;
  if (last) {
    in_.close();
    readEntry_ = -1;
  }
  inflight_.push_back(job);
  pool_->submit(job);
  return true;
}

void ZipArchiver::Run::write(const void* data, qint64 len) {
  if (len <= 0) return;
  QString error;
  if (!out_->write(static_cast<const char*>(data), len, error)) writeFailed(error);
  pos_ += static_cast<quint64>(len);
}

void ZipArchiver::Run::seekTo(quint64 pos) {
  QString error;
  if (!out_->seek(pos, error)) writeFailed(error);
  pos_ = pos;
}

void ZipArchiver::Run::writeFailed(const QString& reason) {
  throw Failure{WriteError, QStringLiteral("Erro ao gravar o arquivo %1:\n%2").arg(target_, reason)};
}

void ZipArchiver::Run::startEntry(Entry& e) {
  e.started = true;
  e.headerOffset = pos_;
  e.zip64Local = e.expected >= kZip64Local;
  Bytes h;
  h.u32(0x04034b50)
      .u16(e.zip64Local ? 45 : (e.store ? 10 : 20))
      .u16((e.utf8 ? 0x0800 : 0) | (e.store ? 0 : 0x0002))
      .u16(e.store ? 0 : 8)
      .u16(e.dosTime)
      .u16(e.dosDate)
      .u32(0)  // CRC-32 and sizes are filled in when the entry is complete
      .u32(e.zip64Local ? kMax32 : 0)
      .u32(e.zip64Local ? kMax32 : 0)
      .u16(static_cast<quint32>(e.nameUtf8.size()))
      .u16(e.zip64Local ? 20 : 0)
      .raw(e.nameUtf8);
  if (e.zip64Local) h.u16(0x0001).u16(16).u64(0).u64(0);
  write(h.data);
}

void ZipArchiver::Run::finishEntry(Entry& e) {
  if (!e.zip64Local && (e.usize >= kMax32 || e.csize >= kMax32))
    writeFailed(QStringLiteral("%1 excede o tamanho previsto").arg(e.path));
  const quint64 end = pos_;
  Bytes crc;
  crc.u32(e.crc);
  seekTo(e.headerOffset + 14);
  write(crc.data);
  Bytes sizes;
  if (e.zip64Local) {
    seekTo(e.headerOffset + 30 + static_cast<quint64>(e.nameUtf8.size()) + 4);
    sizes.u64(e.usize).u64(e.csize);
  } else {
    sizes.u32(e.csize).u32(e.usize);
  }
  write(sizes.data);
  seekTo(end);
}

void ZipArchiver::Run::consume(Job* job) {
  Entry& e = entries_[static_cast<size_t>(job->entry)];
  if (job->kind == Job::Drop) {
    if (e.started) seekTo(e.headerOffset);  // what was written of it is overwritten or cut off
    writeEntry_ = -1;
    return;
  }
  if (job->failed) writeFailed(QStringLiteral("falha na compactação de %1").arg(e.path));
  const quint32 size32 = static_cast<quint32>(e.expected);
  if (!e.started) {
    startEntry(e);
    writeEntry_ = job->entry;
    lastPercent_ = 0;
    report(e.name, size32, 0);
  }
  if (e.store)
    write(job->in.data() + job->dictLen, static_cast<qint64>(job->dataLen));
  else
    write(job->out.data(), static_cast<qint64>(job->outLen));
  e.crc = static_cast<quint32>(crc32_combine(e.crc, job->crc, static_cast<z_off_t>(job->dataLen)));
  e.usize += job->dataLen;
  e.csize += e.store ? job->dataLen : job->outLen;
  lastPercent_ = percentOf(e.usize, e.expected);
  if (job->last) {
    finishEntry(e);
    written_.push_back(job->entry);
    writeEntry_ = -1;
    report(e.name, size32, lastPercent_);
  } else if (sinceReport_.elapsed() >= z_.reportIntervalMs_) {
    report(e.name, size32, lastPercent_);
  }
}

void ZipArchiver::Run::report(const QString& item, quint32 size, int perCent) {
  if (z_.onItemProgress) z_.onItemProgress(item, size, perCent);
  if (z_.host_) z_.host_->processEvents();
  sinceReport_.restart();
}

// Keeps the window alive while the workers compress a long block.
void ZipArchiver::Run::heartbeat() {
  if (writeEntry_ >= 0) {
    const Entry& e = entries_[static_cast<size_t>(writeEntry_)];
    report(e.name, static_cast<quint32>(e.expected), lastPercent_);
  } else if (z_.host_) {
    z_.host_->processEvents();
  }
}

void ZipArchiver::Run::writeCentral() {
  const quint64 cdOffset = pos_;
  Bytes cd;
  for (int index : written_) {
    const Entry& e = entries_[static_cast<size_t>(index)];
    Bytes extra;
    const bool bigSizes = e.zip64Local;
    const bool bigOffset = e.headerOffset >= kMax32;
    if (bigSizes || bigOffset) {
      Bytes fields;
      if (bigSizes) fields.u64(e.usize).u64(e.csize);
      if (bigOffset) fields.u64(e.headerOffset);
      extra.u16(0x0001).u16(static_cast<quint32>(fields.data.size())).raw(fields.data);
    }
    const quint32 version = (bigSizes || bigOffset) ? 45 : (e.store ? 10 : 20);
    cd.u32(0x02014b50)
        .u16(kMadeByNtfs | version)  // DOS attributes; readers honour the UTF-8 flag for this host
        .u16(version)
        .u16((e.utf8 ? 0x0800 : 0) | (e.store ? 0 : 0x0002))
        .u16(e.store ? 0 : 8)
        .u16(e.dosTime)
        .u16(e.dosDate)
        .u32(e.crc)
        .u32(bigSizes ? kMax32 : e.csize)
        .u32(bigSizes ? kMax32 : e.usize)
        .u16(static_cast<quint32>(e.nameUtf8.size()))
        .u16(static_cast<quint32>(extra.data.size()))
        .u16(0)     // comment
        .u16(0)     // disk
        .u16(0)     // internal attributes
        .u32(0x20)  // archive attribute
        .u32(bigOffset ? kMax32 : e.headerOffset)
        .raw(e.nameUtf8)
        .raw(extra.data);
    if (cd.data.size() > (1 << 20)) {
      write(cd.data);
      cd.data.clear();
    }
  }
  write(cd.data);
  const quint64 cdSize = pos_ - cdOffset;
  const quint64 count = written_.size();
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
}

void ZipArchiver::Run::exec() {
  target_ = z_.zipFileName_;
  sources_ = collect();
  if (sources_.empty())
    throw Failure{NothingToDo, QStringLiteral("Nada a fazer: nenhum arquivo para gravar em %1").arg(target_)};
  quint64 total = 0;
  for (const Source& s : sources_) total += static_cast<quint64>(s.size);
  totalSize_ = static_cast<quint32>(total);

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
  window_ = static_cast<size_t>(2 * threads + 2);
  pool_ = std::make_unique<Pool>(threads);

  sinceReport_.start();
  report(QString(), totalSize_, 0);
  const int waitMs = z_.reportIntervalMs_ > 0 ? std::min(z_.reportIntervalMs_, kBusyWaitMs) : kBusyWaitMs;
  for (;;) {
    while (inflight_.size() < window_ && produceOne()) {
    }
    if (inflight_.empty()) break;
    Job* job = inflight_.front();
    if (!pool_->waitFor(job, waitMs)) {
      if (sinceReport_.elapsed() >= std::max(z_.reportIntervalMs_, waitMs)) heartbeat();
      continue;
    }
    inflight_.pop_front();
    consume(job);
    free_.push_back(job);
  }
  pool_.reset();

  if (written_.empty())
    throw Failure{NothingToDo, QStringLiteral("Nada a fazer: nenhum arquivo para gravar em %1").arg(target_)};
  writeCentral();
  if (!out_->resize(pos_, error) || !out_->commit(error)) writeFailed(error);
  out_.reset();
  const int endPercent = written_.empty() ? 0 : lastPercent_;
  report(QString(), totalSize_, endPercent);
}

ZipArchiver::ZipArchiver(Host* host) : host_(host), currentFolder_(QDir::currentPath()) {}

ZipArchiver::~ZipArchiver() = default;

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
  const QString ext = fileName.mid(dot + 1);
  for (const QString& s : storeSuffixes())
    if (ext.compare(s, Qt::CaseInsensitive) == 0) return true;
  return false;
}

int ZipArchiver::add() {
  if (busy_) return Busy;
  if (!active_) return NotActive;
  busy_ = true;
  skipped_.clear();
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
