// Takes the .bak out of an archive the way the restore does, for databases of
// growing size, and compares it with Info-ZIP's `unzip -p` on the same
// archive. Prints wall time, throughput and the peak resident memory of the
// extraction, which must stay flat whatever the size.
//
//   bench_zip_extract [work folder] [database MiB, any number of them; default 64 512]

#include <QElapsedTimer>
#include <QProcess>

#include "archive/zip_archiver.h"
#include "archive/zip_extract.h"
#include "bench_input.h"

using namespace bench;

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments();
  const QString work = args.value(1, QDir::temp().filePath(QStringLiteral("zelt-bench-extract")));
  QList<qint64> sizes;
  for (qsizetype i = 2; i < args.size(); ++i) sizes << args[i].toLongLong();
  if (sizes.isEmpty()) sizes = {64, 512};
  QDir().mkpath(work);

  std::printf("%10s %12s %10s %12s %14s %12s\n", "MiB", "ours s", "MiB/s", "peak RSS", "unzip -p s",
              "ours/unzip");
  for (const qint64 mib : sizes) {
    const QString input = QDir(work).filePath(QStringLiteral("in-%1").arg(mib));
    QDir().mkpath(input);
    const QString bak = QDir(input).filePath(QStringLiteral("Terca-1430.bak"));
    const QString archive = QDir(input).filePath(QStringLiteral("Terca-1430.rar"));
    if (!QFile::exists(archive)) {
      if (!writeDatabase(bak, mib)) return 2;
      BenchHost host;
      zelt::ZipArchiver zip(&host);
      zip.setActive(true);
      zip.setZipFileName(archive);
      zip.fSpecArgs() = QStringList{bak};
      if (zip.add() != 0) return 3;
      QFile::remove(bak);
    }
    warmCache({archive});

    const QString out = QDir(work).filePath(QStringLiteral("Terca-1430.bak"));
    QFile::remove(out);
    resetPeakRss();
    const long rssBefore = peakRssKiB();
    QElapsedTimer timer;
    timer.start();
    const zelt::ZipExtraction x = zelt::extractZipEntry(archive, QStringLiteral("Terca-1430.bak"), out);
    const double ours = timer.nsecsElapsed() / 1e9;
    const long rss = peakRssKiB();
    if (!x.ok) {
      std::printf("extraction failed: %s\n", qPrintable(x.error));
      return 4;
    }
    QFile::remove(out);

    // unzip -p inflates and checks the CRC too, writing to /dev/null.
    QProcess unzip;
    unzip.setStandardOutputFile(QStringLiteral("/dev/null"));
    timer.restart();
    unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), archive, QStringLiteral("Terca-1430.bak")});
    unzip.waitForFinished(-1);
    const double theirs = timer.nsecsElapsed() / 1e9;

    std::printf("%10lld %12.2f %10.1f %9ld KiB %14.2f %12.2f\n", static_cast<long long>(mib), ours,
                mib / ours, rss, theirs, ours / theirs);
    std::printf("%10s (resident before the extraction: %ld KiB)\n", "", rssBefore);
  }
  return 0;
}
