// A failed backup is seen: the run's line in Backup.log, the tray icon and
// hint, the balloon, and the state kept in the settings file across restarts.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTcpServer>
#include <QTest>
#include <QTimer>
#include <cstdio>

#include "app/controls.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "archive/zip_archiver.h"
#include "platform/ini_file.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_dialogs.h"
#include "support/stderr_capture.h"
#include "zip_readers.h"

// Lets the tests replace the function the form asks for the time, and read how many failure
// balloons the form has shown.
struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
  static int balloons(const TForm1& f) { return f.failureBalloons_; }
};

namespace {

using zelt::test::TempDir;

// Renders an icon at 32x32 in one pixel format, so that two icons can be compared as images;
// warningShown treats a tray icon that differs from the window icon as the warning state.
QImage look(const QIcon& icon) {
  return icon.pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
}

// A port on which nothing listens.
int closedPort() {
  // Listening on port 0 lets the system choose a free port; once it is read and the server is
  // closed, nothing listens there, so a connection to it is refused.
  QTcpServer s;
  s.listen(QHostAddress::LocalHost, 0);
  const int port = s.serverPort();
  s.close();
  return port;
}

// Each test gets a simulated server with the database LOJA and one data file, a temporary folder,
// dialogs that are recorded instead of shown, and a clock fixed at Tuesday 10 March 2020 14:30:05.
struct RunAlarm : ::testing::Test {
  zelt::test::SimServer sim{zelt::test::simDefinition(
      QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")}})};
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  QDateTime clock{QDate(2020, 3, 10), QTime(14, 30, 5)};
  std::unique_ptr<TForm1> form;
  // Relies on dir being declared above it, since members are initialised in declaration order.
  QString save = dir.file(QStringLiteral("salva"));

  void SetUp() override {
    // The FTP password is in the settings file before the form opens, so the first test can check
    // that it never reaches Backup.log.
    dir.write(QStringLiteral("Parametros.ini"), "[Parametros]\nPasswordFtp=SenhaFtp9\n");
    open();
    form->ListaHoras->addItem(QStringLiteral("14:30"));
    form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
  }
  void open() {
    // Calling open again builds a new form on the same settings file, which is how the tests
    // restart the program; ListaHoras and ListaArq start empty again, so a test refills them after
    // a restart.
    form = std::make_unique<TForm1>(dir.file(QStringLiteral("Parametros.ini")));
    form->Timer1->stop();
    // The lambda captures this, not a copy of the time, so moving the fixture's clock moves the
    // form's clock too.
    TForm1Access::clock(*form) = [this] { return clock; };
    form->edtSalva->setText(save);
    form->edtCopia->setText(dir.file(QStringLiteral("copia")));
  }
  void tick() {
    // One timer tick, run inside the guard as the real timer runs it; the timer is stopped
    // afterwards because a run may switch it back on, and only tick should drive the scheduler.
    zelt::guarded(form.get(), [this] { form->Timer1Timer(); });
    form->Timer1->stop();
  }
  // Each line is one run or restore, with nine tab-separated fields; a missing log gives an empty
  // list.
  QStringList logLines() const {
    return QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  QString estado(const QString& key) const {
    // An empty string when the key is absent.
    return zelt::IniFile(dir.file(QStringLiteral("Parametros.ini")))
        .readString(QStringLiteral("Estado"), key, {});
  }
  bool warningShown() const { return look(form->RxTIcon->icon()) != look(form->windowIcon()); }
};

TEST_F(RunAlarm, AFailedScheduledRunRaisesTheAlarmAndTheNextGoodRunClearsIt) {
  // A fresh installation: the plain hint and icon.
  EXPECT_EQ(form->RxTIcon->toolTip(), QStringLiteral("Zelt Backup"));
  EXPECT_FALSE(warningShown());

  // The connection file points at the closed port, so the database step of the run fails.
  form->edtSql->setText(dir.write(
      QStringLiteral("fechada.udl"),
      QStringLiteral("[oledb]\r\nProvider=SQLOLEDB.1;Password=Segredo1;User ID=sa;Initial Catalog=LOJA;"
                     "Data Source=127.0.0.1,%1\r\n")
          .arg(closedPort())
          .toUtf8()));
  tick();
  EXPECT_TRUE(fakeDialogs.errors.isEmpty());  // the database step reports on the status bar
  QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  QStringList f = lines[0].split(QLatin1Char('\t'));
  ASSERT_EQ(f.size(), 9) << lines[0].toStdString();
  EXPECT_EQ(f[8], QStringLiteral("sem ftp"));
  EXPECT_EQ(f[0].left(10), QStringLiteral("10/03/2020"));
  EXPECT_EQ(f[1], QStringLiteral("agendado"));
  EXPECT_EQ(f[2], QStringLiteral("ERRO"));
  EXPECT_TRUE(f[6].startsWith(QStringLiteral("banco: [FreeTDS]"))) << f[6].toStdString();
  EXPECT_EQ(f[7], QStringLiteral("o arquivo compactado não contém o banco"));
  EXPECT_TRUE(warningShown());
  EXPECT_EQ(form->RxTIcon->toolTip(),
            QStringLiteral("Zelt Backup - último backup falhou em 10/03/2020 14:30"));
  EXPECT_EQ(TForm1Access::balloons(*form), 1);
  EXPECT_EQ(estado(QStringLiteral("UltimoBackup")), QStringLiteral("10/03/2020 14:30"));
  EXPECT_EQ(estado(QStringLiteral("UltimoResultado")), QStringLiteral("ERRO"));

  // The alarm survives a restart.
  open();
  EXPECT_TRUE(warningShown());
  EXPECT_EQ(form->RxTIcon->toolTip(),
            QStringLiteral("Zelt Backup - último backup falhou em 10/03/2020 14:30"));
  // The balloon count belongs to the form, and the new form shows no balloon for the old failure.
  EXPECT_EQ(TForm1Access::balloons(*form), 0);

  // The run returned normally, so its minute is served; the next listed
  // minute runs against a server that answers.
  form->edtSql->setText(
      sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA")));
  // 14:30 comes back because the new form's list is empty; at 14:30:07 that minute is already
  // served, so no second line is written.
  form->ListaHoras->addItems({QStringLiteral("14:30"), QStringLiteral("14:31")});
  form->ListaArq->addItem(dir.file(QStringLiteral("dados/notas.txt")));
  clock = clock.addSecs(2);
  tick();
  EXPECT_EQ(logLines().size(), 1);
  clock = clock.addSecs(60);
  tick();
  lines = logLines();
  ASSERT_EQ(lines.size(), 2);
  f = lines[1].split(QLatin1Char('\t'));
  EXPECT_EQ(f[2], QStringLiteral("OK"));
  // The archive is named after the weekday and the minute, inside the folder of the month.
  EXPECT_EQ(f[4], save + QStringLiteral("/Mar2020/Terca-1431.rar"));
  // Field 5 holds the archive's size in bytes.
  EXPECT_EQ(f[5].toLongLong(), QFileInfo(f[4]).size());
  EXPECT_EQ(f[6], QStringLiteral("banco OK"));
  EXPECT_TRUE(f[7].isEmpty());
  EXPECT_FALSE(warningShown());
  EXPECT_EQ(form->RxTIcon->toolTip(), QStringLiteral("Zelt Backup - último backup em 10/03/2020 14:31"));
  EXPECT_EQ(estado(QStringLiteral("UltimoResultado")), QStringLiteral("OK"));

  // No password of any kind ever reaches the log.
  const QByteArray log = TempDir::read(dir.file(QStringLiteral("Backup.log")));
  EXPECT_FALSE(log.contains("Segredo1"));
  EXPECT_FALSE(log.contains("SenhaFtp9"));
}

TEST_F(RunAlarm, AnArchiveWithoutItsDatabaseCountsAsFailed) {
  // The same database, but every BACKUP command fails with the given message.
  zelt::test::SimServer failing{[] {
    QJsonObject def = zelt::test::simDefinition(
        QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")}});
    def[QStringLiteral("fail")] = QJsonArray{zelt::test::simRule(
        QStringLiteral("BACKUP"), {{QStringLiteral("message"), QStringLiteral("Disco cheio no servidor.")}})};
    return def;
  }()};
  form->edtSql->setText(
      failing.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA")));
  tick();
  // The other files were archived and copied, under the incomplete name...
  EXPECT_TRUE(QFile::exists(save + QStringLiteral("/Mar2020/Terca-1430-incompleto.rar")));
  EXPECT_FALSE(QFile::exists(save + QStringLiteral("/Mar2020/Terca-1430.rar")));
  EXPECT_TRUE(fakeDialogs.errors.isEmpty());
  // ...but the run failed, and says why.
  const QStringList f = logLines().value(0).split(QLatin1Char('\t'));
  ASSERT_EQ(f.size(), 9);
  EXPECT_EQ(f[2], QStringLiteral("ERRO"));
  EXPECT_TRUE(f[6].startsWith(QStringLiteral("banco: ")) &&
              f[6].contains(QStringLiteral("Disco cheio no servidor.")))
      << f[6].toStdString();
  EXPECT_TRUE(warningShown());
  EXPECT_EQ(TForm1Access::balloons(*form), 1);
}

TEST_F(RunAlarm, AFileLeftOutIsNamedAndTheRunWarns) {
  // A file that vanishes after the list is made, while an earlier one is compressed.
  form->ListaArq->clear();
  // A 16 MiB file keeps the archiver busy long enough for the progress bar to move before the
  // second file is reached.
  form->ListaArq->addItem(
      dir.write(QStringLiteral("dados/grande.dat"), zelt::test::structuredRows(16 << 20)));
  const QString gone = dir.write(QStringLiteral("dados/some.txt"), "vai sumir");
  form->ListaArq->addItem(gone);
  // Setting the report interval to 0 lets progress reach the bar during the first file.
  form->ZipMaster1->setReportInterval(0);
  // As soon as progress moves, the second listed file is deleted, so it is on the list but gone
  // when the archiver reaches it.
  QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [&](int v) {
    if (v > 0) QFile::remove(gone);
  });
  tick();
  const QStringList f = logLines().value(0).split(QLatin1Char('\t'));
  ASSERT_EQ(f.size(), 9);
  EXPECT_EQ(f[2], QStringLiteral("AVISO"));
  EXPECT_EQ(f[6], QStringLiteral("sem banco"));
  EXPECT_TRUE(f[7].startsWith(QStringLiteral("ignorados: ") + gone + QStringLiteral(" (")))
      << f[7].toStdString();
  EXPECT_TRUE(warningShown());
  EXPECT_EQ(form->RxTIcon->toolTip(),
            QStringLiteral("Zelt Backup - último backup com avisos em 10/03/2020 14:30"));
  // A warning raises the icon and hint, but only a failure shows a balloon.
  EXPECT_EQ(TForm1Access::balloons(*form), 0);
  EXPECT_EQ(estado(QStringLiteral("UltimoResultado")), QStringLiteral("AVISO"));
}

TEST_F(RunAlarm, ARestoreIsLoggedToo) {
  form->edtSql->setText(
      sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA")));
  const QString bak = dir.file(QStringLiteral("LOJA.bak"));
  // A backup of the simulated database provides the file that is then restored.
  ASSERT_TRUE(form->ExecutaBackup(true, bak));
  form->FilenameEdit2->setText(bak);
  QTest::mouseClick(form->BitBtn9, Qt::LeftButton);
  const QStringList f = logLines().value(0).split(QLatin1Char('\t'));
  ASSERT_EQ(f.size(), 9);
  // A restore has no offsite copy, so the FTP field is empty, and field 5 holds the database name
  // rather than a size.
  EXPECT_TRUE(f[8].isEmpty());
  EXPECT_EQ(f[1], QStringLiteral("restore"));
  EXPECT_EQ(f[2], QStringLiteral("OK"));
  EXPECT_EQ(f[4], bak);
  EXPECT_EQ(f[5], QStringLiteral("LOJA"));
  EXPECT_EQ(f[6], QStringLiteral("banco OK"));
  // A restore leaves the backup alarm as it was.
  EXPECT_EQ(form->RxTIcon->toolTip(), QStringLiteral("Zelt Backup"));
}

#ifndef _WIN32
TEST_F(RunAlarm, ALogThatCannotBeWrittenNeverStopsARun) {
  // A folder at the log's path makes every write to the log fail.
  QDir().mkpath(dir.file(QStringLiteral("Backup.log")));  // a folder where the file should be
  zelt::test::StderrCapture capture(dir.file(QStringLiteral("stderr.txt")));
  ASSERT_TRUE(capture.capturing());
  tick();
  const QString err = capture.finish();
  EXPECT_TRUE(QFile::exists(save + QStringLiteral("/Mar2020/Terca-1430.rar")));
  // The run still finishes: its archive is made and the time stamp of the run is saved.
  EXPECT_EQ(zelt::IniFile(dir.file(QStringLiteral("Parametros.ini")))
                .readString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"), {}),
            QStringLiteral("100320201430"));
  // The failure to write the log is reported on stderr exactly once.
  EXPECT_EQ(err.count(QStringLiteral("Backup.log")), 1) << err.toStdString();
  // Without a display the run's line itself also goes to stderr.
  EXPECT_EQ(err.count(QStringLiteral("\tagendado\tOK\t")), 1) << err.toStdString();
}
#endif

// The tray icon in both states and page 0 after a failed run; with
// ZELT_SCREENSHOT_DIR set they are saved as PNG files.
TEST_F(RunAlarm, TrayIconsAndPageZeroRender) {
  // With no save folder the run fails, which puts the tray icon in its warning state.
  form->edtSalva->setText(QString());
  tick();
  EXPECT_TRUE(warningShown());
  form->AbreJanela();
  QApplication::processEvents();
  const QString out = qEnvironmentVariable("ZELT_SCREENSHOT_DIR");
  const QPixmap page = form->grab();
  // The window's page 0 is expected at a fixed size of 656 by 379 pixels.
  EXPECT_EQ(page.size(), QSize(656, 379));
  if (!out.isEmpty()) {
    page.save(out + QStringLiteral("/page0-failed-run.png"));
    form->RxTIcon->icon().pixmap(64, 64).save(out + QStringLiteral("/tray-warning.png"));
    form->windowIcon().pixmap(64, 64).save(out + QStringLiteral("/tray-normal.png"));
  }
}

}  // namespace
