// Many small files in a folder tree: the archive step packing one tree entry
// ("<folder>/**") against `tar -cf - | pigz -9 -p <cores>` and `zip -9 -r` on
// the same tree, in alternating rounds, for each file count asked for.
//
//   bench_many_files [work folder] [file counts, default 10000,100000] [rounds, default 2]
//                    [threads, default 0 = one per core]
//
// The tree (per count, generated once under <work>/tree-<count>/Documentos):
// most files text-like of 1-50 KB, a fifth already compressed (.gz, .zip and
// .png: stored; a few .jpg: deflated by all three), one in 2,000 of 1-4 MB,
// 100 files per folder in three levels of folders. Prints per count and round
// each side's wall time, CPU seconds and cores busy (CPU / wall), then the
// median ratios, the sizes, our peak RSS, and our CPU time and RSS per file.

#include <QElapsedTimer>
#include <QProcess>
#include <thread>

#include "archive/file_lister.h"
#include "archive/zip_archiver.h"
#include "backup/archive_step.h"
#include "bench_input.h"

using namespace bench;

namespace {

QByteArray randomBytes(Rng& rng, int bytes) {
  QByteArray out(bytes, Qt::Uninitialized);
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>(rng.next() >> 5);
  return out;
}

// Generates the tree once; returns its total size in bytes (-1 on failure).
qint64 prepareTree(const QString& root, int count) {
  const QString stamp = QDir(root).filePath(QStringLiteral("generated"));
  const QString docs = QDir(root).filePath(QStringLiteral("Documentos"));
  if (!QFile::exists(stamp)) {
    std::printf("generating %d files in %s\n", count, qPrintable(docs));
    std::fflush(stdout);
    QDir(docs).removeRecursively();
    Rng rng{0xC0FFEEull + static_cast<quint64>(count)};
    QString folder;
    for (int i = 0; i < count; ++i) {
      if (i % 100 == 0) {
        const int f = i / 100;
        folder = QStringLiteral("%1/a%2/b%3/c%4").arg(docs).arg(f / 100).arg(f / 10 % 10).arg(f % 10);
        QDir().mkpath(folder);
      }
      // Sizes lean towards the small end: 1 KB + 49 KB * u^2.
      const double u = rng.below(10000) / 10000.0;
      const int small = 1024 + static_cast<int>(49 * 1024 * u * u);
      QByteArray data;
      QString name;
      if (i % 2000 == 1999) {
        data = textFile(rng, (1 + static_cast<int>(rng.below(4))) << 20);
        name = QStringLiteral("grande%1.log").arg(i);
      } else if (i % 5 == 4) {
        static const char* kinds[] = {"gz", "zip", "png", "png", "gz", "zip", "png", "gz", "zip", "jpg"};
        data = randomBytes(rng, small);
        name = QStringLiteral("anexo%1.%2").arg(i).arg(QString::fromLatin1(kinds[i / 5 % 10]));
      } else if (i % 5 == 3) {
        data = binaryFile(rng, small);
        name = QStringLiteral("dados%1.dat").arg(i);
      } else {
        data = textFile(rng, small);
        name = QStringLiteral("relatorio%1.txt").arg(i);
      }
      if (!writeFile(QDir(folder).filePath(name), data)) return -1;
    }
    writeFile(stamp, QByteArray());
  }
  // Its size, and a pass that brings it into the cache.
  QProcess du;
  du.setWorkingDirectory(root);
  du.start(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("tar -cf - Documentos | wc -c")});
  du.waitForFinished(-1);
  return du.readAllStandardOutput().trimmed().toLongLong();
}

struct Side {
  std::vector<double> wall, cpu;
  qint64 size = 0;
};

bool runShell(const QString& folder, const QString& command, double& wall, double& cpu) {
  QProcess p;
  p.setWorkingDirectory(folder);
  const double before = cpuSeconds(Cpu::Children);
  QElapsedTimer clock;
  clock.start();
  p.start(QStringLiteral("sh"), {QStringLiteral("-c"), command});
  p.waitForFinished(-1);
  wall = clock.nsecsElapsed() / 1e9;
  cpu = cpuSeconds(Cpu::Children) - before;
  if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
    std::printf("failed: %s\n%s\n", qPrintable(command), p.readAllStandardError().constData());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString work = args.value(1, QDir::temp().filePath(QStringLiteral("zelt-bench-many")));
  const QStringList counts = args.value(2, QStringLiteral("10000,100000")).split(QLatin1Char(','));
  const int rounds = std::max(1, args.value(3, QStringLiteral("2")).toInt());
  const int threads = args.value(4, QStringLiteral("0")).toInt();
  const int cores = threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency());
  const QString out = QDir(work).filePath(QStringLiteral("out"));
  QDir().mkpath(out);
  const QString zipStore = QLatin1Char('.') + zelt::ZipArchiver::storeSuffixes().join(QStringLiteral(":."));

  struct PerCount {
    int files;
    double cpuPerFileMs;
    double rssMiB;
  };
  std::vector<PerCount> perCount;
  for (const QString& countText : counts) {
    const int count = countText.toInt();
    if (count <= 0) continue;
    const QString root = QDir(work).filePath(QStringLiteral("tree-%1").arg(count));
    QDir().mkpath(root);
    const qint64 bytes = prepareTree(root, count);
    if (bytes <= 0) return 2;
    std::printf("\n%d files, %.1f MiB (as a tar stream), %d threads, %d rounds\n", count, bytes / 1048576.0,
                cores, rounds);
    Side ours, pigz, zip;
    long rssPeak = 0;
    int events = 0;
    const QString entry = QDir::toNativeSeparators(QDir(root).filePath(QStringLiteral("Documentos"))) +
                          QDir::separator() + QStringLiteral("**");
    for (int round = 1; round <= rounds; ++round) {
      // Ours: the archive step as the backup run calls it, with one tree entry.
      const QString ourFile = QDir(out).filePath(QStringLiteral("ours.rar"));
      QFile::remove(ourFile);
      {
        BenchHost host;
        zelt::ZipArchiver archiver(&host);
        archiver.setThreadCount(threads);
        zelt::FileLister lister;
        bool ativa = false;
        zelt::bindZipMaster1ItemProgress(archiver, host, ativa);
        resetPeakRss();
        const double cpuBefore = cpuSeconds(Cpu::Self);
        QElapsedTimer clock;
        clock.start();
        const int result = zelt::runArchiveStep(host, archiver, lister, ourFile, QString(), {entry}, ativa);
        ours.wall.push_back(clock.nsecsElapsed() / 1e9);
        ours.cpu.push_back(cpuSeconds(Cpu::Self) - cpuBefore);
        rssPeak = std::max(rssPeak, peakRssKiB());
        events = host.events;
        if (result != 0) {
          std::printf("archive step failed (%d): %s\n", result,
                      qPrintable(host.messages.join(QLatin1Char(' '))));
          return 1;
        }
      }
      ours.size = QFileInfo(ourFile).size();
      QFile::remove(ourFile);

      double wall = 0, cpu = 0;
      const QString tgz = QDir(out).filePath(QStringLiteral("tar.tgz"));
      if (!runShell(root, QStringLiteral("tar -cf - Documentos | pigz -9 -p %1 > '%2'").arg(cores).arg(tgz),
                    wall, cpu))
        return 1;
      pigz.wall.push_back(wall);
      pigz.cpu.push_back(cpu);
      pigz.size = QFileInfo(tgz).size();
      QFile::remove(tgz);

      const QString zipFile = QDir(out).filePath(QStringLiteral("zip9.zip"));
      QFile::remove(zipFile);
      if (!runShell(root, QStringLiteral("zip -9 -r -q -n '%1' '%2' Documentos").arg(zipStore, zipFile), wall,
                    cpu))
        return 1;
      zip.wall.push_back(wall);
      zip.cpu.push_back(cpu);
      zip.size = QFileInfo(zipFile).size();
      QFile::remove(zipFile);

      std::printf(
          "round %d: ours %.2f s wall, %.2f s CPU (%.2f cores, %d event passes); tar|pigz %.2f s, %.2f s CPU "
          "(%.2f cores); zip -9 %.2f s, %.2f s CPU\n",
          round, ours.wall.back(), ours.cpu.back(), ours.cpu.back() / ours.wall.back(), events,
          pigz.wall.back(), pigz.cpu.back(), pigz.cpu.back() / pigz.wall.back(), zip.wall.back(),
          zip.cpu.back());
      std::fflush(stdout);
    }
    std::vector<double> toPigz, toZip, busy;
    for (size_t i = 0; i < ours.wall.size(); ++i) {
      toPigz.push_back(ours.wall[i] / pigz.wall[i]);
      toZip.push_back(ours.wall[i] / zip.wall[i]);
      busy.push_back(ours.cpu[i] / ours.wall[i]);
    }
    std::printf("time ratio:   %.3f x tar|pigz (target <= 0.75), %.3f x zip -9 (target <= 0.6), medians\n",
                bench::median(toPigz), bench::median(toZip));
    std::printf("cores busy:   %.2f on average (median; target >= 1.8)\n", bench::median(busy));
    std::printf("sizes:        ours %lld, zip -9 %lld (ratio %.4f, target within 1%%), tar|pigz %lld\n",
                static_cast<long long>(ours.size), static_cast<long long>(zip.size),
                static_cast<double>(ours.size) / zip.size, static_cast<long long>(pigz.size));
    std::printf("peak RSS:     %.1f MiB (target < 128 MiB at 100,000 files)\n", rssPeak / 1024.0);
    std::printf("per file:     %.3f ms CPU\n", bench::median(ours.cpu) * 1000 / count);
    perCount.push_back({count, bench::median(ours.cpu) * 1000 / count, rssPeak / 1024.0});
  }
  if (perCount.size() >= 2) {
    const PerCount& a = perCount.front();
    const PerCount& b = perCount.back();
    std::printf("\nfrom %d to %d files: RSS grows %.0f bytes per file; CPU per file %.3f -> %.3f ms\n",
                a.files, b.files, (b.rssMiB - a.rssMiB) * 1048576.0 / (b.files - a.files), a.cpuPerFileMs,
                b.cpuPerFileMs);
  }
  return 0;
}
