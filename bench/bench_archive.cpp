// Compares the backup's archive step with Info-ZIP's `zip -9` on the same
// input: a generated database backup of structured 8 KiB pages plus a few
// hundred mixed files. Prints both wall times, both sizes, their ratios and
// the peak resident memory of our step.
//
//   bench_archive [work folder] [database MiB, default 320] [mixed files, default 300]
//                 [threads, default 0 = one per core] [rounds, default 3]
//
// Other work on the machine slows either side at random, so the rounds
// alternate the two and the median ratio is reported; the CPU seconds show
// the work each side did whatever the load.

#include <QElapsedTimer>
#include <QProcess>
#include <thread>

#include "archive/file_lister.h"
#include "archive/zip_archiver.h"
#include "backup/archive_step.h"
#include "bench_input.h"

using namespace bench;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const int threads = args.value(4, QStringLiteral("0")).toInt();
  const int rounds = std::max(1, args.value(5, QStringLiteral("3")).toInt());
  const Input in = inputFromArguments(args);
  if (in.files.isEmpty()) return 2;
  const QStringList& files = in.files;
  const QString& database = files.front();
  const qint64 dbMiB = in.dbMiB, inputBytes = in.bytes;
  const QString mixed = QDir(in.folder).filePath(QStringLiteral("mixed"));
  const QString outFolder = QDir(in.work).filePath(QStringLiteral("out"));
  QDir().mkpath(outFolder);

  const QString ours = QDir(outFolder).filePath(QStringLiteral("ours.rar"));
  const QString theirs = QDir(outFolder).filePath(QStringLiteral("zip9.zip"));
  QStringList zipArgs{QStringLiteral("-9"), QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("-n"),
                      zelt::ZipArchiver::storeSuffixes()
                          .join(QStringLiteral(":"))
                          .prepend(QLatin1Char('.'))
                          .replace(QStringLiteral(":"), QStringLiteral(":."))};
  zipArgs << theirs << files;

  std::printf("input:        %d files, %.1f MiB (database %lld MiB), %d threads, %d rounds\n",
              static_cast<int>(files.size()), inputBytes / 1048576.0, static_cast<long long>(dbMiB),
              threads > 0 ? threads : static_cast<int>(std::thread::hardware_concurrency()), rounds);
  std::vector<double> ratios;
  long rssPeak = 0;
  long rssBefore = 0;
  qint64 oursSize = 0;
  qint64 zipSize = 0;
  for (int round = 1; round <= rounds; ++round) {
    // Ours: the archive step as the backup run calls it.
    QFile::remove(ours);
    BenchHost host;
    zelt::ZipArchiver zip(&host);
    zip.setThreadCount(threads);
    zelt::FileLister lister;
    bool ativa = false;
    zelt::bindZipMaster1ItemProgress(zip, host, ativa);
    resetPeakRss();
    rssBefore = std::max(rssBefore, peakRssKiB());
    const double cpuBefore = cpuSeconds(Cpu::Self);
    QElapsedTimer clock;
    clock.start();
    const int result =
        zelt::runArchiveStep(host, zip, lister, ours, database,
                             {QDir::toNativeSeparators(QDir(mixed).filePath(QStringLiteral("*")))}, ativa);
    const double oursSeconds = clock.nsecsElapsed() / 1e9;
    const double oursCpu = cpuSeconds(Cpu::Self) - cpuBefore;
    rssPeak = std::max(rssPeak, peakRssKiB());
    if (result != 0) {
      std::printf("archive step failed (%d): %s\n", result, qPrintable(host.messages.join(QLatin1Char(' '))));
      return 1;
    }

    // Info-ZIP, same files, bare names, the same store list.
    QFile::remove(theirs);
    QProcess zipProcess;
    const double zipCpuBefore = cpuSeconds(Cpu::Children);
    clock.restart();
    zipProcess.start(QStringLiteral("zip"), zipArgs);
    zipProcess.waitForFinished(-1);
    const double zipSeconds = clock.nsecsElapsed() / 1e9;
    const double zipCpu = cpuSeconds(Cpu::Children) - zipCpuBefore;
    if (zipProcess.exitStatus() != QProcess::NormalExit || zipProcess.exitCode() != 0) {
      std::printf("zip -9 failed: %s\n", zipProcess.readAllStandardError().constData());
      return 1;
    }
    oursSize = QFileInfo(ours).size();
    zipSize = QFileInfo(theirs).size();
    ratios.push_back(oursSeconds / zipSeconds);
    std::printf(
        "round %d:      ours %.2f s wall, %.2f s CPU, %d event passes; zip -9 %.2f s wall, %.2f s CPU; "
        "ratio %.3f\n",
        round, oursSeconds, oursCpu, host.events, zipSeconds, zipCpu, ratios.back());
    std::fflush(stdout);
  }
  std::sort(ratios.begin(), ratios.end());
  std::printf("sizes:        ours %lld bytes, zip -9 %lld bytes\n", static_cast<long long>(oursSize),
              static_cast<long long>(zipSize));
  std::printf("time ratio:   %.3f median of %d (best %.3f; target <= 0.55)\n", ratios[ratios.size() / 2],
              rounds, ratios.front());
  std::printf("size ratio:   %.4f (target <= 1.01)\n", static_cast<double>(oursSize) / zipSize);
  std::printf("peak RSS:     %.1f MiB during the step (%.1f MiB before it; target <= 64)\n", rssPeak / 1024.0,
              rssBefore / 1024.0);
  return 0;
}
