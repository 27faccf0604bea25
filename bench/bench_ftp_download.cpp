// Downloads one large file from a local pyftpdlib server with our FTP client
// (active mode, the window's progress handling running on a remote file
// table row) and with curl in active mode (`curl -P - --disable-eprt`), in
// alternating rounds. Prints each round's throughput, the median ratio
// ours / curl, and our peak resident memory.
//
//   bench_ftp_download [work folder] [file MiB, default 512] [rounds, default 3]
//
// The server runs as Debian's Python with pyftpdlib (tests/ftp/pyftpd_server.py).

#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_input.h"
#include "platform/host.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_client.h"
#include "remote/remote_file_table.h"

namespace {

constexpr const char* kUser = "zelt";
constexpr const char* kPassword = "bench";

// Host for the FTP client: status and progress are dropped, messages go to stderr, and each event
// pass is counted before it runs Qt's event loop.
class BenchHost : public zelt::Host {
 public:
  long long events = 0;
  void setStatusText(int, const QString&) override {}
  void setProgress(int) override {}
  void showMessage(const QString& text) override { std::fprintf(stderr, "message: %s\n", qPrintable(text)); }
  void processEvents() override {
    ++events;
    QCoreApplication::processEvents();
  }
};

// CPU seconds (user + system) of this process (self) or of its waited-for
// children; 0 where getrusage is missing.
double cpuSeconds(bool children) {
#ifndef _WIN32
  rusage u{};
  getrusage(children ? RUSAGE_CHILDREN : RUSAGE_SELF, &u);
  // Sums user and system time with the microsecond fields added apart: 1 s 600000 µs user and 0 s
  // 500000 µs system give 2.1 s.
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
#else
  (void)children;
  // Without getrusage both CPU columns read 0.
  return 0;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Arguments are read from argv by position, and missing ones take the defaults.
  const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/zelt-bench-ftp");
  const qint64 mib = argc > 2 ? QByteArray(argv[2]).toLongLong() : 512;
  const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;
  const QString serve = work + QStringLiteral("/serve");
  const QString got = work + QStringLiteral("/got");
  QDir().mkpath(serve);
  QDir().mkpath(got);
  const QString input = serve + QStringLiteral("/big.bin");
  // Writes mib MiB of data to serve; failure ends the bench with 2.
  if (!bench::writeNoise(input, mib)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(input));
    return 2;
  }
  // The file's real size, used in every size check and rate below.
  const qint64 bytes = QFileInfo(input).size();

  QProcess server;
  // Runs the server script on the system Python, serving the serve folder with this user and
  // password.
  server.start(QStringLiteral("/usr/bin/python3"),
               {QStringLiteral(ZELT_SOURCE_DIR "/tests/ftp/pyftpd_server.py"), QStringLiteral("--root"),
                serve, QStringLiteral("--user"), QString::fromLatin1(kUser), QStringLiteral("--password"),
                QString::fromLatin1(kPassword)});
  QByteArray line;
  while (!line.contains('\n') && server.waitForReadyRead(15000)) line += server.readAllStandardOutput();
  const QList<QByteArray> words = line.trimmed().split(' ');
  // Expects two words, "PORT" and a number, such as "PORT 2121". Anything else, or no line at all,
  // ends the bench with 2 and the server's stderr.
  if (words.size() != 2 || words[0] != "PORT") {
    std::fprintf(stderr, "the FTP server did not start: %s\n", server.readAllStandardError().constData());
    return 2;
  }
  const quint16 port = static_cast<quint16>(words[1].toUInt());

  BenchHost host;
  zelt::FtpClient ftp(host);
  ftp.host = QStringLiteral("127.0.0.1");
  ftp.username = QString::fromLatin1(kUser);
  ftp.password = QString::fromLatin1(kPassword);
  ftp.port = port;
  // In active mode the server opens the data connection to the client.
  ftp.passive = false;  // as curl -P - below
  // The window's progress handling on one row, as a download runs it.
  zelt::RemoteFileTable table;
  table.open();
  // One row for big.bin with its size in KiB and made current, so the progress handling has a row
  // to update.
  table.append({true, QStringLiteral("big.bin"), {}, {}, static_cast<double>(bytes) / 1024, 0});
  table.setCurrentRow(0);
  bool carregar = false;
  // The same size in KiB, rounded half to even: 512 MiB gives exactly 524288.
  int tamanhoAtual = zelt::roundHalfEven(static_cast<double>(bytes) / 1024);
  double totalKb = 0, transferidoKb = 0;
  const zelt::TransferState state{carregar, tamanhoAtual, totalKb, transferidoKb};
  long long works = 0;
  // Each chunk notice updates the row and pumps events, as a download in the window does; works
  // counts these calls.
  ftp.onWork = [&](qint64 n) {
    ++works;
    zelt::workProgress(table, state, n);
    host.processEvents();
  };
  // At the end of a transfer the row gets its final update, then one more event pass.
  ftp.onWorkEnd = [&] {
    zelt::workEnd(table, state);
    host.processEvents();
  };

  const QString ourCopy = got + QStringLiteral("/ours.bin");
  const QString curlCopy = got + QStringLiteral("/curl.bin");
  const QString url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/big.bin")
                          .arg(QString::fromLatin1(kUser), QString::fromLatin1(kPassword))
                          .arg(port);
  std::vector<double> ratios, oursRates, curlRates;
  // Read before the reset, so it holds the peak from writing the input and starting up.
  const long rssBefore = bench::peakRssKiB();
  bench::resetPeakRss();
  std::printf("file %.0f MiB, %d rounds\n", bytes / 1048576.0, rounds);
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer t;
    const double cpuBefore = cpuSeconds(false);
    t.start();
    try {
      // Connects only when there is no connection, so a later round may reuse the one left open
      // and skip the login that round 1 timed.
      if (!ftp.Connected()) ftp.Connect();
      ftp.Get(QStringLiteral("/big.bin"), ourCopy);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "our download failed: %s\n", e.what());
      return 1;
    }
    const double ours = t.nsecsElapsed() / 1e9;
    const double oursCpu = cpuSeconds(false) - cpuBefore;
    // A copy of the wrong size ends the bench, so no rate comes from a partial download.
    if (QFileInfo(ourCopy).size() != bytes) {
      std::fprintf(stderr, "our copy has the wrong size\n");
      return 1;
    }
    // Removed so the next round writes the file from nothing.
    QFile::remove(ourCopy);

    QProcess curl;
    // RUSAGE_CHILDREN covers only children that have ended and been waited for. waitForFinished
    // does this for curl, so curl's CPU falls in the difference.
    const double childBefore = cpuSeconds(true);
    t.restart();
    // -s silences the meter and -S keeps errors. -P - picks active mode on the default address,
    // and --disable-eprt makes curl send PORT instead of EPRT.
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-P"), QStringLiteral("-"),
                QStringLiteral("--disable-eprt"), QStringLiteral("-o"), curlCopy, url});
    // If curl does not finish or exits nonzero, the bench ends with its stderr.
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
      std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
      return 1;
    }
    const double theirs = t.nsecsElapsed() / 1e9;
    const double curlCpu = cpuSeconds(true) - childBefore;
    if (QFileInfo(curlCopy).size() != bytes) {
      std::fprintf(stderr, "curl's copy has the wrong size\n");
      return 1;
    }
    QFile::remove(curlCopy);
    const double mb = bytes / 1048576.0;
    oursRates.push_back(mb / ours);
    curlRates.push_back(mb / theirs);
    // This equals theirs / ours: curl's 4 s against our 5 s gives 0.8.
    ratios.push_back((mb / ours) / (mb / theirs));
    std::printf(
        "round %d: ours %.2f s (%.0f MiB/s, %.2f CPU s), curl %.2f s (%.0f MiB/s, %.2f CPU s), ratio %.3f\n",
        r + 1, ours, mb / ours, oursCpu, theirs, mb / theirs, curlCpu, ratios.back());
    std::fflush(stdout);
  }
  ftp.Quit();
  std::printf("throughput ratio ours / curl: median %.3f (ours %.0f MiB/s, curl %.0f MiB/s median)\n",
              bench::median(ratios), bench::median(oursRates), bench::median(curlRates));
  std::printf("peak RSS: %.1f MiB during the downloads (%.1f MiB before them)\n",
              bench::peakRssKiB() / 1024.0, rssBefore / 1024.0);
  // The row text after the last download shows where the progress handling left the row.
  std::printf("progress events: %lld, event passes: %lld, row text: %s\n", works, host.events,
              qPrintable(table.row(0).processo));
  // Stops the server and waits up to 5 s for it to go.
  server.kill();
  server.waitForFinished(5000);
  return 0;
}
