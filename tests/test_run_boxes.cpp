// No box may cost a backup, and no failure is announced as success: a run's
// boxes come after its closing steps (copy, line, stamp, timer back on) and
// the scheduler keeps working while one is open; a listed minute that passed
// while the timer was off is run once as soon as it is back, or logged as lost
// after an hour; the closing box and the status bar tell the outcome as the
// run's line does.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>

#include "app/controls.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "archive/zip_archiver.h"
#include "platform/ini_file.h"
#include "support/fake_dialogs.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
  static std::function<void(const QString&)>& afterArchiveWritten(TForm1& f) {
    return f.afterArchiveWritten_;
  }
  static void pretendRestore(TForm1& f, bool on) {
    f.operation_ = on ? TForm1::Operation::Restore : TForm1::Operation::None;
  }
};

namespace {

using zelt::test::TempDir;

struct RunBoxes : ::testing::Test {
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  QDateTime clock{QDate(2020, 3, 10), QTime(14, 29, 50)};
  std::unique_ptr<TForm1> form;
  QString save = dir.file(QStringLiteral("salva"));
  QString copy = dir.file(QStringLiteral("copia"));

  void SetUp() override {
    dir.write(QStringLiteral("Parametros.ini"), "[Parametros]\nRgBackups=0\n");
    open();
    form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota fiscal"));
  }
  void open() {
    form = std::make_unique<TForm1>(dir.file(QStringLiteral("Parametros.ini")));
    form->Timer1->stop();
    TForm1Access::clock(*form) = [this] { return clock; };
    form->edtSalva->setText(save);
    form->edtCopia->setText(copy);
  }
  void at(int h, int m, int s) { clock = QDateTime(clock.date(), QTime(h, m, s)); }
  // One tick of the timer, inside the guard as the timer runs it.
  void tick() {
    zelt::guarded(form.get(), [this] { form->Timer1Timer(); });
    form->Timer1->stop();
  }
  QList<QStringList> logLines() const {
    QList<QStringList> out;
    for (const QString& line : QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))))
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      out << line.split(QLatin1Char('\t'));
    return out;
  }
  QString stamp() const {
    return zelt::IniFile(dir.file(QStringLiteral("Parametros.ini")))
        .readString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"), {});
  }
};

// "&Iniciar Backup" at 14:29:50 and a box left open until 14:31:05: by the
// time the box shows, the copy is made, the line written and the timer on;
// the ticks while it is open run the listed minute 14:30 on time.
TEST_F(RunBoxes, TheBoxOfAManualRunComesAfterItsClosingStepsAndHoldsNoListedMinute) {
  form->ListaHoras->addItem(QStringLiteral("14:30"));
  int boxes = 0;
  fakeDialogs.whileOpen = [&](const QString& text) {
    if (++boxes > 1) return;  // the scheduled run inside shows no box
    EXPECT_EQ(text, QStringLiteral("Backup Concluido!"));
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_TRUE(QFile::exists(copy + QStringLiteral("/Mar2020/Terca-1429.rar")));
    ASSERT_EQ(logLines().size(), 1);
    EXPECT_EQ(logLines()[0][1], QStringLiteral("manual"));
    EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("Ultimo Backup Concluido 10/03/2020 14:29"));
    // The event loop of the open box: the timer's ticks across 14:30.
    for (const QTime t : {QTime(14, 29, 58), QTime(14, 30, 2), QTime(14, 30, 4), QTime(14, 31, 5)}) {
      clock = QDateTime(clock.date(), t);
      tick();
    }
  };
  QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
  EXPECT_EQ(boxes, 1);
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1][0], QStringLiteral("10/03/2020 14:30:02"));
  EXPECT_EQ(lines[1][1], QStringLiteral("agendado"));
  EXPECT_EQ(lines[1][2], QStringLiteral("OK"));
  EXPECT_TRUE(QFile::exists(save + QStringLiteral("/Mar2020/Terca-1430.rar")));
  EXPECT_EQ(stamp(), QStringLiteral("100320201430"));
}

// A run that lasts across the next listed minute (the timer is off while it
// runs): that minute runs once as soon as the timer is back, labelled late.
TEST_F(RunBoxes, AListedMinuteMissedDuringARunIsCaughtUpOnceAfterIt) {
  form->ListaHoras->addItems({QStringLiteral("14:30"), QStringLiteral("14:31")});
  at(14, 30, 1);
  // The 14:30 run takes until 14:32:10.
  TForm1Access::afterArchiveWritten(*form) = [&](const QString&) { at(14, 32, 10); };
  tick();
  TForm1Access::afterArchiveWritten(*form) = nullptr;
  ASSERT_EQ(logLines().size(), 1);
  EXPECT_EQ(stamp(), QStringLiteral("100320201430"));

  at(14, 32, 12);
  tick();
  at(14, 32, 14);
  tick();
  at(14, 33, 0);
  tick();
  const auto lines = logLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[1][1], QStringLiteral("agendado (atrasado 14:31)"));
  EXPECT_EQ(lines[1][2], QStringLiteral("OK"));
  EXPECT_EQ(lines[1][4], save + QStringLiteral("/Mar2020/Terca-1431.rar"));
  EXPECT_TRUE(QFile::exists(save + QStringLiteral("/Mar2020/Terca-1431.rar")));
  // A catch-up leaves the stamp of the minute that ran on time.
  EXPECT_EQ(stamp(), QStringLiteral("100320201430"));
}

// While a restore holds the window, ticks only blink; afterwards the minutes
// it held are run when less than an hour late, and logged as lost otherwise.
TEST_F(RunBoxes, MinutesHeldByARestoreRunLateOrAreLoggedAsLost) {
  form->ListaHoras->addItems({QStringLiteral("13:00"), QStringLiteral("14:00")});
  at(12, 59, 0);
  tick();  // the scheduler looked at 12:59
  TForm1Access::pretendRestore(*form, true);
  at(13, 0, 2);
  tick();
  at(14, 0, 2);
  tick();
  TForm1Access::pretendRestore(*form, false);
  EXPECT_TRUE(logLines().isEmpty());

  at(14, 20, 0);
  tick();
  auto lines = logLines();
  ASSERT_EQ(lines.size(), 2);
  // 13:00 is 80 minutes late: lost, and said so.
  EXPECT_EQ(lines[0][0], QStringLiteral("10/03/2020 13:00:00"));
  EXPECT_EQ(lines[0][1], QStringLiteral("agendado"));
  EXPECT_EQ(lines[0][2], QStringLiteral("ERRO"));
  EXPECT_EQ(lines[0][7], QStringLiteral("horário 13:00 perdido"));
  // 14:00 is 20 minutes late: it runs.
  EXPECT_EQ(lines[1][1], QStringLiteral("agendado (atrasado 14:00)"));
  EXPECT_EQ(lines[1][2], QStringLiteral("OK"));
  EXPECT_FALSE(QFile::exists(save + QStringLiteral("/Mar2020/Terca-1300.rar")));
  EXPECT_TRUE(QFile::exists(save + QStringLiteral("/Mar2020/Terca-1400.rar")));
  EXPECT_EQ(form->RxTIcon->toolTip(), QStringLiteral("Zelt Backup - último backup em 10/03/2020 14:20"));

  // Never a second catch-up for a minute.
  at(14, 20, 2);
  tick();
  at(14, 25, 0);
  tick();
  EXPECT_EQ(logLines().size(), 2);
}

// A failed archive is never "Backup Concluido!": the box and panel 1 say ERRO,
// also for a scheduled run, and they come after the line and the timer.
TEST_F(RunBoxes, AFailedRunSaysErroInItsBoxAndOnThePanel) {
#ifdef Q_OS_LINUX
  // A file that fails to read stops the writer: the kernel answers a read of
  // this process's memory at address 0 with EIO.
  form->ListaArq->addItem(dir.write(QStringLiteral("a/dados.txt"), "one"));
  form->ListaArq->addItem(QStringLiteral("/proc/self/mem"));
#else
  GTEST_SKIP() << "needs a file that fails to read (/proc/self/mem on Linux)";
#endif
  form->ListaHoras->addItem(QStringLiteral("14:30"));
  at(14, 30, 3);
  QStringList seenWhenShown;
  fakeDialogs.whileOpen = [&](const QString&) {
    seenWhenShown << QString::number(logLines().size()) + (form->Timer1->isActive() ? "on" : "off");
  };
  tick();
  ASSERT_EQ(fakeDialogs.messages.size(), 2);  // the writer's own box, then the run's
  EXPECT_TRUE(fakeDialogs.messages[1].startsWith(QStringLiteral("O backup terminou com erro:\n")))
      << fakeDialogs.messages[1].toStdString();
  EXPECT_FALSE(fakeDialogs.messages.contains(QStringLiteral("Backup Concluido!")));
  EXPECT_EQ(seenWhenShown, (QStringList{QStringLiteral("1on"), QStringLiteral("1on")}));
  EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("Ultimo Backup com ERRO 10/03/2020 14:30"));
  EXPECT_EQ(logLines()[0][2], QStringLiteral("ERRO"));
  EXPECT_EQ(stamp(), QStringLiteral("100320201430"));
}

// Files left out: the run warns with their names, at most 20 lines of them.
TEST_F(RunBoxes, AWarningNamesTheFilesLeftOutUpToTwentyLines) {
  form->ListaArq->clear();
  form->ListaArq->addItem(dir.write(QStringLiteral("dados/grande.dat"), zelt::test::structuredRows(8 << 20)));
  // 25 listed files that vanish while the first one is compressed.
  QStringList gone;
  for (int i = 0; i < 25; ++i) {
    gone << dir.write(QStringLiteral("some/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
    form->ListaArq->addItem(gone.last());
  }
  form->ZipMaster1->setReportInterval(0);
  QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
    if (v > 0)
      for (const QString& f : gone) QFile::remove(f);
  });
  QTest::mouseClick(form->BitBtn3, Qt::LeftButton);
  ASSERT_EQ(fakeDialogs.messages.size(), 1) << fakeDialogs.errors.join(QLatin1Char('|')).toStdString();
  const QStringList box = fakeDialogs.messages[0].split(QLatin1Char('\n'));
  EXPECT_EQ(box[0], QStringLiteral("Backup concluído com avisos:"));
  // The reasons first, a blank line, then the files.
  ASSERT_EQ(box.size(), 24) << fakeDialogs.messages[0].toStdString();
  EXPECT_EQ(box[1], QStringLiteral("25 arquivo(s) deixado(s) de fora"));
  EXPECT_EQ(box[2], QString());
  EXPECT_TRUE(box[3].startsWith(dir.file(QStringLiteral("some/f00.txt")))) << box[3].toStdString();
  EXPECT_EQ(box[23], QStringLiteral("(e mais 5)"));
  EXPECT_EQ(logLines()[0][2], QStringLiteral("AVISO"));
  form->Timer1->stop();
}

// At start the status bar shows the last run's result kept in section Estado.
TEST_F(RunBoxes, TheStatusBarShowsTheLastResultAtStart) {
  const struct {
    const char* outcome;
    const char* panel;
  } cases[] = {{"OK", "Ultimo Backup Concluido 09/03/2020 08:00"},
               {"AVISO", "Ultimo Backup com avisos 09/03/2020 08:00"},
               {"ERRO", "Ultimo Backup com ERRO 09/03/2020 08:00"}};
  for (const auto& c : cases) {
    form.reset();
    zelt::IniFile ini(dir.file(QStringLiteral("Parametros.ini")));
    ini.writeString(QStringLiteral("Estado"), QStringLiteral("UltimoBackup"),
                    QStringLiteral("09/03/2020 08:00"));
    ini.writeString(QStringLiteral("Estado"), QStringLiteral("UltimoResultado"),
                    QString::fromLatin1(c.outcome));
    open();
    EXPECT_EQ(form->StatusBar1->panelText(1), QString::fromUtf8(c.panel)) << c.outcome;
  }
}

}  // namespace
