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

const QString kSaveFolder = QStringLiteral("C:\\Backup");

QJsonObject lojaDefinition() {
  return simDefinition(QStringLiteral("LOJA"),
                       {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\Dados\\LOJA.mdf")},
                        {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\Dados\\LOJA_log.ldf")}});
}

// "1:<text>" followed by a time stamp DD/MM/YY HH:MM:SS.
::testing::AssertionResult stamped(const QString& entry, const QString& text) {
  static const QRegularExpression stamp(QStringLiteral("^\\d\\d/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d$"));
  const QString prefix = QStringLiteral("1:") + text;
  if (entry.startsWith(prefix) && stamp.match(entry.mid(prefix.size())).hasMatch())
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure()
         << "\"" << entry.toStdString() << "\" is not \"" << prefix.toStdString() << "\" and a time stamp";
}

struct BackupFixture {
  explicit BackupFixture(const QJsonObject& definition = lojaDefinition()) : sim(definition) {}
  SimServer sim;
  RecordingHost host;
  OdbcConnection conexao;
  QString arquivoZip = QStringLiteral("anterior.bak");

  bool run(const QString& udl, const QString& target, bool silent = false) {
    return executaBackup(host, conexao, udl, kSaveFolder, silent, target, arquivoZip);
  }
  QString udl(const QString& password = QStringLiteral("Segredo1"),
              const QString& catalog = QStringLiteral("LOJA")) {
    return sim.writeUdl(QStringLiteral("sa"), password, catalog);
  }
};

TEST(DatabaseBackup, SuccessSendsTheStatementWritesTheFileAndReports) {
  for (const bool silent : {false, true}) {
    SCOPED_TRACE(silent ? "silent" : "not silent");
    BackupFixture f;
    const QString target = f.sim.dir().file(QStringLiteral("Segunda-1200.bak"));
    EXPECT_TRUE(f.run(f.udl(), target, silent));

    EXPECT_EQ(f.sim.statements(), (QStringList{QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + target +
                                               QLatin1Char('\'')}));
    EXPECT_TRUE(test::TempDir::read(target).contains("\"simulated_backup_of\": \"LOJA\""));
    EXPECT_EQ(f.arquivoZip, target);
    EXPECT_TRUE(f.conexao.isOpen());  // kept open for the next call
    EXPECT_EQ(f.sim.count(QStringLiteral("attention")), 0);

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
  EXPECT_EQ(f.arquivoZip, QString());
  EXPECT_EQ(f.sim.statements().size(), 1);
  ASSERT_EQ(f.host.statusLog.size(), 3);
  EXPECT_TRUE(stamped(f.host.statusLog[0], QStringLiteral("Executando backup.")));
  EXPECT_TRUE(stamped(f.host.statusLog[1], QStringLiteral("Erro no backup.")));
  EXPECT_EQ(
      f.host.statusLog[2],
      QStringLiteral("1:Ocorreu um erro ao tentar executar backup.\r[FreeTDS][SQL Server]Cannot open backup "
                     "device."));
  EXPECT_TRUE(f.conexao.isOpen());
}

TEST(DatabaseBackup, SilentFailureEndsWithTheErrorStamp) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("fail")] = QJsonArray{simRule(QStringLiteral("BACKUP"))};
  BackupFixture f(def);
  EXPECT_FALSE(f.run(f.udl(), f.sim.dir().file(QStringLiteral("x.bak")), true));
  ASSERT_EQ(f.host.statusLog.size(), 2);
  EXPECT_TRUE(stamped(f.host.statusLog[1], QStringLiteral("Erro no backup.")));
}

TEST(DatabaseBackup, RefusedLoginAndUnreachableServerFailInTheGuardedPart) {
  QTcpServer probe;  // a port that nobody listens on
  ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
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
    if (!c.wrongPassword) {
      const QString text = QStringLiteral(
                               "[oledb]\r\nProvider=SQLOLEDB.1;Password=Segredo1;User ID=sa;"
                               "Initial Catalog=LOJA;Data Source=127.0.0.1,%1\r\n")
                               .arg(closedPort);
      udl = f.sim.dir().write(QStringLiteral("fechado.udl"), text.toUtf8());
    }
    EXPECT_FALSE(f.run(udl, f.sim.dir().file(QStringLiteral("x.bak"))));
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

TEST(DatabaseBackup, UnreadableDataLinkLeavesBeforeAnyText) {
  BackupFixture f;
  EXPECT_THROW(f.run(f.sim.dir().file(QStringLiteral("nada.udl")), f.sim.dir().file(QStringLiteral("x.bak"))),
               DbError);
  EXPECT_EQ(f.arquivoZip, QStringLiteral("anterior.bak"));
  EXPECT_TRUE(f.host.statusLog.isEmpty());
}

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
  EXPECT_EQ(f.sim.count(QStringLiteral("login")), 2);
  EXPECT_EQ(
      f.sim.statements(),
      (QStringList{QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + first + QLatin1Char('\''),
                   QStringLiteral("BACKUP DATABASE [VENDAS] TO DISK = '") + second + QLatin1Char('\'')}));
  EXPECT_EQ(f.arquivoZip, second);
}

TEST(DatabaseBackup, NameAndPathWithQuoteBracketAndBlankAreQuoted) {
  const QString name = QStringLiteral("Loja ]Sul[ d'Oeste");
  BackupFixture f(simDefinition(name, {{QStringLiteral("Dados"), QStringLiteral("C:\\Dados\\x.mdf")}}));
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
  doubled.replace(QStringLiteral("'"), QStringLiteral("''"));
  ASSERT_EQ(f.sim.statements().size(), 1);
  EXPECT_EQ(f.sim.statements()[0], QStringLiteral("BACKUP DATABASE [Loja ]]Sul[ d'Oeste] TO DISK = '") +
                                       doubled + QLatin1Char('\''));
  EXPECT_TRUE(test::TempDir::read(target).contains("d'Oeste"));
  EXPECT_EQ(f.arquivoZip, target);
}

TEST(DatabaseBackup, StatementText) {
  EXPECT_EQ(backupStatement(QStringLiteral("LOJA"), QStringLiteral("C:\\Backup\\Dez2026\\Segunda-1200.bak")),
            QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = 'C:\\Backup\\Dez2026\\Segunda-1200.bak'"));
  EXPECT_EQ(backupStatement(QString(), QStringLiteral("a'b")),
            QStringLiteral("BACKUP DATABASE [] TO DISK = 'a''b'"));
}

}  // namespace
}  // namespace zelt
