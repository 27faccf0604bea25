// The database backup step against the simulated SQL Server, through the real
// FreeTDS driver: statements as sent, the file, ArquivoZip, the status texts.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>

#include "backup/database_backup.h"
#include "database/odbc_connection.h"
#include "platform/errors.h"
#include "sqlserver_sim/sim_server.h"
#include "support/recording_host.h"

namespace zelt {
namespace {

using test::RecordingHost;
using test::simDefinition;
using test::simRule;
using test::SimServer;

// Handed to executaBackup as the save folder on every run. The success text reports this folder,
// not the target file, so the expected text ends in C:\Backup although every target lies in the
// simulator's own directory.
const QString kSaveFolder = QStringLiteral("C:\\Backup");

// Server definition with the database LOJA and its two files, each a logical name with a physical
// path. Tests that need a failure, progress messages or damage copy it and add a top-level key
// before building the fixture.
QJsonObject lojaDefinition() {
  return simDefinition(QStringLiteral("LOJA"),
                       {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\Dados\\LOJA.mdf")},
                        {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\Dados\\LOJA_log.ldf")}});
}

// "1:<text>" followed by a time stamp DD/MM/YY HH:MM:SS.
::testing::AssertionResult stamped(const QString& entry, const QString& text) {
  // Anchored at both ends and matched against what follows the prefix. So nothing may stand
  // between the text and the stamp, not even a blank, and nothing may follow the stamp. Being
  // static, it is compiled once for all calls.
  static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
  // Status entries start with the panel number and a colon; every call here checks panel 1.
  const QString prefix = QStringLiteral("1:") + text;
  if (entry.startsWith(prefix) && stamp.match(entry.mid(prefix.size())).hasMatch())
    return ::testing::AssertionSuccess();
  // Returning an AssertionResult instead of a bool lets EXPECT_TRUE print the entry and the
  // expected prefix when the check fails.
  return ::testing::AssertionFailure()
         << "\"" << entry.toStdString() << "\" is not \"" << prefix.toStdString() << "\" and a time stamp";
}

// One fixture per case: its own simulated server, a host that records status texts and event-loop
// calls, and the connection that executaBackup opens and may leave open between calls of the same
// test.
struct BackupFixture {
  // The default argument builds a fresh LOJA definition on each construction; tests that change it
  // pass their own copy.
  explicit BackupFixture(const QJsonObject& definition = lojaDefinition()) : sim(definition) {}
  SimServer sim;
  RecordingHost host;
  // Passed by reference to every run; the tests check afterwards whether executaBackup left it
  // open.
  OdbcConnection conexao;
  // Starts with a value no run would produce, so each test can tell whether a run set it to the
  // target, emptied it, or never reached it.
  QString arquivoZip = QStringLiteral("anterior.bak");
  // Filled through a pointer with the reason the step or its check failed; it stays empty after a
  // clean run, with or without the check.
  QString failure;
  // The backup statement alone unless a test asks for the server's check.
  BackupOptions options{false, false};

  bool run(const QString& udl, const QString& target, bool silent = false) {
    return executaBackup(host, conexao, udl, kSaveFolder, silent, target, arquivoZip, &failure, options);
  }
  // Writes a data link file for user sa at the simulator's address. The default password is the
  // one the simulator accepts, so a test passes another only to have the login refused.
  QString udl(const QString& password = QStringLiteral("Segredo1"),
              const QString& catalog = QStringLiteral("LOJA")) {
    return sim.writeUdl(QStringLiteral("sa"), password, catalog);
  }
};

// Runs twice, silent and not, each with a fresh fixture, so counts of statements and status
// entries start from zero.
TEST(DatabaseBackup, SuccessSendsTheStatementWritesTheFileAndReports) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "not silent");
    BackupFixture f;
    // The target lies in the simulator's directory so the simulated server can write the backup
    // there.
    const QString target = f.sim.dir().file(QStringLiteral("Segunda-1200.bak"));
    EXPECT_TRUE(f.run(f.udl(), target, silent));

    // With both options off exactly one statement is sent: the name in brackets, the path in
    // single quotes and no WITH clause.
    EXPECT_EQ(f.sim.statements(), (QStringList{QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + target +
                                               QLatin1Char('\'')}));
    // The simulated server writes its backup as JSON that names the database, which shows the file
    // came from this statement.
    EXPECT_TRUE(test::TempDir::read(target).contains("\"simulated_backup_of\": \"LOJA\""));
    EXPECT_EQ(f.arquivoZip, target);
    EXPECT_TRUE(f.conexao.isOpen());  // kept open for the next call
    // No attention message reached the server, so the statement was not cancelled while it ran.
    EXPECT_EQ(f.sim.count(QStringLiteral("attention")), 0);

    // Silent mode drops only the closing success text; the stamped start entry stays.
    ASSERT_EQ(f.host.statusLog.size(), silent ? 1 : 2);
    EXPECT_TRUE(stamped(f.host.statusLog[0], QStringLiteral("Executando backup.")));
    if (!silent) {
      EXPECT_EQ(f.host.statusLog[1],
                QStringLiteral("1:Backup efetuado com Sucesso!\rLocal do Arquivo: C:\\Backup"));
    }
    EXPECT_GE(f.host.processEventsCalls,
              silent ? 2 : 3);  // after the first text, the outcome, and at the end
  }
}

// The progress rule makes the server stream eight progress messages at intervals of 0.25 before it
// ends the statement, so the step has to keep reading to the end instead of giving up early.
TEST(DatabaseBackup, LongStreamedBackupRunsToItsEnd) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("progress")] = QJsonArray{
      simRule(QStringLiteral("BACKUP"), {{QStringLiteral("count"), 8}, {QStringLiteral("interval"), 0.25}})};
  BackupFixture f(def);
  const QString target = f.sim.dir().file(QStringLiteral("longo.bak"));
  EXPECT_TRUE(f.run(f.udl(), target));
  EXPECT_TRUE(QFile::exists(target));
  EXPECT_EQ(f.arquivoZip, target);
  EXPECT_EQ(f.sim.count(QStringLiteral("attention")), 0);  // never cancelled
}

TEST(DatabaseBackup, FailedStatementDeletesTheOldFileEmptiesArquivoZipAndReports) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("fail")] = QJsonArray{simRule(
      QStringLiteral("BACKUP"), {{QStringLiteral("number"), 3201},
                                 {QStringLiteral("message"), QStringLiteral("Cannot open backup device.")}})};
  BackupFixture f(def);
  const QString target = f.sim.dir().write(QStringLiteral("Segunda-1200.bak"), "old backup");
  EXPECT_FALSE(f.run(f.udl(), target));

  EXPECT_FALSE(QFile::exists(target));  // deleted before the statement was sent
  // A failed backup leaves arquivoZip empty, so nothing stale is handed on as the file to archive.
  EXPECT_EQ(f.arquivoZip, QString());
  EXPECT_EQ(f.sim.statements().size(), 1);
  // Three entries: the stamped start, the stamped error, and the error text with the driver's
  // message after a carriage return.
  ASSERT_EQ(f.host.statusLog.size(), 3);
  EXPECT_TRUE(stamped(f.host.statusLog[0], QStringLiteral("Executando backup.")));
  EXPECT_TRUE(stamped(f.host.statusLog[1], QStringLiteral("Erro no backup.")));
  EXPECT_EQ(
      f.host.statusLog[2],
      QStringLiteral("1:Ocorreu um erro ao tentar executar backup.\r[FreeTDS][SQL Server]Cannot open backup "
                     "device."));
  // The connection stays open after a failed statement, just as after a successful one.
  EXPECT_TRUE(f.conexao.isOpen());
}

TEST(DatabaseBackup, SilentFailureEndsWithTheErrorStamp) {
  QJsonObject def = lojaDefinition();
  // A fail rule with no number or message; the server then answers with its default message, seen
  // in full in NoCheckAfterAFailedBackup.
  def[QStringLiteral("fail")] = QJsonArray{simRule(QStringLiteral("BACKUP"))};
  BackupFixture f(def);
  EXPECT_FALSE(f.run(f.udl(), f.sim.dir().file(QStringLiteral("x.bak")), true));
  // Silent mode drops the detailed error text, so the stamped error entry is the last of two.
  ASSERT_EQ(f.host.statusLog.size(), 2);
  EXPECT_TRUE(stamped(f.host.statusLog[1], QStringLiteral("Erro no backup.")));
}

TEST(DatabaseBackup, RefusedLoginAndUnreachableServerFailInTheGuardedPart) {
  QTcpServer probe;  // a port that nobody listens on
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
  // Listening on LocalHost with no port asks the system for a free one; its number is kept after
  // close for the hand-written data link.
  const int closedPort = probe.serverPort();
  probe.close();

  struct Case {
    const char* name;
    bool wrongPassword;
    const char* expected;
  };
  for (const Case& c : {Case{"refused login", true, "Login failed for user 'sa'."},
                        Case{"unreachable port", false, "Unable to connect"}}) {
    SCOPED_TRACE(c.name);
    BackupFixture f;
    QString udl = f.udl(c.wrongPassword ? QStringLiteral("errada") : QStringLiteral("Segredo1"));
    // For the unreachable case the data link is written by hand with the closed port in Data
    // Source, since writeUdl always points at the simulator.
    if (!c.wrongPassword) {
      const QString text = QStringLiteral(
                               "[oledb]\r\nProvider=SQLOLEDB.1;Password=Segredo1;User ID=sa;"
                               "Initial Catalog=LOJA;Data Source=127.0.0.1,%1\r\n")
                               .arg(closedPort);
      udl = f.sim.dir().write(QStringLiteral("fechado.udl"), text.toUtf8());
    }
    EXPECT_FALSE(f.run(udl, f.sim.dir().file(QStringLiteral("x.bak"))));
    // Both failures happen inside the guarded part, so arquivoZip is emptied and all three status
    // entries are written. An unreadable data link, by contrast, throws before any text.
    EXPECT_EQ(f.arquivoZip, QString());
    EXPECT_TRUE(f.sim.statements().isEmpty());
    EXPECT_EQ(f.sim.count(QStringLiteral("login")), c.wrongPassword ? 2 : 0);  // one more try at execution
    ASSERT_EQ(f.host.statusLog.size(), 3);
    EXPECT_TRUE(stamped(f.host.statusLog[1], QStringLiteral("Erro no backup.")));
    EXPECT_TRUE(
        f.host.statusLog[2].startsWith(QStringLiteral("1:Ocorreu um erro ao tentar executar backup.\r")));
    EXPECT_TRUE(f.host.statusLog[2].contains(QLatin1String(c.expected))) << f.host.statusLog[2].toStdString();
  }
}

// The no_database flag makes the login answer name no database. The step then fails before sending
// any statement, and the error text names Initial Catalog.
TEST(DatabaseBackup, ConnectionWithoutDatabaseFailsBeforeAnyStatement) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("no_database")] = true;  // the login's answer names no database
  BackupFixture f(def);
  const QString target = f.sim.dir().file(QStringLiteral("x.bak"));
  EXPECT_FALSE(f.run(f.udl(), target));
  EXPECT_TRUE(f.sim.statements().isEmpty()) << f.sim.statements().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(f.arquivoZip, QString());
  ASSERT_EQ(f.host.statusLog.size(), 3);
  EXPECT_TRUE(stamped(f.host.statusLog[1], QStringLiteral("Erro no backup.")));
  EXPECT_TRUE(
      f.host.statusLog[2].startsWith(QStringLiteral("1:Ocorreu um erro ao tentar executar backup.\r")));
  EXPECT_TRUE(f.host.statusLog[2].contains(QStringLiteral("Initial Catalog")))
      << f.host.statusLog[2].toStdString();
}

// The data link file nada.udl is never written, so reading it throws DbError out of executaBackup
// before any status text and before arquivoZip is touched.
TEST(DatabaseBackup, UnreadableDataLinkLeavesBeforeAnyText) {
  BackupFixture f;
  EXPECT_THROW(f.run(f.sim.dir().file(QStringLiteral("nada.udl")), f.sim.dir().file(QStringLiteral("x.bak"))),
               DbError);
  EXPECT_EQ(f.arquivoZip, QStringLiteral("anterior.bak"));
  EXPECT_TRUE(f.host.statusLog.isEmpty());
}

// VENDAS gets a copy of LOJA's definition so the simulator holds both. Nested JSON values come out
// as copies, hence the write back into def.
TEST(DatabaseBackup, ConnectionIsReopenedFromTheDataLinkOnEveryCall) {
  QJsonObject def = lojaDefinition();
  QJsonObject dbs = def[QStringLiteral("databases")].toObject();
  dbs[QStringLiteral("VENDAS")] = dbs[QStringLiteral("LOJA")];
  def[QStringLiteral("databases")] = dbs;
  BackupFixture f(def);
  const QString first = f.sim.dir().file(QStringLiteral("a.bak"));
  const QString second = f.sim.dir().file(QStringLiteral("b.bak"));
  EXPECT_TRUE(f.run(f.udl(), first));
  EXPECT_TRUE(f.conexao.isOpen());
  // The data link file now names another catalog: the next call reads it again.
  EXPECT_TRUE(f.run(f.udl(QStringLiteral("Segredo1"), QStringLiteral("VENDAS")), second));
  // Two logins although the connection was left open after the first run: each call opens it again
  // from the data link, which is how the second catalog is picked up.
  EXPECT_EQ(f.sim.count(QStringLiteral("login")), 2);
  EXPECT_EQ(
      f.sim.statements(),
      (QStringList{QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + first + QLatin1Char('\''),
                   QStringLiteral("BACKUP DATABASE [VENDAS] TO DISK = '") + second + QLatin1Char('\'')}));
  EXPECT_EQ(f.arquivoZip, second);
}

// A database name with a closing and an opening bracket, a quote and blanks, and a target path
// with a quote, brackets and a blank.
TEST(DatabaseBackup, NameAndPathWithQuoteBracketAndBlankAreQuoted) {
  const QString name = QStringLiteral("Loja ]Sul[ d'Oeste");
  BackupFixture f(simDefinition(name, {{QStringLiteral("Dados"), QStringLiteral("C:\\Dados\\x.mdf")}}));
  // The data link is written by hand to put the catalog in double quotes, since the name holds
  // blanks.
  const QString udl =
      f.sim.dir().write(QStringLiteral("odd.udl"),
                        QStringLiteral("[oledb]\r\nPassword=Segredo1;User ID=sa;Initial Catalog=\"%1\";"
                                       "Data Source=127.0.0.1,%2\r\n")
                            .arg(name)
                            .arg(f.sim.port())
                            .toUtf8());
  const QString target = f.sim.dir().file(QStringLiteral("O'Brien [1] x.bak"));
  EXPECT_TRUE(f.run(udl, target)) << f.host.status[1].toStdString();
  QString doubled = target;
  // Single quotes in the path are doubled inside the quoted literal, so O'Brien becomes O''Brien.
  doubled.replace(QStringLiteral("'"), QStringLiteral("''"));
  ASSERT_EQ(f.sim.statements().size(), 1);
  // Inside the brackets only the closing bracket is doubled, ] to ]]; the opening bracket and the
  // quote stay as they are.
  EXPECT_EQ(f.sim.statements()[0], QStringLiteral("BACKUP DATABASE [Loja ]]Sul[ d'Oeste] TO DISK = '") +
                                       doubled + QLatin1Char('\''));
  EXPECT_TRUE(test::TempDir::read(target).contains("d'Oeste"));
  EXPECT_EQ(f.arquivoZip, target);
}

// backupStatement and verifyStatement build the text without a server. An empty name still yields
// empty brackets, and the checksum and INIT options share one WITH list, CHECKSUM first.
TEST(DatabaseBackup, StatementText) {
  EXPECT_EQ(backupStatement(QStringLiteral("LOJA"), QStringLiteral("C:\\Backup\\Dez2026\\Segunda-1200.bak")),
            QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = 'C:\\Backup\\Dez2026\\Segunda-1200.bak'"));
  EXPECT_EQ(backupStatement(QString(), QStringLiteral("a'b")),
            QStringLiteral("BACKUP DATABASE [] TO DISK = 'a''b'"));
  EXPECT_EQ(backupStatement(QStringLiteral("LOJA"), QStringLiteral("a'b"), true),
            QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = 'a''b' WITH CHECKSUM, CONTINUE_AFTER_ERROR"));
  // INIT, for an older file that could not be deleted: one WITH list.
  EXPECT_EQ(backupStatement(QStringLiteral("LOJA"), QStringLiteral("a'b"), false, true),
            QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = 'a''b' WITH INIT"));
  EXPECT_EQ(
      backupStatement(QStringLiteral("LOJA"), QStringLiteral("a'b"), true, true),
      QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = 'a''b' WITH CHECKSUM, CONTINUE_AFTER_ERROR, INIT"));
  // The check reads the file back with RESTORE VERIFYONLY, using the same quote doubling, and adds
  // WITH CHECKSUM only when asked.
  EXPECT_EQ(verifyStatement(QStringLiteral("a'b")), QStringLiteral("RESTORE VERIFYONLY FROM DISK = 'a''b'"));
  EXPECT_EQ(verifyStatement(QStringLiteral("a'b"), true),
            QStringLiteral("RESTORE VERIFYONLY FROM DISK = 'a''b' WITH CHECKSUM"));
}

// The statements sent with each setting, as the server received them, and
// what panel 1 went through.
TEST(DatabaseBackupVerification, StatementsPerSetting) {
  // One row per setting. verifyTail tells apart no check at all (nullptr) from a check without
  // options (empty).
  struct Case {
    bool verify;
    bool checksum;
    const char* backupTail;  // after the quoted path
    const char* verifyTail;  // nullptr: no verification sent
  };
  for (const Case& c : {Case{false, false, "", nullptr}, Case{true, false, "", ""},
                        Case{false, true, " WITH CHECKSUM, CONTINUE_AFTER_ERROR", nullptr},
                        Case{true, true, " WITH CHECKSUM, CONTINUE_AFTER_ERROR", " WITH CHECKSUM"}}) {
    SCOPED_TRACE(testing::Message() << "verify " << c.verify << ", checksum " << c.checksum);
    BackupFixture f;
    // The first field turns the check on, the second the page checksums.
    f.options = {c.verify, c.checksum};
    const QString target = f.sim.dir().file(QStringLiteral("O'Neil-1200.bak"));
    // The expected path is built with the quote already doubled, O''Neil, as it appears inside the
    // statement.
    const QString quoted = QStringLiteral("'") + f.sim.dir().file(QStringLiteral("O''Neil-1200.bak")) + "'";
    EXPECT_TRUE(f.run(f.udl(), target));

    QStringList expected{QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = ") + quoted + c.backupTail};
    if (c.verifyTail) expected << QStringLiteral("RESTORE VERIFYONLY FROM DISK = ") + quoted + c.verifyTail;
    EXPECT_EQ(f.sim.statements(), expected);
    EXPECT_EQ(f.arquivoZip, target);
    EXPECT_EQ(f.failure, QString());
    EXPECT_EQ(f.sim.count(QStringLiteral("login")), 1);  // one connection for both

    // With the check, two entries come between the start and the success text: the stamped
    // Verificando line and the plain confirmation.
    ASSERT_EQ(f.host.statusLog.size(), c.verify ? 4 : 2);
    EXPECT_TRUE(stamped(f.host.statusLog[0], QStringLiteral("Executando backup.")));
    if (c.verify) {
      EXPECT_TRUE(stamped(f.host.statusLog[1], QStringLiteral("Verificando backup.")));
      EXPECT_EQ(f.host.statusLog[2], QStringLiteral("1:Backup do banco verificado."));
    }
    EXPECT_EQ(f.host.statusLog.last(),
              QStringLiteral("1:Backup efetuado com Sucesso!\rLocal do Arquivo: C:\\Backup"));
  }
}

// A backup set the server cannot read back: the .bak stays for the archive,
// the step says why.
TEST(DatabaseBackupVerification, IncompleteBackupSetFailsTheCheckAndKeepsTheFile) {
  QJsonObject def = lojaDefinition();
  // The backup statement succeeds, but the set it writes cannot be read back, so only RESTORE
  // VERIFYONLY fails.
  def[QStringLiteral("damaged_backups")] = QJsonArray{simRule(QStringLiteral("BACKUP DATABASE"))};
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "not silent");
    BackupFixture f(def);
    f.options = {true, false};
    const QString target = f.sim.dir().file(QStringLiteral("x.bak"));
    EXPECT_TRUE(f.run(f.udl(), target, silent));  // the backup itself was written

    // A failed check keeps the result of the backup: arquivoZip still names the file and the file
    // stays on disk, while failure carries the reason.
    EXPECT_EQ(f.arquivoZip, target);
    EXPECT_TRUE(QFile::exists(target));
    const QString media =
        QStringLiteral("The media family on device '") + target +
        QStringLiteral("' is incorrectly formed. SQL Server cannot process this media family.");
    // The reason starts with verificação falhou and holds the server's messages.
    EXPECT_TRUE(f.failure.startsWith(QStringLiteral("verificação falhou: "))) << f.failure.toStdString();
    EXPECT_TRUE(f.failure.contains(media)) << f.failure.toStdString();
    EXPECT_TRUE(f.failure.contains(QStringLiteral("VERIFY DATABASE is terminating abnormally.")));
    ASSERT_EQ(f.sim.statements().size(), 2);
    EXPECT_TRUE(f.sim.statements()[1].startsWith(QStringLiteral("RESTORE VERIFYONLY FROM DISK = '")));

    // Silent mode drops only the detailed text; the stamped verification error at index 2 is there
    // in both modes.
    ASSERT_EQ(f.host.statusLog.size(), silent ? 3 : 4);
    EXPECT_TRUE(stamped(f.host.statusLog[2], QStringLiteral("Erro na verificação do backup.")));
    if (!silent) {
      EXPECT_TRUE(f.host.statusLog[3].startsWith(
          QStringLiteral("1:Ocorreu um erro ao verificar o backup.\r[FreeTDS]")));
      EXPECT_TRUE(f.host.statusLog[3].contains(media));
      EXPECT_FALSE(f.host.statusLog.join(QLatin1Char('|')).contains(QStringLiteral("Sucesso")));
    }
  }
}

// A damaged data page: unseen without page checksums; with them the backup
// set is still written, flagged, and its check fails.
TEST(DatabaseBackupVerification, DamagedPageIsFoundOnlyWithChecksum) {
  // QJsonObject returns nested objects by value, so each level is copied out, changed and written
  // back into its parent. Without the writes back, the damaged_page flag would not reach the
  // definition.
  QJsonObject def = lojaDefinition();
  QJsonObject dbs = def[QStringLiteral("databases")].toObject();
  QJsonObject loja = dbs[QStringLiteral("LOJA")].toObject();
  loja[QStringLiteral("damaged_page")] = true;
  dbs[QStringLiteral("LOJA")] = loja;
  def[QStringLiteral("databases")] = dbs;
  // The same damaged database with and without page checksums; the check runs in both passes.
  for (const bool checksum : {false, true}) {
    SCOPED_TRACE(checksum ? "checksum" : "no checksum");
    BackupFixture f(def);
    f.options = {true, checksum};
    const QString target = f.sim.dir().file(QStringLiteral("x.bak"));
    EXPECT_TRUE(f.run(f.udl(), target));
    EXPECT_EQ(f.arquivoZip, target);
    EXPECT_TRUE(QFile::exists(target));
    // Both the backup and the check are sent in both passes; only the outcome of the check
    // differs.
    EXPECT_EQ(f.sim.statements().size(), 2);
    if (checksum) {
      EXPECT_TRUE(f.failure.startsWith(QStringLiteral("verificação falhou: ")));
      EXPECT_TRUE(f.failure.contains(QStringLiteral("Damage to the backup set was detected.")))
          << f.failure.toStdString();
    } else {
      // Without checksums the damaged page goes unnoticed and the check passes.
      EXPECT_EQ(f.failure, QString());
    }
  }
}

// Both options are on, but the backup statement fails, so no check is sent. failure holds the
// driver's text of the default simulated message.
TEST(DatabaseBackupVerification, NoCheckAfterAFailedBackup) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("fail")] = QJsonArray{simRule(QStringLiteral("BACKUP DATABASE"))};
  BackupFixture f(def);
  f.options = {true, true};
  EXPECT_FALSE(f.run(f.udl(), f.sim.dir().file(QStringLiteral("x.bak"))));
  EXPECT_EQ(f.sim.statements().size(), 1);
  EXPECT_EQ(f.failure, QStringLiteral("[FreeTDS][SQL Server]Simulated failure."));
  EXPECT_EQ(f.arquivoZip, QString());
  EXPECT_EQ(f.host.statusLog.size(), 3);
}

}  // namespace
}  // namespace zelt
