// Encrypted backups against plain ones: the whole backup run (archive step,
// read-back with decryption and authentication, .bak deleted, second copy)
// over the same input, in alternating rounds. Prints each round's wall time,
// CPU seconds and peak RSS for both, then the median ratios; for many small
// files also the CPU each entry costs the encryption (its key derivation
// written and read back).
//
//   bench_encryption corpus [work folder] [database MiB, default 320] [mixed files, default 300] [rounds,
//   default 3] bench_encryption many [work folder] [files, default 100000] [rounds, default 2]

#include <QElapsedTimer>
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

// Password given to every run through the run's inputs.
const QByteArray kPassword = "Correto-Cavalo-Bateria 42";

// Same steps as the plain run bench, except that the password reaches the archiver through
// setArchivePassword. The .bak stands in for the database step's output, and the archive step is
// the real one.
class Steps : public zelt::BackupRunSteps {
 public:
  Steps(BenchHost& host, const QString& bak, const QString& entry)
      : host_(host), zip_(&host), bak_(bak), entry_(entry) {
    // Binds the archiver's per-item progress to the host and to ativa_, the flag closeArchiver
    // clears.
    zelt::bindZipMaster1ItemProgress(zip_, host_, ativa_);
  }
  void setTimerActive(bool) override {}
  void heartbeat() override { host_.processEvents(); }
  void databaseStep(const QString&) override {}
  QString arquivoZip() const override { return bak_; }
  int archiveStep(const QString& archivePath) override {
    // The single entry is either the mixed-files pattern or the small-file tree, whichever main
    // passes to runOnce.
    return zelt::runArchiveStep(host_, zip_, lister_, archivePath, bak_, {entry_}, ativa_);
  }
  // The run hands over the password here when it encrypts; the archiver keeps it until
  // closeArchiver.
  void setArchivePassword(const QByteArray& password) override { zip_.setPassword(password); }
  void closeArchiver() override {
    // Clears the password before deactivating, so the archiver holds none once the run closes it.
    zip_.setPassword({});
    zip_.setActive(false);
    ativa_ = false;
  }
  QDateTime now() const override { return QDateTime(QDate(2020, 3, 10), QTime(14, 30)); }

 private:
  BenchHost& host_;
  zelt::ZipArchiver zip_;
  zelt::FileLister lister_;
  bool ativa_ = false;
  QString bak_, entry_;
};

// One run's figures. ok defaults to false, so the bare return {} on a failed link marks the run as
// failed.
struct Measure {
  bool ok = false;
  double wall = 0, cpu = 0;
  long rssKiB = 0;
  // Archive size as the run's report gives it.
  qint64 bytes = 0;
};

// One whole run into <work>/run; the database file (when given) is linked
// in as the run's .bak so deleting it keeps the input.
Measure runOnce(const QString& work, const QString& database, const QString& entry, bool encrypt) {
  const QString runFolder = QDir(work).filePath(QStringLiteral("run"));
  // Clearing the run folder first keeps link() from meeting an earlier .bak and keeps the last
  // run's archive and copy out of this one.
  QDir(runFolder).removeRecursively();
  const QString save = QDir(runFolder).filePath(QStringLiteral("salva"));
  const QString copy = QDir(runFolder).filePath(QStringLiteral("copia"));
  QDir().mkpath(save + QStringLiteral("/Mar2020"));
  QString bak;
  // In the many mode no database is passed, so no .bak is placed and bak stays empty.
  if (!database.isEmpty()) {
    bak = save + QStringLiteral("/Mar2020/Terca-1430.bak");
#ifndef _WIN32
    // A hard link gives a second name the run may delete without losing the input; it fails across
    // file systems or when the name exists.
    if (::link(QFile::encodeName(database).constData(), QFile::encodeName(bak).constData()) != 0) return {};
#else
    if (!QFile::copy(database, bak)) return {};
#endif
  }
  BenchHost host;
  Steps steps(host, bak, entry);
  zelt::BackupRunInputs in;
  in.saveFolder = save;
  in.copyFolder = copy;
  in.backupListEmpty = false;
  in.nomehora = QStringLiteral("1430");
  // The password is filled in on plain runs too, so encrypt is the only input that differs between
  // the two kinds.
  in.encrypt = encrypt;
  in.encryptionPassword = QString::fromLatin1(kPassword);
  zelt::BackupRunReport report;
  // Peak memory is reset before each run and read after it, so plain and encrypted runs each get a
  // peak of their own.
  resetPeakRss();
  const double cpuBefore = cpuSeconds(Cpu::Self);
  QElapsedTimer clock;
  clock.start();
  zelt::realizaBackup(host, steps, in, report);
  Measure m;
  m.wall = clock.nsecsElapsed() / 1e9;
  m.cpu = cpuSeconds(Cpu::Self) - cpuBefore;
  m.rssKiB = peakRssKiB();
  m.bytes = report.archiveBytes;
  // The encrypted flag must match the request. A run asked to encrypt that comes out plain, or the
  // reverse, fails the bench.
  m.ok = report.result == zelt::BackupRunReport::Result::Done && report.encrypted == encrypt;
  if (!m.ok)
    std::printf("the run failed: %s %s\n", qPrintable(report.error), qPrintable(host.messages.join(' ')));
  // Removed afterwards so each run starts from the same folder state and disk use.
  QDir(runFolder).removeRecursively();
  return m;
}

// 100 small text files (1-8 KiB) per folder, generated once.
bool prepareTree(const QString& root, int count) {
  // The stamp is written last, so only a finished tree is reused. An interrupted generation has no
  // stamp and is built again.
  const QString stamp = QDir(root).filePath(QStringLiteral("generated"));
  if (QFile::exists(stamp)) return true;
  std::printf("generating %d files in %s\n", count, qPrintable(root));
  std::fflush(stdout);
  const QString docs = QDir(root).filePath(QStringLiteral("Documentos"));
  // Drops whatever an interrupted earlier generation left behind.
  QDir(docs).removeRecursively();
  // The seed includes the count, so each tree size draws from its own sequence.
  Rng rng{0xC1F7Aull + static_cast<quint64>(count)};
  QString folder;
  for (int i = 0; i < count; ++i) {
    // A new folder every 100 files. File 12345 goes into a1/b23, and each a folder holds 100 b
    // folders, or ten thousand files.
    if (i % 100 == 0) {
      folder = QStringLiteral("%1/a%2/b%3").arg(docs).arg(i / 10000).arg(i / 100 % 100);
      QDir().mkpath(folder);
    }
    // Each file is 1024 bytes plus rng.below(7 * 1024), so never under 1 KiB. Any failed write
    // ends the generation without a stamp.
    if (!writeFile(QStringLiteral("%1/nota%2.txt").arg(folder).arg(i),
                   textFile(rng, 1024 + static_cast<int>(rng.below(7 * 1024)))))
      return false;
  }
  // An empty marker; only its existence is checked at the top.
  return writeFile(stamp, QByteArray());
}

// Prints both runs of one round; the final ratio is encrypted wall time over plain, so above 1
// means encryption costs time.
void report(const char* what, int round, const Measure& plain, const Measure& enc) {
  std::printf(
      "round %d %s: plain %.2f s (%.1f s CPU, %.1f MiB RSS, %lld bytes); encrypted %.2f s (%.1f s CPU, "
      "%.1f MiB RSS, %lld bytes); ratio %.3f\n",
      round, what, plain.wall, plain.cpu, plain.rssKiB / 1024.0, static_cast<long long>(plain.bytes),
      enc.wall, enc.cpu, enc.rssKiB / 1024.0, static_cast<long long>(enc.bytes), enc.wall / plain.wall);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments();
  const QString mode = args.value(1);
  // Dropping the mode word shifts the rest, so in corpus mode inputFromArguments reads the work
  // folder and sizes from the same positions as the other benches, and rounds sits at 4.
  args.removeAt(1);
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  std::vector<double> ratios, cpuRatios, rssRatios, cpuPerEntry;

  if (mode == QLatin1String("corpus")) {
    const int rounds = std::max(1, args.value(4, QStringLiteral("3")).toInt());
    const Input in = inputFromArguments(args);
    if (in.files.isEmpty()) return 2;
    std::printf("input: %d files, %.1f MiB (database %lld MiB), %d cores, %d rounds\n",
                static_cast<int>(in.files.size()), in.bytes / 1048576.0, static_cast<long long>(in.dbMiB),
                cores, rounds);
    const QString pattern = QDir(in.folder).filePath(QStringLiteral("mixed/*"));
    for (int round = 1; round <= rounds; ++round) {
      // Alternating which goes first, so a change of load hits both alike.
      Measure plain, enc;
      // Odd rounds run plain first, even rounds encrypted first.
      if (round % 2) {
        plain = runOnce(in.work, in.files.front(), pattern, false);
        enc = runOnce(in.work, in.files.front(), pattern, true);
      } else {
        enc = runOnce(in.work, in.files.front(), pattern, true);
        plain = runOnce(in.work, in.files.front(), pattern, false);
      }
      // Any failed run ends the bench with 1; runOnce has already printed why.
      if (!plain.ok || !enc.ok) return 1;
      report("corpus", round, plain, enc);
      ratios.push_back(enc.wall / plain.wall);
      cpuRatios.push_back(enc.cpu / plain.cpu);
      rssRatios.push_back(static_cast<double>(enc.rssKiB) / plain.rssKiB);
    }
    std::printf(
        "encrypted / plain: wall %.3f (target <= 1.05), CPU %.3f, peak RSS %.3f (target <= 1.10), medians "
        "of %d\n",
        median(ratios), median(cpuRatios), median(rssRatios), rounds);
    return 0;
  }

  if (mode == QLatin1String("many")) {
    // Here argument 1 is the work folder and argument 2 the file count. The tree lives in a folder
    // named for the count, so trees of different sizes can sit side by side.
    const QString work = args.value(1, QDir::temp().filePath(QStringLiteral("zelt-bench-crypt")));
    const int count = args.value(2, QStringLiteral("100000")).toInt();
    const int rounds = std::max(1, args.value(3, QStringLiteral("2")).toInt());
    const QString root = QDir(work).filePath(QStringLiteral("tree-%1").arg(count));
    if (!prepareTree(root, count)) return 2;
    // The single entry passed to the archive step, rooted at the generated tree.
    const QString entry = QDir(root).filePath(QStringLiteral("Documentos/**"));
    std::printf("input: %d small files, %d cores, %d rounds\n", count, cores, rounds);
    for (int round = 1; round <= rounds; ++round) {
      Measure plain, enc;
      if (round % 2) {
        plain = runOnce(work, QString(), entry, false);
        enc = runOnce(work, QString(), entry, true);
      } else {
        enc = runOnce(work, QString(), entry, true);
        plain = runOnce(work, QString(), entry, false);
      }
      if (!plain.ok || !enc.ok) return 1;
      report("many", round, plain, enc);
      ratios.push_back(enc.wall / plain.wall);
      rssRatios.push_back(static_cast<double>(enc.rssKiB) / plain.rssKiB);
      // The encrypted run's extra CPU spread over the entries, in milliseconds: 50 s against 30 s
      // over 100000 files gives 0.2 ms.
      cpuPerEntry.push_back((enc.cpu - plain.cpu) / count * 1000);
    }
    std::printf(
        "encrypted / plain: wall %.3f (target <= 2.5), peak RSS %.3f; encryption CPU per entry %.3f ms "
        "(written and read back), medians of %d\n",
        median(ratios), median(rssRatios), median(cpuPerEntry), rounds);
    return 0;
  }

  // Any other mode word, or none, ends here with 2.
  std::printf("usage: bench_encryption corpus|many [work folder] ...\n");
  return 2;
}
