// The ODBC connection against the simulated SQL Server, through the real
// FreeTDS driver: connecting in the background, statements, queries, errors
// and time-outs.
#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "platform/errors.h"
#include "platform/odbc_connection.h"
#include "sqlserver_sim/sim_server.h"
#include "support/recording_host.h"

namespace zelt {
namespace {

using test::RecordingHost;
using test::simDefinition;
using test::simRule;
using test::SimServer;

QJsonObject lojaDefinition() {
  return simDefinition(QStringLiteral("LOJA"),
                       {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\Dados\\LOJA.mdf")},
                        {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\Dados\\LOJA_log.ldf")}});
}

// The simulated server with LOJA, a host and a connection pointed at it
// through a data link file.
struct Loja {
  explicit Loja(const QJsonObject& def = lojaDefinition()) : sim(def) {
    con.setConnectionString(QStringLiteral("FILE NAME=") + sim.writeUdl(QStringLiteral("sa"),
                                                                        QStringLiteral("Segredo1"),
                                                                        QStringLiteral("LOJA")));
  }
  SimServer sim;
  RecordingHost host;
  OdbcConnection con;
};

TEST(OdbcConnection, ConnectsThroughDataLinkInTheBackgroundAndReadsTheDatabase) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("login_delay")] = 0.5;  // a slow server: the wait is seen
  Loja f(def);
  auto& [sim, host, con] = f;
  con.connect();
  EXPECT_TRUE(con.isConnecting());  // returned at once
  EXPECT_EQ(con.defaultDatabase(host), QStringLiteral("LOJA"));
  EXPECT_TRUE(con.isOpen());
  EXPECT_GT(host.processEventsCalls, 10);  // the wait kept the window's events flowing

  const QueryResult files = con.query(host, QStringLiteral("SELECT * FROM sys.database_files;"));
  ASSERT_EQ(files.rows.size(), 2);
  EXPECT_EQ(files.value(0, QStringLiteral("name")), QStringLiteral("LOJA_Data"));
  EXPECT_EQ(files.value(1, QStringLiteral("physical_name")), QStringLiteral("C:\\Dados\\LOJA_log.ldf"));
  EXPECT_THROW(files.value(0, QStringLiteral("no_such_column")), DbError);

  con.execute(host, QStringLiteral("ALTER DATABASE LOJA SET READ_ONLY "));
  EXPECT_TRUE(sim.state()[QStringLiteral("LOJA")].toObject()[QStringLiteral("read_only")].toBool());
  // The database came from the login's answer: no statement asked for it.
  EXPECT_EQ(sim.statements(), (QStringList{QStringLiteral("SELECT * FROM sys.database_files;"),
                                           QStringLiteral("ALTER DATABASE LOJA SET READ_ONLY ")}));
  EXPECT_EQ(sim.count(QStringLiteral("attention")), 0);
}

TEST(OdbcConnection, ServerErrorsCarryEveryRecordOfTheDriver) {
  Loja f;
  auto& [sim, host, con] = f;
  con.connect();
  try {
    con.execute(host, QStringLiteral("BACKUP DATABASE NADA TO DISK = '/tmp/x.bak'"));
    FAIL() << "no error";
  } catch (const DbError& e) {
    const QString text = e.message();
    EXPECT_TRUE(text.contains(QStringLiteral("Database 'NADA' does not exist."))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("BACKUP DATABASE is terminating abnormally.")))
        << text.toStdString();
    EXPECT_TRUE(text.startsWith(QStringLiteral("[FreeTDS][SQL Server]"))) << text.toStdString();
  }
  // The connection stays usable after a failed statement.
  EXPECT_EQ(con.defaultDatabase(host), QStringLiteral("LOJA"));
}

TEST(OdbcConnection, RefusedLoginAndUnreachableServerFailInTheBackground) {
  SimServer sim(lojaDefinition());
  RecordingHost host;
  OdbcConnection con;
  con.setConnectionString(QStringLiteral("FILE NAME=") + sim.writeUdl(QStringLiteral("sa"),
                                                                      QStringLiteral("errada"),
                                                                      QStringLiteral("LOJA")));
  con.connect();  // no error at once: the attempt fails in the background
  EXPECT_EQ(con.defaultDatabase(host), QString());
  EXPECT_FALSE(con.isOpen());
  EXPECT_TRUE(con.lastConnectError().contains(QStringLiteral("Login failed for user 'sa'.")))
      << con.lastConnectError().toStdString();
  // A statement on a closed connection makes one more attempt, which fails the same way.
  EXPECT_THROW(con.execute(host, QStringLiteral("SELECT DB_NAME()")), DbError);
  EXPECT_EQ(sim.count(QStringLiteral("login")), 2);
  EXPECT_TRUE(sim.statements().isEmpty());

  OdbcConnection nowhere;
  nowhere.setConnectionString(
      QStringLiteral("Driver=FreeTDS;Server=127.0.0.1;Port=1;TDS_Version=7.4;UID=sa;PWD=x;"));
  nowhere.setLoginTimeout(5);
  nowhere.connect();
  EXPECT_EQ(nowhere.defaultDatabase(host), QString());
  EXPECT_FALSE(nowhere.lastConnectError().isEmpty());
}

TEST(OdbcConnection, ErrorsKnownAtOnceAreThrownByConnect) {
  OdbcConnection con;
  con.setConnectionString(QStringLiteral("FILE NAME=/no/such/file.udl"));
  EXPECT_THROW(con.connect(), DbError);
  con.setConnectionString(QString());
  EXPECT_THROW(con.connect(), DbError);
  EXPECT_FALSE(con.isOpen());
}

TEST(OdbcConnection, LoginTimeoutEndsAnAttemptTheServerNeverAnswers) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("hang_login")] = true;
  Loja f(def);
  auto& [sim, host, con] = f;
  con.setLoginTimeout(2);
  QElapsedTimer clock;
  clock.start();
  con.connect();
  EXPECT_EQ(con.defaultDatabase(host), QString());
  EXPECT_FALSE(con.isOpen());
  EXPECT_LT(clock.elapsed(), 20000);
}

TEST(OdbcConnection, QueryTimeoutBoundsEachWaitNotTheWholeStatement) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("progress")] = QJsonArray{
      simRule(QStringLiteral("BACKUP"), {{QStringLiteral("count"), 6}, {QStringLiteral("interval"), 0.5}})};
  def[QStringLiteral("hang")] = QJsonArray{simRule(QStringLiteral("READ_WRITE"))};
  Loja f(def);
  auto& [sim, host, con] = f;
  con.connect();
  const QString target = sim.dir().file(QStringLiteral("longa.bak"));
  // Three seconds of progress messages, half a second apart, under a one-second limit.
  con.execute(host, QStringLiteral("BACKUP DATABASE LOJA TO DISK = '%1'").arg(target), 1);
  EXPECT_TRUE(QFile::exists(target));
  EXPECT_EQ(sim.count(QStringLiteral("attention")), 0);

  // A server that never answers runs into the limit; the statement is cancelled.
  EXPECT_THROW(con.execute(host, QStringLiteral("ALTER DATABASE LOJA SET READ_WRITE"), 1), DbError);
  EXPECT_EQ(sim.count(QStringLiteral("attention")), 1);
}

TEST(OdbcConnection, DisconnectClosesAndAbandonsAttempts) {
  Loja f;
  auto& [sim, host, con] = f;
  con.connect();
  con.disconnect();  // abandoned while connecting: its thread closes it
  EXPECT_FALSE(con.isOpen());
  EXPECT_FALSE(con.isConnecting());
  con.connect();
  con.waitWhileConnecting(host);
  EXPECT_TRUE(con.isOpen());
  con.disconnect();
  EXPECT_FALSE(con.isOpen());
  con.disconnect();  // closed: nothing happens
}

TEST(OdbcConnection, HandlerClosingTheConnectionInsideTheWaitEndsIt) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("login_delay")] = 0.5;
  Loja f(def);
  auto& [sim, host, con] = f;
  host.onProcessEvents = [&] { con.disconnect(); };
  con.connect();
  EXPECT_EQ(con.defaultDatabase(host), QString());
  EXPECT_EQ(host.processEventsCalls, 1);
  EXPECT_FALSE(con.isOpen());
  EXPECT_FALSE(con.isConnecting());
}

}  // namespace
}  // namespace zelt
