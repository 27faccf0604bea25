// The ODBC connection against the simulated SQL Server, through the real
// FreeTDS driver: connecting in the background, statements, queries, errors
// and time-outs.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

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
  EXPECT_GE(host.processEventsCalls, 1);  // the wait kept the window's events flowing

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
  con.connect();
  EXPECT_EQ(con.defaultDatabase(host), QString());
  EXPECT_FALSE(con.isOpen());
  // Ended by the driver's own login time-out, not given up by our deadline.
  EXPECT_FALSE(con.lastConnectError().isEmpty());
  EXPECT_FALSE(con.lastConnectError().contains(QStringLiteral("a tentativa foi abandonada")))
      << con.lastConnectError().toStdString();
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

TEST(OdbcConnection, LoginErrorOfAnyLengthEndsTheConnectWait) {
  // The driver manager reads a failed login's messages into a buffer of 512
  // characters and, with the driver in use, asks again for ever when one is
  // longer ("[FreeTDS][SQL Server]" counts too). The wait must end regardless.
  struct Case {
    const char* name;
    int padding;  // characters after "Login failed: "
    bool whole;   // the server's message reaches lastConnectError() whole
  };
  for (const Case& c : {Case{"491 characters: just fits the driver manager's buffer", 477, true},
                        Case{"492 characters: one too many", 478, false}}) {
    SCOPED_TRACE(c.name);
    const QString message = QStringLiteral("Login failed: ") + QString(c.padding, QLatin1Char('x'));
    QJsonObject def = lojaDefinition();
    def[QStringLiteral("login_error")] = message;
    SimServer sim(def);
    RecordingHost host;
    OdbcConnection con;
    con.setConnectionString(QStringLiteral("FILE NAME=") + sim.writeUdl(QStringLiteral("sa"),
                                                                        QStringLiteral("errada"),
                                                                        QStringLiteral("LOJA")));
    con.setLoginTimeout(1);
    QElapsedTimer clock;
    clock.start();
    // Without an end to the wait, the test gives up after a minute.
    bool gaveUp = false;
    host.onProcessEvents = [&] {
      if (!gaveUp && clock.elapsed() > 60000) {
        gaveUp = true;
        con.disconnect();
      }
    };
    con.connect();
    EXPECT_EQ(con.defaultDatabase(host), QString());
    EXPECT_FALSE(gaveUp) << "the wait did not end by itself";
    EXPECT_FALSE(con.isOpen());
    EXPECT_FALSE(con.isConnecting());
    if (c.whole)
      EXPECT_TRUE(con.lastConnectError().contains(message)) << con.lastConnectError().toStdString();
    else
      EXPECT_TRUE(con.lastConnectError().contains(QStringLiteral("a tentativa foi abandonada")))
          << con.lastConnectError().toStdString();
    // While the given-up call has not returned, no second one joins it.
    EXPECT_THROW(con.execute(host, QStringLiteral("SELECT 1")), DbError);
    EXPECT_EQ(sim.count(QStringLiteral("login")), c.whole ? 2 : 1);

    // The stuck attempt blocks nobody: another connection opens at once.
    OdbcConnection other;
    other.setConnectionString(QStringLiteral("FILE NAME=") +
                              sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"),
                                           QStringLiteral("LOJA"), QStringLiteral("certo.udl")));
    other.connect();
    EXPECT_EQ(other.defaultDatabase(host), QStringLiteral("LOJA"));
  }
}

TEST(OdbcConnection, EventsFlowWhileAStatementRunsAndWhileTheServerIsSilent) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("progress")] = QJsonArray{
      simRule(QStringLiteral("BACKUP"), {{QStringLiteral("count"), 4}, {QStringLiteral("interval"), 0.5}})};
  def[QStringLiteral("hang")] = QJsonArray{simRule(QStringLiteral("READ_WRITE"))};
  Loja f(def);
  auto& [sim, host, con] = f;
  con.connect();
  con.waitWhileConnecting(host);
  ASSERT_TRUE(con.isOpen());

  // A window timer keeps ticking while the statement runs.
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(50);
  struct Case {
    const char* name;
    QString sql;
    int timeout;
    bool fails;
  };
  const QString target = sim.dir().file(QStringLiteral("longa.bak"));
  for (const Case& c :
       {Case{"two seconds of BACKUP", QStringLiteral("BACKUP DATABASE LOJA TO DISK = '%1'").arg(target), 0,
             false},
        Case{"a server that never answers", QStringLiteral("ALTER DATABASE LOJA SET READ_WRITE"), 2, true}}) {
    SCOPED_TRACE(c.name);
    ticks = 0;
    if (c.fails)
      EXPECT_THROW(con.execute(host, c.sql, c.timeout), DbError);
    else
      EXPECT_NO_THROW(con.execute(host, c.sql, c.timeout));
    EXPECT_GE(ticks, 1);  // the window's timer fired while the statement ran
  }
  EXPECT_TRUE(QFile::exists(target));
  EXPECT_EQ(sim.count(QStringLiteral("attention")), 1);  // the silent one was cancelled at its time-out
}

TEST(OdbcConnection, HandlerInsideAStatementCannotStartAnotherAndClosingLetsItFinish) {
  QJsonObject def = lojaDefinition();
  def[QStringLiteral("progress")] = QJsonArray{
      simRule(QStringLiteral("BACKUP"), {{QStringLiteral("count"), 4}, {QStringLiteral("interval"), 0.25}})};
  Loja f(def);
  auto& [sim, host, con] = f;
  con.connect();
  con.waitWhileConnecting(host);
  const QString target = sim.dir().file(QStringLiteral("a.bak"));

  // A second statement asked for from inside the wait is refused; the first goes on.
  QString refused;
  host.onProcessEvents = [&] {
    if (!refused.isEmpty()) return;
    try {
      con.execute(host, QStringLiteral("ALTER DATABASE LOJA SET READ_ONLY"));
      refused = QStringLiteral("ran");
    } catch (const DbError& e) {
      refused = e.message();
    }
  };
  con.execute(host, QStringLiteral("BACKUP DATABASE LOJA TO DISK = '%1'").arg(target));
  EXPECT_EQ(refused, QStringLiteral("A conexão já está executando outro comando."));
  EXPECT_TRUE(QFile::exists(target));

  // Closing the connection from inside the wait ends the wait with an error,
  // while the statement runs to its end on the server, never cancelled.
  const QString second = sim.dir().file(QStringLiteral("b.bak"));
  host.onProcessEvents = [&] { con.disconnect(); };
  EXPECT_THROW(con.execute(host, QStringLiteral("BACKUP DATABASE LOJA TO DISK = '%1'").arg(second)), DbError);
  EXPECT_FALSE(con.isOpen());
  host.onProcessEvents = nullptr;
  QElapsedTimer clock;
  clock.start();
  while (!QFile::exists(second) && clock.elapsed() < 10000) QThread::msleep(20);
  EXPECT_TRUE(QFile::exists(second));
  EXPECT_EQ(sim.count(QStringLiteral("attention")), 0);
  EXPECT_EQ(sim.statements(),
            (QStringList{QStringLiteral("BACKUP DATABASE LOJA TO DISK = '%1'").arg(target),
                         QStringLiteral("BACKUP DATABASE LOJA TO DISK = '%1'").arg(second)}));
}

}  // namespace
}  // namespace zelt
