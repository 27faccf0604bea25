// The whole backup run (archive step, reading the archive back, deleting the
// .bak, the second copy on the same disk) against `pigz -9` on every core
// over the same bytes, in alternating rounds. Prints the time of each phase,
// the verification's share and the ratio to pigz.
//
//   bench_backup_run [work folder] [database MiB, default 320] [mixed files, default 300] [rounds, default 3]

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <thread>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "archive/file_lister.h"
#include "archive/zip_archiver.h"
#include "backup/archive_step.h"
#include "backup/backup_run.h"
#include "bench_input.h"

using namespace bench;

namespace {

// Marks the moments the run passes: archive written, success text (after the
// read-back), end of the run (after the copy).
class PhaseHost : public BenchHost {
 public:
  // Must point at the run's clock before any status text arrives, since setStatusText reads
  // through it without a check.
  QElapsedTimer* clock = nullptr;
  // Nanoseconds on that clock when the success text was shown; stays -1 if the run never shows it.
  qint64 doneAt = -1;
  void setStatusText(int, const QString& text) override {
    // The success text comes once the archive has been read back, so this moment separates the
    // read-back from the second copy.
    if (text.startsWith(QLatin1String("Ultimo Backup Concluido"))) doneAt = clock->nsecsElapsed();
  }
};

// Plays the run's steps for the bench. The database step does nothing because the .bak is already
// in place, and the archive step is the real one, timed on the clock that main also reads.
class Steps : public zelt::BackupRunSteps {
 public:
  Steps(PhaseHost& host, const QString& bak, const QString& mixedPattern, QElapsedTimer& clock)
      : host_(host), zip_(&host), bak_(bak), pattern_(mixedPattern), clock_(clock) {
    // Hooks the archiver's per-item progress to the host and to ativa_, the same flag that
    // runArchiveStep receives and closeArchiver clears.
    zelt::bindZipMaster1ItemProgress(zip_, host_, ativa_);
  }
  // Nanoseconds on the shared clock around the archive step; both stay -1 until it runs.
  qint64 archiveStart = -1, archiveEnd = -1;

  void setTimerActive(bool) override {}
  // Pumps the event loop through the host, which counts each pass.
  void heartbeat() override { host_.processEvents(); }
  void databaseStep(const QString&) override {}
  // The run archives this file and later deletes it: the hard-linked .bak.
  QString arquivoZip() const override { return bak_; }
  int archiveStep(const QString& archivePath) override {
    archiveStart = clock_.nsecsElapsed();
    const int r = zelt::runArchiveStep(host_, zip_, lister_, archivePath, bak_, {pattern_}, ativa_);
    archiveEnd = clock_.nsecsElapsed();
    return r;
  }
  void closeArchiver() override {
    // Deactivates the archiver and clears ativa_ together, so the progress binding and any later
    // archive step see the same state.
    zip_.setActive(false);
    ativa_ = false;
  }
  // A fixed clock, so every round's run sees the same time.
  QDateTime now() const override { return QDateTime(QDate(2020, 3, 10), QTime(14, 30)); }

 private:
  PhaseHost& host_;
  zelt::ZipArchiver zip_;
  zelt::FileLister lister_;
  bool ativa_ = false;
  QString bak_, pattern_;
  QElapsedTimer& clock_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const int rounds = std::max(1, args.value(4, QStringLiteral("3")).toInt());
  // Checked first, so a missing pigz ends the bench before any input is prepared.
  if (QStandardPaths::findExecutable(QStringLiteral("pigz")).isEmpty()) {
    std::printf("pigz is needed: apt-get install pigz\n");
    return 2;
  }

  const Input in = inputFromArguments(args);
  if (in.files.isEmpty()) return 2;
  const QStringList& files = in.files;
  const QString& database = files.front();
  const qint64 dbMiB = in.dbMiB, inputBytes = in.bytes;
  // The archive step expands this pattern to the mixed files.
  const QString pattern = QDir(in.folder).filePath(QStringLiteral("mixed/*"));
  const QString runFolder = QDir(in.work).filePath(QStringLiteral("run"));
  const QString pigzOut = QDir(in.work).filePath(QStringLiteral("pigz.gz"));
  // pigz gets one thread per reported core, so it may use the whole machine.
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::printf("input:        %d files, %.1f MiB (database %lld MiB), %d cores, %d rounds\n",
              static_cast<int>(files.size()), inputBytes / 1048576.0, static_cast<long long>(dbMiB), cores,
              rounds);

  std::vector<double> ratios, verifyShares;
  for (int round = 1; round <= rounds; ++round) {
    // Each round starts from an empty run folder, so link() never meets an existing .bak and the
    // last round's archive and copy don't linger.
    QDir(runFolder).removeRecursively();
    const QString save = QDir(runFolder).filePath(QStringLiteral("salva"));
    const QString copy = QDir(runFolder).filePath(QStringLiteral("copia"));
    QDir().mkpath(save + QStringLiteral("/Mar2020"));
    // The .bak as the server leaves it beside the archive; a second name of the
    // input, so deleting it keeps the input.
    const QString bak = save + QStringLiteral("/Mar2020/Terca-1430.bak");
#ifndef _WIN32
    // A hard link gives the database a second name. The run deletes only that name, so the input
    // survives. link fails when the paths lie on different file systems or the name exists, and
    // that ends the bench with 2.
    if (::link(QFile::encodeName(database).constData(), QFile::encodeName(bak).constData()) != 0) return 2;
#else
    // Without hard links the database is copied in full, before the clock starts.
    if (!QFile::copy(database, bak)) return 2;
#endif

    PhaseHost host;
    QElapsedTimer clock;
    host.clock = &clock;
    // Steps and host read the same clock, so archiveStart, archiveEnd and doneAt line up with
    // total.
    Steps steps(host, bak, pattern, clock);
    zelt::BackupRunInputs in;
    in.saveFolder = save;
    in.copyFolder = copy;
    in.backupListEmpty = false;
    in.nomehora = QStringLiteral("1430");
    zelt::BackupRunReport report;
    const double cpuBefore = cpuSeconds(Cpu::Self);
    clock.start();
    zelt::realizaBackup(host, steps, in, report);
    const double total = clock.nsecsElapsed() / 1e9;
    const double cpu = cpuSeconds(Cpu::Self) - cpuBefore;
    // A round counts only when the run finished and made the second copy; otherwise the run's
    // error and every host message are printed.
    if (report.result != zelt::BackupRunReport::Result::Done || !report.copied) {
      std::printf("the run failed: %s %s\n", qPrintable(report.error), qPrintable(host.messages.join(' ')));
      return 1;
    }
    // Phase split: archive from 1 s to 7 s, success text at 8 s and total 10 s give archive 6 s,
    // read back 1 s, copy 2 s, and a read-back share of 1/6.
    const double archive = (steps.archiveEnd - steps.archiveStart) / 1e9;
    const double verify = (host.doneAt - steps.archiveEnd) / 1e9;
    const double copyTime = total - host.doneAt / 1e9;

    QProcess pigz;
    // With -c pigz writes to stdout, which goes to this file; -f lets it go ahead despite the
    // output being redirected to a file.
    pigz.setStandardOutputFile(pigzOut);
    const double pigzCpuBefore = cpuSeconds(Cpu::Children);
    clock.restart();
    pigz.start(QStringLiteral("pigz"),
               QStringList{QStringLiteral("-9"), QStringLiteral("-f"), QStringLiteral("-c"),
                           QStringLiteral("-p"), QString::number(cores)} +
                   files);
    pigz.waitForFinished(-1);
    const double pigzTime = clock.nsecsElapsed() / 1e9;
    const double pigzCpu = cpuSeconds(Cpu::Children) - pigzCpuBefore;
    if (pigz.exitStatus() != QProcess::NormalExit || pigz.exitCode() != 0) {
      std::printf("pigz failed\n");
      return 1;
    }
    // Above 1 means the whole run took longer than pigz over the same bytes; the median of these
    // is set against the 1.15 target.
    ratios.push_back(total / pigzTime);
    verifyShares.push_back(verify / archive);
    std::printf(
        "round %d:      run %.2f s (archive %.2f, read back %.2f, copy %.2f; %.1f s CPU), archive %lld "
        "bytes; "
        "pigz -9 %.2f s (%.1f s CPU), %lld bytes; ratio %.3f\n",
        round, total, archive, verify, copyTime, cpu, static_cast<long long>(report.archiveBytes), pigzTime,
        pigzCpu, static_cast<long long>(QFileInfo(pigzOut).size()), ratios.back());
    std::fflush(stdout);
  }
  // Clears out pigz's output and the last run folder.
  QFile::remove(pigzOut);
  QDir(runFolder).removeRecursively();
  std::printf("run / pigz:   %.3f median of %d (target <= 1.15)\n", bench::median(ratios), rounds);
  std::printf("read back:    %.1f %% of the archive step, median (target <= 10 %%)\n",
              100 * bench::median(verifyShares));
  return 0;
}
