// The simulated SQL Server's backup sets and log chain, through the real
// FreeTDS driver: what the backup and restore code relies on must behave as a
// real server does (appending sets, the first set read by default, the log
// chain's LSNs and its errors).
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

#include "database/odbc_connection.h"
#include "platform/errors.h"
#include "sqlserver_sim/sim_server.h"
#include "support/recording_host.h"

namespace zelt {
namespace {

using test::SimServer;

struct Sim {
  SimServer sim{test::simDefinition(QStringLiteral("LOJA"),
                                    {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")},
                                     {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\d\\L_log.ldf")}})};
  test::RecordingHost host;
  OdbcConnection db;
  // On master, as a restore must be: the server refuses to restore a
  // database that a session (this one too) is using.
  Sim() {
    db.setConnectionString(QStringLiteral("FILE NAME=") + sim.writeUdl(QStringLiteral("sa"),
                                                                       QStringLiteral("Segredo1"),
                                                                       QStringLiteral("master")));
    db.connect();
  }
  QString file(const QString& name) const { return sim.dir().file(name); }
  void run(const QString& sql) { db.execute(host, sql); }
  // The server's error text for a statement that must fail.
  QString failure(const QString& sql) {
    try {
      db.execute(host, sql);
    } catch (const DbError& e) {
      return e.message();
    }
    ADD_FAILURE() << "did not fail: " << sql.toStdString();
    return {};
  }
  QueryResult header(const QString& path) {
    return db.query(host, QStringLiteral("RESTORE HEADERONLY FROM DISK = '") + path + QLatin1Char('\''));
  }
  QString data() { return sim.database(QStringLiteral("LOJA"))[QStringLiteral("data")].toString(); }
  QString state() { return sim.database(QStringLiteral("LOJA"))[QStringLiteral("state")].toString(); }
  void at(const QString& isoTime) { ASSERT_TRUE(sim.command(QStringLiteral("clock ") + isoTime)); }
};

TEST(SimulatedBackupSets, BackupAppendsUnlessToldToInitAndRestoresReadTheFirstSet) {
  Sim s;
  const QString bak = s.file(QStringLiteral("LOJA.bak"));
  const QString backup = QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + bak + QLatin1Char('\'');
  ASSERT_TRUE(s.sim.work(QStringLiteral("LOJA"), QStringLiteral("segunda")));
  s.run(backup);
  ASSERT_TRUE(s.sim.work(QStringLiteral("LOJA"), QStringLiteral("terca")));
  s.run(backup);  // NOINIT, the server's default: a second set after the first

  QueryResult h = s.header(bak);
  ASSERT_EQ(h.rows.size(), 2);
  EXPECT_EQ(h.value(0, QStringLiteral("Position")), QStringLiteral("1"));
  EXPECT_EQ(h.value(1, QStringLiteral("Position")), QStringLiteral("2"));
  EXPECT_EQ(h.value(0, QStringLiteral("BackupType")), QStringLiteral("1"));
  EXPECT_EQ(h.value(0, QStringLiteral("DatabaseName")), QStringLiteral("LOJA"));
  EXPECT_LT(h.value(0, QStringLiteral("LastLSN")).toULongLong(),
            h.value(1, QStringLiteral("FirstLSN")).toULongLong());

  // Without FILE the check and the restore take set 1, the older one.
  s.run(QStringLiteral("RESTORE VERIFYONLY FROM DISK = '") + bak + QLatin1Char('\''));
  s.run(QStringLiteral("RESTORE DATABASE [LOJA] FROM DISK = '") + bak + QStringLiteral("' WITH REPLACE"));
  EXPECT_EQ(s.data(), QStringLiteral("segunda"));
  s.run(QStringLiteral("RESTORE DATABASE [LOJA] FROM DISK = '") + bak +
        QStringLiteral("' WITH FILE = 2, REPLACE"));
  EXPECT_EQ(s.data(), QStringLiteral("terca"));
  EXPECT_TRUE(
      s.failure(QStringLiteral("RESTORE VERIFYONLY FROM DISK = '") + bak + QStringLiteral("' WITH FILE = 3"))
          .contains(QStringLiteral("Cannot find file ID 3 on device")));

  // INIT: the file holds the new set alone.
  s.run(backup + QStringLiteral(" WITH INIT"));
  h = s.header(bak);
  ASSERT_EQ(h.rows.size(), 1);
  s.run(QStringLiteral("RESTORE DATABASE [LOJA] FROM DISK = '") + bak + QStringLiteral("' WITH REPLACE"));
  EXPECT_EQ(s.data(), QStringLiteral("terca"));
}

TEST(SimulatedBackupSets, AppendingToAFileThatIsNoBackupFails) {
  Sim s;
  const QString bak = s.sim.dir().write(QStringLiteral("lixo.bak"), "not a backup");
  const QString backup = QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + bak + QLatin1Char('\'');
  EXPECT_TRUE(s.failure(backup).contains(QStringLiteral("is incorrectly formed")));
  s.run(backup + QStringLiteral(" WITH CHECKSUM, CONTINUE_AFTER_ERROR, INIT"));
  EXPECT_EQ(s.header(bak).rows.size(), 1);
}

TEST(SimulatedLogChain, RecoveryModelAndTheErrorsOfALogBackup) {
  Sim s;
  s.run(QStringLiteral("USE [LOJA]"));  // DB_NAME() below
  const QString trn = s.file(QStringLiteral("l.trn"));
  const QString log = QStringLiteral("BACKUP LOG [LOJA] TO DISK = '") + trn + QStringLiteral("' WITH INIT");
  const QString full = QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") +
                       s.file(QStringLiteral("f.bak")) + QStringLiteral("' WITH INIT");
  const auto model = [&] {
    return s.db
        .query(s.host, QStringLiteral("SELECT recovery_model_desc FROM sys.databases WHERE name = DB_NAME()"))
        .value(0, QStringLiteral("recovery_model_desc"));
  };
  EXPECT_EQ(model(), QStringLiteral("FULL"));
  // No full backup since the database came to be: no chain yet.
  EXPECT_TRUE(s.failure(log).contains(
      QStringLiteral("BACKUP LOG cannot be performed because there is no current database backup.")));
  s.run(full);
  s.run(log);
  s.run(QStringLiteral("ALTER DATABASE [LOJA] SET RECOVERY SIMPLE"));
  EXPECT_EQ(model(), QStringLiteral("SIMPLE"));
  EXPECT_TRUE(s.failure(log).contains(
      QStringLiteral("The statement BACKUP LOG is not allowed while the recovery model is SIMPLE.")));
  // Back to FULL, the chain needs a full backup again.
  s.run(QStringLiteral("ALTER DATABASE [LOJA] SET RECOVERY FULL"));
  EXPECT_TRUE(s.failure(log).contains(QStringLiteral("no current database backup")));
  s.run(full);
  s.run(log);
  EXPECT_EQ(s.header(trn).value(0, QStringLiteral("BackupType")), QStringLiteral("2"));
}

// A full backup, work, two log backups: the chain's LSNs meet, a restore
// replays it to a moment, and the server refuses what breaks it.
TEST(SimulatedLogChain, RestoreToAMomentAndTheChainErrors) {
  Sim s;
  const QString full = s.file(QStringLiteral("f.bak"));
  const QString log1 = s.file(QStringLiteral("l1.trn"));
  const QString log2 = s.file(QStringLiteral("l2.trn"));
  s.at(QStringLiteral("2026-12-13T10:00:00"));
  ASSERT_TRUE(s.sim.work(QStringLiteral("LOJA"), QStringLiteral("v1")));
  s.run(QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + full + QLatin1Char('\''));
  s.at(QStringLiteral("2026-12-13T10:02:00"));
  ASSERT_TRUE(s.sim.work(QStringLiteral("LOJA"), QStringLiteral("v2")));
  s.at(QStringLiteral("2026-12-13T10:05:00"));
  s.run(QStringLiteral("BACKUP LOG [LOJA] TO DISK = '") + log1 + QStringLiteral("' WITH INIT, CHECKSUM"));
  s.at(QStringLiteral("2026-12-13T10:07:00"));
  ASSERT_TRUE(s.sim.work(QStringLiteral("LOJA"), QStringLiteral("v3")));
  s.at(QStringLiteral("2026-12-13T10:09:00"));
  ASSERT_TRUE(s.sim.work(QStringLiteral("LOJA"), QStringLiteral("v4")));
  s.at(QStringLiteral("2026-12-13T10:10:00"));
  s.run(QStringLiteral("BACKUP LOG [LOJA] TO DISK = '") + log2 + QStringLiteral("' WITH INIT"));

  const QueryResult f = s.header(full), l1 = s.header(log1), l2 = s.header(log2);
  EXPECT_EQ(l1.value(0, QStringLiteral("FirstLSN")), f.value(0, QStringLiteral("FirstLSN")));
  EXPECT_EQ(l2.value(0, QStringLiteral("FirstLSN")), l1.value(0, QStringLiteral("LastLSN")));
  EXPECT_EQ(l2.value(0, QStringLiteral("DatabaseBackupLSN")), f.value(0, QStringLiteral("CheckpointLSN")));
  EXPECT_EQ(l2.value(0, QStringLiteral("BackupFinishDate")), QStringLiteral("2026-12-13 10:10:00.000"));

  const QString restoreLog = QStringLiteral("RESTORE LOG [LOJA] FROM DISK = '%1' WITH NORECOVERY%2");
  // Not restoring: no log can be applied.
  EXPECT_TRUE(s.failure(restoreLog.arg(log1, QString()))
                  .contains(QStringLiteral("no files are ready to rollforward")));
  s.run(QStringLiteral("RESTORE DATABASE [LOJA] FROM DISK = '") + full +
        QStringLiteral("' WITH NORECOVERY, REPLACE"));
  EXPECT_EQ(s.state(), QStringLiteral("RESTORING"));
  EXPECT_EQ(s.data(), QStringLiteral("v1"));
  // The second log skips the first: too recent.
  EXPECT_TRUE(
      s.failure(restoreLog.arg(log2, QString())).contains(QStringLiteral("which is too recent to apply")));
  // A moment before the log begins is refused.
  EXPECT_TRUE(s.failure(restoreLog.arg(log1, QStringLiteral(", STOPAT = '2026-12-13T09:00:00'")))
                  .contains(QStringLiteral("The STOPAT clause specifies a point too early")));
  s.run(restoreLog.arg(log1, QStringLiteral(", STOPAT = '2026-12-13T10:08:00'")));
  EXPECT_EQ(s.data(), QStringLiteral("v2"));
  EXPECT_TRUE(
      s.failure(restoreLog.arg(log1, QString())).contains(QStringLiteral("which is too early to apply")));
  s.run(restoreLog.arg(log2, QStringLiteral(", STOPAT = '2026-12-13T10:08:00'")));
  EXPECT_EQ(s.data(), QStringLiteral("v3"));  // the work of 10:09 is after the moment
  EXPECT_EQ(s.state(), QStringLiteral("RESTORING"));
  s.run(QStringLiteral("RESTORE DATABASE [LOJA] WITH RECOVERY"));
  EXPECT_EQ(s.state(), QStringLiteral("ONLINE"));
  EXPECT_TRUE(s.failure(QStringLiteral("RESTORE DATABASE [LOJA] WITH RECOVERY"))
                  .contains(QStringLiteral("The database is already fully recovered.")));
}

}  // namespace
}  // namespace zelt
