// A restore to a moment through the main window: the archives of a day with
// full runs and log backups (made by the program itself on a fake clock,
// against the simulated server), the plan, the question, the exact statement
// sequence, and the refusals before anything is sent.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDateTimeEdit>
#include <QJsonArray>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "restore/point_in_time.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_dialogs.h"

// Reaches the form's clock_ member by reference so a test can swap in its own time source, and
// both SetUp and the edit test assign lambdas through it.
struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
};

namespace {

using zelt::test::SimServer;
using zelt::test::TempDir;

// Every backup falls on this day, which is where the Dez2026 folder and the 20261213 part of the
// archive names come from.
const QDate kDay(2026, 12, 13);

// Simulated database LOJA with one data file and one log file, whose logical names and paths
// reappear in the MOVE clauses the restore must send.
QJsonObject loja() {
  return zelt::test::simDefinition(QStringLiteral("LOJA"),
                                   {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")},
                                    {QStringLiteral("LOJA_Log"), QStringLiteral("C:\\d\\L_log.ldf")}});
}

// The fixture builds a real day of backups by calling the form's timer handler minute by minute
// against the simulator. It then records the statement count so each test inspects only what its
// restore sent.
struct PointInTime : ::testing::Test {
  // The definition parameter lets PointInTimeFailing inject failure rules while reusing the whole
  // setup.
  explicit PointInTime(const QJsonObject& definition = loja()) : sim(definition) {}
  SimServer sim;
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  // dir is declared earlier and therefore constructed first, so its path is usable for the form's
  // settings file.
  TForm1 form{dir.file(QStringLiteral("Parametros.ini"))};
  // Fake time read by the form through the replaced clock, starting one minute before the 10:00
  // full run.
  QDateTime clock{kDay, QTime(9, 59, 0)};
  QString save = dir.file(QStringLiteral("salva"));
  qsizetype madeUpTo = 0;  // statements of the backups, before the restore's

  // The day: work v1, the full run at 10:00, work v2 10:02, log 10:05, work v3
  // 10:07, log 10:10, work v4 10:12, log 10:15.
  void SetUp() override {
    // The real timer is stopped so only the explicit Timer1Timer calls below run the schedule.
    form.Timer1->stop();
    // The lambda captures this, so the form sees every later change to clock without being
    // reassigned.
    TForm1Access::clock(form) = [this] { return clock; };
    form.edtSalva->setText(save);
    form.edtCopia->setText(dir.file(QStringLiteral("copia")));
    form.edtSql->setText(
        sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA")));
    form.chkVerificarBackup->setChecked(false);
    // Log backups every 5 minutes after the 10:00 full give the logs at 10:05, 10:10 and 10:15
    // that SetUp checks for.
    form.spnIntervaloLog->setValue(5);
    form.ListaHoras->addItem(QStringLiteral("10:00"));
    // Each write gives the database a distinct data value, so the final value shows exactly which
    // backups a restore applied.
    const QMap<QTime, QString> work{{QTime(9, 59), QStringLiteral("v1")},
                                    {QTime(10, 2), QStringLiteral("v2")},
                                    {QTime(10, 7), QStringLiteral("v3")},
                                    {QTime(10, 12), QStringLiteral("v4")}};
    // Runs from 09:59 through 10:15 inclusive, 17 ticks, each syncing the simulator's clock before
    // any work or timer step.
    while (clock <= QDateTime(kDay, QTime(10, 15))) {
      ASSERT_TRUE(sim.setClock(clock));
      if (work.contains(clock.time())) {
        ASSERT_TRUE(sim.work(QStringLiteral("LOJA"), work[clock.time()]));
      }
      form.Timer1Timer();
      // Stopped again after every tick so the timer never fires on its own between simulated
      // minutes.
      form.Timer1->stop();
      clock = clock.addSecs(60);
    }
    // Three log backups confirm the schedule ran before any test relies on the archive names.
    ASSERT_EQ(sim.statements().filter(QStringLiteral("BACKUP LOG")).size(), 3);
    ASSERT_TRUE(sim.work(QStringLiteral("LOJA"), QStringLiteral("estragado")));  // what the restore must undo
    // Everything sent so far, including the damaging write, belongs to setup, and
    // restoreStatements slices from this index.
    madeUpTo = sim.statements().size();
  }
  void TearDown() override { form.Timer1->stop(); }
  QStringList restoreStatements() const { return sim.statements().mid(madeUpTo); }
  // The expected zip of a log taken at hhmmss, e.g. 101000 gives
  // save/Dez2026/Log/LOJA_LOG_20261213_101000.zip.
  QString logArchive(const QString& hhmmss) const {
    return save + QStringLiteral("/Dez2026/Log/LOJA_LOG_20261213_") + hhmmss + QStringLiteral(".zip");
  }
  QString data() const { return sim.database(QStringLiteral("LOJA"))[QStringLiteral("data")].toString(); }
  void restoreTo(const QDateTime& moment) {
    // An invalid moment leaves the edit alone, so it keeps its default of restoring to the last
    // backup.
    if (moment.isValid()) form.dtRestaurarAte->setDateTime(moment);
    form.btnRestaurarAteClick();
  }
};

// Every statement of the restore, with the extracted files' paths replaced by
// the archive names they came from.
QStringList shape(const QStringList& statements) {
  QStringList out;
  // Extracted files sit in a ~zelt-restauracao-<digits> folder under a numeric prefix. The capture
  // keeps only the name after the prefix, so
  // 'x/~zelt-restauracao-7/2_LOJA_LOG_20261213_100500.trn' becomes 'LOJA_LOG_20261213_100500.trn'.
  static const QRegularExpression extracted(QStringLiteral("'[^']*~zelt-restauracao-[0-9]+/[0-9]+_([^']+)'"));
  for (QString s : statements) out << s.replace(extracted, QStringLiteral("'\\1'"));
  return out;
}

TEST_F(PointInTime, BetweenTwoLogsTheFullAndEveryLogUpToTheMomentEachStoppedThere) {
  // 10:08 lies between the 10:05 and 10:10 logs, so both are needed, and the 10:10 one, stopped at
  // 10:08, contains the 10:07 work.
  restoreTo(QDateTime(kDay, QTime(10, 8)));
  ASSERT_EQ(fakeDialogs.questions.size(), 1);
  EXPECT_EQ(fakeDialogs.questions[0],
            QStringLiteral("Restaurar o banco LOJA: Completo de 13/12/2026 10:00:00 + 2 backups de log até "
                           "13/12/2026 10:08:00?\nO banco atual será substituído."));
  // Every log restore carries the same STOPAT, including the 10:05 log that ends before the
  // moment.
  const QString stop = QStringLiteral(", STOPAT = '2026-12-13T10:08:00'");
  // The filter keeps only ALTER and RESTORE DATABASE or LOG lines, allowing the one leading space
  // the READ_WRITE line has, and drops every other statement the restore sends.
  EXPECT_EQ(
      shape(restoreStatements())
          .filter(QRegularExpression(QStringLiteral("^ ?(ALTER|RESTORE (DATABASE|LOG)) "))),
      (QStringList{
          QStringLiteral("ALTER DATABASE [LOJA] SET READ_ONLY "),
          QStringLiteral("RESTORE DATABASE [LOJA] FROM DISK = 'Domingo-1000.bak' WITH NORECOVERY, REPLACE, "
                         "MOVE 'LOJA_Data' TO 'C:\\d\\L.mdf', MOVE 'LOJA_Log' TO 'C:\\d\\L_log.ldf'"),
          QStringLiteral("RESTORE LOG [LOJA] FROM DISK = 'LOJA_LOG_20261213_100500.trn' WITH NORECOVERY") +
              stop,
          QStringLiteral("RESTORE LOG [LOJA] FROM DISK = 'LOJA_LOG_20261213_101000.trn' WITH NORECOVERY") +
              stop,
          QStringLiteral("RESTORE DATABASE [LOJA] WITH RECOVERY"),
          QStringLiteral(" ALTER DATABASE [LOJA] SET READ_WRITE "),
      }))
      << restoreStatements().join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(data(), QStringLiteral("v3"));  // the work of 10:07, not that of 10:12
  EXPECT_EQ(sim.database(QStringLiteral("LOJA"))[QStringLiteral("state")].toString(),
            QStringLiteral("ONLINE"));
  const QString memo = form.Memo2->toPlainText();
  EXPECT_TRUE(memo.contains(QStringLiteral("-- RESTAURANDO LOG ") + logArchive(QStringLiteral("101000"))))
      << memo.toStdString();
  EXPECT_EQ(fakeDialogs.messages, QStringList{QStringLiteral("Restore concluído.")});
  // The extracted files go.
  EXPECT_TRUE(QDir(save).entryList({QStringLiteral("~zelt-restauracao-*")}, QDir::AllEntries).isEmpty());
}

TEST_F(PointInTime, TheLastBackupIsTheDefaultWithoutStopAt) {
  // With no moment chosen all three logs are applied and no STOPAT is sent, so v4, the 10:12 work,
  // comes back.
  restoreTo(QDateTime());
  ASSERT_EQ(fakeDialogs.questions.size(), 1);
  EXPECT_TRUE(fakeDialogs.questions[0].contains(QStringLiteral("+ 3 backups de log até 13/12/2026 10:15:00")))
      << fakeDialogs.questions[0].toStdString();
  EXPECT_TRUE(restoreStatements().filter(QStringLiteral("STOPAT")).isEmpty());
  EXPECT_EQ(data(), QStringLiteral("v4"));
}

TEST_F(PointInTime, AGapOrAMomentOutsideTheBackupsIsRefusedBeforeAnyStatement) {
  // Removing the 10:10 archive breaks the chain after 10:05, so the covered range shrinks to 10:00
  // through 10:05.
  ASSERT_TRUE(QFile::remove(logArchive(QStringLiteral("101000"))));
  const struct {
    QTime moment;
    QString refusal;
  } cases[] = {
      {QTime(10, 12),
       QStringLiteral("Falta um backup de log entre 13/12/2026 10:05:00 e 13/12/2026 10:12:00. "
                      "Os backups disponíveis cobrem de 13/12/2026 10:00:00 até 13/12/2026 10:05:00.")},
      {QTime(9, 30),
       QStringLiteral("O momento 13/12/2026 09:30:00 é anterior aos backups. Os backups disponíveis "
                      "cobrem de 13/12/2026 10:00:00 até 13/12/2026 10:05:00.")},
  };
  for (const auto& c : cases) {
    fakeDialogs.messages.clear();
    // Counted per case, so the second case checks only statements sent by its own attempt.
    const qsizetype before = sim.statements().size();
    restoreTo(QDateTime(kDay, c.moment));
    // No question is asked, because both refusals come from planning, before confirmation.
    EXPECT_TRUE(fakeDialogs.questions.isEmpty());
    EXPECT_TRUE(sim.statements()
                    .mid(before)
                    .filter(QRegularExpression(QStringLiteral("^ ?(ALTER|RESTORE (DATABASE|LOG))")))
                    .isEmpty())
        << sim.statements().mid(before).join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(fakeDialogs.messages, QStringList{QStringLiteral("Restore terminou com erro.\n") + c.refusal});
    EXPECT_TRUE(form.Memo2->toPlainText().contains(c.refusal)) << form.Memo2->toPlainText().toStdString();
  }
  // The damaging write made in SetUp is still there, so neither refusal touched the database.
  EXPECT_EQ(data(), QStringLiteral("estragado"));
}

// A moment before the first log: the full and the first log, stopped there;
// then a "Não" to the question sends nothing.
TEST_F(PointInTime, AnEarlyMomentAndAnswerNo) {
  restoreTo(QDateTime(kDay, QTime(10, 3)));
  ASSERT_EQ(fakeDialogs.questions.size(), 1);
  EXPECT_EQ(data(), QStringLiteral("v2"));
  // Cleared so the count below reflects only the second attempt.
  fakeDialogs.questions.clear();
  // A negative answer must send no ALTER or RESTORE even though this plan itself would succeed.
  fakeDialogs.answer = false;
  const qsizetype before = sim.statements().size();
  restoreTo(QDateTime(kDay, QTime(10, 14)));
  EXPECT_EQ(fakeDialogs.questions.size(), 1);
  EXPECT_TRUE(sim.statements()
                  .mid(before)
                  .filter(QRegularExpression(QStringLiteral("^ ?(ALTER|RESTORE (DATABASE|LOG))")))
                  .isEmpty());
  EXPECT_EQ(data(), QStringLiteral("v2"));
}

// Without archives in the save folder the copy folder's are used; without
// either, the folder the operator picks; none: refused before anything is sent.
TEST_F(PointInTime, TheCopyFolderThenAFolderTheOperatorPicks) {
  const QString moved = dir.file(QStringLiteral("guardado"));
  // Moving the save folder away forces the search over to the copy folder, which the timer runs
  // filled during SetUp.
  ASSERT_TRUE(QDir().rename(save, moved));
  restoreTo(QDateTime(kDay, QTime(10, 8)));
  ASSERT_EQ(fakeDialogs.questions.size(), 1);
  EXPECT_EQ(data(), QStringLiteral("v3"));
  EXPECT_TRUE(form.Memo2->toPlainText().contains(QStringLiteral("-- PROCURANDO BACKUPS EM ") +
                                                 dir.file(QStringLiteral("copia"))));

  ASSERT_TRUE(QDir(dir.file(QStringLiteral("copia"))).removeRecursively());
  // With neither default folder holding archives, the fake folder picker hands back the moved
  // folder.
  fakeDialogs.nextFolder = moved;
  restoreTo(QDateTime(kDay, QTime(10, 3)));
  EXPECT_EQ(fakeDialogs.questions.size(), 2);
  EXPECT_EQ(data(), QStringLiteral("v2"));

  // When no folder is picked, the refusal names only the two default folders that were searched.
  fakeDialogs.nextFolder.clear();
  fakeDialogs.messages.clear();
  const qsizetype before = sim.statements().size();
  restoreTo(QDateTime(kDay, QTime(10, 3)));
  EXPECT_EQ(
      fakeDialogs.messages,
      QStringList{QStringLiteral("Restore terminou com erro.\nNenhum backup completo foi encontrado em ") +
                  save + QStringLiteral(", ") + dir.file(QStringLiteral("copia")) + QLatin1Char('.')});
  EXPECT_TRUE(sim.statements().mid(before).filter(QStringLiteral("RESTORE")).isEmpty());
}

// The server refuses the second log: the restore stops there, leaves the
// database as the server left it (restoring) and says what can be done.
struct PointInTimeFailing : PointInTime {
  // Copies the normal definition and adds a rule keyed on the 10:10 log's restore text, answering
  // with error 3203 and a CRC message.
  static QJsonObject definition() {
    QJsonObject def = loja();
    def[QStringLiteral("fail")] = QJsonArray{zelt::test::simRule(
        QStringLiteral("LOJA_LOG_20261213_101000.trn' WITH NORECOVERY"),
        QJsonObject{{QStringLiteral("number"), 3203},
                    {QStringLiteral("message"), QStringLiteral("Read on \"x\" failed: 23(Data error (cyclic "
                                                               "redundancy check).)")}})};
    return def;
  }
  PointInTimeFailing() : PointInTime(definition()) {}
};

TEST_F(PointInTimeFailing, AFailureMidwayStopsAndSaysWhatTheOperatorCanDo) {
  // 10:14 needs both logs, so the 10:05 log restores and the 10:10 one is the first to fail.
  restoreTo(QDateTime(kDay, QTime(10, 14)));
  const QStringList sent = restoreStatements();
  EXPECT_TRUE(sent.last().startsWith(QStringLiteral("RESTORE LOG [LOJA] FROM DISK = '")) &&
              sent.last().contains(QStringLiteral("101000.trn")))
      << sent.join(QLatin1Char('\n')).toStdString();
  // Neither recovery nor READ_WRITE follows the failure, which is why the database is left
  // RESTORING.
  EXPECT_TRUE(sent.filter(QStringLiteral("WITH RECOVERY")).isEmpty());
  EXPECT_TRUE(sent.filter(QStringLiteral("READ_WRITE")).isEmpty());
  EXPECT_EQ(sim.database(QStringLiteral("LOJA"))[QStringLiteral("state")].toString(),
            QStringLiteral("RESTORING"));
  const QString memo = form.Memo2->toPlainText();
  EXPECT_TRUE(memo.contains(QStringLiteral("Data error (cyclic redundancy check)"))) << memo.toStdString();
  EXPECT_TRUE(
      memo.contains(QStringLiteral("Restaure de novo, ou execute RESTORE DATABASE [LOJA] WITH RECOVERY")))
      << memo.toStdString();
  ASSERT_EQ(fakeDialogs.messages.size(), 1);
  EXPECT_TRUE(fakeDialogs.messages[0].startsWith(QStringLiteral("Restore terminou com erro.\n")));
  // Takes the last line of Backup.log and splits it on tabs, where field 1 names the operation and
  // field 2 its outcome. value() yields an empty string for a short line instead of indexing out
  // of range.
  const QStringList line =
      QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))).trimmed().split('\n').last())
          .split(QLatin1Char('\t'));
  EXPECT_EQ(line.value(1), QStringLiteral("restore"));
  EXPECT_EQ(line.value(2), QStringLiteral("ERRO"));
}

// Sets as a server lists them: a differential (type 5) between the full and
// the logs takes no part; a log that starts before the full's end is the first
// of its chain.
// Stepping out of "o último backup" starts at the current minute, and steps
// from there as a date edit does.
TEST(PointInTimeEdit, TheFirstStepGoesToNowNotToTheMinimum) {
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  TForm1 form(dir.file(QStringLiteral("Parametros.ini")));
  form.Timer1->stop();
  // The clock has 31 seconds, and the first step must drop them to land on 19:47:00.
  TForm1Access::clock(form) = [] { return QDateTime(kDay, QTime(19, 47, 31)); };
  QDateTimeEdit* edit = form.dtRestaurarAte;
  // At its minimum the edit shows the special-value text instead of a date.
  ASSERT_EQ(edit->text(), QStringLiteral("o último backup"));
  edit->setFocus();
  // Stepping up from the special value jumps to the current minute rather than one step above the
  // minimum.
  QTest::keyClick(edit, Qt::Key_Up);
  EXPECT_EQ(edit->dateTime(), QDateTime(kDay, QTime(19, 47)));
  EXPECT_EQ(edit->text(), QStringLiteral("13/12/2026 19:47:00"));
  QTest::keyClick(edit, Qt::Key_Down);  // the day section: the day before
  EXPECT_EQ(edit->dateTime(), QDateTime(kDay.addDays(-1), QTime(19, 47)));
  // Returning to the minimum brings the special text back.
  edit->setDateTime(edit->minimumDateTime());
  EXPECT_EQ(edit->text(), QStringLiteral("o último backup"));
}

TEST(PointInTimePlanning, OnlyFullAndLogSetsFormTheChain) {
  const QDateTime t(kDay, QTime(10, 0));
  // Builds a set finishing the given minutes after 10:00, named type-minutes, so "2-10" is the log
  // finishing at 10:10.
  const auto set = [&](int type, const char* first, const char* last, int minutes) {
    zelt::BackupSetInfo s;
    s.type = type;
    s.firstLsn = QString::fromLatin1(first);
    s.lastLsn = QString::fromLatin1(last);
    s.finish = t.addSecs(60LL * minutes);
    s.file = QString::number(type) + QLatin1Char('-') + QString::number(minutes);
    return s;
  };
  // The differential spans LSN 150 to 450 but must be skipped. The first log starts at 50, before
  // the full's last LSN 200, so it still continues the full, and the second starts at 400, where
  // the first ends.
  const QList<zelt::BackupSetInfo> sets{set(1, "100", "200", 0), set(5, "150", "450", 1),
                                        set(2, "50", "400", 5), set(2, "400", "500", 10)};
  // A target of 10:08 falls after the 10:05 log, so the 10:10 log is needed as well.
  const zelt::PointInTimePlan plan = zelt::planPointInTime(sets, t.addSecs(8 * 60));
  ASSERT_TRUE(plan.ok) << plan.refusal.toStdString();
  EXPECT_EQ(plan.full.file, QStringLiteral("1-0"));
  ASSERT_EQ(plan.logs.size(), 2);
  EXPECT_EQ(plan.logs[0].file, QStringLiteral("2-5"));
  EXPECT_EQ(plan.logs[1].file, QStringLiteral("2-10"));
  EXPECT_EQ(plan.text(),
            QStringLiteral("Completo de 13/12/2026 10:00:00 + 2 backups de log até 13/12/2026 10:08:00"));
}

TEST(PointInTimePlanning, LsnsCompareAsNumbers) {
  EXPECT_LT(zelt::compareLsn(QStringLiteral("99"), QStringLiteral("100")), 0);
  // Leading zeros are ignored, so "00100" equals "100", and "99" sorts below "100" although it is
  // greater as text.
  EXPECT_EQ(zelt::compareLsn(QStringLiteral("00100"), QStringLiteral("100")), 0);
  // Equal-length 17-digit values differing only at the 12th digit must still order by value.
  EXPECT_GT(zelt::compareLsn(QStringLiteral("37000000010800001"), QStringLiteral("37000000010700001")), 0);
}

}  // namespace
