/*
 * Builds the benchmark input and the shared measuring helpers. A seeded xorshift Rng drives every
 * generator, so the same arguments always yield the same bytes. makePage fills 8 KiB pages that
 * writeDatabase streams to one file, and writeMixed writes text, binary, qCompress'd and tiny
 * files. prepareInput ties these together behind a stamp file, lists the result with the database
 * first, and reads everything once to warm the cache. BenchHost, median, peakRssKiB, resetPeakRss
 * and cpuSeconds give the benchmarks event counts and readings of memory and CPU.
 */
#pragma once

// What the benchmarks share: the generated input (a database backup of
// structured 8 KiB pages plus a few hundred mixed files), a Host that counts
// event passes, and readings of memory and CPU time.

#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/host.h"

namespace bench {

// Host that counts each processEvents call in events and keeps every showMessage text in messages,
// so a run can report its event passes and print its failures. Status text and progress are
// dropped.
class BenchHost : public zelt::Host {
 public:
  int events = 0;
  QStringList messages;
  void setStatusText(int, const QString&) override {}
  void setProgress(int) override {}
  void showMessage(const QString& text) override { messages << text; }
  void processEvents() override {
    ++events;
    QCoreApplication::processEvents();
  }
};

// Xorshift generator over the 64-bit state s; a zero state stays zero forever, so every caller
// seeds it with a nonzero value.
struct Rng {
  quint64 s;
  quint32 next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    // Returns bits 11 to 42 of the new state.
    return static_cast<quint32>(s >> 11);
  }
  // Uses modulo, so n must be nonzero; for example below(14) gives 0..13, which is used to index
  // the 14-entry name table.
  quint32 below(quint32 n) { return next() % n; }
};

// Copies v in host byte order at offset at and advances at; nothing checks bounds, so the caller
// must keep at + sizeof v within b.size().
template <typename T>
inline void put(std::vector<unsigned char>& b, size_t& at, T v) {
  std::memcpy(b.data() + at, &v, sizeof v);
  at += sizeof v;
}

// One 8 KiB page of a table: a header, rows of fixed and variable columns,
// zero free space and the slot array at the end, the way database files look.
inline void makePage(std::vector<unsigned char>& page, quint32 pageId, quint64& rowId, Rng& rng) {
  static const char* first[] = {"ANA",    "JOSE",    "MARIA",   "PEDRO",    "LUCIA",   "CARLOS",  "PAULA",
                                "MARCOS", "JULIANA", "ROBERTO", "FERNANDA", "ANTONIO", "BEATRIZ", "RAFAEL"};
  static const char* last[] = {"SILVA",    "SOUZA",  "COSTA",     "LIMA",     "ALVES", "PEREIRA",
                               "OLIVEIRA", "SANTOS", "RODRIGUES", "FERREIRA", "GOMES", "MARTINS"};
  static const char* cities[] = {"SAO PAULO", "CURITIBA",  "RECIFE",  "BELO HORIZONTE", "PORTO ALEGRE",
                                 "SALVADOR",  "FORTALEZA", "GOIANIA", "MANAUS",         "BELEM"};
  // Clears the page first, so the gap between the rows and the slot array is all zero bytes.
  std::fill(page.begin(), page.end(), 0);
  size_t at = 0;
  put<quint8>(page, at, 1);
  put<quint8>(page, at, 4);
  put<quint16>(page, at, 0x0200);
  put<quint32>(page, at, pageId);
  put<quint32>(page, at, pageId ? pageId - 1 : 0);
  put<quint32>(page, at, pageId + 1);
  put<quint64>(page, at, 0x0000002A00000000ull + pageId * 3ull);  // log sequence number
  put<quint32>(page, at, rng.next());                             // checksum
  // Rows begin at offset 96, whatever the header wrote.
  at = 96;
  // About 12 in 100 pages hold fixed index rows instead of data rows.
  const bool index = rng.below(100) < 12;
  const size_t fill = (rng.below(100) < 20 ? 5600 : 8000);  // some pages are left part empty
  std::vector<quint16> slotOffsets;
  char text[96];
  while (true) {
    const size_t start = at;
    if (index) {
      // Each test reserves room for the row plus one more two-byte slot entry, because the slot
      // array grows down from the page end.
      if (at + 16 + 2 * (slotOffsets.size() + 1) > fill) break;
      put<quint8>(page, at, 6);
      put<quint32>(page, at, static_cast<quint32>(rowId));
      rowId += 1 + rng.below(3);
      put<quint32>(page, at, 1000 + pageId / 8 + rng.below(4));
      put<quint16>(page, at, 1);
      put<quint32>(page, at, 0);
    } else {
      const int n = std::snprintf(text, sizeof text, "%s %s%s", first[rng.below(14)], last[rng.below(12)],
                                  rng.below(4) == 0 ? " JUNIOR" : "");
      const char* city = cities[rng.below(10)];
      const size_t cityLen = std::strlen(city);
      // 33 fixed bytes plus the name and the city; for example "ANA SILVA" (9) and "RECIFE" (6)
      // give need = 48, which is also stored as the row length below.
      const size_t need = 4 + 4 + 4 + 8 + 4 + 2 + 1 + 2 + 4 + static_cast<size_t>(n) + cityLen;
      if (at + need + 2 * (slotOffsets.size() + 1) > fill) break;
      put<quint16>(page, at, 0x0030);
      put<quint16>(page, at, static_cast<quint16>(need));
      put<quint32>(page, at, static_cast<quint32>(rowId++));
      put<quint32>(page, at, 1 + rng.below(2000));  // customer
      static const qint64 prices[] = {990, 1490, 2500, 4990, 9900, 12990, 24900, 100000};
      put<qint64>(page, at, prices[rng.below(8)] * (1 + rng.below(3)));    // amount in cents
      // The date field rises by one for every 5000 rows, and rowId carries over between pages.
      put<quint32>(page, at, 43800 + static_cast<quint32>(rowId / 5000));  // date as days, by row
      put<quint16>(page, at, static_cast<quint16>(1 + rng.below(20)));
      put<char>(page, at, "ACPX"[rng.below(4)]);
      put<quint16>(page, at, 2);
      put<quint16>(page, at, static_cast<quint16>(n));
      put<quint16>(page, at, static_cast<quint16>(cityLen));
      std::memcpy(page.data() + at, text, static_cast<size_t>(n));
      at += static_cast<size_t>(n);
      std::memcpy(page.data() + at, city, cityLen);
      at += cityLen;
    }
    slotOffsets.push_back(static_cast<quint16>(start));
  }
  // Writes the slot offsets backwards from the end, so the first row's slot is in the last two
  // bytes of the page.
  size_t end = page.size();
  for (quint16 s : slotOffsets) {
    end -= 2;
    std::memcpy(page.data() + end, &s, 2);
  }
  std::memcpy(page.data() + 22, &end, 2);
}

inline bool writeDatabase(const QString& path, qint64 mib) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  std::vector<unsigned char> page(8192);
  Rng rng{0x9E3779B97F4A7C15ull};
  quint64 rowId = 1;
  // 128 pages of 8192 bytes make one MiB. The fixed seed and rowId are shared by all pages, so the
  // same mib always gives an identical file.
  const qint64 pages = mib * 128;
  for (qint64 p = 0; p < pages; ++p) {
    makePage(page, static_cast<quint32>(p), rowId, rng);
    if (f.write(reinterpret_cast<const char*>(page.data()), 8192) != 8192) return false;
  }
  return true;
}

inline QByteArray textFile(Rng& rng, int bytes) {
  static const char* words[] = {"backup", "cliente", "pedido",  "valor",    "data",
                                "erro",   "conexao", "arquivo", "servidor", "usuario",
                                "total",  "nota",    "fiscal",  "estoque",  "produto"};
  // The reserve covers the last line, which may run past bytes before the truncate.
  QByteArray out;
  out.reserve(bytes + 64);
  int line = 1;
  // Each line holds a date, a time, a running line number and 4 to 13 words, about one in five
  // followed by =number, ending in CRLF. The truncate cuts the output to exactly bytes, possibly
  // mid-line, and bytes 0 gives an empty array.
  while (out.size() < bytes) {
    out += "2020-03-" + QByteArray::number(10 + rng.below(18)) +
           " 14:" + QByteArray::number(10 + rng.below(50)) + " [" + QByteArray::number(line++) + "]";
    for (int w = 0, n = 4 + static_cast<int>(rng.below(10)); w < n; ++w) {
      out += ' ';
      out += words[rng.below(15)];
      if (rng.below(5) == 0) out += "=" + QByteArray::number(rng.below(100000));
    }
    out += "\r\n";
  }
  out.truncate(bytes);
  return out;
}

inline QByteArray binaryFile(Rng& rng, int bytes) {
  QByteArray out(bytes, Qt::Uninitialized);
  // Code-like stretches (few distinct byte patterns) mixed with data tables.
  static const unsigned char ops[][4] = {{0x48, 0x8B, 0x45, 0xF8}, {0xE8, 0, 0, 0},
                                         {0x89, 0xC7, 0x90, 0x90}, {0x48, 0x83, 0xEC, 0x28},
                                         {0xC3, 0xCC, 0xCC, 0xCC}, {0x0F, 0x1F, 0x44, 0}};
  for (int i = 0; i < bytes;) {
    // One step in eight writes a random run of 64 to 575 bytes, clipped to what is left. The other
    // steps write one of the six 4-byte patterns.
    if (rng.below(8) == 0) {
      const int n = std::min(bytes - i, 64 + static_cast<int>(rng.below(512)));
      for (int k = 0; k < n; ++k) out[i + k] = static_cast<char>(rng.next());
      i += n;
    } else {
      const unsigned char* op = ops[rng.below(6)];
      // The last byte of the pattern that starts with 0xE8 is random, so those patterns vary.
      for (int k = 0; k < 4 && i < bytes; ++k)
        out[i++] = static_cast<char>(k == 3 && op[0] == 0xE8 ? rng.next() : op[k]);
    }
  }
  return out;
}

// qCompress at level 9; its output starts with a four-byte length header.
inline QByteArray compressed(const QByteArray& data) { return qCompress(data, 9); }

inline bool writeFile(const QString& path, const QByteArray& data) {
  QFile f(path);
  return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// The mixed files: text, binaries, already compressed files, small and empty ones.
inline qint64 writeMixed(const QString& folder, int count) {
  // The fixed seed makes the set repeatable. Every eighth index, from slot 0 to 7, has three text
  // files of 1 to 401 KiB, one .dll, one .exe, one compressed text, one compressed binary and one
  // .ini under 1 KiB.
  QDir().mkpath(folder);
  Rng rng{12345};
  qint64 total = 0;
  for (int i = 0; i < count; ++i) {
    QByteArray data;
    QString name;
    switch (i % 8) {
      case 0:
      case 1:
      case 2:
        data = textFile(rng, 1024 + static_cast<int>(rng.below(400 * 1024)));
        name = QStringLiteral("relatorio%1.txt").arg(i);
        break;
      case 3:
        data = binaryFile(rng, 10 * 1024 + static_cast<int>(rng.below(2 * 1024 * 1024)));
        name = QStringLiteral("modulo%1.dll").arg(i);
        break;
      case 4:
        data = binaryFile(rng, 10 * 1024 + static_cast<int>(rng.below(1024 * 1024)));
        name = QStringLiteral("programa%1.exe").arg(i);
        break;
      case 5:
        data = compressed(textFile(rng, 64 * 1024 + static_cast<int>(rng.below(1024 * 1024))));
        name = QStringLiteral("anexo%1.%2")
                   .arg(i)
                   .arg(i % 16 == 5 ? QStringLiteral("zip") : QStringLiteral("gz"));
        break;
      case 6:
        data = compressed(binaryFile(rng, 32 * 1024 + static_cast<int>(rng.below(512 * 1024))));
        name = QStringLiteral("foto%1.%2")
                   .arg(i)
                   .arg(i % 16 == 6 ? QStringLiteral("jpg") : QStringLiteral("png"));
        break;
      default:
        data = textFile(rng, static_cast<int>(rng.below(1024)));
        name = QStringLiteral("config%1.ini").arg(i);
        break;
    }
    // Stops at the first write that fails and returns -1, leaving the files written before it.
    // Otherwise it returns the sum of the data sizes.
    if (!writeFile(QDir(folder).filePath(name), data)) return -1;
    total += data.size();
  }
  return total;
}

// A file of `mib` MiB of pseudo-random bytes (nothing to compress), kept when
// it already has that size.
inline bool writeNoise(const QString& path, qint64 mib) {
  // Only the size is compared, so a file of the right length with other content is reused as it
  // stands.
  if (QFileInfo(path).size() == mib * 1024 * 1024) return true;
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  std::vector<char> block(1024 * 1024);
  quint64 s = 0x9E3779B97F4A7C15ull;
  for (qint64 i = 0; i < mib; ++i) {
    // Each 8-byte step advances the state once and stores it whole; the 1 MiB block is a multiple
    // of 8.
    for (size_t j = 0; j < block.size(); j += 8) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      std::memcpy(block.data() + j, &s, 8);
    }
    if (f.write(block.data(), static_cast<qint64>(block.size())) != static_cast<qint64>(block.size()))
      return false;
  }
  return true;
}

// The middle of the values (the mean of the middle two for an even count; 0
// for none).
inline double median(std::vector<double> v) {
  if (v.empty()) return 0;
  // v is a copy, so the caller's order is kept. For example, {3, 1, 2, 4} sorts to 1 2 3 4 and
  // gives (2 + 3) / 2 = 2.5.
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Peak resident memory so far, in KiB.
inline long peakRssKiB() {
  QFile f(QStringLiteral("/proc/self/status"));
  if (!f.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : f.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return -1;
}

inline void resetPeakRss() {
  QFile f(QStringLiteral("/proc/self/clear_refs"));
  // On Linux, writing 5 here resets the peak that peakRssKiB reads. If the file cannot be opened,
  // nothing happens.
  if (f.open(QIODevice::WriteOnly)) f.write("5");
}

// CPU seconds of this process (with its threads) or of its waited-for children.
enum class Cpu { Self, Children };
inline double cpuSeconds(Cpu who) {
#ifdef _WIN32
  (void)who;
  return 0;  // not measured there
#else
  rusage u{};
  getrusage(who == Cpu::Self ? RUSAGE_SELF : RUSAGE_CHILDREN, &u);
  // User and system time added together; Children counts only children that have ended and been
  // waited for.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
#endif
}

inline void warmCache(const QStringList& files) {
  QByteArray buf(1 << 20, Qt::Uninitialized);
  for (const QString& p : files) {
    QFile f(p);
    if (!f.open(QIODevice::ReadOnly)) continue;
    // Reads each file to its end in 1 MiB chunks and throws the data away; files that fail to open
    // are skipped.
    while (f.read(buf.data(), buf.size()) > 0) {
    }
  }
}

// Generates the input once into `input` (a stamp file remembers it) and
// returns the database file followed by the mixed files; warms the cache.
inline QStringList prepareInput(const QString& input, qint64 dbMiB, int mixedCount, qint64* inputBytes) {
  const QString mixed = QDir(input).filePath(QStringLiteral("mixed"));
  const QString database = QDir(input).filePath(QStringLiteral("Terca-1430.bak"));
  QDir().mkpath(input);
  // The stamp name holds both sizes, so other arguments force regeneration. The stamp is written
  // only after both writers succeed, so a failed run generates again next time.
  const QString stamp = QDir(input).filePath(QStringLiteral("generated-%1-%2").arg(dbMiB).arg(mixedCount));
  if (!QFile::exists(stamp)) {
    std::printf("generating %lld MiB database and %d mixed files in %s\n", static_cast<long long>(dbMiB),
                mixedCount, qPrintable(input));
    if (!writeDatabase(database, dbMiB)) return {};
    // Clears old mixed files so none from an earlier count remain.
    QDir(mixed).removeRecursively();
    if (writeMixed(mixed, mixedCount) < 0) return {};
    writeFile(stamp, QByteArray());
  }
  // inputBytes must not be null; it becomes the database size plus the mixed files, which are
  // listed by name.
  QStringList files{database};
  *inputBytes = QFileInfo(database).size();
  for (const QString& name : QDir(mixed).entryList(QDir::Files, QDir::Name)) {
    files << QDir(mixed).filePath(name);
    *inputBytes += QFileInfo(files.back()).size();
  }
  warmCache(files);
  return files;
}

// The input named on the command line: [work folder] [database MiB] [mixed
// files], generated once under <work>/input. Empty files on failure.
struct Input {
  // work is the base folder and folder is <work>/input, where the files are generated.
  QString work, folder;
  qint64 dbMiB = 320;
  qint64 bytes = 0;
  QStringList files;  // the database first
};

inline Input inputFromArguments(const QStringList& args) {
  Input in;
  // args[0] is the program, so the options start at index 1; missing ones fall back to the
  // temporary folder, 320 MiB and 300 files.
  in.work = args.value(1, QDir::temp().filePath(QStringLiteral("zelt-bench-archive")));
  in.dbMiB = args.value(2, QStringLiteral("320")).toLongLong();
  const int mixedCount = args.value(3, QStringLiteral("300")).toInt();
  in.folder = QDir(in.work).filePath(QStringLiteral("input"));
  in.files = prepareInput(in.folder, in.dbMiB, mixedCount, &in.bytes);
  return in;
}

}  // namespace bench
