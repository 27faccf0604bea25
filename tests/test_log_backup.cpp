// Transaction-log backups through the main window, on a fake clock, against
// the simulated SQL Server: the interval between the full runs, a database in
// SIMPLE recovery, the full run a new chain needs, never beside another
// operation, the Backup.log lines and the history filter.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTableWidget>
#include <QTimer>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "archive/zip_archiver.h"
#include "archive/zip_verifier.h"
#include "backup/log_backup.h"
#include "backup/retention.h"
#include "settings/configuration.h"
#include "settings/settings.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_dialogs.h"
#include "support/ftp_test_server.h"
#include "support/server_tools.h"
#include "zip_readers.h"

// Lets the tests reach two members of TForm1: the clock function the scheduler reads and the
// current operation, so time can be faked and a restore pretended without running one.
struct TForm1Access {
  // Returned by reference, so assigning to it replaces the form's time source with the fixture's
  // fake clock.
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
  static void pretendRestore(TForm1& f, bool on) {
    // Only Restore and None are used here; going back to None lets the next ticks run backups
    // again.
    f.operation_ = on ? TForm1::Operation::Restore : TForm1::Operation::None;
  }
};

namespace {

using zelt::test::SimServer;
using zelt::test::TempDir;

// The month folder "Dez2026" and the date part "20261213" in every expected log file name come
// from this day.
const QDate kDay(2026, 12, 13);  // a Sunday

// Builds the simulated server's definition of one database LOJA with a data file and a log file,
// then sets its recovery model: FULL by default, "SIMPLE" for the fixture that must never get a
// log backup.
QJsonObject loja(const QString& recovery = QStringLiteral("FULL")) {
  QJsonObject def = zelt::test::simDefinition(
      QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")},
                               {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\d\\L_log.ldf")}});
  // QJsonObject hands out copies, so the nested database object is edited and written back level
  // by level; otherwise def would keep the old recovery model.
  QJsonObject dbs = def[QStringLiteral("databases")].toObject();
  QJsonObject db = dbs[QStringLiteral("LOJA")].toObject();
  db[QStringLiteral("recovery_model")] = recovery;
  dbs[QStringLiteral("LOJA")] = db;
  def[QStringLiteral("databases")] = dbs;
  return def;
}

// Shared fixture: a simulated server, a temporary folder for the settings file and the save and
// copy folders, fake dialogs, and the main window on a fake clock that starts at 11:59 on kDay.
struct LogBackups : ::testing::Test {
  // gtest builds TEST_F fixtures with the default constructor; the default argument serves that
  // case, while derived fixtures pass a failing or SIMPLE definition.
  explicit LogBackups(const QJsonObject& definition = loja()) : sim(definition) {}
  SimServer sim;
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  // Member order matters: dir is built before form opens its settings file in it and before save
  // and copy take their paths from it.
  TForm1 form{dir.file(QStringLiteral("Parametros.ini"))};
  // Starting at 11:59 makes the first tick 11:59, so a five-minute log interval first comes due at
  // 12:04.
  QDateTime clock{kDay, QTime(11, 59, 0)};
  QString save = dir.file(QStringLiteral("salva"));
  QString copy = dir.file(QStringLiteral("copia"));

  void SetUp() override {
    // The real timer is stopped so only tickUntil drives the scheduler and wall-clock time never
    // triggers a run mid-test.
    form.Timer1->stop();
    // The lambda reads the member at each call, so every change tickUntil makes to clock is what
    // the form sees next.
    TForm1Access::clock(form) = [this] { return clock; };
    form.edtSalva->setText(save);
    form.edtCopia->setText(copy);
    form.edtSql->setText(
        sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA")));
    form.RgBackups->setItemIndex(0);
    form.chkVerificarBackup->setChecked(false);
    // Five minutes; the tests count due times from it: 12:04, 12:09, 12:14 with no full run in
    // between.
    form.spnIntervaloLog->setValue(5);
  }
  // Stopped again in case the last tick restarted it.
  void TearDown() override { form.Timer1->stop(); }
  // The scheduler's ticks, one a minute, up to and including `until`; the
  // server's clock follows.
  void tickUntil(const QTime& until, const QDate& day = kDay) {
    // The loop is inclusive: from 11:59 with until 12:04 it ticks six times (11:59 through 12:04)
    // and leaves clock at 12:05.
    const QDateTime end(day, until);
    while (clock <= end) {
      // The simulated server gets the same time before each tick, so the times on its side match
      // the form's.
      sim.setClock(clock);
      form.Timer1Timer();
      // Timer1Timer may restart the timer; stopping it after each call keeps real timer events out
      // of the fake minutes.
      form.Timer1->stop();
      clock = clock.addSecs(60);
    }
  }
  // Every log archive of kDay lands in the month folder's Log subfolder under the save folder.
  QString logFolder() const { return save + QStringLiteral("/Dez2026/Log/"); }
  QStringList logLines() const {
    QStringList out;
    // Blank lines, such as the one after the last newline, are skipped so index 0 is the first
    // real entry.
    for (const QByteArray& l : TempDir::read(dir.file(QStringLiteral("Backup.log"))).split('\n'))
      if (!l.trimmed().isEmpty()) out << QString::fromUtf8(l);
    return out;
  }
  // "kind outcome" of every Backup.log line.
  QStringList kinds() const {
    QStringList out;
    for (const QString& l : logLines()) {
      // Fields are tab-separated; value() returns an empty string for a short line instead of
      // failing.
      const QStringList f = l.split(QLatin1Char('\t'));
      out << f.value(1) + QLatin1Char(' ') + f.value(2);
    }
    return out;
  }
  // Every statement but the driver's, shortened to its first two words.
  QStringList verbs() const {
    QStringList out;
    // Keeps words 0 to 1: "BACKUP LOG [LOJA] TO DISK = ..." becomes "BACKUP LOG".
    for (const QString& s : sim.statements()) out << s.section(QLatin1Char(' '), 0, 1);
    return out;
  }
};

TEST_F(LogBackups, EveryFiveMinutesBetweenTwoFullRunsEachArchivedAloneCopiedAndLogged) {
  // Two scheduled full runs; the logs must fall between and after them.
  form.ListaHoras->addItems({QStringLiteral("12:00"), QStringLiteral("12:20")});
  // Ticking through 12:26 takes in the 12:25 log run.
  tickUntil(QTime(12, 26));

  // 12:00 full; 12:05, 12:10, 12:15 logs; 12:20 full (the log due then waits
  // and its interval starts again); 12:25 log.
  EXPECT_EQ(kinds(),
            (QStringList{QStringLiteral("agendado OK"), QStringLiteral("log OK"), QStringLiteral("log OK"),
                         QStringLiteral("log OK"), QStringLiteral("agendado OK"), QStringLiteral("log OK")}));
  // The name carries the run's date and time as yyyyMMdd_HHmmss, here 12:05:00.
  const QString first = logFolder() + QStringLiteral("LOJA_LOG_20261213_120500.trn");
  const QStringList sent = sim.statements();
  EXPECT_TRUE(
      sent.contains(QStringLiteral("BACKUP LOG [LOJA] TO DISK = '") + first + QStringLiteral("' WITH INIT")))
      << sent.join(QLatin1Char('\n')).toStdString();
  // The four log runs; 122000 is absent because the full run took that minute.
  for (const QString& stamp : {QStringLiteral("120500"), QStringLiteral("121000"), QStringLiteral("121500"),
                               QStringLiteral("122500")}) {
    const QString name = QStringLiteral("LOJA_LOG_20261213_") + stamp;
    // Python's reader: every entry's CRC checked, then the names.
    const zelt::test::ToolResult zip =
        zelt::test::runTool(QStringLiteral(ZELT_PYTHON),
                            {QStringLiteral("-c"),
                             QStringLiteral("import sys, zipfile; z = zipfile.ZipFile(sys.argv[1]); "
                                            "assert z.testzip() is None; print('\\n'.join(z.namelist()))"),
                             logFolder() + name + QStringLiteral(".zip")});
    ASSERT_TRUE(zip.ok()) << name.toStdString() << ": " << zip.describe();
    // Exactly one entry, the .trn of the same name: each log backup is archived alone.
    EXPECT_EQ(QString::fromUtf8(zip.out.trimmed()), name + QStringLiteral(".trn"));
    // The .trn is deleted once it is archived.
    EXPECT_FALSE(QFile::exists(logFolder() + name + QStringLiteral(".trn")));
    // The copy folder mirrors the Log layout and holds the same bytes.
    EXPECT_EQ(TempDir::read(copy + QStringLiteral("/Dez2026/Log/") + name + QStringLiteral(".zip")),
              TempDir::read(logFolder() + name + QStringLiteral(".zip")));
  }
  EXPECT_FALSE(QFile::exists(logFolder() + QStringLiteral("LOJA_LOG_20261213_122000.zip")));
  const QStringList line = logLines()[1].split(QLatin1Char('\t'));
  EXPECT_EQ(line[4], logFolder() + QStringLiteral("LOJA_LOG_20261213_120500.zip"));
  EXPECT_EQ(line[6], QStringLiteral("banco OK"));
  // The full backups stay plain: each one is a base for the logs after it.
  for (const QString& s : sent) EXPECT_FALSE(s.contains(QStringLiteral("COPY_ONLY"))) << s.toStdString();
}

TEST_F(LogBackups, AMissedIntervalIsNotCaughtUpAndNothingRunsBesideARestore) {
  tickUntil(QTime(11, 59));                // the interval starts: 12:04
  clock = QDateTime(kDay, QTime(12, 30));  // the machine slept through five intervals
  TForm1Access::pretendRestore(form, true);
  // Ticks 12:30 and 12:31 fall during the pretend restore; neither sends any statement.
  tickUntil(QTime(12, 31));
  EXPECT_TRUE(sim.statements().isEmpty());
  TForm1Access::pretendRestore(form, false);
  // Ticks 12:32 to 12:35 after the restore ends; the overdue interval yields one run, not five.
  tickUntil(QTime(12, 35));
  // One log backup at 12:32 (after the full run its chain needs), then due
  // 12:37: not five.
  EXPECT_EQ(kinds(), (QStringList{QStringLiteral("completo (base do log) OK"), QStringLiteral("log OK")}));
  // The stamp 123200 shows the log ran at the first tick after the restore ended.
  EXPECT_EQ(form.lastLogBackup().plan.trnPath, logFolder() + QStringLiteral("LOJA_LOG_20261213_123200.trn"));
}

TEST_F(LogBackups, ANewChainGetsAFullRunFirstThenTheLogBackup) {
  // Ticks 11:59 to 12:04; the log interval comes due at the last one.
  tickUntil(QTime(12, 4));
  // 4214 (no full backup yet): the normal run, then the log backup.
  EXPECT_EQ(verbs(),
            (QStringList{QStringLiteral("SELECT recovery_model_desc"), QStringLiteral("BACKUP LOG"),
                         QStringLiteral("BACKUP DATABASE"), QStringLiteral("SELECT recovery_model_desc"),
                         QStringLiteral("BACKUP LOG")}));
  EXPECT_EQ(kinds(), (QStringList{QStringLiteral("completo (base do log) OK"), QStringLiteral("log OK")}));
  // The full run's archive is named after the weekday and time, Domingo at 12:04.
  EXPECT_TRUE(QFile::exists(save + QStringLiteral("/Dez2026/Domingo-1204.rar")));
  EXPECT_EQ(form.lastLogBackup().result, zelt::LogBackupReport::Result::Done);
}

TEST_F(LogBackups, AFolderThatCannotBeMadeIsAnErrorWithTheTrayAlarm) {
  // The 12:00 full run makes the month folder and restarts the interval, so the log comes due at
  // 12:05, after the file is put in place.
  form.ListaHoras->addItem(QStringLiteral("12:00"));
  tickUntil(QTime(12, 0));
  // The log folder cannot be made: a file stands in its place.
  dir.write(QStringLiteral("salva/Dez2026/Log"), "x");
  tickUntil(QTime(12, 5));
  const QStringList line = logLines().last().split(QLatin1Char('\t'));
  EXPECT_EQ(line[1], QStringLiteral("log"));
  EXPECT_EQ(line[2], QStringLiteral("ERRO"));
  // Field 7 holds the error text, which names the folder that could not be made.
  EXPECT_TRUE(line[7].contains(QStringLiteral("Dez2026/Log"))) << line[7].toStdString();
  // A failed log backup raises the same tray alarm as a failed full run.
  EXPECT_TRUE(form.RxTIcon->toolTip().contains(QStringLiteral("falhou")))
      << form.RxTIcon->toolTip().toStdString();
}

// "Salvar no FTP": each log archive goes to the month folder's Log folder on
// the server, whole.
TEST_F(LogBackups, ArchivesGoOffsiteIntoTheMonthsLogFolder) {
  TempDir remote;
  // The folder named in edtPasta must already exist on the server side.
  QDir().mkpath(remote.file(QStringLiteral("backups")));
  zelt::test::FtpTestServer::PyftpdOptions writable;
  // Without a writable account the upload would be refused.
  writable.writable = true;
  const auto server = zelt::test::FtpTestServer::pyftpd(remote.path(), writable);
  ASSERT_TRUE(server->running()) << server->startError().toStdString();
  form.CheckBox1->setChecked(true);
  form.edthostname->setText(QStringLiteral("127.0.0.1"));
  form.edtusername->setText(QString::fromLatin1(zelt::test::FtpTestServer::kUser));
  form.edtpassord->setText(QString::fromLatin1(zelt::test::FtpTestServer::kPassword));
  form.edtPorta->setText(QString::number(server->port()));
  form.edtPasta->setText(QStringLiteral("/backups"));
  form.ListaHoras->addItem(QStringLiteral("12:00"));
  // Full run at 12:00, then the log at 12:05, as in the folder test.
  tickUntil(QTime(12, 5));
  const QString name = QStringLiteral("LOJA_LOG_20261213_120500.zip");
  // The remote path is edtPasta plus the month's Log folder; the bytes must match the local
  // archive.
  EXPECT_EQ(TempDir::read(remote.file(QStringLiteral("backups/Dez2026/Log/")) + name),
            TempDir::read(logFolder() + name));
  const QStringList line = logLines().last().split(QLatin1Char('\t'));
  EXPECT_EQ(line[1], QStringLiteral("log"));
  EXPECT_EQ(line[2], QStringLiteral("OK"));
  // Field 8 holds the FTP outcome.
  EXPECT_EQ(line[8], QStringLiteral("ftp OK"));
}

struct LogBackupsFailing : LogBackups {
  static QJsonObject definition() {
    QJsonObject def = loja();
    // Every BACKUP LOG the simulated server receives fails with error 3201 and this message.
    def[QStringLiteral("fail")] = QJsonArray{zelt::test::simRule(
        QStringLiteral("BACKUP LOG"),
        QJsonObject{
            {QStringLiteral("number"), 3201},
            {QStringLiteral("message"), QStringLiteral("Cannot open backup device 'x'. Operating system "
                                                       "error 5(Access is denied.).")}})};
    return def;
  }
  LogBackupsFailing() : LogBackups(definition()) {}
};

TEST_F(LogBackupsFailing, TheServersErrorIsLoggedAsAnError) {
  // The log comes due at 12:04 and fails there.
  tickUntil(QTime(12, 4));
  const QStringList line = logLines().last().split(QLatin1Char('\t'));
  EXPECT_EQ(line[1], QStringLiteral("log"));
  EXPECT_EQ(line[2], QStringLiteral("ERRO"));
  EXPECT_TRUE(line[7].contains(QStringLiteral("Operating system error 5(Access is denied.)")))
      << line[7].toStdString();
  EXPECT_TRUE(form.RxTIcon->toolTip().contains(QStringLiteral("falhou")))
      << form.RxTIcon->toolTip().toStdString();
  // Not a new chain: no full run for it.
  EXPECT_TRUE(sim.statements().filter(QStringLiteral("BACKUP DATABASE")).isEmpty());
}

// The server refuses BACKUP LOG with 4208 (SIMPLE recovery, changed after the
// model was read): the warning, never an error or an alarm.
struct LogBackups4208 : LogBackups {
  static QJsonObject definition() {
    QJsonObject def = loja();
    // This time BACKUP LOG fails with 4208, which must not be treated like the 4214 case that
    // starts a chain with a full run.
    def[QStringLiteral("fail")] = QJsonArray{zelt::test::simRule(
        QStringLiteral("BACKUP LOG"),
        QJsonObject{
            {QStringLiteral("number"), 4208},
            {QStringLiteral("message"),
             QStringLiteral("The statement BACKUP LOG is not allowed while the recovery model is SIMPLE. "
                            "Use BACKUP DATABASE or change the recovery model using ALTER DATABASE.")}})};
    return def;
  }
  LogBackups4208() : LogBackups(definition()) {}
};

TEST_F(LogBackups4208, IsTheSimpleRecoveryWarning) {
  // Only one line: no full run follows a 4208 refusal.
  tickUntil(QTime(12, 4));
  EXPECT_EQ(kinds(), QStringList{QStringLiteral("log AVISO")});
  EXPECT_EQ(form.lastLogBackup().result, zelt::LogBackupReport::Result::Simple);
  // A warning never raises the tray alarm.
  EXPECT_FALSE(form.RxTIcon->toolTip().contains(QStringLiteral("falhou")));
}

struct LogBackupsSimple : LogBackups {
  // The server reports SIMPLE, so the check happens before any BACKUP statement.
  LogBackupsSimple() : LogBackups(loja(QStringLiteral("SIMPLE"))) {}
};

TEST_F(LogBackupsSimple, OneWarningADayNoStatementAndTheGroupSaysWhy) {
  // Day one up to 12:30: many intervals pass but only one warning is written.
  tickUntil(QTime(12, 30));
  // Crosses midnight, then jumps to noon; two lines in total for two days show one warning per day
  // however many intervals pass.
  tickUntil(QTime(0, 20), kDay.addDays(1));
  clock = QDateTime(kDay.addDays(1), QTime(12, 0));
  tickUntil(QTime(12, 30), kDay.addDays(1));
  // filter matches substrings, so no BACKUP DATABASE or BACKUP LOG was sent.
  EXPECT_TRUE(sim.statements().filter(QStringLiteral("BACKUP")).isEmpty());
  const QStringList k = kinds();
  EXPECT_EQ(k, (QStringList{QStringLiteral("log AVISO"), QStringLiteral("log AVISO")}));
  EXPECT_TRUE(logLines()[0].contains(
      QStringLiteral("O banco LOJA está no modo de recuperação SIMPLE: backups de log não são possíveis.")));
  EXPECT_EQ(
      form.lblAvisoLog->text(),
      QStringLiteral("O banco LOJA está no modo de recuperação SIMPLE: backups de log não são possíveis."));
  EXPECT_FALSE(form.lblAvisoLog->isHidden());
}

TEST_F(LogBackups, TheHistoryCanHideTheLogBackups) {
  form.ListaHoras->addItem(QStringLiteral("12:00"));
  tickUntil(QTime(12, 10));
  // The 12:00 full run and the logs at 12:05 and 12:10.
  ASSERT_EQ(kinds().size(), 3);
  EXPECT_EQ(form.gridHistorico->rowCount(), 3);
  // The grid is refiltered at once: the count right after setChecked already shows only the full
  // run.
  form.chkMostrarLog->setChecked(false);
  ASSERT_EQ(form.gridHistorico->rowCount(), 1);
  // Column 1 holds the kind, as field 1 does in Backup.log.
  EXPECT_EQ(form.gridHistorico->item(0, 1)->text(), QStringLiteral("agendado"));
  form.chkMostrarLog->setChecked(true);
  EXPECT_EQ(form.gridHistorico->rowCount(), 3);
}

// "Cifrar os backups": the log archives are encrypted as the full runs' are,
// with the saved password.
struct LogBackupsEncrypted : LogBackups {
  const QString password = QStringLiteral("Correto-Cavalo-Bateria 42");
  // The settings file as "Salvar" left it, read as at start-up; then the
  // fixture's folders and interval again.
  void saveEncryption(const QByteArray& senha) {
    // Loading the settings resets the form's fields, so SetUp runs again to restore folders,
    // connection, verification and interval; the fake clock member is not reset and keeps its
    // time.
    dir.write(QStringLiteral("Parametros.ini"), "[Parametros]\nCifrarBackup=1\nSenhaCifra=" + senha + "\n");
    form.CarregaParametros();
    SetUp();
  }
  QStringList lastLine() const { return logLines().last().split(QLatin1Char('\t')); }
};

TEST_F(LogBackupsEncrypted, TheLogArchiveOpensOnlyWithThePassword) {
  // toLatin1 suits this password because it is plain ASCII.
  saveEncryption(password.toLatin1());
  // No chain yet: the full run (encrypted too), then the log backup.
  tickUntil(QTime(12, 4));
  ASSERT_EQ(kinds(), (QStringList{QStringLiteral("completo (base do log) OK"), QStringLiteral("log OK")}))
      << logLines().join(QLatin1Char('\n')).toStdString();
  // 120400: both the full run and the log ran at the 12:04 tick.
  const QString name = QStringLiteral("LOJA_LOG_20261213_120400");
  const QString zip = logFolder() + name + QStringLiteral(".zip");
  const zelt::LogBackupReport& report = form.lastLogBackup();
  EXPECT_TRUE(report.encrypted);
  EXPECT_EQ(report.plan.archivePath, zip);
  EXPECT_FALSE(QFile::exists(logFolder() + name + QStringLiteral(".trn")));
  // The writer forgets the password once the archive is packed.
  EXPECT_FALSE(form.ZipMaster1->encrypts());

  // The right password opens it: one entry, and it is encrypted.
  const zelt::ZipCheck opened = zelt::verifyZipArchive(zip, password.toLatin1());
  ASSERT_TRUE(opened.ok) << opened.error.toStdString();
  EXPECT_EQ(opened.entries.size(), 1u);
  EXPECT_EQ(opened.encryptedEntries, 1u);
  EXPECT_EQ(opened.entries[0].name, name + QStringLiteral(".trn"));
  // Both an empty password and a different one must fail to open it.
  for (const QByteArray& wrong : {QByteArray(), QByteArray("Outra-senha-qualquer")})
    EXPECT_FALSE(zelt::verifyZipArchive(zip, wrong).ok) << wrong.constData();
  // The copy is the same encrypted archive.
  EXPECT_EQ(TempDir::read(copy + QStringLiteral("/Dez2026/Log/") + name + QStringLiteral(".zip")),
            TempDir::read(zip));

  const QStringList line = lastLine();
  ASSERT_GE(line.size(), 8);
  EXPECT_EQ(line[1], QStringLiteral("log"));
  EXPECT_EQ(line[2], QStringLiteral("OK"));
  // Some field of the line marks the archive as encrypted.
  EXPECT_TRUE(line.join(QLatin1Char('\t')).contains(QStringLiteral("cifrado")))
      << line.join(QLatin1Char('|')).toStdString();
  // The password itself never reaches Backup.log.
  EXPECT_FALSE(logLines().join(QLatin1Char('\n')).contains(password));

  // The checks above stand; only the external 7-Zip test depends on the tool.
  if (!zelt::test::hasProgram("7zz")) GTEST_SKIP() << "7zz (Debian's 7zip) is not installed";
  // "t" tests the archive, -bd turns off the progress display, -p gives the password.
  const auto ok = zelt::test::runTool(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-bd"),
                                                              QStringLiteral("-p") + password, zip});
  EXPECT_EQ(ok.exitCode, 0) << ok.output.toStdString();
  const auto wrong = zelt::test::runTool(
      QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-bd"), QStringLiteral("-pnada"), zip});
  // A wrong password must make 7zz exit with an error.
  EXPECT_NE(wrong.exitCode, 0) << wrong.output.toStdString();
}

TEST_F(LogBackupsEncrypted, WithoutAValidPasswordNothingIsPackedAndTheTrnStays) {
  // The chain starts plain (full at 12:04, log); then encryption is switched
  // on with a password the archive writer must refuse.
  tickUntil(QTime(12, 4));
  ASSERT_EQ(kinds(), (QStringList{QStringLiteral("completo (base do log) OK"), QStringLiteral("log OK")}));
  // The 12:04 log restarts the interval, so the three rounds fall due at 12:09, 12:14 and 12:19.
  QTime at(12, 9);
  for (const QByteArray& senha :
       {QByteArray(), QByteArray("curta"), QByteArray("senha-com-\xc3\xa7-acento")}) {
    SCOPED_TRACE(senha.constData());
    // Each round reloads the settings with the next password; the clock carries on from where the
    // last round left it.
    saveEncryption(senha);
    tickUntil(at);
    // The name is taken before at moves on, so it matches this round's run.
    const QString name = QStringLiteral("LOJA_LOG_20261213_") + at.toString(QStringLiteral("HHmmss"));
    at = at.addSecs(5 * 60);
    EXPECT_EQ(form.lastLogBackup().result, zelt::LogBackupReport::Result::Failed);
    // A refused password leaves the report unencrypted.
    EXPECT_FALSE(form.lastLogBackup().encrypted);
    const QStringList line = lastLine();
    ASSERT_GE(line.size(), 8);
    EXPECT_EQ(line[1], QStringLiteral("log"));
    EXPECT_EQ(line[2], QStringLiteral("ERRO"));
    EXPECT_TRUE(line[7].contains(QStringLiteral("senha de criptografia ausente ou inválida")))
        << line.join(QLatin1Char('|')).toStdString();
    EXPECT_FALSE(line.join(QLatin1Char('\t')).contains(QStringLiteral("cifrado")));
    // The empty password is skipped because every string contains the empty string.
    if (!senha.isEmpty()) {
      EXPECT_FALSE(line.join(QLatin1Char('\t')).contains(QString::fromUtf8(senha)));
    }
    // Neither the archive nor its copy exists when packing is refused.
    EXPECT_FALSE(QFile::exists(logFolder() + name + QStringLiteral(".zip")));
    EXPECT_FALSE(QFile::exists(copy + QStringLiteral("/Dez2026/Log/") + name + QStringLiteral(".zip")));
    // The server wrote it and the chain needs it: it stays for the operator.
    EXPECT_TRUE(QFile::exists(logFolder() + name + QStringLiteral(".trn")));
  }
  // The failures raised the tray alarm.
  EXPECT_TRUE(form.RxTIcon->toolTip().contains(QStringLiteral("falhou")))
      << form.RxTIcon->toolTip().toStdString();
}

TEST(LogBackupSettings, IntervalIsSavedAndReadWithinItsRange) {
  TempDir dir;
  const QString ini = dir.file(QStringLiteral("Parametros.ini"));
  // With no value in the file the interval is 0, which the existing comment calls off.
  EXPECT_EQ(zelt::loadSettings(ini, dir.path()).intervaloLog, 0);  // missing: off
  const struct {
    int written;
    int read;
  } cases[] = {{0, 0}, {5, 5}, {240, 240}, {1, 5}, {999, 240}, {-3, 0}};
  for (const auto& c : cases) {
    // Reloading the page each round keeps every other setting and changes only the interval.
    zelt::LoadedSettings page = zelt::loadSettings(ini, dir.path());
    page.intervaloLog = c.written;
    zelt::saveConfiguration(ini, page);
    EXPECT_EQ(zelt::loadSettings(ini, dir.path()).intervaloLog, c.read) << c.written;
  }
}

TEST(LogBackupNames, PlanAndStatement) {
  // The run's time 09:05:07 gives the stamp 090507; the colon in the database name is replaced by
  // an underscore.
  const zelt::LogBackupPlan plan = zelt::planLogBackup(
      QDateTime(kDay, QTime(9, 5, 7)), QStringLiteral("LO:JA"), QStringLiteral("/b"), QStringLiteral("/c"));
  EXPECT_EQ(plan.trnPath, QStringLiteral("/b/Dez2026/Log/LO_JA_LOG_20261213_090507.trn"));
  EXPECT_EQ(plan.archivePath, QStringLiteral("/b/Dez2026/Log/LO_JA_LOG_20261213_090507.zip"));
  EXPECT_EQ(plan.copyPath, QStringLiteral("/c/Dez2026/Log/LO_JA_LOG_20261213_090507.zip"));
  EXPECT_EQ(plan.remoteFolder, QStringLiteral("Dez2026/Log"));
  // A ] in the name is doubled inside the brackets and a ' in the path is doubled inside the
  // quotes; passing true appends CHECKSUM.
  EXPECT_EQ(zelt::logBackupStatement(QStringLiteral("a]b"), QStringLiteral("c'd"), false),
            QStringLiteral("BACKUP LOG [a]]b] TO DISK = 'c''d' WITH INIT"));
  EXPECT_EQ(zelt::logBackupStatement(QStringLiteral("L"), QStringLiteral("p"), true),
            QStringLiteral("BACKUP LOG [L] TO DISK = 'p' WITH INIT, CHECKSUM"));
}

}  // namespace

namespace {

// Keeps every journal line in memory for the assertions and always reports success, leaving the
// error text untouched.
struct ListJournal : zelt::RetentionJournal {
  QStringList lines;
  bool record(const QString& line, QString&) override {
    lines << line;
    return true;
  }
};

// An expired month goes with its log backups (they depend on its fulls); a
// kept month keeps its own; a Log folder holding something not ours keeps the
// month folder.
TEST(LogBackupRetention, LogsGoWithTheirMonthAndNeverBeforeIt) {
  TempDir dir;
  const QString save = dir.file(QStringLiteral("salva"));
  dir.write(QStringLiteral("salva/Out2026/Domingo-1200.rar"), "full");
  dir.write(QStringLiteral("salva/Out2026/Log/LOJA_LOG_20261025_120500.zip"), "log1");
  dir.write(QStringLiteral("salva/Out2026/Log/LOJA_LOG_20261025_121000.zip"), "log2");
  dir.write(QStringLiteral("salva/Set2026/Domingo-1200.rar"), "full");
  dir.write(QStringLiteral("salva/Set2026/Log/LOJA_LOG_20260927_120500.zip"), "log");
  dir.write(QStringLiteral("salva/Set2026/Log/notas.txt"), "not ours");
  dir.write(QStringLiteral("salva/Nov2026/Domingo-1200.rar"), "full");
  dir.write(QStringLiteral("salva/Nov2026/Log/LOJA_LOG_20261129_120500.zip"), "log");
  // This month's full: with November it makes the two newest months kept whatever the clock says.
  dir.write(QStringLiteral("salva/Dez2026/Domingo-1200.rar"), "full");
  // The store's root is the save folder with a trailing slash.
  zelt::LocalBackupStore store(save + QLatin1Char('/'));
  ListJournal journal;
  const zelt::RetentionOutcome out = zelt::pruneBackups({&store}, 1, kDay, {}, journal);
  EXPECT_TRUE(out.failures.isEmpty()) << out.failures.join(QLatin1Char('|')).toStdString();
  EXPECT_FALSE(QDir(save + QStringLiteral("/Out2026")).exists());
  EXPECT_EQ(out.filesRemoved, 5);  // Out2026: the full and two logs; Set2026: the full and the log
  // The foreign file keeps Set2026/Log, so the month folder stays even though its backups were
  // removed.
  EXPECT_TRUE(QFile::exists(save + QStringLiteral("/Set2026/Log/notas.txt")));
  EXPECT_FALSE(QFile::exists(save + QStringLiteral("/Set2026/Log/LOJA_LOG_20260927_120500.zip")));
  EXPECT_TRUE(QFile::exists(save + QStringLiteral("/Nov2026/Domingo-1200.rar")));
  EXPECT_TRUE(QFile::exists(save + QStringLiteral("/Nov2026/Log/LOJA_LOG_20261129_120500.zip")));
  // A journal line is tab-separated: "arquivo", the folder, the file name and its size; "log1" is
  // 4 bytes.
  EXPECT_TRUE(journal.lines.contains(QStringLiteral("arquivo\t") + save + QStringLiteral("/Out2026/Log\t") +
                                     QStringLiteral("LOJA_LOG_20261025_120500.zip\t4")))
      << journal.lines.join(QLatin1Char('\n')).toStdString();
}

TEST(LogBackupRetention, LogFileNames) {
  for (const char* name :
       {"LOJA_LOG_20261213_120500.zip", "LOJA_LOG_20261213_120500.trn", "A_B_LOG_20240229_235959.zip"})
    EXPECT_TRUE(zelt::isLogBackupFileName(QString::fromUtf8(name))) << name;
  // Rejected: month 13, hour 25, an empty database part, a .rar extension, and a file of another
  // kind.
  for (const char* name : {"LOJA_LOG_20261313_120500.zip", "LOJA_LOG_20261213_250000.zip",
                           "_LOG_20261213_120500.zip", "LOJA_LOG_20261213_120500.rar", "notas.txt"})
    EXPECT_FALSE(zelt::isLogBackupFileName(QString::fromUtf8(name))) << name;
}

}  // namespace
