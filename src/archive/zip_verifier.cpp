/*
 * Reads a ZIP archive back by finding and walking its central directory, then reading every
 * entry's data on several threads, each with its own reader, inflater and buffers. Entries go out
 * largest compressed size first, handed out through a shared atomic counter. The first failure is
 * recorded under a lock and raises a stop flag, so the other workers quit after their current
 * entry. Names and sizes are copied from the directory before any data is read, so a failed check
 * still lists them.
 */
#include "archive/zip_verifier.h"

#include "archive/zip_reading.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace zelt {

namespace {

using zipread::Bad;
using zipread::Entry;
using zipread::fail;
using zipread::Inflater;
using zipread::Reader;

// Size of each worker's input and output buffers: 1 MiB.
constexpr qint64 kChunk = 1 << 20;

}  // namespace

QStringList ZipCheck::names() const {
  QStringList out;
  for (const ZipCheckEntry& e : entries) out << e.name;
  return out;
}

bool ZipCheck::holds(const QString& name, quint64 size) const {
  // A failed check holds nothing, even when its directory was read.
  if (!ok) return false;
  for (const ZipCheckEntry& e : entries)
    if (e.name == name && e.size == size) return true;
  return false;
}

ZipCheck verifyZipArchive(const QString& path, const QByteArray& password) {
  ZipCheck result;
  try {
    Reader in(path);
    const zipread::Directory d = zipread::findDirectory(in);
    const std::vector<Entry> entries = zipread::readDirectory(in, d);
    for (const Entry& e : entries) result.entries.append({e.name, e.usize});

    // Entries are independent: every core takes the largest one left, each
    // with its own handle on the file.
    std::vector<size_t> order(entries.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(),
              [&](size_t a, size_t b) { return entries[a].csize > entries[b].csize; });
    std::atomic<size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex failureLock;
    QString failure;
    auto worker = [&] {
      try {
        Reader own(path);
        Inflater inflater;
        std::vector<uchar> inBuf(static_cast<size_t>(kChunk)), outBuf(static_cast<size_t>(kChunk));
        // Each next++ gives its index to one thread only; stop is tested between entries, never
        // during one.
        for (size_t i = next++; i < order.size() && !stop; i = next++)
          zipread::readEntry(own, entries[order[i]], d.offset, inflater, inBuf, outBuf, {}, password);
      } catch (const Bad& bad) {
        const std::lock_guard<std::mutex> hold(failureLock);
        if (failure.isEmpty()) failure = bad.reason;
        stop = true;
      } catch (const std::bad_alloc&) {
        const std::lock_guard<std::mutex> hold(failureLock);
        if (failure.isEmpty()) failure = QStringLiteral("sem memória para verificar");
        stop = true;
      }
    };
    // hardware_concurrency may return 0, so the count is kept between 1 and 16.
    const size_t threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 16);
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread also works: with 3 entries and 8 cores, 2 more
    // threads start.
    for (size_t t = 1; t < std::min(threads, entries.size()); ++t) pool.emplace_back(worker);
    worker();
    for (std::thread& t : pool) t.join();
    // Rethrows the first failure as Bad, so the outer catch sets error and ok stays false.
    if (!failure.isEmpty()) fail(failure);
    for (const Entry& e : entries) {
      result.bytes += e.usize;
      if (e.aesVersion) ++result.encryptedEntries;
    }
    result.ok = true;
  } catch (const Bad& bad) {
    result.error = bad.reason;
  }
  return result;
}

}  // namespace zelt
