// The scheduler across changes of the local clock, in a zone that had daylight
// saving time (America/Sao_Paulo until 2019): a listed minute that the jump
// forward skips runs once, at the jump; the hour that comes twice runs each
// listed minute once; minutes missed while the timer was off are caught up
// across the change. The window's scheduler is ticked by hand on its clock
// seam, with the simulated SQL Server behind the data link file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QTimeZone>
#include <QTimer>
#include <cstdlib>
#include <ctime>

#include "app/controls.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "backup/run_plan.h"
#include "platform/formatting.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_dialogs.h"

struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
};

namespace {

using zelt::test::TempDir;

// Before anything reads the local time zone.
const bool kSaoPaulo = [] {
  qputenv("TZ", "America/Sao_Paulo");
  tzset();
  return true;
}();

// Local time of an instant given in UTC.
QDateTime utc(int year, int month, int day, int hour, int minute, int second = 0) {
  return QDateTime(QDate(year, month, day), QTime(hour, minute, second), QTimeZone::utc()).toLocalTime();
}

QString wall(const QDateTime& t) { return zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), t); }

TEST(SchedulerDst, TheZoneHasItsChangesOfClock) {
  ASSERT_TRUE(kSaoPaulo);
  // 04/11/2018: 00:00 became 01:00; 18/02/2018: 00:00 became 23:00 of the 17th.
  EXPECT_EQ(wall(utc(2018, 11, 4, 2, 59)), QStringLiteral("03/11/2018 23:59"));
  EXPECT_EQ(wall(utc(2018, 11, 4, 3, 0)), QStringLiteral("04/11/2018 01:00"));
  EXPECT_EQ(wall(utc(2018, 2, 18, 1, 59)), QStringLiteral("17/02/2018 23:59"));
  EXPECT_EQ(wall(utc(2018, 2, 18, 2, 0)), QStringLiteral("17/02/2018 23:00"));
}

TEST(SchedulerDst, MissedMinutesAcrossTheChanges) {
  const QStringList list = {"00:30", "01:30", "23:15", "23:55"};
  struct Case {
    const char* name;
    QDateTime last, now;
    QStringList missed;  // "dd/mm/yyyy hh:mm" of each, in order
  };
  const QList<Case> cases = {
      {"the jump forward skips 00:30: missed at the jump, with its own label",
       utc(2018, 11, 4, 2, 59, 58),
       utc(2018, 11, 4, 3, 0, 2),
       {QStringLiteral("04/11/2018 00:30")}},
      {"asleep across the jump forward",
       utc(2018, 11, 4, 2, 50),
       utc(2018, 11, 4, 3, 40),
       {QStringLiteral("03/11/2018 23:55"), QStringLiteral("04/11/2018 00:30"),
        QStringLiteral("04/11/2018 01:30")}},
      {"asleep across the jump back: the first 23:55 was missed",
       utc(2018, 2, 18, 1, 50),
       utc(2018, 2, 18, 2, 10),
       {QStringLiteral("17/02/2018 23:55")}},
      {"the whole repeated hour unseen: each pass of 23:15 and 23:55",
       utc(2018, 2, 18, 1, 0),
       utc(2018, 2, 18, 3, 0),
       {QStringLiteral("17/02/2018 23:15"), QStringLiteral("17/02/2018 23:55"),
        QStringLiteral("17/02/2018 23:15"), QStringLiteral("17/02/2018 23:55")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QStringList got;
    for (const QDateTime& m : zelt::missedMinutes(c.last, c.now, list)) got << wall(m);
    EXPECT_EQ(got, c.missed);
  }
  // The skipped minute keeps its day and label in its run key.
  const QList<QDateTime> skipped =
      zelt::missedMinutes(utc(2018, 11, 4, 2, 59, 58), utc(2018, 11, 4, 3, 0, 2), list);
  ASSERT_EQ(skipped.size(), 1);
  EXPECT_EQ(zelt::runKey(skipped[0]), QStringLiteral("041120180030"));

  // Queued, the two passes of one minute are one catch-up.
  zelt::CatchUpQueue q;
  q.note(utc(2018, 2, 18, 1, 0), utc(2018, 2, 18, 3, 0), list, QString());
  EXPECT_EQ(wall(q.takeNext()), QStringLiteral("17/02/2018 23:15"));
  EXPECT_EQ(wall(q.takeNext()), QStringLiteral("17/02/2018 23:55"));
  EXPECT_FALSE(q.takeNext().isValid());
}

// The window's scheduler, ticked at chosen instants.
struct DstScheduler : ::testing::Test {
  zelt::test::SimServer sim{zelt::test::simDefinition(
      QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")}})};
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  QDateTime clock;
  std::unique_ptr<TForm1> form;

  void SetUp() override {
    form = std::make_unique<TForm1>(dir.file(QStringLiteral("Parametros.ini")));
    form->Timer1->stop();
    TForm1Access::clock(*form) = [this] { return clock; };
    form->edtSalva->setText(dir.file(QStringLiteral("salva")));
    form->edtCopia->setText(QString());
    form->edtSql->setText(
        sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA")));
    form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
  }
  void list(const QStringList& times) {
    for (const QString& t : times) form->ListaHoras->addItem(t);
  }
  // Ticks every `step` seconds from `from` to `to` (UTC instants).
  void tickThrough(const QDateTime& from, const QDateTime& to, int step) {
    for (QDateTime t = from; t <= to; t = t.addSecs(step)) tickAt(t);
  }
  void tickAt(const QDateTime& t) {
    clock = t;
    zelt::guarded(form.get(), [this] { form->Timer1Timer(); });
    form->Timer1->stop();
  }
  // Each scheduled run's line in Backup.log: "kind archive".
  QStringList runs() const {
    QStringList out;
    for (const QString& line : QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))))
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
      const QStringList f = line.split(QLatin1Char('\t'));
      out << f.value(1) + QLatin1Char(' ') + f.value(2) + QLatin1Char(' ') + QFileInfo(f.value(4)).fileName();
    }
    return out;
  }
  int backups() const {
    int n = 0;
    for (const QString& s : sim.statements()) n += s.startsWith(QLatin1String("BACKUP DATABASE"));
    return n;
  }
};

TEST_F(DstScheduler, AListedMinuteInTheSpringForwardGapRunsOnceAtTheJump) {
  list({QStringLiteral("00:30")});
  tickThrough(utc(2018, 11, 4, 2, 58), utc(2018, 11, 4, 4, 0), 20);
  EXPECT_EQ(runs(), QStringList{QStringLiteral("agendado (atrasado 00:30) OK Domingo-0030.rar")});
  EXPECT_EQ(backups(), 1);
}

TEST_F(DstScheduler, TwoListedMinutesInTheRepeatedHourRunOnceEach) {
  list({QStringLiteral("23:15"), QStringLiteral("23:45")});
  // 23:00 to 23:59 twice: first with the offset -02, then -03.
  tickThrough(utc(2018, 2, 18, 1, 10), utc(2018, 2, 18, 3, 0), 30);
  EXPECT_EQ(runs(), (QStringList{QStringLiteral("agendado OK Sabado-2315.rar"),
                                 QStringLiteral("agendado OK Sabado-2345.rar")}));
  EXPECT_EQ(backups(), 2);
}

// A clock set back by hand is another matter: the minute runs again, as the
// schedule always did (one backup too many does no harm).
TEST_F(DstScheduler, AClockSetBackByHandRunsTheMinuteAgain) {
  list({QStringLiteral("10:00"), QStringLiteral("10:30")});
  tickAt(utc(2018, 6, 1, 13, 0, 5));   // 10:00:05 local
  tickAt(utc(2018, 6, 1, 13, 30, 5));  // 10:30:05, found half an hour fast
  tickAt(utc(2018, 6, 1, 13, 0, 10));  // and set back: 10:00 again
  EXPECT_EQ(runs(), (QStringList{QStringLiteral("agendado OK Sexta-1000.rar"),
                                 QStringLiteral("agendado OK Sexta-1030.rar"),
                                 QStringLiteral("agendado OK Sexta-1000.rar")}));
}

TEST_F(DstScheduler, MinutesMissedWhileAsleepAreCaughtUpAcrossTheJumpBack) {
  list({QStringLiteral("23:55")});
  // Asleep from 23:50 (-02) to 23:10 (-03): the first 23:55 passed unseen; it
  // is caught up when the scheduler looks again, and the second 23:55 is not
  // another run.
  tickAt(utc(2018, 2, 18, 1, 50));
  tickThrough(utc(2018, 2, 18, 2, 10), utc(2018, 2, 18, 3, 0), 30);
  EXPECT_EQ(runs(), QStringList{QStringLiteral("agendado (atrasado 23:55) OK Sabado-2355.rar")});
  EXPECT_EQ(backups(), 1);
}

TEST_F(DstScheduler, MinutesMissedWhileAsleepAreCaughtUpAcrossTheJumpForward) {
  // Asleep from 23:50 to 01:40: 00:30 (skipped by the jump) and 01:30, one
  // run each, oldest first, on the next looks.
  list({QStringLiteral("00:30"), QStringLiteral("01:30")});
  tickAt(utc(2018, 11, 4, 2, 50));
  tickThrough(utc(2018, 11, 4, 3, 40), utc(2018, 11, 4, 4, 0), 20);
  EXPECT_EQ(runs(), (QStringList{QStringLiteral("agendado (atrasado 00:30) OK Domingo-0030.rar"),
                                 QStringLiteral("agendado (atrasado 01:30) OK Domingo-0130.rar")}));
  EXPECT_EQ(backups(), 2);
}

}  // namespace
