// "Salvar no FTP" through the window: a scheduled run sends its archive to the
// server and logs "ftp OK"; a failed upload makes the run "ERRO" with the
// server's reason while the local archive and its copy stay; the FTP buttons
// are ignored while a run or a restore is under way; a headless box never
// lets a server's control characters cut its stderr line.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QSystemTrayIcon>
#include <QTimer>

#include "app/controls.h"
#include "app/dialogs.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "archive/zip_verifier.h"
#include "remote/ftp_client.h"
#include "remote/ftp_status.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_dialogs.h"
#include "support/ftp_test_server.h"
#include "support/temp_dir.h"

struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
  static zelt::OffsiteOptions& offsite(TForm1& f) { return f.offsiteOptions_; }
  // An operation is under way ("Carregar" sets its own flag on the old path too).
  static bool busy(TForm1& f) { return f.operation_ != TForm1::Operation::None || f.ftpEmUso; }
  static void setBusy(TForm1& f, bool busy) {
    f.operation_ = busy ? TForm1::Operation::Backup : TForm1::Operation::None;
  }
};

namespace {

using zelt::test::FtpTestServer;
using zelt::test::TempDir;

struct WindowOffsite : ::testing::Test {
  TempDir dir;
  TempDir remote;
  zelt::test::FakeDialogs dialogs;
  QDateTime clock{QDate(2020, 3, 10), QTime(14, 30, 5)};
  std::unique_ptr<TForm1> form;

  void SetUp() override {
    form = std::make_unique<TForm1>(dir.file(QStringLiteral("Parametros.ini")));
    form->Timer1->stop();
    TForm1Access::clock(*form) = [this] { return clock; };
    TForm1Access::offsite(*form).retryDelaysMs = {0, 0};
    form->edtSalva->setText(dir.file(QStringLiteral("salva")));
    form->edtCopia->setText(dir.file(QStringLiteral("copia")));
    form->ListaHoras->addItem(QStringLiteral("14:30"));
    form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), QByteArray(40000, 'n')));
  }
  void aim(const FtpTestServer& server) {
    ASSERT_TRUE(server.running()) << server.startError().toStdString();
    form->CheckBox1->setChecked(true);
    form->edthostname->setText(QStringLiteral("127.0.0.1"));
    form->edtusername->setText(QString::fromLatin1(FtpTestServer::kUser));
    form->edtpassord->setText(QString::fromLatin1(FtpTestServer::kPassword));
    form->edtPorta->setText(QString::number(server.port()));
    form->edtPasta->setText(QStringLiteral("/backups"));
  }
  void tick() {
    zelt::guarded(form.get(), [this] { form->Timer1Timer(); });
    form->Timer1->stop();
  }
  QStringList lastLogLine() const {
    const QStringList lines = QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QStringList() : lines.last().split(QLatin1Char('\t'));
  }
};

TEST_F(WindowOffsite, AScheduledRunSendsItsArchiveAndLogsFtpOk) {
  const auto server = FtpTestServer::faulty(remote.path(), QStringLiteral("none"));
  aim(*server);
  tick();
  const QString local = dir.file(QStringLiteral("salva/Mar2020/Terca-1430.rar"));
  ASSERT_TRUE(QFile::exists(local));
  EXPECT_EQ(TempDir::read(remote.file(QStringLiteral("backups/Mar2020/Terca-1430.rar"))),
            TempDir::read(local));
  const QStringList f = lastLogLine();
  ASSERT_EQ(f.size(), 9);
  EXPECT_EQ(f[2], QStringLiteral("OK"));
  EXPECT_EQ(f[8], QStringLiteral("ftp OK"));
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(form->ProgressBar1->value(), 0);  // the closing steps came after the upload
}

TEST_F(WindowOffsite, AFailedUploadMakesTheRunErroAndKeepsTheLocalArchive) {
  const auto server = FtpTestServer::faulty(remote.path(), QStringLiteral("readonly"));
  remote.write(QStringLiteral("backups/Mar2020/Terca-1430.rar"), QByteArray("last week"));
  aim(*server);
  tick();
  const QStringList f = lastLogLine();
  ASSERT_EQ(f.size(), 9);
  EXPECT_EQ(f[2], QStringLiteral("ERRO"));
  EXPECT_TRUE(f[8].startsWith(QStringLiteral("ftp: "))) << f[8].toStdString();
  EXPECT_TRUE(f[7].contains(QStringLiteral("envio ao servidor"))) << f[7].toStdString();
  EXPECT_FALSE(f.join(QLatin1Char('|')).contains(QString::fromLatin1(FtpTestServer::kPassword)));
  // The local archive, its copy and the minute's stamp stay as for a good run.
  EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("salva/Mar2020/Terca-1430.rar"))));
  EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("copia/Mar2020/Terca-1430.rar"))));
  EXPECT_EQ(TempDir::read(remote.file(QStringLiteral("backups/Mar2020/Terca-1430.rar"))),
            QByteArray("last week"));
  EXPECT_EQ(form->RxTIcon->toolTip(),
            QStringLiteral("Zelt Backup - último backup falhou em 10/03/2020 14:30"));
  const QString stamp = QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Parametros.ini"))));
  EXPECT_TRUE(stamp.contains(QStringLiteral("DataHoraBkp=100320201430"))) << stamp.toStdString();

  // Without "Salvar no FTP" nothing goes out.
  form->CheckBox1->setChecked(false);
  clock = clock.addSecs(60);
  form->ListaHoras->addItem(QStringLiteral("14:31"));
  tick();
  EXPECT_EQ(lastLogLine().value(8), QStringLiteral("sem ftp"));
  EXPECT_EQ(lastLogLine().value(2), QStringLiteral("OK"));
}

// An archive that was not written whole never leaves the machine: the server
// keeps last week's archive (not the local one of last week under the same
// name), and the run's line says nothing was sent.
TEST_F(WindowOffsite, AFailedArchiveIsNotSent) {
#ifndef Q_OS_LINUX
  GTEST_SKIP() << "needs a file that fails to read (/proc/self/mem on Linux)";
#endif
  const auto server = FtpTestServer::faulty(remote.path(), QStringLiteral("none"));
  remote.write(QStringLiteral("backups/Mar2020/Terca-1430.rar"), QByteArray("last week"));
  // Last week's local archive of the same name stays when the new one fails.
  dir.write(QStringLiteral("salva/Mar2020/Terca-1430.rar"), QByteArray("local last week"));
  aim(*server);
  // The kernel answers a read of this process's memory at address 0 with EIO:
  // the writer stops.
  form->ListaArq->addItem(QStringLiteral("/proc/self/mem"));
  tick();
  const QStringList f = lastLogLine();
  ASSERT_EQ(f.size(), 9);
  EXPECT_EQ(f[2], QStringLiteral("ERRO"));
  EXPECT_EQ(f[8], QStringLiteral("sem ftp"));
  EXPECT_EQ(TempDir::read(remote.file(QStringLiteral("backups/Mar2020/Terca-1430.rar"))),
            QByteArray("last week"));
  EXPECT_FALSE(QFile::exists(remote.file(QStringLiteral("backups/Mar2020/Terca-1430.rar.parcial"))));
}

// A run whose backup statement failed, or whose backup set failed the
// server's check, never replaces an archive of that name: its archive goes to
// the save folder, the copy folder and the server under the incomplete name,
// last week's good archive stays in all three, and the run is ERRO.
TEST_F(WindowOffsite, AnArchiveWithoutAGoodDatabaseNeverReplacesOneOfTheSameName) {
  const struct {
    const char* what;
    const char* rule;
    QStringList names;  // what the incomplete archive holds
  } cases[] = {
      {"the server cannot be reached", nullptr, {QStringLiteral("notas.txt")}},
      {"the backup statement fails", "fail", {QStringLiteral("notas.txt")}},
      {"the backup set fails the server's check",
       "damaged_backups",
       {QStringLiteral("Terca-1430.bak"), QStringLiteral("notas.txt")}},
  };
  const auto server = FtpTestServer::faulty(remote.path(), QStringLiteral("none"));
  aim(*server);
  const QByteArray lastWeek = "last week's archive, database inside";
  const QString local = dir.file(QStringLiteral("salva/Mar2020/Terca-1430.rar"));
  const QString copied = dir.file(QStringLiteral("copia/Mar2020/Terca-1430.rar"));
  const QString sent = remote.file(QStringLiteral("backups/Mar2020/Terca-1430.rar"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QJsonObject def = zelt::test::simDefinition(
        QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")}});
    if (c.rule)
      def[QString::fromLatin1(c.rule)] = QJsonArray{zelt::test::simRule(QStringLiteral("BACKUP DATABASE"))};
    auto sim = std::make_unique<zelt::test::SimServer>(def);
    form->edtSql->setText(
        dir.write(QStringLiteral("conexao.udl"),
                  TempDir::read(sim->writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"),
                                              QStringLiteral("LOJA")))));
    if (!c.rule) sim.reset();  // nobody listens on its port any more
    for (const QString& path : {local, copied, sent}) {
      QDir().mkpath(QFileInfo(path).absolutePath());
      QFile f(path);
      ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
      f.write(lastWeek);
    }
    form->BitBtn3Click();

    for (const QString& path : {local, copied, sent})
      EXPECT_EQ(TempDir::read(path), lastWeek) << path.toStdString();
    const QString incomplete = dir.file(QStringLiteral("salva/Mar2020/Terca-1430-incompleto.rar"));
    const zelt::ZipCheck zip = zelt::verifyZipArchive(incomplete);
    ASSERT_TRUE(zip.ok) << zip.error.toStdString();
    EXPECT_EQ(zip.names(), c.names);
    EXPECT_EQ(TempDir::read(dir.file(QStringLiteral("copia/Mar2020/Terca-1430-incompleto.rar"))),
              TempDir::read(incomplete));
    EXPECT_EQ(TempDir::read(remote.file(QStringLiteral("backups/Mar2020/Terca-1430-incompleto.rar"))),
              TempDir::read(incomplete));
    const QStringList f = lastLogLine();
    ASSERT_EQ(f.size(), 9);
    EXPECT_EQ(f[2], QStringLiteral("ERRO"));
    EXPECT_EQ(f[4], incomplete);
    EXPECT_EQ(f[8], QStringLiteral("ftp OK"));
  }
}

// After a good upload the activity panel says the backup is done, not the
// upload's last percentage.
TEST_F(WindowOffsite, AGoodUploadEndsWithTheSuccessText) {
  const auto server = FtpTestServer::faulty(remote.path(), QStringLiteral("none"));
  aim(*server);
  form->BitBtn3Click();
  EXPECT_EQ(lastLogLine().value(8), QStringLiteral("ftp OK"));
  EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("Ultimo Backup Concluido 10/03/2020 14:30"));
}

// A listed minute that comes while a run is still sending its archive (the
// timer runs meanwhile, its ticks only the heartbeat) is run once that run
// has ended, under its own label.
TEST_F(WindowOffsite, AMinuteListedDuringAnUploadRunsWhenItEnds) {
  const auto server = FtpTestServer::scripted(QStringLiteral("mute"));
  aim(*server);
  form->ListaHoras->addItem(QStringLiteral("14:31"));
  TForm1Access::offsite(*form).limits.inactivityMs = 2500;  // three silent tries: about 7.5 s
  int heartbeats = 0;
  QObject::connect(form->Timer1, &QTimer::timeout, [&] {
    ++heartbeats;
    clock = QDateTime(QDate(2020, 3, 10), QTime(14, 31, 10));  // the next listed minute comes
  });
  tick();
  EXPECT_GE(heartbeats, 2);
  QStringList f = lastLogLine();
  EXPECT_EQ(f.value(4), dir.file(QStringLiteral("salva/Mar2020/Terca-1430.rar")));
  EXPECT_EQ(f.value(8), QStringLiteral("ftp: ") + zelt::FtpTimeout::text());

  // 14:31 is over when the next tick comes; it runs all the same, once.
  form->CheckBox1->setChecked(false);
  clock = QDateTime(QDate(2020, 3, 10), QTime(14, 33, 0));
  tick();
  f = lastLogLine();
  EXPECT_EQ(f.value(4), dir.file(QStringLiteral("salva/Mar2020/Terca-1431.rar")));
  EXPECT_EQ(f.value(2), QStringLiteral("OK"));
  tick();
  EXPECT_EQ(QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log")))).count(QLatin1Char('\n')),
            2);
}

// A listed minute that comes while "Carregar" waits for a silent server never
// starts a run inside that wait; it is caught up once the wait has ended.
TEST_F(WindowOffsite, AMinuteListedWhileBrowsingRunsAfterTheBrowserIsDone) {
  const auto server = FtpTestServer::scripted(QStringLiteral("mute"));
  aim(*server);
  form->IdFTP1->setInactivityTimeout(1500);
  TForm1Access::offsite(*form).limits.inactivityMs = 1000;
  const QString archive = dir.file(QStringLiteral("salva/Mar2020/Terca-1430.rar"));
  clock = QDateTime(QDate(2020, 3, 10), QTime(14, 29, 50));
  tick();  // the scheduler has looked at the clock before the browser starts
  int ticksInside = 0;
  bool ranInside = false;
  // The timer's tick comes while the browser waits for the server's answer.
  QTimer inside;
  inside.setInterval(100);
  QObject::connect(&inside, &QTimer::timeout, [&] {
    if (!TForm1Access::busy(*form)) return;
    clock = QDateTime(QDate(2020, 3, 10), QTime(14, 30, 5));
    ++ticksInside;
    zelt::guarded(form.get(), [&] { form->Timer1Timer(); });
    form->Timer1->stop();
    ranInside = ranInside || QFile::exists(archive);
  });
  inside.start();
  form->Btn_Carregar->click();
  inside.stop();
  ASSERT_GE(ticksInside, 1);
  EXPECT_FALSE(ranInside);
  EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("Backup.log"))));

  // The browser is done; the next tick runs the minute it passed, late.
  form->CheckBox1->setChecked(false);
  clock = QDateTime(QDate(2020, 3, 10), QTime(14, 31, 10));
  tick();
  const QStringList f = lastLogLine();
  EXPECT_EQ(f.value(1), QStringLiteral("agendado (atrasado 14:30)"));
  EXPECT_EQ(f.value(2), QStringLiteral("OK"));
  EXPECT_TRUE(QFile::exists(archive));
}

// "Testar", "Carregar" and "Receber" while a run (or a restore) is under way:
// ignored, with a word on panel 1, and nothing sent to the server.
TEST_F(WindowOffsite, FtpButtonsAreIgnoredDuringARunOrRestore) {
  const auto server = FtpTestServer::faulty(remote.path(), QStringLiteral("none"));
  aim(*server);
  form->GroupBox1->setEnabled(true);
  form->Button1->setEnabled(true);
  form->Btn_Download->setEnabled(true);
  TForm1Access::setBusy(*form, true);
  for (QPushButton* b : {form->Button1, form->Btn_Carregar, form->Btn_Download}) {
    form->StatusBar1->setPanelText(1, QString());
    b->click();
    EXPECT_EQ(form->StatusBar1->panelText(1),
              QStringLiteral("Aguarde: há um backup ou restore em andamento."));
  }
  EXPECT_FALSE(form->IdFTP1->Connected());
  EXPECT_TRUE(dialogs.messages.isEmpty());
  EXPECT_FALSE(server->log().contains(QStringLiteral("USER")));
  TForm1Access::setBusy(*form, false);
  QDir(remote.path()).mkpath(QStringLiteral("backups"));
  form->Button1->click();
  EXPECT_TRUE(form->IdFTP1->Connected());
}

TEST(HeadlessLines, ControlCharactersAreEscapedNotCut) {
  EXPECT_EQ(zelt::oneStderrLine(QStringLiteral("a") + QChar(0) + QStringLiteral("b\r\nc\x07") + QChar(0x85)),
            QStringLiteral("a\\x00b  c\\x07\\x85"));
  EXPECT_EQ(zelt::oneStderrLine(QStringLiteral("coluna\tcoluna ç")), QStringLiteral("coluna\tcoluna ç"));
}

}  // namespace
