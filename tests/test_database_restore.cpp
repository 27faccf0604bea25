// The restore against the simulated SQL Server, through the real FreeTDS
// driver: the log lines, the statements as sent and on which catalog, the
// database's state afterwards, and the remembered backup file.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <memory>

#include "database/odbc_connection.h"
#include "platform/errors.h"
#include "platform/ini_file.h"
#include "restore/archive_restore.h"
#include "restore/database_restore.h"
#include "sqlserver_sim/sim_server.h"
#include "support/recording_host.h"
#include "zip_readers.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

namespace zelt {
namespace {

using test::RecordingHost;
using test::simDefinition;
using test::simRule;
using test::SimServer;

using Files = QList<QPair<QString, QString>>;  // logical, physical

// A restore log that starts with one line left from an earlier run, so a test can tell whether the
// restore cleared it, added to it, or never touched it.
struct RecordingLog : RestoreLog {
  QStringList lines{QStringLiteral("log of the previous restore")};
  void clear() override { lines.clear(); }
  void addLine(const QString& line) override { lines << line; }
};

// LOJA's two files as logical name and physical path, used both for the simulated database and for
// the file list inside written backups.
const Files kTwoFiles{{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\Dados\\LOJA.mdf")},
                      {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\Dados\\LOJA_log.ldf")}};

struct RestoreFixture {
  // files sets the database's own files on the server, which the restore reads; extra adds or
  // replaces top-level keys of the definition.
  explicit RestoreFixture(const Files& files = kTwoFiles, const QJsonObject& extra = {})
      : sim(definition(files, extra)) {
    // The data link points at LOJA as user sa. settings is the ini file where the restore
    // remembers its backup path, under Restore, CaminhoRestore.
    udl = sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA"));
    settings = sim.dir().file(QStringLiteral("Parametros.ini"));
  }
  static QJsonObject definition(const Files& files, const QJsonObject& extra) {
    QJsonObject def = simDefinition(QStringLiteral("LOJA"), files);
    // A real server waits for ever; a test that finds the database in use
    // fails instead of hanging.
    def[QStringLiteral("lock_timeout")] = 20000;
    // extra is merged after the lock time-out, so a test can shorten it. Each key replaces the
    // whole value, so an extra databases object replaces every database of the definition.
    for (auto it = extra.begin(); it != extra.end(); ++it) def[it.key()] = it.value();
    return def;
  }
  // A backup of LOJA as the simulated server writes it.
  QString writeBackup(const Files& files, const QString& name = QStringLiteral("x.bak")) {
    // The backup lists its own files, which may differ from the database's, since the restore
    // reads its file list from the database.
    QJsonArray list;
    for (const auto& [logical, physical] : files)
      list.append(
          QJsonObject{{QStringLiteral("name"), logical}, {QStringLiteral("physical_name"), physical}});
    return sim.dir().write(
        name, QJsonDocument(QJsonObject{{QStringLiteral("simulated_backup_of"), QStringLiteral("LOJA")},
                                        {QStringLiteral("files"), list}})
                  .toJson());
  }
  void run(const QString& backupFile) {
    executaRestore(host, conexao, conRestore, settings, udl, backupFile, memo);
  }
  bool readOnly() {
    return sim.state()[QStringLiteral("LOJA")].toObject()[QStringLiteral("read_only")].toBool();
  }
  // The statements sent on the master catalog (over the restore connection).
  QStringList onMaster() {
    // Keeps only batches run with master as the current database, in order: the statements sent
    // over the restore connection.
    QStringList out;
    for (const QJsonObject& e : sim.log())
      if (e[QStringLiteral("kind")] == QLatin1String("batch") &&
          e[QStringLiteral("db")] == QLatin1String("master"))
        out << e[QStringLiteral("sql")].toString();
    return out;
  }

  SimServer sim;
  RecordingHost host;
  OdbcConnection conexao;
  OdbcConnection conRestore;
  RecordingLog memo;
  QString udl;
  QString settings;
};

// The log of a clean restore of LOJA: a line per step, each followed by a blank line, and the
// closing line without one.
QStringList kRestoreLinesOfLoja() {
  return {QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO LOJA"),
          QString(),
          QStringLiteral("   TORNA A BASE COMO READ ONLY"),
          QString(),
          QStringLiteral("   TENTA EXECUTAR O RESTORE"),
          QString(),
          QStringLiteral("   TORNA A BASE COMO READ WRITE"),
          QString(),
          QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA")};
}

// Builds the MOVE list without doubling quotes, so it only fits names free of them. For {Dados,
// D:\a.mdf} and {Log, E:\c.ldf} it gives " MOVE 'Dados' TO 'D:\a.mdf', MOVE 'Log' TO 'E:\c.ldf'".
// Each item starts with a blank, which after "WITH REPLACE, " makes two.
QString moves(const Files& files) {
  QStringList out;
  for (const auto& [logical, physical] : files)
    out << QStringLiteral(" MOVE '%1' TO '%2'").arg(logical, physical);
  return out.join(QLatin1Char(','));
}

TEST(DatabaseRestore, TwoFilesLogAndStatementsInOrder) {
  RestoreFixture f;
  const QString backup = f.writeBackup(kTwoFiles);
  f.run(backup);

  EXPECT_EQ(f.memo.lines, (QStringList{QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO LOJA"), QString(),
                                       QStringLiteral("   TORNA A BASE COMO READ ONLY"), QString(),
                                       QStringLiteral("   TENTA EXECUTAR O RESTORE"), QString(),
                                       QStringLiteral("   TORNA A BASE COMO READ WRITE"), QString(),
                                       QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA")}));
  // The file list is read on the database, the three statements go over master.
  EXPECT_EQ(f.sim.statements().mid(0, 1), (QStringList{QStringLiteral("SELECT * FROM sys.database_files;")}));
  // Compared character for character, leading and trailing blanks included; the restore line has
  // two blanks before the first MOVE.
  EXPECT_EQ(
      f.onMaster(),
      (QStringList{QStringLiteral("ALTER DATABASE [LOJA] SET READ_ONLY "),
                   QStringLiteral(" RESTORE DATABASE [LOJA] FROM DISK = '") + backup +
                       QStringLiteral("' WITH REPLACE,  MOVE 'LOJA_Data' TO 'C:\\Dados\\LOJA.mdf', MOVE "
                                      "'LOJA_Log' TO 'C:\\Dados\\LOJA_log.ldf'"),
                   QStringLiteral(" ALTER DATABASE [LOJA] SET READ_WRITE ")}));
  EXPECT_FALSE(f.readOnly());
  // The simulator records which file the database was restored from.
  EXPECT_EQ(f.sim.state()[QStringLiteral("LOJA")].toObject()[QStringLiteral("restored_from")].toString(),
            backup);
  // The chosen backup path is remembered in the settings file for next time.
  EXPECT_EQ(IniFile(f.settings).readString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), {}),
            backup);
  EXPECT_FALSE(f.conexao.isOpen());
  EXPECT_FALSE(f.conRestore.isOpen());
  EXPECT_EQ(f.sim.count(QStringLiteral("attention")), 0);
}

// Three files and a single one: the MOVE list has one item for each file the database reports,
// comma-separated, with no trailing comma.
TEST(DatabaseRestore, EveryFileIsMovedByItsOwnName) {
  const Files three{{QStringLiteral("Dados"), QStringLiteral("D:\\a.mdf")},
                    {QStringLiteral("Dados2"), QStringLiteral("D:\\b.ndf")},
                    {QStringLiteral("Log"), QStringLiteral("E:\\c.ldf")}};
  const Files one{{QStringLiteral("Unico"), QStringLiteral("D:\\u.mdf")}};
  for (const Files& files : {three, one}) {
    SCOPED_TRACE(files.size());
    RestoreFixture f(files);
    const QString backup = f.writeBackup(files);
    f.run(backup);
    ASSERT_EQ(f.onMaster().size(), 3);
    EXPECT_EQ(f.onMaster()[1], QStringLiteral(" RESTORE DATABASE [LOJA] FROM DISK = '") + backup +
                                   QStringLiteral("' WITH REPLACE, ") + moves(files));
    EXPECT_EQ(f.memo.lines.last(), QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA"));
    EXPECT_FALSE(f.readOnly());
  }
}

TEST(DatabaseRestore, NoFilesStopsBeforeAnythingIsSent) {
  // The database reports no files while the backup holds two; the restore stops on the empty list.
  RestoreFixture f(Files{});
  f.run(f.writeBackup(kTwoFiles));
  // Three lines: the starting line, its blank, and the error; no step line is written.
  ASSERT_EQ(f.memo.lines.size(), 3);
  EXPECT_TRUE(f.memo.lines[2].startsWith(QStringLiteral("-- ERRO AO RESTAURAR DO BANCO LOJA\r")))
      << f.memo.lines[2].toStdString();
  EXPECT_TRUE(f.onMaster().isEmpty());
  EXPECT_EQ(f.sim.count(QStringLiteral("login")), 1);  // the restore connection was never opened
  EXPECT_FALSE(f.readOnly());
}

TEST(DatabaseRestore, FailedRestoreGivesWriteAccessBack) {
  RestoreFixture f;
  // A path with no file behind it makes the server refuse the RESTORE statement itself, after the
  // switch to read-only has gone through.
  const QString missing = f.sim.dir().file(QStringLiteral("nao-existe.bak"));
  f.run(missing);
  // All eight step lines come before the error, READ WRITE included. The switch back is sent even
  // though the restore failed, and the error line follows it.
  EXPECT_EQ(f.memo.lines.mid(0, 8),
            (QStringList{QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO LOJA"), QString(),
                         QStringLiteral("   TORNA A BASE COMO READ ONLY"), QString(),
                         QStringLiteral("   TENTA EXECUTAR O RESTORE"), QString(),
                         QStringLiteral("   TORNA A BASE COMO READ WRITE"), QString()}));
  ASSERT_EQ(f.memo.lines.size(), 9);
  EXPECT_TRUE(f.memo.lines[8].startsWith(
      QStringLiteral("-- ERRO AO RESTAURAR DO BANCO LOJA\r[FreeTDS][SQL Server]Cannot open backup device '") +
      missing))
      << f.memo.lines[8].toStdString();
  EXPECT_TRUE(f.memo.lines[8].contains(QStringLiteral("RESTORE DATABASE is terminating abnormally.")));
  ASSERT_EQ(f.onMaster().size(), 3);
  EXPECT_EQ(f.onMaster()[2], QStringLiteral(" ALTER DATABASE [LOJA] SET READ_WRITE "));
  EXPECT_FALSE(f.readOnly());
  EXPECT_FALSE(f.conRestore.isOpen());
}

TEST(DatabaseRestore, FailedReadOnlySwitchSendsNothingMore) {
  // The read-only switch fails with a custom message.
  RestoreFixture f(kTwoFiles,
                   {{QStringLiteral("fail"),
                     QJsonArray{simRule(QStringLiteral("READ_ONLY"),
                                        {{QStringLiteral("message"), QStringLiteral("Banco em uso.")}})}}});
  f.run(f.writeBackup(kTwoFiles));
  // From index 2: the read-only step line, its blank, and the error with the driver prefix.
  // Neither the restore nor the switch back is attempted.
  EXPECT_EQ(f.memo.lines.mid(2),
            (QStringList{
                QStringLiteral("   TORNA A BASE COMO READ ONLY"), QString(),
                QStringLiteral("-- ERRO AO RESTAURAR DO BANCO LOJA\r[FreeTDS][SQL Server]Banco em uso.")}));
  EXPECT_EQ(f.onMaster(), QStringList{QStringLiteral("ALTER DATABASE [LOJA] SET READ_ONLY ")});
}

TEST(DatabaseRestore, QuotesInPathsAndNamesAreDoubledAndTheNameDelimited) {
  // A quote in a logical name and in a path, brackets and blanks in the paths, and a backup name
  // with an accented letter, a quote and brackets.
  const Files odd{{QStringLiteral("D'ados"), QStringLiteral("C:\\Meus Dados\\O'Brien [1].mdf")},
                  {QStringLiteral("Log"), QStringLiteral("C:\\Meus Dados\\log.ldf")}};
  RestoreFixture f(odd);
  const QString backup = f.writeBackup(odd, QStringLiteral("cópia d'O [1].bak"));
  f.run(backup);
  QString quotedBackup = backup;
  // Quotes in the backup path are doubled just as in the MOVE items; brackets and blanks in paths
  // are left alone.
  quotedBackup.replace(QStringLiteral("'"), QStringLiteral("''"));
  ASSERT_EQ(f.onMaster().size(), 3);
  EXPECT_EQ(f.onMaster()[1],
            QStringLiteral(" RESTORE DATABASE [LOJA] FROM DISK = '") + quotedBackup +
                QStringLiteral("' WITH REPLACE,  MOVE 'D''ados' TO 'C:\\Meus Dados\\O''Brien "
                               "[1].mdf', MOVE 'Log' TO 'C:\\Meus Dados\\log.ldf'"));
  EXPECT_EQ(f.memo.lines.last(), QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA"));
  // The settings file keeps the path as chosen, with a single quote.
  EXPECT_EQ(IniFile(f.settings).readString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), {}),
            backup);
}

TEST(DatabaseRestore, SystemDatabaseOrNoDatabaseIsRefusedBeforeAnythingIsSent) {
  // catalog goes into the data link; shown is the name the log lines carry, which is the catalog
  // as written, case and all.
  struct Case {
    const char* name;
    QString catalog;  // Initial Catalog of the data link
    bool noDatabase;  // the login's answer names no database
    QString shown;    // the name on the log lines
    QString reason;
  };
  // Without a catalog the login lands in its default, master. MSDB is refused though written in
  // capitals, so the check ignores case. With no database in the login's answer, the name is empty
  // and the reason points at Initial Catalog.
  const QList<Case> cases = {
      {"no catalog: the login's default, master", QString(), false, QStringLiteral("master"),
       QStringLiteral("banco de dados do sistema")},
      {"master named", QStringLiteral("master"), false, QStringLiteral("master"),
       QStringLiteral("banco de dados do sistema")},
      {"msdb in another case", QStringLiteral("MSDB"), false, QStringLiteral("MSDB"),
       QStringLiteral("banco de dados do sistema")},
      {"model", QStringLiteral("model"), false, QStringLiteral("model"),
       QStringLiteral("banco de dados do sistema")},
      {"tempdb", QStringLiteral("tempdb"), false, QStringLiteral("tempdb"),
       QStringLiteral("banco de dados do sistema")},
      {"no database at all", QStringLiteral("LOJA"), true, QString(), QStringLiteral("Initial Catalog")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QJsonObject extra;
    QJsonObject dbs;
    // The catalogs named in the cases exist on the server. Their empty file lists are never
    // reached, since the refusal comes first.
    for (const char* name : {"LOJA", "MSDB", "model", "tempdb"})
      dbs[QLatin1String(name)] = QJsonObject{{QStringLiteral("files"), QJsonArray{}}};
    extra[QStringLiteral("databases")] = dbs;
    if (c.noDatabase) extra[QStringLiteral("no_database")] = true;
    RestoreFixture f(kTwoFiles, extra);
    // Replaces the fixture's data link with one for this case's catalog, the empty one included.
    f.udl = f.sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), c.catalog);
    f.run(f.writeBackup(kTwoFiles));
    ASSERT_EQ(f.memo.lines.size(), 3) << f.memo.lines.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(f.memo.lines[0], QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO ") + c.shown);
    EXPECT_TRUE(f.memo.lines[2].startsWith(QStringLiteral("-- ERRO AO RESTAURAR DO BANCO ") + c.shown + '\r'))
        << f.memo.lines[2].toStdString();
    EXPECT_TRUE(f.memo.lines[2].contains(c.reason)) << f.memo.lines[2].toStdString();
    // Not even the file list query is sent.
    EXPECT_TRUE(f.sim.statements().isEmpty()) << f.sim.statements().join(QLatin1Char('\n')).toStdString();
    EXPECT_FALSE(f.conexao.isOpen());
  }
}

TEST(DatabaseRestore, ARestoreStartedFromInsideAnotherDoesNothing) {
  QJsonObject extra;
  // Four progress messages during RESTORE keep the restore running while the host processes
  // events, giving the callback a moment to start a second restore.
  extra[QStringLiteral("progress")] = QJsonArray{
      simRule(QStringLiteral("RESTORE"), {{QStringLiteral("count"), 4}, {QStringLiteral("interval"), 0.25}})};
  RestoreFixture f(kTwoFiles, extra);
  const QString backup = f.writeBackup(kTwoFiles);
  RecordingLog inner;
  OdbcConnection otherConexao;
  OdbcConnection otherRestore;
  int innerResults = 0;
  // Called whenever the restore lets the host process events. The counter makes the nested call
  // happen once, after the restore step has begun.
  f.host.onProcessEvents = [&] {
    if (innerResults == 0 && f.memo.lines.contains(QStringLiteral("   TENTA EXECUTAR O RESTORE"))) {
      ++innerResults;
      // The nested call, on the same connections and files, returns at once with ignored set.
      EXPECT_TRUE(executaRestore(f.host, f.conexao, f.conRestore, f.settings, f.udl, backup, inner).ignored);
    }
  };
  const RestoreOutcome outcome =
      executaRestore(f.host, f.conexao, f.conRestore, f.settings, f.udl, backup, f.memo);
  EXPECT_FALSE(outcome.ignored);
  EXPECT_EQ(outcome.error, QString());
  EXPECT_EQ(innerResults, 1);
  // The nested call may clear its own log or leave it as it was, but adds no line to it.
  EXPECT_TRUE(inner.lines.isEmpty() ||
              inner.lines == QStringList{QStringLiteral("log of the previous restore")});
  // The outer restore ends normally, with the usual three statements on master.
  EXPECT_EQ(f.memo.lines.last(), QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA"));
  EXPECT_EQ(f.onMaster().size(), 3);
  EXPECT_FALSE(f.readOnly());
}

TEST(DatabaseRestore, BackupFileIsRememberedEvenWhenTheRestoreFailsAtOnce) {
  RestoreFixture f;
  f.udl = f.sim.dir().file(QStringLiteral("sumiu.udl"));  // no data link file
  // Reading the missing data link throws out of the restore. Yet the backup path has already been
  // written to the settings file, and the log was neither cleared nor written.
  EXPECT_THROW(f.run(QStringLiteral("C:\\Backup\\x.bak")), DbError);
  EXPECT_EQ(IniFile(f.settings).readString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), {}),
            QStringLiteral("C:\\Backup\\x.bak"));
  EXPECT_EQ(f.memo.lines, QStringList{QStringLiteral("log of the previous restore")});
  EXPECT_EQ(f.sim.count(QStringLiteral("login")), 0);
}

TEST(DatabaseRestore, RefusedLoginFailsAtTheFileListAfterTheFirstLines) {
  RestoreFixture f;
  // With the wrong password the first two lines are written, with no database name after the
  // first, and then the file list query throws.
  f.udl = f.sim.writeUdl(QStringLiteral("sa"), QStringLiteral("errada"), QStringLiteral("LOJA"));
  EXPECT_THROW(f.run(f.writeBackup(kTwoFiles)), DbError);
  EXPECT_EQ(f.memo.lines, (QStringList{QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO "), QString()}));
  EXPECT_TRUE(f.onMaster().isEmpty());
}

// ---------------------------------------------------------------- other users of the database

// A connection of someone else's program to LOJA, as the server lists it.
struct OtherUser {
  // Opens its own connection through the fixture's data link, so the server counts a session in
  // LOJA while the connection lasts.
  explicit OtherUser(RestoreFixture& f) {
    connection.setConnectionString(QStringLiteral("FILE NAME=") + f.udl);
    connection.open(host);
  }
  RecordingHost host;
  OdbcConnection connection;
};

// True if any logged entry of that kind has sql containing the text. With the default empty text,
// any entry of the kind matches, since every string contains the empty string.
bool logged(const SimServer& sim, const QString& kind, const QString& containing = QString()) {
  for (const QJsonObject& e : sim.log())
    if (e[QStringLiteral("kind")].toString() == kind &&
        e[QStringLiteral("sql")].toString().contains(containing))
      return true;
  return false;
}

// What the simulated server does when a statement needs the database to itself.
TEST(SimulatedServerSessions, StatementsThatNeedTheDatabaseToThemselves) {
  // A session whose current database is master, like the restore connection's, beside another
  // user's session in LOJA.
  RestoreFixture f;
  const QString backup = f.writeBackup(kTwoFiles);
  OdbcConnection onMaster;
  RecordingHost host;
  onMaster.setConnectionString(QStringLiteral("FILE NAME=") +
                               f.sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"),
                                              QStringLiteral("master"), QStringLiteral("master.udl")));
  onMaster.open(host);
  // The master session does not count as being in LOJA.
  ASSERT_EQ(f.sim.sessionsIn(QStringLiteral("LOJA")), 0);
  OtherUser other(f);
  ASSERT_EQ(f.sim.sessionsIn(QStringLiteral("LOJA")), 1);

  struct Case {
    const char* name;
    QString setup;  // sent first on the same session
    QString sql;
    QString error;
  };
  // NO_WAIT fails at once; with a 300 lock time-out the switch waits and then fails; RESTORE fails
  // at once without any setting.
  const QList<Case> cases = {
      {"NO_WAIT fails at once", QString(), QStringLiteral("ALTER DATABASE [LOJA] SET READ_ONLY WITH NO_WAIT"),
       QStringLiteral("[FreeTDS][SQL Server]Database state cannot be changed while other users are using the "
                      "database 'LOJA'\n[FreeTDS][SQL Server]ALTER DATABASE statement failed.")},
      {"the lock time-out runs out", QStringLiteral("SET LOCK_TIMEOUT 300"),
       QStringLiteral("ALTER DATABASE [LOJA] SET READ_WRITE"),
       QStringLiteral(
           "[FreeTDS][SQL Server]ALTER DATABASE failed because a lock could not be placed on database "
           "'LOJA'. Try again later.\n[FreeTDS][SQL Server]ALTER DATABASE statement failed.")},
      {"RESTORE never waits", QString(),
       QStringLiteral("RESTORE DATABASE [LOJA] FROM DISK = '%1' WITH REPLACE").arg(backup),
       QStringLiteral(
           "[FreeTDS][SQL Server]Exclusive access could not be obtained because the database is in "
           "use.\n[FreeTDS][SQL Server]RESTORE DATABASE is terminating abnormally.")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The setup stays in force on the session for the cases after it, so the RESTORE case also
    // runs with the 300 time-out.
    if (!c.setup.isEmpty()) onMaster.execute(host, c.setup);
    try {
      onMaster.execute(host, c.sql);
      ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
  }
  EXPECT_FALSE(f.readOnly());
  EXPECT_TRUE(f.sim.state()[QStringLiteral("LOJA")].toObject()[QStringLiteral("restored_from")].isNull());

  // USE moves a session into the database; once the other user has left,
  // the switch goes through at once.
  onMaster.execute(host, QStringLiteral("USE [LOJA]"));
  // USE moves the master session into LOJA, making two sessions there. It has to leave again, or
  // it would stand in the way of its own switch.
  EXPECT_EQ(f.sim.sessionsIn(QStringLiteral("LOJA")), 2);
  onMaster.execute(host, QStringLiteral("USE master"));
  other.connection.disconnect();
  // The server notices the disconnect on its own time, so the test polls until LOJA has no session
  // left.
  ASSERT_TRUE(SimServer::waitUntil([&] { return f.sim.sessionsIn(QStringLiteral("LOJA")) == 0; }));
  onMaster.execute(host, QStringLiteral("ALTER DATABASE [LOJA] SET READ_ONLY WITH NO_WAIT"));
  EXPECT_TRUE(f.readOnly());
}

// The read-only switch waits while someone else uses the database and goes on
// when they leave; a short wait adds nothing to the log.
TEST(DatabaseRestore, TheReadOnlySwitchWaitsUntilTheOtherUserLeaves) {
  RestoreFixture f;
  const QString backup = f.writeBackup(kTwoFiles);
  // Held in a unique_ptr so the callback can drop it in the middle of the restore.
  auto other = std::make_unique<OtherUser>(f);
  ASSERT_EQ(f.sim.sessionsIn(QStringLiteral("LOJA")), 1);
  bool leftWhileWaiting = false;
  f.host.onProcessEvents = [&] {
    // Once the server logs a wait on the read-only switch, the database is checked to be still
    // writable and the other user is dropped, which lets the wait end.
    if (other && logged(f.sim, QStringLiteral("wait"), QStringLiteral("SET READ_ONLY"))) {
      EXPECT_FALSE(f.readOnly());
      leftWhileWaiting = true;
      other.reset();
    }
  };
  const RestoreOutcome outcome =
      executaRestore(f.host, f.conexao, f.conRestore, f.settings, f.udl, backup, f.memo);
  EXPECT_TRUE(leftWhileWaiting);
  EXPECT_EQ(outcome.error, QString());
  // The wait was short, so the log is exactly that of a clean restore, with no waiting notice.
  EXPECT_EQ(f.memo.lines, kRestoreLinesOfLoja());
  EXPECT_EQ(f.sim.state()[QStringLiteral("LOJA")].toObject()[QStringLiteral("restored_from")].toString(),
            backup);
  EXPECT_FALSE(f.readOnly());
}

// The restore's own connection to the database is closed before the switch:
// otherwise the server would wait for the restore itself.
TEST(DatabaseRestore, TheRestoreLeavesTheDatabaseBeforeAskingForItAlone) {
  // A 3000 lock time-out: were the switch to wait for the restore's own connection, it would end
  // in an error instead of hanging.
  RestoreFixture f(kTwoFiles, {{QStringLiteral("lock_timeout"), 3000}});
  const QString backup = f.writeBackup(kTwoFiles);
  int inDatabaseAtTheSwitch = -1;
  // Records, when the read-only step line first appears, whether the restore's connection to LOJA
  // is still open: 1 for open, 0 for closed.
  f.host.onProcessEvents = [&] {
    if (inDatabaseAtTheSwitch < 0 && f.memo.lines.contains(QStringLiteral("   TORNA A BASE COMO READ ONLY")))
      inDatabaseAtTheSwitch = f.conexao.isOpen() ? 1 : 0;
  };
  const RestoreOutcome outcome =
      executaRestore(f.host, f.conexao, f.conRestore, f.settings, f.udl, backup, f.memo);
  EXPECT_EQ(outcome.error, QString());
  EXPECT_EQ(f.memo.lines, kRestoreLinesOfLoja());
  EXPECT_EQ(inDatabaseAtTheSwitch, 0);
  EXPECT_FALSE(logged(f.sim, QStringLiteral("wait"))) << "the switch waited for the restore's own connection";
}

// A wait of 15 s is told in the log; the operator's cancel then ends it with
// the error line, and the database is left as it was.
TEST(DatabaseRestore, ALongWaitIsLoggedAndTheOperatorCanEndIt) {
  // The fixture's lock time-out of 20000 applies here, long enough for the 15 s notice to come
  // before any time-out error.
  RestoreFixture f;
  const QString backup = f.writeBackup(kTwoFiles);
  OtherUser other(f);
  bool cancel = false;
  QElapsedTimer waited;
  qint64 noticedAfterMs = -1;
  f.host.onProcessEvents = [&] {
    // The timer starts at the first event-loop call after the server logs a wait, so the measured
    // time is at most the time from the wait to the notice.
    if (!waited.isValid() && logged(f.sim, QStringLiteral("wait"))) waited.start();
    if (!cancel &&
        f.memo.lines.contains(QStringLiteral("-- AGUARDANDO: outras conexões estão usando o banco LOJA"))) {
      noticedAfterMs = waited.isValid() ? waited.elapsed() : -1;
      // Seeing the notice makes the next poll of requested return true.
      cancel = true;
    }
  };
  RestoreCancel control;
  int cancellable = 0;
  // requested is asked whether the operator cancelled. cancellable is told when cancelling is
  // offered and withdrawn, and the counter must come back to zero.
  control.requested = [&] { return cancel; };
  control.cancellable = [&](bool on) { cancellable += on ? 1 : -1; };
  const RestoreOutcome outcome =
      executaRestore(f.host, f.conexao, f.conRestore, f.settings, f.udl, backup, f.memo, QString(), control);
  // At least 14000 ms allows for the timer starting a little after the wait began.
  EXPECT_GE(noticedAfterMs, 14000) << "the notice came before the 15 s";
  EXPECT_EQ(f.memo.lines.mid(2),
            (QStringList{
                QStringLiteral("   TORNA A BASE COMO READ ONLY"), QString(),
                QStringLiteral("-- AGUARDANDO: outras conexões estão usando o banco LOJA"),
                QStringLiteral("-- ERRO AO RESTAURAR DO BANCO LOJA\rCancelado pelo operador enquanto outras "
                               "conexões usavam o banco LOJA.")}));
  // The operator's cancel is reported both as the outcome's error and on the error line.
  EXPECT_EQ(outcome.error,
            QStringLiteral("Cancelado pelo operador enquanto outras conexões usavam o banco LOJA."));
  EXPECT_EQ(f.onMaster(), QStringList{QStringLiteral("ALTER DATABASE [LOJA] SET READ_ONLY ")});
  // An attention message went to the server, cancelling the waiting statement.
  EXPECT_TRUE(logged(f.sim, QStringLiteral("attention")));
  // The switch never took effect, so LOJA keeps write access; the restore connection is closed.
  EXPECT_FALSE(f.readOnly());
  EXPECT_EQ(cancellable, 0);
  EXPECT_FALSE(f.conRestore.isOpen());
}

// Someone connects while the restore runs: the server refuses the restore, the
// read-write switch cannot get the database either, and the log says the
// database stayed read-only.
TEST(DatabaseRestore, ADatabaseLeftReadOnlyIsSaidInTheLog) {
  // A 300 lock time-out ends the switch back quickly. Three progress messages during RESTORE
  // DATABASE give the callback a chance to connect another user while the restore runs.
  RestoreFixture f(
      kTwoFiles, {{QStringLiteral("lock_timeout"), 300},
                  {QStringLiteral("progress"),
                   QJsonArray{simRule(QStringLiteral("RESTORE DATABASE"),
                                      {{QStringLiteral("count"), 3}, {QStringLiteral("interval"), 0.1}})}}});
  const QString backup = f.writeBackup(kTwoFiles);
  std::unique_ptr<OtherUser> other;
  f.host.onProcessEvents = [&] {
    // Connects once, when the restore step's line appears.
    if (!other && f.memo.lines.contains(QStringLiteral("   TENTA EXECUTAR O RESTORE")))
      other = std::make_unique<OtherUser>(f);
  };
  const RestoreOutcome outcome =
      executaRestore(f.host, f.conexao, f.conRestore, f.settings, f.udl, backup, f.memo);
  ASSERT_TRUE(other);
  // Ten lines: the eight step lines, the error, and the read-only warning.
  ASSERT_EQ(f.memo.lines.size(), 10) << f.memo.lines.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(f.memo.lines.mid(0, 8), kRestoreLinesOfLoja().mid(0, 8));
  // The error line holds both failures after the carriage return; only its first part is compared
  // exactly.
  EXPECT_EQ(f.memo.lines[8].section(QLatin1Char('\r'), 0, 0),
            QStringLiteral("-- ERRO AO RESTAURAR DO BANCO LOJA"));
  EXPECT_TRUE(outcome.error.contains(
      QStringLiteral("Exclusive access could not be obtained because the database is in use.")))
      << outcome.error.toStdString();
  EXPECT_TRUE(
      outcome.error.contains(QStringLiteral("ALTER DATABASE failed because a lock could not be placed")))
      << outcome.error.toStdString();
  EXPECT_EQ(f.memo.lines.last(),
            QStringLiteral("-- ATENÇÃO: O BANCO LOJA FICOU COMO READ ONLY (SOMENTE LEITURA)"));
  // The read-write switch failed too, so LOJA really stays read-only, as the last line says.
  EXPECT_TRUE(f.readOnly());
}

// ---------------------------------------------------------------- from an archive

const QStringList kRestoreLines{QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO LOJA"),
                                QString(),
                                QStringLiteral("   TORNA A BASE COMO READ ONLY"),
                                QString(),
                                QStringLiteral("   TENTA EXECUTAR O RESTORE"),
                                QString(),
                                QStringLiteral("   TORNA A BASE COMO READ WRITE"),
                                QString(),
                                QStringLiteral("-- FINALIZADO RESTORE DO BANCO LOJA")};

// An archive written by Python's zipfile: `entries` name -> content, in order;
// a content of "@path" copies that file.
QString pythonArchive(const QString& path, const QList<QPair<QString, QByteArray>>& entries) {
  // Names and contents go to Python as command-line arguments rather than into the script text, so
  // no quoting of them is needed.
  QString script =
      QStringLiteral("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n");
  QStringList args{path};
  for (const auto& [name, content] : entries) {
    // Python's argv[0] is "-c" and args[0] is argv[1], so args[i] is argv[i + 1]. For the first
    // entry args holds just the archive path, giving at = 2: the name is argv[2] and the content
    // argv[3].
    const qsizetype at = args.size() + 1;  // sys.argv[0] is "-c"
    args << name << QString::fromUtf8(content);
    // For "@path" the leading @ is sliced off in Python and that file is stored under the entry
    // name; any other content is stored as it is.
    script += content.startsWith('@')
                  ? QStringLiteral("z.write(sys.argv[%2][1:], sys.argv[%1])\n").arg(at).arg(at + 1)
                  : QStringLiteral("z.writestr(sys.argv[%1], sys.argv[%2])\n").arg(at).arg(at + 1);
  }
  script += QStringLiteral("z.close()\n");
  const test::ToolResult r = test::runTool(QStringLiteral(ZELT_PYTHON), QStringList{"-c", script} + args);
  // A failing script is reported, but the path is still returned, so the test goes on against
  // whatever was written.
  EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
  return path;
}

// Restores through restoreFromFile from the file the operator chose, archive or not, on the base
// fixture's server, connections, settings and log.
struct ArchiveRestore : RestoreFixture {
  using RestoreFixture::RestoreFixture;
  RestoreOutcome run(const QString& chosen) {
    return restoreFromFile(host, conexao, conRestore, settings, udl, chosen, memo);
  }
  QString restoredFrom() {
    return sim.state()[QStringLiteral("LOJA")].toObject()[QStringLiteral("restored_from")].toString();
  }
  QString remembered() {
    return IniFile(settings).readString(QStringLiteral("Restore"), QStringLiteral("CaminhoRestore"), {});
  }
  // Nothing reached the server: not even a login.
  bool nothingSent() { return sim.count(QStringLiteral("login")) == 0 && sim.statements().isEmpty(); }
};

// The first .bak entry (any case), from archives of other makers, with other
// entries before it.
TEST(RestoreFromArchive, TheBakIsExtractedRestoredAndRemoved) {
  // The same archive from the zip tool and from Python, with notas.txt first and a second .bak
  // after LOJA.BAK; only the first .bak entry is taken.
  for (const bool infoZip : {true, false}) {
    SCOPED_TRACE(infoZip ? "Info-ZIP zip" : "Python zipfile");
    ArchiveRestore f;
    const QString bak = f.writeBackup(kTwoFiles, QStringLiteral("src/LOJA.BAK"));
    const QString notes = f.sim.dir().write(QStringLiteral("src/notas.txt"), "notas");
    const QString other = f.sim.dir().write(QStringLiteral("src/outro.bak"), "not this one");
    QDir().mkpath(f.sim.dir().file(QStringLiteral("arq")));
    // By content, not by name: an archive named .rar.
    const QString archive = f.sim.dir().file(QStringLiteral("arq/Segunda-1200.rar"));
    // -j stores the files without their folders, so the entries are notas.txt, LOJA.BAK and
    // outro.bak, in that order.
    if (infoZip)
      ASSERT_EQ(test::runTool(QStringLiteral("zip"), {"-q", "-j", archive, notes, bak, other}).exitCode, 0);
    else
      pythonArchive(archive, {{QStringLiteral("notas.txt"), "notas"},
                              {QStringLiteral("LOJA.BAK"), "@" + bak.toUtf8()},
                              {QStringLiteral("outro.bak"), "not this one"}});
    // The entry comes out beside the archive, under its own name.
    const QString extracted = f.sim.dir().file(QStringLiteral("arq/LOJA.BAK"));

    const RestoreOutcome outcome = f.run(archive);
    EXPECT_EQ(outcome.error, QString());
    EXPECT_EQ(outcome.database, QStringLiteral("LOJA"));
    // An extracting line and its blank come before the usual restore log.
    EXPECT_EQ(f.memo.lines, QStringList({QStringLiteral("-- EXTRAINDO LOJA.BAK DE ") + archive, QString()}) +
                                kRestoreLines);
    // The server was handed the extracted file, which it could read then.
    EXPECT_EQ(f.restoredFrom(), extracted);
    ASSERT_EQ(f.onMaster().size(), 3);
    EXPECT_TRUE(f.onMaster()[1].contains(QStringLiteral("FROM DISK = '") + extracted + "'"));
    // The extracted file is removed after the restore, leaving only the archive in its folder,
    // hidden files included.
    EXPECT_FALSE(QFile::exists(extracted));
    EXPECT_EQ(QDir(f.sim.dir().file(QStringLiteral("arq"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("Segunda-1200.rar")});
    // The archive, not the extracted .bak, is remembered as the chosen file.
    EXPECT_EQ(f.remembered(), archive);
    // Progress reached 100 during extraction and was set back to 0 at the end.
    EXPECT_TRUE(f.host.progressLog.contains(100));
    EXPECT_EQ(f.host.progressLog.last(), 0);
  }
}

TEST(RestoreFromArchive, TheExtractedFileGoesAlsoWhenTheRestoreFails) {
  // Every RESTORE DATABASE fails on this server.
  ArchiveRestore f(kTwoFiles,
                   {{QStringLiteral("fail"), QJsonArray{simRule(QStringLiteral("RESTORE DATABASE"))}}});
  const QString archive =
      pythonArchive(f.sim.dir().file(QStringLiteral("a.zip")),
                    {{QStringLiteral("LOJA.bak"), "@" + f.writeBackup(kTwoFiles).toUtf8()}});
  const RestoreOutcome outcome = f.run(archive);
  EXPECT_TRUE(outcome.error.contains(QStringLiteral("Simulated failure."))) << outcome.error.toStdString();
  EXPECT_TRUE(f.memo.lines.last().startsWith(QStringLiteral("-- ERRO AO RESTAURAR DO BANCO LOJA\r")));
  EXPECT_EQ(f.onMaster().size(), 3);  // write access given back
  EXPECT_FALSE(QFile::exists(f.sim.dir().file(QStringLiteral("LOJA.bak"))));
}

TEST(RestoreFromArchive, AnArchiveWithoutABakSendsNothing) {
  ArchiveRestore f;
  // One entry is not a backup, and the other only has .bak inside its name, which ends in .txt.
  const QString archive =
      pythonArchive(f.sim.dir().file(QStringLiteral("so-arquivos.rar")),
                    {{QStringLiteral("notas.txt"), "x"}, {QStringLiteral("LOJA.bak.txt"), "y"}});
  const RestoreOutcome outcome = f.run(archive);
  // A single line says the archive holds no backup; no extracting line is written.
  EXPECT_EQ(f.memo.lines, QStringList{QStringLiteral("-- O ARQUIVO ") + archive +
                                      QStringLiteral(" NÃO CONTÉM BACKUP DE BANCO (.bak)")});
  EXPECT_FALSE(outcome.error.isEmpty());
  EXPECT_TRUE(f.nothingSent());
  // The archive is remembered even though nothing was restored.
  EXPECT_EQ(f.remembered(), archive);
}

// An entry name that would put the file anywhere but beside the archive.
TEST(RestoreFromArchive, AnEntryNameWithAFolderIsRefused) {
  // A parent folder with either separator, a subfolder, and a drive-relative name.
  for (const char* name : {"../x.bak", "pasta/x.bak", "..\\x.bak", "C:x.bak"}) {
    SCOPED_TRACE(name);
    ArchiveRestore f;
    // The subfolder exists, so a refused name cannot fail merely for want of it.
    QDir().mkpath(f.sim.dir().file(QStringLiteral("arq/pasta")));
    const QString archive = pythonArchive(
        f.sim.dir().file(QStringLiteral("arq/a.zip")),
        {{QString::fromUtf8(name), "@" + f.writeBackup(kTwoFiles, QStringLiteral("src/LOJA.bak")).toUtf8()}});
    const RestoreOutcome outcome = f.run(archive);
    // One line only: the name is refused before the extracting line is written.
    ASSERT_EQ(f.memo.lines.size(), 1);
    EXPECT_TRUE(f.memo.lines[0].startsWith(QStringLiteral("-- ERRO AO EXTRAIR ") + QString::fromUtf8(name) +
                                           QStringLiteral(" DE ") + archive + QLatin1Char('\r')))
        << f.memo.lines[0].toStdString();
    EXPECT_FALSE(outcome.error.isEmpty());
    EXPECT_TRUE(f.nothingSent());
    EXPECT_FALSE(QFile::exists(f.sim.dir().file(QStringLiteral("x.bak"))));
    EXPECT_FALSE(QFile::exists(f.sim.dir().file(QStringLiteral("arq/pasta/x.bak"))));
    EXPECT_EQ(QDir(f.sim.dir().file(QStringLiteral("arq"))).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("a.zip")});
  }
  // Two dots inside a name are allowed; a name that is just two dots, an absolute path, or one
  // with a line break is not.
  EXPECT_TRUE(isPlainEntryName(QStringLiteral("Segunda-1200.bak")));
  EXPECT_TRUE(isPlainEntryName(QStringLiteral("cópia d'O [1]..bak")));
  EXPECT_FALSE(isPlainEntryName(QStringLiteral("..")));
  EXPECT_FALSE(isPlainEntryName(QStringLiteral("/tmp/x.bak")));
  EXPECT_FALSE(isPlainEntryName(QStringLiteral("a\nb.bak")));
}

TEST(RestoreFromArchive, ADamagedEntryEndsTheRestoreBeforeAnythingIsSent) {
  ArchiveRestore f;
  // The backup repeated 2000 times gives a long deflated stream, so a flipped byte lands inside
  // it.
  const QByteArray content = QByteArray(f.sim.dir().read(f.writeBackup(kTwoFiles))).repeated(2000);
  const QString bak = f.sim.dir().write(QStringLiteral("src/LOJA.bak"), content);
  const QString archive = pythonArchive(f.sim.dir().file(QStringLiteral("a.zip")),
                                        {{QStringLiteral("LOJA.bak"), "@" + bak.toUtf8()}});
  QByteArray bytes = test::TempDir::read(archive);
  // A local file header is 30 bytes plus the 8-byte name LOJA.bak when there is no extra field, so
  // offset 60 lies 22 bytes into the compressed data. XOR with 0x5A flips four of its bits.
  bytes[60] = static_cast<char>(bytes[60] ^ 0x5A);  // inside the deflated data
  f.sim.dir().write(QStringLiteral("a.zip"), bytes);

  const RestoreOutcome outcome = f.run(archive);
  ASSERT_EQ(f.memo.lines.size(), 3);
  EXPECT_EQ(f.memo.lines[0], QStringLiteral("-- EXTRAINDO LOJA.bak DE ") + archive);
  EXPECT_TRUE(f.memo.lines[2].startsWith(QStringLiteral("-- ERRO AO EXTRAIR LOJA.bak DE ") + archive +
                                         QLatin1Char('\r')))
      << f.memo.lines[2].toStdString();
  EXPECT_FALSE(outcome.error.isEmpty());
  EXPECT_TRUE(f.nothingSent());
  EXPECT_FALSE(QFile::exists(f.sim.dir().file(QStringLiteral("LOJA.bak"))));
}

#ifndef _WIN32
// A disk that fills up while the .bak comes out (here a file size limit,
// which the writer meets the same way).
TEST(RestoreFromArchive, ADiskThatFillsUpEndsTheRestoreBeforeAnythingIsSent) {
  ArchiveRestore f;
  const QByteArray content = QByteArray(f.sim.dir().read(f.writeBackup(kTwoFiles))).repeated(2000);
  const QString archive =
      pythonArchive(f.sim.dir().file(QStringLiteral("a.zip")),
                    {{QStringLiteral("LOJA.bak"),
                      "@" + f.sim.dir().write(QStringLiteral("src/LOJA.bak"), content).toUtf8()}});
  // The current limit is saved so it can be put back right after the run.
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // Past the limit the kernel sends SIGXFSZ, which by default ends the process; with it ignored,
  // the write instead fails with an error the extractor can report.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 64 << 10 is 65536 bytes, well below the extracted backup repeated 2000 times.
  small.rlim_cur = 64 << 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  f.run(archive);
  // Restored before any assertion, so a failing ASSERT cannot leave the test with the limit still
  // in force.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_EQ(f.memo.lines.size(), 3);
  // The error names the failed write of the extracted file.
  EXPECT_TRUE(f.memo.lines[2].startsWith(QStringLiteral("-- ERRO AO EXTRAIR LOJA.bak DE ") + archive +
                                         QStringLiteral("\rerro ao gravar o arquivo extraído: ")))
      << f.memo.lines[2].toStdString();
  EXPECT_TRUE(f.nothingSent());
  EXPECT_FALSE(QFile::exists(f.sim.dir().file(QStringLiteral("LOJA.bak"))));
}
#endif

TEST(RestoreFromArchive, ABakBesideTheArchiveIsNeverOverwritten) {
  ArchiveRestore f;
  const QString archive =
      pythonArchive(f.sim.dir().file(QStringLiteral("a.zip")),
                    {{QStringLiteral("LOJA.bak"), "@" + f.writeBackup(kTwoFiles).toUtf8()}});
  // The operator's own LOJA.bak sits where the entry would be extracted.
  const QString mine = f.sim.dir().write(QStringLiteral("LOJA.bak"), "the operator's own file");
  f.run(archive);
  ASSERT_EQ(f.memo.lines.size(), 3);
  // The refusal says the file already exists, and the operator's file keeps its content.
  EXPECT_TRUE(f.memo.lines[2].contains(QStringLiteral("já existe"))) << f.memo.lines[2].toStdString();
  EXPECT_EQ(test::TempDir::read(mine), QByteArray("the operator's own file"));
  EXPECT_TRUE(f.nothingSent());
}

}  // namespace
}  // namespace zelt
