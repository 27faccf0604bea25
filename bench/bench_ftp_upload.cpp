// Uploads one large file to a local vsftpd (a config of its own, anonymous
// upload, passive mode) with our transport and with `curl -T`, in alternating
// rounds. Prints each round's throughput, the median ratio ours / curl, and
// our peak resident memory during the uploads. Then the whole offsite copy
// (upload, size, rename into place) with and without the read-back of the
// uploaded file (ConferirEnvio), in alternating rounds: the read-back's cost.
//
//   bench_ftp_upload [work folder] [file MiB, default 512] [rounds, default 3]
//
// vsftpd must be installed (Debian's vsftpd); it runs as the launching user
// when that is not root, as its own unprivileged user otherwise.

#ifndef _WIN32
#include <unistd.h>
#endif
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_input.h"
#include "remote/curl_session.h"
#include "remote/offsite_upload.h"

namespace {

// Decides below whether the config asks vsftpd to run as the launching user.
bool runningAsRoot() {
#ifdef _WIN32
  return false;
#else
  return getuid() == 0;
#endif
}

// Listens on port 0 so the system picks a free local port, then lets it go when s is destroyed at
// return.
quint16 freePort() {
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  return s.serverPort();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/zelt-bench-upload");
  const qint64 mib = argc > 2 ? QByteArray(argv[2]).toLongLong() : 512;
  const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;
  const QString anon = work + QStringLiteral("/anon");
  const QString up = anon + QStringLiteral("/up");
  QDir().mkpath(up);
  // Empty folder given to vsftpd as its secure_chroot_dir.
  QDir().mkpath(work + QStringLiteral("/empty"));
  // Sets every Qt read, write and execute flag on the upload folder, so the server writes there
  // even when it runs as its own user.
  QFile::setPermissions(up, QFileDevice::Permissions(0x7777));
  const QString input = work + QStringLiteral("/big.bin");
  if (!bench::writeNoise(input, mib)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(input));
    return 2;
  }
  const qint64 bytes = QFileInfo(input).size();

  const quint16 port = freePort();
  // First port of the passive data range; the config spans from here to pasv + 20.
  const quint16 pasv = freePort();
  QFile conf(work + QStringLiteral("/vsftpd.conf"));
  if (!conf.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
  // background=NO keeps vsftpd in the foreground, so the QProcess holds it and can kill it.
  // Anonymous logins are rooted at anon with uploads allowed, and run_as_launching_user is added
  // only when not root.
  conf.write(
      QStringLiteral(
          "listen=YES\nlisten_address=127.0.0.1\nlisten_port=%1\nbackground=NO\n"
          "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\nanon_root=%2\n"
          "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
          "anon_other_write_enable=YES\nanon_umask=022\npasv_enable=YES\npasv_min_port=%3\npasv_max_port=%4\n"
          "seccomp_sandbox=NO\nsecure_chroot_dir=%5\nxferlog_enable=NO\n%6")
          .arg(port)
          .arg(anon)
          .arg(pasv)
          .arg(pasv + 20)
          .arg(work + QStringLiteral("/empty"))
          .arg(runningAsRoot() ? QString() : QStringLiteral("run_as_launching_user=YES\n"))
          .toUtf8());
  // Closed before vsftpd starts, so the server reads the whole file.
  conf.close();
  QProcess server;
  server.start(QStringLiteral("vsftpd"), {conf.fileName()});
  // waitForStarted shows only that the process launched; the 500 ms sleep below gives it time to
  // start listening.
  if (!server.waitForStarted(5000)) {
    std::fprintf(stderr, "vsftpd did not start: %s\n", qPrintable(server.errorString()));
    return 2;
  }
  QThread::msleep(500);

  bench::BenchHost host;
  zelt::CurlSession session(host);
  zelt::RemoteEndpoint e;
  e.host = QStringLiteral("127.0.0.1");
  e.port = port;
  e.user = QStringLiteral("anonymous");
  e.password = QStringLiteral("bench@");
  session.setEndpoint(e);
  long long progress = 0;
  // Counts progress callbacks for the summary line.
  session.onProgress = [&](qint64) { ++progress; };

  std::vector<double> ratios, oursRates, curlRates;
  bench::resetPeakRss();
  std::printf("file %.0f MiB, %d rounds, vsftpd on port %u\n", bytes / 1048576.0, rounds, port);
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer t;
    t.start();
    try {
      session.upload(input, QStringLiteral("/up/ours.bin"), false);
    } catch (const std::exception& ex) {
      std::fprintf(stderr, "our upload failed: %s\n", ex.what());
      return 1;
    }
    const double ours = t.nsecsElapsed() / 1e9;
    // Checked on disk in the served folder, so a short upload ends the bench.
    if (QFileInfo(up + QStringLiteral("/ours.bin")).size() != bytes) {
      std::fprintf(stderr, "our upload has the wrong size\n");
      return 1;
    }
    QFile::remove(up + QStringLiteral("/ours.bin"));

    QProcess curl;
    t.restart();
    // curl -T sends the same file to /up/curl.bin with no user given, on the same server.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("-S"), QStringLiteral("-T"),
                                        input, QStringLiteral("ftp://127.0.0.1:%1/up/curl.bin").arg(port)});
    if (!curl.waitForFinished(-1) || curl.exitCode() != 0) {
      std::fprintf(stderr, "curl failed: %s\n", curl.readAllStandardError().constData());
      return 1;
    }
    const double theirs = t.nsecsElapsed() / 1e9;
    QFile::remove(up + QStringLiteral("/curl.bin"));
    const double mb = bytes / 1048576.0;
    oursRates.push_back(mb / ours);
    curlRates.push_back(mb / theirs);
    // theirs / ours equals our throughput over curl's: curl's 3 s against our 2 s gives 1.5.
    ratios.push_back(theirs / ours);
    std::printf("round %d: ours %.2f s (%.0f MiB/s), curl -T %.2f s (%.0f MiB/s), ratio %.3f\n", r + 1, ours,
                mb / ours, theirs, mb / theirs, ratios.back());
    std::fflush(stdout);
  }
  // Closes our session before the offsite copies, which take the endpoint e directly.
  session.close();
  std::printf("throughput ratio ours / curl: median %.3f (ours %.0f MiB/s, curl %.0f MiB/s median)\n",
              bench::median(ratios), bench::median(oursRates), bench::median(curlRates));
  std::printf("peak RSS during the uploads: %.1f MiB; progress events: %lld, event passes: %d\n",
              bench::peakRssKiB() / 1024.0, progress, host.events);

  // The offsite copy as the run makes it, with and without the read-back.
  zelt::OffsiteOptions options;
  // Emptied, so the options hold no delays between retries.
  options.retryDelaysMs.clear();
  std::vector<double> withCheck, sizeOnly;
  // Reset again, so the second figure covers only the offsite copies.
  bench::resetPeakRss();
  for (int r = 0; r < rounds; ++r) {
    // Each round runs the copy with the read-back first, then by size only.
    for (const bool verify : {true, false}) {
      options.verifyContent = verify;
      QElapsedTimer t;
      t.start();
      const QString error =
          zelt::sendArchiveOffsite(host, e, QStringLiteral("/up"), QStringLiteral("Mar2020"), input, options);
      const double seconds = t.nsecsElapsed() / 1e9;
      if (!error.isEmpty()) {
        std::fprintf(stderr, "offsite copy failed: %s\n", qPrintable(error));
        return 1;
      }
      (verify ? withCheck : sizeOnly).push_back(seconds);
      std::printf("offsite round %d, %s: %.2f s\n", r + 1, verify ? "read back" : "size only", seconds);
      std::fflush(stdout);
    }
  }
  const double checked = bench::median(withCheck);
  const double plain = bench::median(sizeOnly);
  // Size only 4 s and read-back 6 s on 512 MiB give a read-back of 2 s, 256 MiB/s, +50 %. The
  // 0.001 floor keeps the rate finite when the two medians match.
  std::printf(
      "offsite copy: size only %.2f s, with read-back %.2f s median; read-back %.2f s (%.0f MiB/s, "
      "+%.0f%%)\n",
      plain, checked, checked - plain, bytes / 1048576.0 / std::max(0.001, checked - plain),
      100.0 * (checked - plain) / plain);
  std::printf("peak RSS during the offsite copies: %.1f MiB\n", bench::peakRssKiB() / 1024.0);
  // Stops vsftpd and waits up to 5 s for it to exit.
  server.kill();
  server.waitForFinished(5000);
  return 0;
}
