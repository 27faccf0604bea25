// The names of a backup run and the scheduler's decisions, as plain functions
// of a date, a time and the settings: no window, no clock.
#include <gtest/gtest.h>

#include "backup/run_plan.h"
#include "platform/paths.h"
#include "support/qt_printers.h"

using namespace zelt;

namespace {

// Writes a path with "\" as in the examples of the Windows program and turns
// it into this platform's form.
QString p(QString text) { return text.replace(QLatin1Char('\\'), pathSeparator()); }

TEST(RunPlan, MonthAndWeekdayTables) {
  const QStringList months = {QString(), "Jan", "Fev", "Mar", "Abr", "Mai", "Jun",
                              "Jul",     "Ago", "Set", "Out", "Nov", "Dez", QString()};
  for (int m = 0; m <= 13; ++m) EXPECT_EQ(nomeDoMes(m), months[m]) << m;
  const QStringList days = {QString(), "Domingo", "Segunda", "Terca",  "Quarta",
                            "Quinta",  "Sexta",   "Sabado",  QString()};
  for (int d = 0; d <= 8; ++d) EXPECT_EQ(nomeDoDia(d), days[d]) << d;
}

TEST(RunPlan, NamesOfTheRunInBothModes) {
  struct Case {
    QDate date;
    QString label, save, copy;
    int mode;
    QString month, stem, saveDir, copyDir, archive, copyPath, bak;
  } cases[] = {
      // Tuesday 10 March 2020, 14:30: the worked example.
      {{2020, 3, 10},
       "1430",
       p("D:\\Backups"),
       p("E:\\Copias\\"),
       0,
       "Mar2020",
       "100320-1430",
       p("D:\\Backups\\Mar2020"),
       p("E:\\Copias\\Mar2020"),
       p("D:\\Backups\\Mar2020\\Terca-1430.rar"),
       p("E:\\Copias\\Mar2020\\Terca-1430.rar"),
       p("D:\\Backups\\Mar2020\\Terca-1430.bak")},
      {{2020, 3, 10},
       "1430",
       p("D:\\Backups\\"),
       p("E:\\Copias"),
       1,
       "Mar2020",
       "100320-1430",
       p("D:\\Backups\\Mar2020"),
       p("E:\\Copias\\Mar2020"),
       p("D:\\Backups\\Mar2020\\Backup-100320-1430.rar"),
       p("E:\\Copias\\Mar2020\\Backup-100320-1430.rar"),
       p("D:\\Backups\\Mar2020\\Backup-100320-1430.bak")},
      // Nothing selected in the radio group counts as daily names.
      {{2021, 1, 4},
       "0800",
       p("C:\\b"),
       p("C:\\c"),
       -1,
       "Jan2021",
       "040121-0800",
       p("C:\\b\\Jan2021"),
       p("C:\\c\\Jan2021"),
       p("C:\\b\\Jan2021\\Backup-040121-0800.rar"),
       p("C:\\c\\Jan2021\\Backup-040121-0800.rar"),
       p("C:\\b\\Jan2021\\Backup-040121-0800.bak")},
      // December; an empty copy folder gives a folder at the root.
      {{2020, 12, 31},
       "2359",
       p("C:\\b"),
       QString(),
       0,
       "Dez2020",
       "311220-2359",
       p("C:\\b\\Dez2020"),
       p("\\Dez2020"),
       p("C:\\b\\Dez2020\\Quinta-2359.rar"),
       p("\\Dez2020\\Quinta-2359.rar"),
       p("C:\\b\\Dez2020\\Quinta-2359.bak")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive.toStdString());
    const RunPlan r = planRun(c.date, c.label, c.save, c.copy, c.mode);
    EXPECT_EQ(r.monthFolder, c.month);
    EXPECT_EQ(r.dailyStem, c.stem);
    EXPECT_EQ(r.saveDirectory, c.saveDir);
    EXPECT_EQ(r.copyDirectory, c.copyDir);
    EXPECT_EQ(r.archivePath, c.archive);
    EXPECT_EQ(r.copyPath, c.copyPath);
    EXPECT_EQ(r.arqBkp, c.bak);
  }
}

TEST(RunPlan, EveryWeekdayNamesItsArchive) {
  // 8 to 14 March 2020 run from Sunday to Saturday.
  const QStringList expected = {"Domingo", "Segunda", "Terca", "Quarta", "Quinta", "Sexta", "Sabado"};
  for (int i = 0; i < 7; ++i) {
    const RunPlan r = planRun(QDate(2020, 3, 8 + i), "0800", "/b", "/c", 0);
    EXPECT_EQ(r.archiveName, expected[i] + "-0800.rar");
  }
  // Two runs of one day sit side by side; next week's run takes the first name again.
  EXPECT_NE(planRun({2020, 3, 9}, "0800", "/b", "/c", 0).archivePath,
            planRun({2020, 3, 9}, "2000", "/b", "/c", 0).archivePath);
  EXPECT_EQ(planRun({2020, 3, 9}, "0800", "/b", "/c", 0).archivePath,
            planRun({2020, 3, 16}, "0800", "/b", "/c", 0).archivePath);
}

TEST(RunPlan, SaveFolderThatARunRefuses) {
  EXPECT_TRUE(saveFolderMissing(QString()));
  EXPECT_TRUE(saveFolderMissing(QString(pathSeparator())));
  EXPECT_FALSE(saveFolderMissing(QStringLiteral(" ")));
  EXPECT_FALSE(saveFolderMissing(p("\\b")));
}

TEST(Scheduler, ATickIsDueOnlyAtAListedMinuteNotYetServed) {
  const QStringList list = {"08:00", "12:30", "23:59"};
  struct Case {
    QDateTime now;
    QStringList times;
    QString stamp;
    bool due;
    QString label, key;
  } cases[] = {
      {{{2020, 3, 10}, {8, 0, 0}}, list, QString(), true, "0800", "100320200800"},
      {{{2020, 3, 10}, {8, 0, 59}}, list, QString(), true, "0800", "100320200800"},
      {{{2020, 3, 10}, {8, 1, 0}}, list, QString(), false, "0801", "100320200801"},
      // The last item counts like the first.
      {{{2020, 3, 10}, {23, 59, 30}}, list, QString(), true, "2359", "100320202359"},
      // Served already in this minute; yesterday's stamp does not count.
      {{{2020, 3, 10}, {12, 30, 10}}, list, "100320201230", false, "1230", "100320201230"},
      {{{2020, 3, 10}, {12, 30, 10}}, list, "090320201230", true, "1230", "100320201230"},
      {{{2020, 3, 10}, {12, 30, 10}}, list, "100320200800", true, "1230", "100320201230"},
      // A blank for the hour's leading zero and the hour 24 never match.
      {{{2020, 3, 10}, {8, 0, 0}}, {" 8:00"}, QString(), false, "0800", "100320200800"},
      {{{2020, 3, 11}, {0, 0, 0}}, {"24:00"}, QString(), false, "0000", "110320200000"},
      {{{2020, 3, 10}, {8, 0, 0}}, {}, QString(), false, "0800", "100320200800"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.toString().toStdString() + " " + c.stamp.toStdString());
    const TickDecision d = decideTick(c.now, c.times, c.stamp);
    EXPECT_EQ(d.due, c.due);
    EXPECT_EQ(d.minuteLabel, c.label);
    EXPECT_EQ(d.runKey, c.key);
  }
}

TEST(Scheduler, TheRunKeyOfAServedMinuteLeavesTheNextNightDue) {
  // A 23:59 run stamps the key of its own minute, whenever it ends: the next
  // night's 23:59 is a minute of its own, the same night's is served.
  const TickDecision served = decideTick({{2020, 3, 10}, {23, 59, 30}}, {"23:59"}, QString());
  ASSERT_TRUE(served.due);
  EXPECT_EQ(served.runKey, QStringLiteral("100320202359"));
  EXPECT_FALSE(decideTick({{2020, 3, 10}, {23, 59, 50}}, {"23:59"}, served.runKey).due);
  EXPECT_TRUE(decideTick({{2020, 3, 11}, {23, 59, 2}}, {"23:59"}, served.runKey).due);
}

QDateTime dt(int day, int h, int m, int s = 0) { return QDateTime(QDate(2020, 3, day), QTime(h, m, s)); }

// The listed minutes nobody looked at between two looks of the scheduler.
TEST(Scheduler, MissedMinutesLieStrictlyBetweenTheMinutesOfTwoLooks) {
  const QStringList list = {"08:00", "12:30", "23:59", " 9:00", "24:00", "12:30"};
  const struct Case {
    const char* name;
    QDateTime last, now;
    QList<QDateTime> missed;
  } cases[] = {
      {"ticks two seconds apart", dt(10, 8, 0, 1), dt(10, 8, 0, 3), {}},
      {"the minute of the last look was seen", dt(10, 8, 0, 50), dt(10, 8, 1, 2), {}},
      {"the minute of now is the tick's own", dt(10, 7, 59, 58), dt(10, 8, 0, 0), {}},
      {"one minute passed unseen", dt(10, 7, 59, 58), dt(10, 8, 1, 0), {dt(10, 8, 0)}},
      {"two of them, a duplicate once, bad items never",
       dt(10, 7, 0),
       dt(10, 13, 0),
       {dt(10, 8, 0), dt(10, 12, 30)}},
      {"across midnight", dt(10, 23, 0), dt(11, 8, 30), {dt(10, 23, 59), dt(11, 8, 0)}},
      {"at most the last day", dt(3, 0, 0), dt(11, 9, 0), {dt(10, 12, 30), dt(10, 23, 59), dt(11, 8, 0)}},
      {"no look before (start-up)", QDateTime(), dt(10, 13, 0), {}},
      {"the clock went back", dt(10, 13, 0), dt(10, 7, 0), {}},
  };
  for (const auto& c : cases) EXPECT_EQ(missedMinutes(c.last, c.now, list), c.missed) << c.name;
}

// Each missed minute is queued once and taken once, oldest first; one that
// already had its run is not queued; after an hour it is given up.
TEST(Scheduler, CatchUpQueueTakesEachMissedMinuteOnceOrGivesItUpAfterAnHour) {
  const QStringList list = {"08:00", "08:30", "09:00"};
  CatchUpQueue q;
  q.note(dt(10, 7, 59, 58), dt(10, 9, 10), list, QStringLiteral("100320200830"));
  // The same gap seen again (a clock read twice) adds nothing.
  q.note(dt(10, 7, 59, 58), dt(10, 9, 10), list, QString());
  EXPECT_EQ(q.expire(dt(10, 9, 0, 0)), QList<QDateTime>{});
  EXPECT_EQ(q.expire(dt(10, 9, 0, 1)), QList<QDateTime>{dt(10, 8, 0)});  // over an hour late
  EXPECT_EQ(q.takeNext(), dt(10, 8, 30));
  EXPECT_EQ(q.takeNext(), dt(10, 9, 0));
  EXPECT_FALSE(q.takeNext().isValid());
  EXPECT_TRUE(q.isEmpty());
  EXPECT_EQ(runKey(dt(10, 9, 0)), QStringLiteral("100320200900"));
}

TEST(Scheduler, NextScheduledRunIsTheNextListedMinuteTodayOrTomorrow) {
  const QStringList list = {"12:30", "08:00", "x", "24:00"};
  EXPECT_EQ(nextScheduledRun(dt(10, 7, 59, 59), list), dt(10, 8, 0));
  EXPECT_EQ(nextScheduledRun(dt(10, 8, 0, 10), list), dt(10, 12, 30));  // 08:00 is under way
  EXPECT_EQ(nextScheduledRun(dt(10, 12, 30), list), dt(11, 8, 0));
  EXPECT_EQ(nextScheduledRun(QDateTime(QDate(2020, 12, 31), QTime(23, 0)), list),
            QDateTime(QDate(2021, 1, 1), QTime(8, 0)));
  EXPECT_FALSE(nextScheduledRun(dt(10, 8, 0), {"x", " 8:00"}).isValid());
  EXPECT_FALSE(nextScheduledRun(dt(10, 8, 0), {}).isValid());
}

}  // namespace
