// The window's e-mail alerts against a real SMTP server (aiosmtpd) on
// 127.0.0.1: the alert after a run, the test button with unsaved fields, the
// settings section Email, and the overdue alarm under a fake clock.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <exception>

#include "app/controls.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "backup/overdue.h"
#include "platform/ini_file.h"
#include "settings/email_settings.h"
#include "settings/settings.h"
#include "support/fake_dialogs.h"
#include "support/layout_checks.h"
#include "support/smtp_test_server.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"

struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
  static int& mailTimeout(TForm1& f) { return f.mailTimeout_; }
  static bool mailInFlight(const TForm1& f) { return f.overdueMailSending_; }
};

namespace {

using zelt::test::SmtpTestServer;
using zelt::test::TempDir;

const QString kMachine = QSysInfo::machineHostName();

#define REQUIRE_SERVER(s) \
  if (!(s).running()) GTEST_SKIP() << "the SMTP test server did not start: " << (s).startError().toStdString()

QDateTime at(int day, int hour, int minute, int second = 0) {
  return QDateTime(QDate(2020, 3, day), QTime(hour, minute, second));
}

struct EmailAlerts : ::testing::Test {
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  QDateTime clock = at(10, 10, 0, 5);
  std::unique_ptr<TForm1> form;
  std::unique_ptr<SmtpTestServer> server;
  std::unique_ptr<zelt::test::TrustedCa> trust;
  QString ini() const { return dir.file(QStringLiteral("Parametros.ini")); }

  // A STARTTLS server whose CA the program trusts, and section Email pointing at it.
  bool startServer(const QString& mode = QStringLiteral("starttls"), bool alsoOk = false) {
    server = std::make_unique<SmtpTestServer>(mode);
    if (!server->running()) return false;
    trust = std::make_unique<zelt::test::TrustedCa>("SSL_CERT_FILE", server->caFile());
    zelt::EmailSettings s;
    s.servidor = QStringLiteral("127.0.0.1");
    s.porta = server->port();
    s.seguranca = 1;
    s.usuario = QString::fromLatin1(SmtpTestServer::kUser);
    s.senha = QString::fromLatin1(SmtpTestServer::kPassword);
    s.remetente = QStringLiteral("Backup <backup@loja.example>");
    s.destinatarios = QStringLiteral("ops@example.com; dono@example.com");
    s.avisarSucesso = alsoOk;
    zelt::saveEmailSettings(ini(), s);
    return true;
  }
  void open() {
    form = std::make_unique<TForm1>(ini());
    form->Timer1->stop();
    TForm1Access::clock(*form) = [this] { return clock; };
    TForm1Access::mailTimeout(*form) = 3;
    form->edtSalva->setText(dir.file(QStringLiteral("salva")));
  }
  void manualRun() {
    zelt::guarded(form.get(), [this] { form->BitBtn3Click(); });
  }
  void tick() {
    zelt::guarded(form.get(), [this] { form->Timer1Timer(); });
    form->Timer1->stop();
  }
  // Lets a send in the background finish.
  bool settle() {
    return QTest::qWaitFor([this] { return !TForm1Access::mailInFlight(*form); }, 30000);
  }
  QStringList logLines() const {
    return QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  }
  QJsonObject mail(int n) const { return zelt::test::parseWithPython(server->messageFiles().value(n - 1)); }
};

TEST_F(EmailAlerts, AFailedRunIsMailedWithItsDetailsAndAGoodOneOnlyWhenAskedFor) {
  if (!startServer())
    GTEST_SKIP() << "the SMTP test server did not start: " << server->startError().toStdString();
  open();
  // Nothing listed, no database: the run fails.
  manualRun();
  ASSERT_EQ(server->messageCount(), 1);
  QJsonObject m = mail(1);
  EXPECT_EQ(m[QStringLiteral("subject")].toString(), QStringLiteral("[Zelt Backup] ERRO no backup de ") +
                                                         kMachine + QStringLiteral(" em 10/03/2020 10:00"));
  const QString body = m[QStringLiteral("body")].toString();
  EXPECT_TRUE(body.startsWith(QStringLiteral("Resultado: ERRO\n"))) << body.toStdString();
  EXPECT_TRUE(body.contains(QStringLiteral("\nBanco de dados: sem banco\n"))) << body.toStdString();
  EXPECT_TRUE(body.contains(QStringLiteral("\nCópia externa: sem ftp\n"))) << body.toStdString();
  EXPECT_TRUE(body.contains(
      QStringLiteral("\nMotivo: nada a gravar: a lista está vazia e não há banco configurado\n")))
      << body.toStdString();
  // The log's tail ends with this run's own line.
  EXPECT_TRUE(
      body.contains(QStringLiteral("Últimas linhas do Backup.log:\n  10/03/2020 10:00:05\tmanual\tERRO\t")))
      << body.toStdString();
  EXPECT_EQ(logLines().size(), 1);
  EXPECT_FALSE(logLines().value(0).contains(QStringLiteral("e-mail")));

  // The same run again within its minute is not mailed twice.
  manualRun();
  EXPECT_EQ(server->messageCount(), 1);
  EXPECT_EQ(logLines().size(), 2);

  // A good run is mailed only when asked for.
  form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
  clock = at(10, 10, 1, 5);
  manualRun();
  EXPECT_EQ(logLines().value(2).split(QLatin1Char('\t')).value(2), QStringLiteral("OK"));
  EXPECT_EQ(server->messageCount(), 1);
  zelt::IniFile(ini()).writeBool(zelt::ini::kEmail, zelt::ini::kEmailAvisarSucesso, true);
  clock = at(10, 10, 2, 5);
  manualRun();
  ASSERT_EQ(server->messageCount(), 2);
  m = mail(2);
  EXPECT_EQ(m[QStringLiteral("subject")].toString(), QStringLiteral("[Zelt Backup] OK no backup de ") +
                                                         kMachine + QStringLiteral(" em 10/03/2020 10:02"));
  EXPECT_TRUE(m[QStringLiteral("body")].toString().contains(QStringLiteral("\nMotivo: nenhum\n")));
  EXPECT_TRUE(m[QStringLiteral("body")].toString().contains(QStringLiteral("\nArquivo: ") +
                                                            dir.file(QStringLiteral("salva"))))
      << m[QStringLiteral("body")].toString().toStdString();
}

TEST_F(EmailAlerts, AServerThatNeverAnswersEndsAtTheTimeOutAndIsNamedInTheRunLog) {
  SmtpTestServer silent(QStringLiteral("silent"));
  REQUIRE_SERVER(silent);
  zelt::EmailSettings s;
  s.servidor = QStringLiteral("127.0.0.1");
  s.porta = silent.port();
  s.usuario = QStringLiteral("zelt");
  s.senha = QStringLiteral("Senha-Nunca-Vista");
  s.remetente = QStringLiteral("backup@loja.example");
  s.destinatarios = QStringLiteral("ops@example.com");
  zelt::saveEmailSettings(ini(), s);
  open();
  form->ListaHoras->addItem(QStringLiteral("10:00"));
  zelt::test::StderrCapture capture(dir.file(QStringLiteral("stderr.txt")));
  tick();  // the scheduled run fails, its alert times out, the run still ends and is logged
  const QString err = capture.finish();
  const QStringList lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  const QStringList f = lines[0].split(QLatin1Char('\t'));
  ASSERT_EQ(f.size(), 9);
  EXPECT_EQ(f[2], QStringLiteral("ERRO"));
  EXPECT_TRUE(f[7].startsWith(QStringLiteral("nada a gravar")));
  EXPECT_TRUE(f[7].contains(QStringLiteral(" e-mail: ")) && f[7].contains(QStringLiteral("timed out")))
      << f[7].toStdString();
  EXPECT_TRUE(err.contains(QStringLiteral("o e-mail de aviso não foi enviado"))) << err.toStdString();
  // The scheduler marked its minute as served.
  EXPECT_EQ(zelt::IniFile(ini()).readString(zelt::ini::kParametros, zelt::ini::kDataHoraBkp, {}),
            QStringLiteral("100320201000"));
  EXPECT_FALSE(TempDir::read(dir.file(QStringLiteral("Backup.log"))).contains("Senha-Nunca-Vista"));
  EXPECT_FALSE(err.contains(QStringLiteral("Senha-Nunca-Vista")));
}

// A run that an error left: its closing steps (here the alert mail, which
// waits for the server with the window's events flowing) run as ordinary code
// after the run, never while that error unwinds the stack.
TEST_F(EmailAlerts, TheClosingStepsOfARunThatAnErrorLeftRunOutsideTheUnwinding) {
  if (!startServer())
    GTEST_SKIP() << "the SMTP test server did not start: " << server->startError().toStdString();
  open();
  // An entry whose folder does not exist stops the run before anything is written.
  form->ListaArq->addItem(dir.file(QStringLiteral("nao/existe/dados.txt")));
  int looks = 0;
  int unwinding = 0;
  QTimer probe;
  probe.setInterval(0);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    ++looks;
    unwinding = std::max(unwinding, std::uncaught_exceptions());
  });
  probe.start();
  manualRun();
  probe.stop();
  ASSERT_EQ(server->messageCount(), 1);
  EXPECT_GT(looks, 0);
  EXPECT_EQ(unwinding, 0);
  EXPECT_EQ(fakeDialogs.errors.size(), 1);  // the error still reaches the operator
  const QStringList f = logLines().value(0).split(QLatin1Char('\t'));
  EXPECT_EQ(f.value(2), QStringLiteral("ERRO"));
}

TEST_F(EmailAlerts, TheTestButtonSendsTheUnsavedFieldsAndSalvarKeepsThem) {
  if (!startServer())
    GTEST_SKIP() << "the SMTP test server did not start: " << server->startError().toStdString();
  zelt::IniFile(ini()).eraseSection(zelt::ini::kEmail);
  open();
  EXPECT_EQ(form->edtEmailPorta->value(), 587);
  EXPECT_EQ(form->cbEmailSeguranca->currentIndex(), 1);
  EXPECT_EQ(form->edtEmailHorasAtraso->value(), 26);
  EXPECT_EQ(form->edtEmailSenha->echoMode(), QLineEdit::Password);
  form->edtEmailServidor->setText(QStringLiteral("127.0.0.1"));
  form->edtEmailPorta->setValue(server->port());
  form->edtEmailUsuario->setText(QString::fromLatin1(SmtpTestServer::kUser));
  form->edtEmailSenha->setText(QString::fromLatin1(SmtpTestServer::kPassword));
  form->edtEmailRemetente->setText(QStringLiteral("backup@loja.example"));
  form->edtEmailDestinatarios->setText(QStringLiteral("ops@example.com, dono@example.com"));
  QTest::mouseClick(form->btnEnviarTeste, Qt::LeftButton);
  ASSERT_TRUE(QTest::qWaitFor([this] { return !fakeDialogs.messages.isEmpty(); }, 30000));
  EXPECT_EQ(fakeDialogs.messages, QStringList{QStringLiteral("E-mail de teste enviado.")});
  EXPECT_TRUE(form->btnEnviarTeste->isEnabled());
  ASSERT_EQ(server->messageCount(), 1);
  EXPECT_EQ(mail(1)[QStringLiteral("subject")].toString(),
            QStringLiteral("[Zelt Backup] Teste de aviso de ") + kMachine);
  EXPECT_EQ(server->envelope(1)[QStringLiteral("to")].toVariant().toStringList().size(), 2);
  // Nothing was saved by the test.
  EXPECT_FALSE(zelt::IniFile(ini()).sectionExists(zelt::ini::kEmail));

  // A wrong password: the server's reason, never the password.
  fakeDialogs.messages.clear();
  form->edtEmailSenha->setText(QStringLiteral("errada-123"));
  form->btnEnviarTeste->click();
  ASSERT_TRUE(QTest::qWaitFor([this] { return !fakeDialogs.messages.isEmpty(); }, 30000));
  const QString said = fakeDialogs.messages.value(0);
  EXPECT_TRUE(said.startsWith(QStringLiteral("O e-mail de teste não foi enviado: ")) &&
              said.contains(QStringLiteral("535")))
      << said.toStdString();
  EXPECT_FALSE(said.contains(QStringLiteral("errada-123")));

  // "Salvar" writes section Email; a restart shows it again.
  form->chkEmailSucesso->setChecked(true);
  form->edtEmailHorasAtraso->setValue(48);
  form->cbEmailSeguranca->setCurrentIndex(2);
  zelt::guarded(form.get(), [this] { form->BitBtn5Click(); });
  const zelt::EmailSettings saved = zelt::loadEmailSettings(ini());
  EXPECT_EQ(saved.servidor, QStringLiteral("127.0.0.1"));
  EXPECT_EQ(saved.porta, server->port());
  EXPECT_EQ(saved.seguranca, 2);
  EXPECT_EQ(saved.senha, QStringLiteral("errada-123"));
  EXPECT_EQ(saved.destinatarios, QStringLiteral("ops@example.com, dono@example.com"));
  EXPECT_TRUE(saved.avisarSucesso);
  EXPECT_EQ(saved.horasAtraso, 48);
  open();
  EXPECT_EQ(form->edtEmailRemetente->text(), QStringLiteral("backup@loja.example"));
  EXPECT_EQ(form->edtEmailHorasAtraso->value(), 48);
  EXPECT_TRUE(form->chkEmailSucesso->isChecked());
}

TEST(EmailSettingsFile, MissingAndOutOfRangeValuesGiveTheDefaults) {
  TempDir dir;
  const QString ini =
      dir.write(QStringLiteral("Parametros.ini"),
                "[Email]\nServidor= smtp.example.com \nPorta=70000\nSeguranca=7\nHorasAtraso=-3\n");
  const zelt::EmailSettings s = zelt::loadEmailSettings(ini);
  EXPECT_EQ(s.servidor, QStringLiteral("smtp.example.com"));
  EXPECT_EQ(s.porta, 587);
  EXPECT_EQ(s.seguranca, 1);
  EXPECT_EQ(s.horasAtraso, 26);
  EXPECT_FALSE(s.avisarSucesso);
  EXPECT_FALSE(s.configured());  // nobody to tell
  zelt::EmailSettings withRecipients = s;
  withRecipients.destinatarios = QStringLiteral(" ; a@b.c");
  EXPECT_TRUE(withRecipients.configured());
  withRecipients.destinatarios = QStringLiteral(" ; , ");
  EXPECT_FALSE(withRecipients.configured());
}

TEST(OverdueDecision, Cases) {
  const QDateTime now = at(10, 10, 0);
  const struct {
    const char* name;
    bool scheduled;
    int hours;
    QDateTime lastGood, firstStart;
    QString mailed;
    bool overdue, mailDue, recordFirstStart;
    QDateTime since;
  } cases[] = {
      {"recent good run", true, 26, at(9, 10, 0), {}, {}, false, false, false, at(9, 10, 0)},
      {"exactly at the limit",
       true,
       26,
       now.addSecs(-26 * 3600),
       {},
       {},
       false,
       false,
       false,
       now.addSecs(-26 * 3600)},
      {"just past the limit",
       true,
       26,
       now.addSecs(-26 * 3600 - 60),
       {},
       {},
       true,
       true,
       false,
       now.addSecs(-26 * 3600 - 60)},
      {"already mailed",
       true,
       26,
       at(1, 8, 0),
       {},
       QStringLiteral("01/03/2020 08:00"),
       true,
       false,
       false,
       at(1, 8, 0)},
      {"an older episode mailed",
       true,
       26,
       at(1, 8, 0),
       {},
       QStringLiteral("20/02/2020 08:00"),
       true,
       true,
       false,
       at(1, 8, 0)},
      {"never a good run, long since the first start",
       true,
       26,
       {},
       at(1, 8, 0),
       {},
       true,
       true,
       false,
       at(1, 8, 0)},
      {"never a good run, no first start yet", true, 26, {}, {}, {}, false, false, true, {}},
      {"no schedule", false, 26, at(1, 8, 0), {}, {}, false, false, false, {}},
      {"alarm off", true, 0, at(1, 8, 0), {}, {}, false, false, false, {}},
      {"clock went back", true, 26, at(20, 8, 0), {}, {}, false, false, false, at(20, 8, 0)},
      {"clock corrected by minutes",
       true,
       26,
       now.addSecs(240),
       {},
       {},
       false,
       false,
       false,
       now.addSecs(240)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zelt::OverdueInputs in;
    in.now = now;
    in.scheduled = c.scheduled;
    in.hours = c.hours;
    in.lastGood = c.lastGood;
    in.firstStart = c.firstStart;
    in.mailedEpisode = c.mailed;
    const zelt::OverdueDecision d = zelt::decideOverdue(in);
    EXPECT_EQ(d.overdue, c.overdue);
    EXPECT_EQ(d.mailDue, c.mailDue);
    EXPECT_EQ(d.recordFirstStart, c.recordFirstStart);
    EXPECT_EQ(d.since, c.since);
    // A last good run in the future is a wrong clock, beyond a few minutes.
    EXPECT_EQ(d.clockWrong, std::string(c.name) == "clock went back");
  }
  EXPECT_EQ(zelt::overdueHint(at(8, 12, 0)),
            QStringLiteral("Zelt Backup - nenhum backup desde 08/03/2020 12:00"));
}

// A last good run in the clock's future: the clock is (or was) wrong. The
// tray and the history page say so instead of staying silent; once the clock
// is past it again, the tray tells how the last run ended.
TEST_F(EmailAlerts, ALastGoodRunInTheFutureIsAWrongClockOnTheTrayAndTheHistoryPage) {
  zelt::IniFile state(ini());
  state.writeString(QStringLiteral("Agendamento"), QStringLiteral("Hora0"), QStringLiteral("03:00"));
  state.writeString(zelt::estado::kSection, zelt::estado::kUltimoBackup, QStringLiteral("20/03/2020 03:00"));
  state.writeString(zelt::estado::kSection, zelt::estado::kUltimoResultado, QStringLiteral("OK"));
  state.writeString(zelt::estado::kSection, zelt::estado::kUltimoBackupBom,
                    QStringLiteral("20/03/2020 03:00"));
  // That run's minute had its run: nothing is caught up later.
  state.writeString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"),
                    QStringLiteral("200320200300"));
  open();
  tick();
  const QString text =
      QStringLiteral("o último backup bom (20/03/2020 03:00) é posterior ao relógio; confira o relógio");
  EXPECT_EQ(form->RxTIcon->toolTip(), QStringLiteral("Zelt Backup - ") + text);
  EXPECT_EQ(form->overdueText(), text);
  EXPECT_TRUE(form->lblProximoBackup->text().endsWith(
      QStringLiteral("\nO último backup bom (20/03/2020 03:00) é posterior ao relógio; confira o relógio.")))
      << form->lblProximoBackup->text().toStdString();

  clock = at(21, 2, 0, 0);
  tick();
  EXPECT_EQ(form->RxTIcon->toolTip(), QStringLiteral("Zelt Backup - último backup em 20/03/2020 03:00"));
  EXPECT_TRUE(form->overdueText().isEmpty());
  EXPECT_FALSE(form->lblProximoBackup->text().contains(QStringLiteral("relógio")));
}

// A long gap found at start raises the alarm and mails once; ticks and a
// restart inside the episode mail nothing more; a good run ends it; the next
// gap is a new episode.
TEST_F(EmailAlerts, OverdueAlarmMailsOncePerEpisode) {
  if (!startServer())
    GTEST_SKIP() << "the SMTP test server did not start: " << server->startError().toStdString();
  zelt::IniFile state(ini());
  state.writeString(QStringLiteral("Agendamento"), QStringLiteral("Hora0"), QStringLiteral("03:00"));
  state.writeString(zelt::estado::kSection, zelt::estado::kUltimoBackup, QStringLiteral("08/03/2020 03:00"));
  state.writeString(zelt::estado::kSection, zelt::estado::kUltimoResultado, QStringLiteral("OK"));
  state.writeString(zelt::estado::kSection, zelt::estado::kUltimoBackupBom,
                    QStringLiteral("08/03/2020 03:00"));
  open();  // the start's own check runs on the real clock, years later
  const QString hint = QStringLiteral("Zelt Backup - nenhum backup desde 08/03/2020 03:00");
  EXPECT_EQ(form->RxTIcon->toolTip(), hint);
  EXPECT_EQ(form->overdueText(), QStringLiteral("nenhum backup desde 08/03/2020 03:00"));
  ASSERT_TRUE(settle());
  ASSERT_EQ(server->messageCount(), 1);
  EXPECT_EQ(mail(1)[QStringLiteral("subject")].toString(), QStringLiteral("[Zelt Backup] Nenhum backup de ") +
                                                               kMachine +
                                                               QStringLiteral(" desde 08/03/2020 03:00"));
  EXPECT_EQ(state.readString(zelt::estado::kSection, zelt::estado::kAtrasoAvisado, {}),
            QStringLiteral("08/03/2020 03:00"));

  // An hour of ticks, a minute apart.
  for (int i = 0; i < 60; ++i) {
    clock = clock.addSecs(61);
    tick();
    ASSERT_TRUE(settle());
  }
  EXPECT_EQ(form->RxTIcon->toolTip(), hint);
  open();
  ASSERT_TRUE(settle());
  EXPECT_EQ(form->RxTIcon->toolTip(), hint);
  EXPECT_EQ(server->messageCount(), 1);

  // A good run ends the episode.
  form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
  clock = at(10, 11, 30, 5);
  manualRun();
  EXPECT_EQ(form->RxTIcon->toolTip(), QStringLiteral("Zelt Backup - último backup em 10/03/2020 11:30"));
  EXPECT_TRUE(form->overdueText().isEmpty());
  EXPECT_FALSE(form->lblProximoBackup->text().contains(QStringLiteral("Nenhum backup desde")));
  EXPECT_EQ(server->messageCount(), 1);  // a good run is not mailed unless asked for

  // Checked at most once a minute; the next gap past the limit is a new episode.
  clock = at(11, 13, 29, 40);
  tick();
  EXPECT_TRUE(form->overdueText().isEmpty());
  clock = at(11, 13, 30, 20);  // past the limit, but within a minute of the last check
  tick();
  EXPECT_TRUE(form->overdueText().isEmpty());
  EXPECT_EQ(server->messageCount(), 1);
  clock = at(11, 13, 30, 41);
  tick();
  EXPECT_EQ(form->overdueText(), QStringLiteral("nenhum backup desde 10/03/2020 11:30"));
  ASSERT_TRUE(settle());
  ASSERT_EQ(server->messageCount(), 2);
  EXPECT_EQ(mail(2)[QStringLiteral("subject")].toString(), QStringLiteral("[Zelt Backup] Nenhum backup de ") +
                                                               kMachine +
                                                               QStringLiteral(" desde 10/03/2020 11:30"));
}

// Never a good run: counted from the first check that saw a schedule.
TEST_F(EmailAlerts, WithoutAnyGoodRunTheAlarmCountsFromTheFirstStart) {
  // Starting alone writes nothing; the timer's first check stores the start.
  zelt::IniFile(ini()).writeString(QStringLiteral("Agendamento"), QStringLiteral("Hora0"),
                                   QStringLiteral("03:00"));
  const QByteArray before = TempDir::read(ini());
  open();
  EXPECT_EQ(TempDir::read(ini()), before);
  const QDateTime started = QDateTime::currentDateTime();
  clock = started.addSecs(61);
  tick();
  const QDateTime stored = zelt::parseStateStamp(
      zelt::IniFile(ini()).readString(zelt::estado::kSection, zelt::estado::kPrimeiroInicio, {}));
  EXPECT_TRUE(stored.isValid() && qAbs(stored.secsTo(started)) <= 120) << stored.toString().toStdString();

  // The same with the schedule first typed while the program runs.
  zelt::IniFile(ini()).eraseSection(zelt::estado::kSection);
  zelt::IniFile(ini()).eraseSection(QStringLiteral("Agendamento"));
  clock = at(10, 10, 0, 5);
  open();
  EXPECT_FALSE(
      zelt::IniFile(ini()).readString(zelt::estado::kSection, zelt::estado::kPrimeiroInicio, {}).size());
  form->ListaHoras->addItem(QStringLiteral("03:00"));
  tick();
  EXPECT_EQ(zelt::IniFile(ini()).readString(zelt::estado::kSection, zelt::estado::kPrimeiroInicio, {}),
            QStringLiteral("10/03/2020 10:00"));
  EXPECT_EQ(form->RxTIcon->toolTip(), QStringLiteral("Zelt Backup"));
  clock = at(11, 12, 1, 0);
  tick();
  EXPECT_EQ(form->RxTIcon->toolTip(), QStringLiteral("Zelt Backup - nenhum backup desde 10/03/2020 10:00"));
  // The history page says the same above its table.
  EXPECT_TRUE(
      form->lblProximoBackup->text().endsWith(QStringLiteral("\nNenhum backup desde 10/03/2020 10:00.")))
      << form->lblProximoBackup->text().toStdString();
  // Turned off: the tray goes back to how the last run ended, here the listed
  // 03:00 that the gap cost (logged as lost).
  zelt::IniFile(ini()).writeInteger(zelt::ini::kEmail, zelt::ini::kEmailHorasAtraso, 0);
  clock = clock.addSecs(61);
  tick();
  EXPECT_EQ(form->RxTIcon->toolTip(),
            QStringLiteral("Zelt Backup - último backup falhou em 11/03/2020 03:00"));
  EXPECT_TRUE(form->overdueText().isEmpty());
}

// Page 1 with the group; with ZELT_SCREENSHOT_DIR set it is saved as a PNG.
TEST_F(EmailAlerts, PageOneShowsTheGroup) {
  open();
  form->edtEmailServidor->setText(QStringLiteral("smtp.loja.example"));
  form->edtEmailUsuario->setText(QStringLiteral("backup@loja.example"));
  form->edtEmailSenha->setText(QStringLiteral("segredo"));
  form->edtEmailDestinatarios->setText(QStringLiteral("ops@loja.example; dono@loja.example"));
  form->AbreJanela();
  form->BitBtn4Click();
  QApplication::processEvents();
  EXPECT_TRUE(form->GroupBoxEmail->isVisible());
  EXPECT_TRUE(form->btnEnviarTeste->isVisible());
  EXPECT_EQ(form->GroupBoxEmail->title(), QStringLiteral("Avisos por e-mail"));
  zelt::test::expectNothingClipped(form.get());
  const QPixmap shot = form->grab();
  const QString out = qEnvironmentVariable("ZELT_SCREENSHOT_DIR");
  if (!out.isEmpty()) shot.save(out + QStringLiteral("/page1-email.png"));
}

}  // namespace
