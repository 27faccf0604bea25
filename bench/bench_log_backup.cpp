// One transaction-log backup end to end, as the scheduler runs it every few
// minutes: the recovery model query and BACKUP LOG against the simulated
// server (through FreeTDS), packing the .trn alone with our writer, reading the
// archive back, deleting the .trn, the copy to the copy folder and the upload
// to a local pyftpdlib server. Prints the wall time of each log backup, the
// median, and this process's CPU time per log backup and per hour at a
// 5-minute interval.
//
//   bench_log_backup [work folder] [log backups, default 30]
//
// Needs Debian's python3-pyftpdlib and the FreeTDS driver registered.

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "archive/file_lister.h"
#include "archive/zip_archiver.h"
#include "backup/archive_step.h"
#include "backup/log_backup.h"
#include "bench_input.h"
#include "database/odbc_connection.h"
#include "remote/offsite_upload.h"

namespace {

double cpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Starts a helper script and reads the port from its first line ("LISTENING <port>" or a bare number).
int startServer(QProcess& p, const QStringList& args) {
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(QStringLiteral("/usr/bin/python3"), args);
  QByteArray out;
  while (!out.contains('\n') && p.waitForReadyRead(10000)) out += p.readAllStandardOutput();
  const QList<QByteArray> words = out.trimmed().split(' ');
  return words.last().toInt();
}

class Steps : public zelt::LogBackupSteps {
 public:
  Steps(bench::BenchHost& host, zelt::RemoteEndpoint endpoint)
      : host_(host), zip_(&host), endpoint_(std::move(endpoint)) {
    zelt::bindZipMaster1ItemProgress(zip_, host_, ativa_);
  }
  QDateTime now() const override { return moment; }
  void setArchivePassword(const QByteArray& password) override { zip_.setPassword(password); }
  int packLog(const QString& trn, const QString& archivePath) override {
    const int r = zelt::runArchiveStep(host_, zip_, lister_, archivePath, trn, {}, ativa_);
    zip_.setActive(false);
    ativa_ = false;
    return r;
  }
  bool offsiteWanted() const override { return true; }
  QString sendOffsite(const QString& remoteFolder, const QString& archivePath) override {
    zelt::OffsiteOptions options;
    options.retryDelaysMs.clear();
    return zelt::sendArchiveOffsite(host_, endpoint_, QStringLiteral("/"), remoteFolder, archivePath, options);
  }
  QDateTime moment;

 private:
  bench::BenchHost& host_;
  zelt::ZipArchiver zip_;
  zelt::FileLister lister_;
  bool ativa_ = false;
  zelt::RemoteEndpoint endpoint_;
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/zelt-bench-log");
  const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 30;
  QDir(work).removeRecursively();
  QDir().mkpath(work + QStringLiteral("/ftp"));

  QFile def(work + QStringLiteral("/sim-db.json"));
  def.open(QIODevice::WriteOnly);
  def.write(R"({"user": "sa", "password": "Segredo1", "default_database": "master",
    "databases": {"LOJA": {"files": [{"name": "LOJA_Data", "physical_name": "C:\\d\\L.mdf"},
                                     {"name": "LOJA_Log", "physical_name": "C:\\d\\L_log.ldf"}]}}})");
  def.close();
  QProcess sim, ftp;
  const int simPort = startServer(
      sim, {QStringLiteral(ZELT_SOURCE_DIR "/tests/sqlserver_sim/sqlserver_sim.py"), QStringLiteral("--port"),
            QStringLiteral("0"), QStringLiteral("--db"), def.fileName(), QStringLiteral("--until-stdin-closes")});
  const int ftpPort = startServer(ftp, {QStringLiteral(ZELT_SOURCE_DIR "/tests/ftp/pyftpd_server.py"),
                                        QStringLiteral("--root"), work + QStringLiteral("/ftp"),
                                        QStringLiteral("--writable")});
  if (simPort <= 0 || ftpPort <= 0) {
    std::fprintf(stderr, "the simulated server or the FTP server did not start\n");
    return 2;
  }
  QFile udl(work + QStringLiteral("/conexao.udl"));
  udl.open(QIODevice::WriteOnly);
  udl.write(QStringLiteral("[oledb]\r\n; Everything after this line is an OLE DB initstring\r\n"
                           "Provider=SQLOLEDB.1;Password=Segredo1;Persist Security Info=True;User ID=sa;"
                           "Initial Catalog=LOJA;Data Source=127.0.0.1,%1\r\n")
                .arg(simPort)
                .toUtf8());
  udl.close();

  bench::BenchHost host;
  zelt::OdbcConnection db;
  // The chain starts with a full backup.
  db.setConnectionString(QStringLiteral("FILE NAME=") + udl.fileName());
  db.connect();
  db.execute(host, QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + work + QStringLiteral("/full.bak' WITH INIT"));

  zelt::RemoteEndpoint e;
  e.host = QStringLiteral("127.0.0.1");
  e.port = static_cast<quint16>(ftpPort);
  e.user = QStringLiteral("zelt");
  e.password = QStringLiteral("s3nha");
  Steps steps(host, e);
  zelt::LogBackupInputs inputs;
  inputs.saveFolder = work + QStringLiteral("/salva");
  inputs.copyFolder = work + QStringLiteral("/copia");
  inputs.dataLinkFile = udl.fileName();
  std::vector<double> times;
  double cpu = 0;
  for (int i = 0; i < rounds; ++i) {
    steps.moment = QDateTime(QDate(2026, 12, 13), QTime(8, 0)).addSecs(300LL * i);
    zelt::LogBackupReport report;
    const double c0 = cpuSeconds();
    QElapsedTimer t;
    t.start();
    zelt::runLogBackup(host, db, steps, inputs, report);
    times.push_back(t.nsecsElapsed() / 1e6);
    cpu += cpuSeconds() - c0;
    if (report.result != zelt::LogBackupReport::Result::Done || !report.offsiteSent || !report.copied) {
      std::fprintf(stderr, "log backup %d failed: %s %s\n", i, qPrintable(report.error),
                   qPrintable(report.offsiteError));
      return 1;
    }
    std::printf("log backup %2d: %7.1f ms, archive %lld bytes\n", i + 1, times.back(), report.archiveBytes);
  }
  std::vector<double> sorted = times;
  std::sort(sorted.begin(), sorted.end());
  const double perBackupCpu = cpu / rounds;
  std::printf("median %.1f ms per log backup (min %.1f, max %.1f); CPU %.1f ms per log backup, "
              "%.2f s per hour at a 5-minute interval (12 log backups)\n",
              sorted[sorted.size() / 2], sorted.front(), sorted.back(), perBackupCpu * 1000, perBackupCpu * 12);
  sim.closeWriteChannel();
  sim.waitForFinished(5000);
  ftp.kill();
  ftp.waitForFinished(5000);
  return 0;
}
