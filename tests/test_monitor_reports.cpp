// The window's heartbeat and web hook reports against real HTTP servers
// (Python's http.server) on 127.0.0.1: the pings of runs and of a missed
// minute, the JSON object, the Telegram and chat bodies, faults (an untrusted
// certificate, an answer 500, servers that never answer) that never change a
// run's outcome, no secret in any log, the test button and section Monitor.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSysInfo>
#include <QTest>
#include <QTimer>

#include "app/controls.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "archive/zip_archiver.h"
#include "platform/ini_file.h"
#include "settings/email_settings.h"
#include "settings/monitor_settings.h"
#include "support/fake_dialogs.h"
#include "support/http_test_server.h"
#include "support/smtp_test_server.h"
#include "support/stderr_capture.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

// Reaches into the form. It returns references so a test can replace the clock and the report
// time-out after construction, and reads whether an overdue-alarm webhook send is still in flight.
struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
  static int& reportTimeout(TForm1& f) { return f.reportTimeout_; }
  static bool hookSending(const TForm1& f) { return f.overdueHookSending_; }
};

namespace {

using zelt::test::HttpTestServer;
using zelt::test::TempDir;

// Skips rather than fails when the local server could not start. It expands to a bare if
// statement, so it belongs on a line of its own.
#define REQUIRE_HTTP(s) \
  if (!(s).running()) GTEST_SKIP() << "the HTTP test server did not start: " << (s).startError().toStdString()

// Values that must never appear in Backup.log or on stderr. kUuid sits inside monitor and webhook
// paths, and kToken inside the Telegram path.
const QString kToken = QStringLiteral("123456:ABC-segredoXYZ_987");
const QString kUuid = QStringLiteral("0f3c9a2e-uuid-secreto");

// Fixed dates in March 2020 keep subjects and texts predictable. For example, at(10, 10, 0, 5)
// shows as "10/03/2020 10:00" in an alert.
QDateTime at(int day, int hour, int minute, int second = 0) {
  return QDateTime(QDate(2020, 3, day), QTime(hour, minute, second));
}

QString str(const QJsonObject& o, const char* key) { return o[QLatin1String(key)].toString(); }
// The test server records each request body in base64 under "body64". json() returns an empty
// object when the body is not JSON.
QByteArray body(const QJsonObject& request) {
  return QByteArray::fromBase64(request[QStringLiteral("body64")].toString().toLatin1());
}
QJsonObject json(const QJsonObject& request) { return QJsonDocument::fromJson(body(request)).object(); }
// Turns recorded requests into "METHOD path" strings, so whole request sequences compare as one
// list.
QStringList pathsOf(const QList<QJsonObject>& requests) {
  QStringList out;
  for (const QJsonObject& r : requests) out << str(r, "method") + QLatin1Char(' ') + str(r, "path");
  return out;
}

// Fixture for the report tests. The form's clock is replaced by a lambda that reads the member
// clock through this, so assigning clock later moves the form's time for every following call.
struct MonitorReports : ::testing::Test {
  TempDir dir;
  zelt::test::FakeDialogs fakeDialogs;
  QDateTime clock = at(10, 10, 0, 5);
  std::unique_ptr<TForm1> form;
  QString ini() const { return dir.file(QStringLiteral("Parametros.ini")); }

  // Saves the monitor settings with machine name LOJA-01, which edit may override. alsoOk writes
  // the e-mail success flag, which also decides whether successful runs are reported to the
  // webhook.
  void settings(const std::function<void(zelt::MonitorSettings&)>& edit, bool alsoOk = false) {
    zelt::MonitorSettings s;
    s.nomeMaquina = QStringLiteral("LOJA-01");
    edit(s);
    zelt::saveMonitorSettings(ini(), s);
    zelt::IniFile(ini()).writeBool(zelt::ini::kEmail, zelt::ini::kEmailAvisarSucesso, alsoOk);
  }
  // The timer is stopped so that only explicit tick() calls drive the schedule. The timeout is in
  // seconds; open(2) yields notes reading "em 2 s". The save and copy folders point into the
  // temporary folder.
  void open(int timeout = 3) {
    form = std::make_unique<TForm1>(ini());
    form->Timer1->stop();
    TForm1Access::clock(*form) = [this] { return clock; };
    TForm1Access::reportTimeout(*form) = timeout;
    form->edtSalva->setText(dir.file(QStringLiteral("salva")));
    form->edtCopia->setText(dir.file(QStringLiteral("copia")));
  }
  // Runs the backup button through the guard, so a failure ends up as a recorded dialog error
  // instead of ending the test.
  void manualRun() {
    zelt::guarded(form.get(), [this] { form->BitBtn3Click(); });
  }
  // The timer is stopped again after the handler, so no real 2 s tick fires between a test's
  // steps.
  void tick() {
    zelt::guarded(form.get(), [this] { form->Timer1Timer(); });
    form->Timer1->stop();
  }
  // A run that ends OK: one small file listed.
  void goodRun() {
    // With one small readable file listed, the run ends OK.
    form->ListaArq->clear();
    form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
    manualRun();
  }
  // A run that ends with warnings: a listed file vanishes while an earlier one is packed.
  void warnedRun() {
    form->ListaArq->clear();
    // The 8 MiB file (8 << 20 = 8,388,608 bytes) takes long enough to pack that progress is
    // reported. With the report interval at 0, the first positive progress value deletes the
    // second file before it is packed, and the run ends with a warning.
    form->ListaArq->addItem(
        dir.write(QStringLiteral("dados/grande.dat"), zelt::test::structuredRows(8 << 20)));
    const QString gone = dir.write(QStringLiteral("dados/some.txt"), "vai sumir");
    form->ListaArq->addItem(gone);
    form->ZipMaster1->setReportInterval(0);
    const auto c = QObject::connect(form->ProgressBar1, &QProgressBar::valueChanged, [gone](int v) {
      if (v > 0) QFile::remove(gone);
    });
    manualRun();
    // Disconnected so that later runs in the same test do not delete anything.
    QObject::disconnect(c);
  }
  // Each log line is split on tabs. The tests read column 1 as the kind of run, 2 as its outcome,
  // 3 as its duration in seconds, 4 as the archive path, 7 as its notes and 8 as its FTP text.
  QList<QStringList> logLines() const {
    QList<QStringList> out;
    for (const QString& l : QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))))
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
      out << l.split(QLatin1Char('\t'));
    return out;
  }
  QString logText() const { return QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log")))); }
};

TEST_F(MonitorReports, EachRunPingsItsStartAndItsOutcomeWithTheAlertText) {
  HttpTestServer server({});
  REQUIRE_HTTP(server);
  const QString ping = QStringLiteral("/ping/") + kUuid;
  settings([&](zelt::MonitorSettings& s) { s.urlMonitor = server.url(ping); });
  open();

  // Nothing listed: the run fails.
  manualRun();
  // A good one, one with warnings, and one with warnings counted as failures.
  clock = at(10, 10, 1, 5);
  goodRun();
  clock = at(10, 10, 2, 5);
  warnedRun();
  // The flag is read by the next run. The fourth run's warning therefore pings /fail while its log
  // line still says AVISO.
  zelt::IniFile(ini()).writeBool(zelt::ini::kMonitor, zelt::ini::kMonitorAvisoComoFalha, true);
  clock = at(10, 10, 3, 5);
  warnedRun();

  const QList<QStringList> lines = logLines();
  ASSERT_EQ(lines.size(), 4);
  const QStringList outcomes{lines[0][2], lines[1][2], lines[2][2], lines[3][2]};
  ASSERT_EQ(outcomes, QStringList({"ERRO", "OK", "AVISO", "AVISO"}));
  // Every ping succeeded, so no run gained a note about the monitor.
  for (const QStringList& l : lines)
    EXPECT_FALSE(l[7].contains(QStringLiteral("monitor"))) << l[7].toStdString();

  const QList<QJsonObject> got = server.requests();
  // Each run sends GET …/start when it begins and one POST when it ends. The POST goes to the URL
  // itself for OK and for a plain warning, and to …/fail for ERRO or for a warning counted as a
  // failure.
  EXPECT_EQ(pathsOf(got), QStringList({"GET " + ping + "/start", "POST " + ping + "/fail",  //
                                       "GET " + ping + "/start", "POST " + ping,            //
                                       "GET " + ping + "/start", "POST " + ping,            //
                                       "GET " + ping + "/start", "POST " + ping + "/fail"}));
  ASSERT_EQ(got.size(), 8);
  const struct {
    int request;
    const char* outcome;
    const char* reason;
  } bodies[] = {
      {1, "ERRO", "nada a gravar"},
      {3, "OK", "nenhum"},
      {5, "AVISO", "1 arquivo(s) deixado(s) de fora"},
      {7, "AVISO", "1 arquivo(s) deixado(s) de fora"}};
  // The odd-numbered requests are the end pings that carry the alert text; the even ones are start
  // pings.
  for (const auto& b : bodies) {
    const QString text = QString::fromUtf8(body(got[b.request]));
    EXPECT_TRUE(text.startsWith(QStringLiteral("Resultado: %1\nMáquina: LOJA-01\n").arg(b.outcome)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("\nMotivo: ") + QString::fromUtf8(b.reason)))
        << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("Últimas linhas do Backup.log:"))) << text.toStdString();
    EXPECT_EQ(got[b.request][QStringLiteral("headers")].toObject()[QStringLiteral("content-type")].toString(),
              QStringLiteral("text/plain; charset=utf-8"));
  }
  EXPECT_TRUE(QString::fromUtf8(body(got[5])).contains(QStringLiteral("Arquivos deixados de fora (1):")));
}

TEST_F(MonitorReports, MissedMinutesPingFailCatchUpsPingAsRunsAndARestoreNever) {
  HttpTestServer server({});
  REQUIRE_HTTP(server);
  const QString p = QStringLiteral("/p/") + kUuid;
  // The URL ends in "/", yet the expected paths have no doubled slash, so a trailing slash is
  // dropped before /start and /fail are added.
  settings([&](zelt::MonitorSettings& s) { s.urlMonitor = server.url(p + "/"); });
  open();
  form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
  form->ListaHoras->addItems({QStringLiteral("13:00"), QStringLiteral("14:00")});
  clock = at(10, 12, 59);
  // At 12:59 neither time is due, and nothing is logged or sent.
  tick();
  // The machine slept across both: at 14:20, 13:00 is too late to run and 14:00 runs late.
  clock = at(10, 14, 20);
  tick();
  QList<QStringList> lines = logLines();
  ASSERT_EQ(lines.size(), 2);
  EXPECT_EQ(lines[0][7], QStringLiteral("horário 13:00 perdido"));
  EXPECT_EQ(lines[1][1], QStringLiteral("agendado (atrasado 14:00)"));
  EXPECT_EQ(lines[1][2], QStringLiteral("OK"));
  // The run waited for its own end ping, queued behind the others: all are in.
  QList<QJsonObject> got = server.requests();
  ASSERT_EQ(pathsOf(got), QStringList({"POST " + p + "/fail", "GET " + p + "/start", "POST " + p}));
  const QString text = QString::fromUtf8(body(got[0]));
  EXPECT_TRUE(text.startsWith(QStringLiteral("Resultado: ERRO\n"))) << text.toStdString();
  EXPECT_TRUE(text.contains(QStringLiteral("\nMotivo: horário 13:00 perdido\n"))) << text.toStdString();

  // A listed minute refused (no save folder) is tried at every tick of it: one start, one end.
  form->ListaHoras->addItem(QStringLiteral("14:21"));
  const QString save = form->edtSalva->text();
  form->edtSalva->setText(QString());
  for (int second : {1, 3, 5}) {
    clock = at(10, 14, 21, second);
    tick();
  }
  EXPECT_EQ(logLines().size(), 5);
  got = server.requests();
  EXPECT_EQ(pathsOf(got).mid(3), QStringList({"GET " + p + "/start", "POST " + p + "/fail"}));

  // A restore (of a file that is not there) is logged and pinged nowhere; the
  // run after it finds nothing of it in the queue.
  form->FilenameEdit2->setText(dir.file(QStringLiteral("nao-existe.rar")));
  zelt::guarded(form.get(), [this] { form->BitBtn9Click(); });
  ASSERT_EQ(logLines().size(), 6);
  EXPECT_EQ(logLines()[5][1], QStringLiteral("restore"));
  form->edtSalva->setText(save);
  clock = at(10, 14, 30, 5);
  manualRun();
  EXPECT_EQ(pathsOf(server.requests()).mid(5), QStringList({"GET " + p + "/start", "POST " + p}));
}

TEST_F(MonitorReports, TheMachineNameOfTheSettingsIsTheOneTheAlertMailShows) {
  zelt::test::SmtpTestServer smtp(QStringLiteral("starttls"));
  if (!smtp.running())
    GTEST_SKIP() << "the SMTP test server did not start: " << smtp.startError().toStdString();
  // The variable points at the test server's CA for as long as trust lives, so the STARTTLS
  // certificate is accepted.
  zelt::test::TrustedCa trust("SSL_CERT_FILE", smtp.caFile());
  settings([](zelt::MonitorSettings&) {});
  zelt::EmailSettings e;
  e.servidor = QStringLiteral("127.0.0.1");
  e.porta = smtp.port();
  e.usuario = QString::fromLatin1(zelt::test::SmtpTestServer::kUser);
  e.senha = QString::fromLatin1(zelt::test::SmtpTestServer::kPassword);
  e.remetente = QStringLiteral("backup@loja.example");
  e.destinatarios = QStringLiteral("ops@example.com");
  zelt::saveEmailSettings(ini(), e);
  open();
  // A cleared list makes the run fail, which sends the alert mail even though successes are not
  // reported.
  form->ListaArq->clear();
  manualRun();
  ASSERT_EQ(smtp.messageCount(), 1);
  const QJsonObject m = zelt::test::parseWithPython(smtp.messageFiles().value(0));
  // The subject combines the outcome, the machine name and the clock: 10:00:05 on 10 March 2020
  // prints as "10/03/2020 10:00".
  EXPECT_EQ(m[QStringLiteral("subject")].toString(),
            QStringLiteral("[Zelt Backup] ERRO no backup de LOJA-01 em 10/03/2020 10:00"));
  EXPECT_TRUE(m[QStringLiteral("body")].toString().contains(QStringLiteral("\nMáquina: LOJA-01\n")));
}

TEST_F(MonitorReports, TheGenericJsonObjectCarriesEveryFieldOfTheRun) {
  HttpTestServer server({});
  REQUIRE_HTTP(server);
  settings(
      [&](zelt::MonitorSettings& s) {
        // Kind 1 is the generic JSON webhook.
        s.tipoWebhook = 1;
        s.urlWebhook = server.url(QStringLiteral("/hook/") + kUuid);
      },
      false);
  open();
  // A good run is not reported unless asked for, as with the e-mail.
  goodRun();
  EXPECT_TRUE(server.requests().isEmpty());
  zelt::IniFile(ini()).writeBool(zelt::ini::kEmail, zelt::ini::kEmailAvisarSucesso, true);
  clock = at(10, 10, 1, 5);
  goodRun();
  clock = at(10, 10, 2, 5);
  form->ListaArq->clear();
  manualRun();

  const QList<QStringList> lines = logLines();
  ASSERT_EQ(lines.size(), 3);
  const QList<QJsonObject> got = server.requests();
  ASSERT_EQ(got.size(), 2);
  EXPECT_EQ(str(got[0], "path"), QStringLiteral("/hook/") + kUuid);
  EXPECT_EQ(got[0][QStringLiteral("headers")].toObject()[QStringLiteral("content-type")].toString(),
            QStringLiteral("application/json; charset=utf-8"));
  // Its keys in the documented order.
  EXPECT_TRUE(body(got[0]).startsWith("{\"programa\":\"Zelt Backup\",\"maquina\":\"LOJA-01\",\"resultado\":"))
      << body(got[0]).toStdString();

  const QJsonObject ok = json(got[0]);
  ASSERT_EQ(ok.size(), 10) << body(got[0]).toStdString();
  // "inicio" is the start time in ISO form with the machine's UTC offset. With a zone one hour
  // east it would read 2020-03-10T10:01:05+01:00.
  const QString offset =
      at(10, 10, 1, 5).toOffsetFromUtc(at(10, 10, 1, 5).offsetFromUtc()).toString(Qt::ISODate);
  EXPECT_EQ(str(ok, "resultado"), QStringLiteral("OK"));
  EXPECT_EQ(str(ok, "inicio"), offset);
  // "fim" is the start plus the duration in seconds from the log line's column 3.
  EXPECT_EQ(QDateTime::fromString(str(ok, "fim"), Qt::ISODate),
            at(10, 10, 1, 5).addSecs(lines[1][3].toLongLong()));
  EXPECT_EQ(str(ok, "arquivo"), lines[1][4]);
  // The size is a JSON number equal to the archive's size on disk, and the archive path matches
  // the log line.
  ASSERT_TRUE(ok[QStringLiteral("tamanho")].isDouble());
  EXPECT_EQ(ok[QStringLiteral("tamanho")].toInteger(), QFileInfo(lines[1][4]).size());
  EXPECT_GT(ok[QStringLiteral("tamanho")].toInteger(), 0);
  EXPECT_EQ(str(ok, "banco"), QStringLiteral("sem banco"));
  EXPECT_EQ(str(ok, "ftp"), lines[1][8]);
  EXPECT_EQ(str(ok, "detalhes"), QString());

  const QJsonObject erro = json(got[1]);
  EXPECT_EQ(str(erro, "programa"), QStringLiteral("Zelt Backup"));
  EXPECT_EQ(str(erro, "maquina"), QStringLiteral("LOJA-01"));
  EXPECT_EQ(str(erro, "resultado"), QStringLiteral("ERRO"));
  // The archive it meant to write, as its line names it; no size: it was not written.
  EXPECT_EQ(str(erro, "arquivo"), lines[2][4]);
  // The failed run still names its archive, taken from its log line, but its size is null because
  // nothing was written.
  EXPECT_TRUE(erro[QStringLiteral("tamanho")].isNull());
  EXPECT_TRUE(str(erro, "detalhes").startsWith(QStringLiteral("nada a gravar")))
      << str(erro, "detalhes").toStdString();
}

TEST_F(MonitorReports, TelegramAndChatHooksGetTheirDocumentedShapes) {
  // Kinds 2 and 3 are tried against separate servers. Both settings are given the chat URL and the
  // Telegram API address, so only the kind decides where the message goes.
  HttpTestServer telegram({.telegram = true});
  HttpTestServer chat({});
  REQUIRE_HTTP(telegram);
  REQUIRE_HTTP(chat);
  const struct {
    int kind;
    HttpTestServer* server;
    const char* path;
    QStringList keys;
    const char* firstLine;
  } cases[] = {
      {2,
       &telegram,
       "/bot123456:ABC-segredoXYZ_987/sendMessage",
       {"chat_id", "text"},
       "ERRO no backup de Loja & Cia <1> em 10/03/2020 10:00"},
      {3,
       &chat,
       "/services/T0/B0/XyZ",
       {"text"},
       "ERRO no backup de Loja &amp; Cia &lt;1&gt; em 10/03/2020 10:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    settings([&](zelt::MonitorSettings& s) {
      s.nomeMaquina = QStringLiteral("Loja & Cia <1>");
      s.tipoWebhook = c.kind;
      s.urlWebhook = chat.url(QStringLiteral("/services/T0/B0/XyZ"));
      s.tokenTelegram = kToken;
      s.chatTelegram = QStringLiteral("-100987");
      s.apiTelegram = telegram.url();  // the hidden key: a local stand-in for the bot API
    });
    // Each case builds a new form. Log lines pile up across cases, which is why only the last line
    // is checked.
    open();
    form->ListaArq->clear();
    manualRun();
    const QList<QJsonObject> got = c.server->requests();
    ASSERT_EQ(got.size(), 1);
    EXPECT_EQ(str(got[0], "method"), QStringLiteral("POST"));
    EXPECT_EQ(str(got[0], "path"), QString::fromUtf8(c.path));
    const QJsonObject o = json(got[0]);
    // QJsonObject::keys() is sorted, so Telegram's body has exactly "chat_id" and "text", and the
    // chat hook's body only "text".
    EXPECT_EQ(o.keys(), c.keys);
    const QStringList text = str(o, "text").split(QLatin1Char('\n'));
    EXPECT_EQ(text.value(0), QString::fromUtf8(c.firstLine));
    EXPECT_TRUE(text.value(1).startsWith(QStringLiteral("Motivo: nada a gravar")))
        << text.value(1).toStdString();
    if (c.kind == 2) {
      EXPECT_EQ(str(o, "chat_id"), QStringLiteral("-100987"));
    }
    // A delivered message adds no webhook note to the run.
    EXPECT_FALSE(logLines().last()[7].contains(QStringLiteral("webhook")))
        << logLines().last()[7].toStdString();
  }
}

TEST_F(MonitorReports, FailuresAreNotesOfTheRunWithoutSecretsAndNeverChangeItsOutcome) {
  HttpTestServer monitor({.status = 500});
  HttpTestServer telegram({.status = 400, .telegram = true});
  REQUIRE_HTTP(monitor);
  REQUIRE_HTTP(telegram);
  // alsoOk is true, so the successful run reports both to the monitor, which answers 500, and to
  // Telegram, which answers 400.
  settings(
      [&](zelt::MonitorSettings& s) {
        s.urlMonitor = monitor.url(QStringLiteral("/ping/") + kUuid);
        s.tipoWebhook = 2;
        s.tokenTelegram = kToken;
        s.chatTelegram = QStringLiteral("-100987");
        s.apiTelegram = telegram.url();
      },
      true);
  open();
  zelt::test::StderrCapture capture(dir.file(QStringLiteral("stderr.txt")));
  goodRun();
  const QString err = capture.finish();

  const QList<QStringList> lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0][2], QStringLiteral("OK"));
  // Notes show the server's address cut to "/…", so the path holding the identifier or the token
  // stays hidden, while the status and Telegram's reason stay readable.
  EXPECT_TRUE(lines[0][7].contains(monitor.url() + QStringLiteral("/…: o servidor respondeu HTTP 500")))
      << lines[0][7].toStdString();
  EXPECT_TRUE(lines[0][7].contains(QStringLiteral("webhook: ") + telegram.url() +
                                   QStringLiteral("/…: o servidor respondeu HTTP 400 (Telegram: Bad Request: "
                                                  "chat not found)")))
      << lines[0][7].toStdString();
  // A server error is tried twice; a refusal once.
  EXPECT_EQ(pathsOf(monitor.requests()).count("POST /ping/" + kUuid), 2);
  EXPECT_EQ(telegram.requests().size(), 1);
  EXPECT_TRUE(err.contains(QStringLiteral("webhook: "))) << err.toStdString();
  // The secrets are absent from both the log file and stderr, even though the failure is reported
  // on stderr too.
  for (const QString& secret : {kToken, kUuid, QStringLiteral("ABC-segredo")}) {
    EXPECT_FALSE(logText().contains(secret)) << secret.toStdString();
    EXPECT_FALSE(err.contains(secret)) << secret.toStdString();
  }
  // The window's last-run state follows the run, not its reports.
  EXPECT_EQ(zelt::IniFile(ini()).readString(QStringLiteral("Estado"), QStringLiteral("UltimoResultado"), {}),
            QStringLiteral("OK"));
}

TEST_F(MonitorReports, ServersThatNeverAnswerHoldTheRunForOneTimeOutAtMost) {
  HttpTestServer monitor({.silent = true});
  HttpTestServer chat({.silent = true});
  REQUIRE_HTTP(monitor);
  REQUIRE_HTTP(chat);
  settings(
      [&](zelt::MonitorSettings& s) {
        s.urlMonitor = monitor.url(QStringLiteral("/ping/") + kUuid);
        s.tipoWebhook = 3;
        s.urlWebhook = chat.url(QStringLiteral("/services/") + kUuid);
      },
      true);
  // The report time-out is 2 s. Both servers accept connections but never answer.
  open(2);
  QElapsedTimer elapsed;
  elapsed.start();
  goodRun();
  const qint64 ms = elapsed.elapsed();
  const QList<QStringList> lines = logLines();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(lines[0][2], QStringLiteral("OK"));
  // The start still hangs when the end is queued behind it: the run's own wait ends it.
  const QRegularExpression heartbeat(
      QStringLiteral("monitor: (%1/…: )?sem resposta em 2 s \\(tempo esgotado\\)")
          .arg(QRegularExpression::escape(monitor.url())));
  EXPECT_TRUE(heartbeat.match(lines[0][7]).hasMatch()) << lines[0][7].toStdString();
  // Its own time-out or the run's wait, whichever ends first by a hair.
  const QRegularExpression webhook(
      QStringLiteral("webhook: (%1/…: )?sem resposta em 2 s \\(tempo esgotado\\)")
          .arg(QRegularExpression::escape(chat.url())));
  EXPECT_TRUE(webhook.match(lines[0][7]).hasMatch()) << lines[0][7].toStdString();
  EXPECT_FALSE(logText().contains(kUuid));
  // Both waited together, not one after the other (plus the run's own work).
  EXPECT_LT(ms, 6000);
  // The next run starts at once and is logged too; the window is not held.
  clock = at(10, 10, 1, 5);
  // The next run starts and logs right away, so no hung report from the previous run blocks it.
  form->ListaArq->clear();
  manualRun();
  EXPECT_EQ(logLines().size(), 2);
}

TEST_F(MonitorReports, HttpsIsVerifiedAndAnUntrustedCertificateIsRefused) {
  HttpTestServer server({.tls = true});
  REQUIRE_HTTP(server);
  settings([&](zelt::MonitorSettings& s) { s.urlMonitor = server.url(QStringLiteral("/ping/") + kUuid); });
  open();
  {
    // Inside this block the CA variable is empty, so the test certificate is not trusted; it is
    // restored when the block ends.
    zelt::test::TrustedCa untrusted("SSL_CERT_FILE", QString());
    form->ListaArq->clear();
    manualRun();
  }
  ASSERT_EQ(logLines().size(), 1);
  EXPECT_TRUE(
      logLines()[0][7].contains(server.url() + QStringLiteral("/…: certificado do servidor não confiável")))
      << logLines()[0][7].toStdString();
  // The refused handshake ends before any request is recorded.
  EXPECT_TRUE(server.requests().isEmpty());

  // Now the test CA is trusted through this variable, and the start and end pings both arrive over
  // TLS.
  zelt::test::TrustedCa trusted("CURL_CA_BUNDLE", server.caFile());
  clock = at(10, 10, 1, 5);
  goodRun();
  const QList<QJsonObject> got = server.requests();
  ASSERT_EQ(pathsOf(got), QStringList({"GET /ping/" + kUuid + "/start", "POST /ping/" + kUuid}));
  EXPECT_TRUE(got[1][QStringLiteral("tls")].toBool());
  EXPECT_FALSE(logLines()[1][7].contains(QStringLiteral("monitor"))) << logLines()[1][7].toStdString();
}

TEST_F(MonitorReports, TheTestButtonSendsTheUnsavedFields) {
  HttpTestServer monitor({});
  HttpTestServer hook({});
  HttpTestServer telegram({.status = 400, .telegram = true});
  REQUIRE_HTTP(monitor);
  REQUIRE_HTTP(hook);
  REQUIRE_HTTP(telegram);
  // The Telegram API address is only in the settings file; the page's unsaved fields supply
  // everything else.
  zelt::IniFile(ini()).writeString(zelt::ini::kMonitor, zelt::ini::kMonitorApiTelegram, telegram.url());
  open();
  // Clicks the test button and waits up to 30 s for the message box, because the sending is
  // asynchronous. It returns the first message.
  auto click = [&] {
    fakeDialogs.messages.clear();
    QTest::mouseClick(form->btnEnviarTesteMonitor, Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !fakeDialogs.messages.isEmpty(); }, 30000));
    return fakeDialogs.messages.value(0);
  };
  EXPECT_EQ(click(),
            QStringLiteral("Nada a testar: informe o endereço do monitor ou escolha um tipo de webhook."));

  form->edtUrlMonitor->setText(monitor.url(QStringLiteral("/ping/") + kUuid));
  form->cbTipoWebhook->setCurrentIndex(1);
  form->edtUrlWebhook->setText(hook.url(QStringLiteral("/hook")));
  form->edtNomeMaquina->setText(QStringLiteral("CAIXA-2"));
  // The monitor test is one POST to the URL itself, without /start. The button is enabled again
  // once the test ends.
  EXPECT_EQ(click(), QStringLiteral("Teste enviado."));
  EXPECT_TRUE(form->btnEnviarTesteMonitor->isEnabled());
  ASSERT_EQ(pathsOf(monitor.requests()), QStringList{"POST /ping/" + kUuid});
  EXPECT_TRUE(
      QString::fromUtf8(body(monitor.requests()[0])).startsWith(QStringLiteral("Teste de aviso de CAIXA-2")));
  ASSERT_EQ(hook.requests().size(), 1);
  const QJsonObject o = json(hook.requests()[0]);
  EXPECT_EQ(str(o, "resultado"), QStringLiteral("TESTE"));
  EXPECT_EQ(str(o, "maquina"), QStringLiteral("CAIXA-2"));

  // Telegram refuses the chat: the reason, without the token.
  form->edtUrlMonitor->clear();
  form->cbTipoWebhook->setCurrentIndex(2);
  form->edtTokenTelegram->setText(kToken);
  form->edtChatTelegram->setText(QStringLiteral("@canal"));
  // The refusal shows Telegram's reason and the address cut to "/…", without the token in the
  // path.
  const QString box = click();
  EXPECT_EQ(box,
            QStringLiteral("O teste não foi enviado: webhook: ") + telegram.url() +
                QStringLiteral("/…: o servidor respondeu HTTP 400 (Telegram: Bad Request: chat not found)"));
  EXPECT_FALSE(box.contains(kToken));
  ASSERT_EQ(telegram.requests().size(), 1);
  EXPECT_EQ(str(json(telegram.requests()[0]), "chat_id"), QStringLiteral("@canal"));
  // A token of another form is refused unseen.
  form->edtTokenTelegram->setText(QStringLiteral("segredo/../x"));
  EXPECT_EQ(click(), QStringLiteral("O teste não foi enviado: webhook: token do Telegram inválido (a forma é "
                                    "123456:ABC-def…)"));
  EXPECT_EQ(telegram.requests().size(), 1);
  // Nothing of it was saved.
  EXPECT_EQ(zelt::loadMonitorSettings(ini()).urlWebhook, QString());
}

TEST_F(MonitorReports, SectionMonitorIsLoadedAndSavedByThePage) {
  open();
  EXPECT_EQ(form->GroupBoxMonitor->title(), QStringLiteral("Monitoramento"));
  EXPECT_EQ(form->cbTipoWebhook->currentIndex(), 0);
  EXPECT_EQ(form->cbTipoWebhook->count(), 4);
  EXPECT_EQ(form->edtTokenTelegram->echoMode(), QLineEdit::Password);
  // Kind 0 means no webhook, so the webhook URL field is disabled. The machine-name placeholder
  // and the loaded default are both the host name.
  EXPECT_FALSE(form->edtUrlWebhook->isEnabled());
  EXPECT_EQ(form->edtNomeMaquina->placeholderText(), QSysInfo::machineHostName());
  EXPECT_EQ(zelt::loadMonitorSettings(ini()).machine(), QSysInfo::machineHostName());

  form->edtUrlMonitor->setText(QStringLiteral(" https://hc.example/abc "));
  form->chkAvisoComoFalha->setChecked(true);
  // Kind 2 enables the Telegram token field and leaves the webhook URL disabled.
  form->cbTipoWebhook->setCurrentIndex(2);
  EXPECT_TRUE(form->edtTokenTelegram->isEnabled());
  EXPECT_FALSE(form->edtUrlWebhook->isEnabled());
  form->edtTokenTelegram->setText(kToken);
  form->edtChatTelegram->setText(QStringLiteral("-100987"));
  form->edtNomeMaquina->setText(QStringLiteral("CAIXA-2"));
  // This key has no field on the page. It is written directly, and saving the page must keep it.
  zelt::IniFile(ini()).writeString(zelt::ini::kMonitor, zelt::ini::kMonitorApiTelegram,
                                   QStringLiteral("https://bots.example"));
  zelt::guarded(form.get(), [this] { form->BitBtn5Click(); });
  const zelt::IniFile f(ini());
  auto key = [&](const QString& k) {
    return f.readString(zelt::ini::kMonitor, k, QStringLiteral("(falta)"));
  };
  // Saving trims the blanks around the monitor URL.
  EXPECT_EQ(key(zelt::ini::kMonitorUrl), QStringLiteral("https://hc.example/abc"));
  EXPECT_EQ(key(zelt::ini::kMonitorAvisoComoFalha), QStringLiteral("1"));
  EXPECT_EQ(key(zelt::ini::kMonitorTipoWebhook), QStringLiteral("2"));
  EXPECT_EQ(key(zelt::ini::kMonitorTokenTelegram), kToken);
  EXPECT_EQ(key(zelt::ini::kMonitorChatTelegram), QStringLiteral("-100987"));
  EXPECT_EQ(key(zelt::ini::kMonitorNomeMaquina), QStringLiteral("CAIXA-2"));
  EXPECT_EQ(key(zelt::ini::kMonitorApiTelegram), QStringLiteral("https://bots.example"));

  // Read back, and an unknown kind is none.
  zelt::IniFile(ini()).writeString(zelt::ini::kMonitor, zelt::ini::kMonitorTipoWebhook, QStringLiteral("7"));
  form->CarregaParametros();
  EXPECT_EQ(form->edtUrlMonitor->text(), QStringLiteral("https://hc.example/abc"));
  EXPECT_TRUE(form->chkAvisoComoFalha->isChecked());
  EXPECT_EQ(form->cbTipoWebhook->currentIndex(), 0);
  EXPECT_EQ(form->edtNomeMaquina->text(), QStringLiteral("CAIXA-2"));
}

TEST_F(MonitorReports, TheOverdueAlarmReachesTheWebhookOncePerEpisode) {
  HttpTestServer hook({});
  REQUIRE_HTTP(hook);
  settings([&](zelt::MonitorSettings& s) {
    s.tipoWebhook = 1;
    s.urlWebhook = hook.url(QStringLiteral("/hook"));
  });
  // A schedule, and the last good run long ago.
  zelt::IniFile f(ini());
  // With a 03:00 schedule, the last good run on 1 March and the clock on 10 March, backups are
  // overdue.
  f.writeString(QStringLiteral("Agendamento"), QStringLiteral("Hora0"), QStringLiteral("03:00"));
  f.writeString(QStringLiteral("Estado"), QStringLiteral("UltimoBackupBom"),
                QStringLiteral("01/03/2020 03:00"));
  // The overdue check runs during construction, so the alarm goes out without any tick.
  open();  // the check at start sees it
  ASSERT_TRUE(hook.waitForRequests(1));
  const QJsonObject o = json(hook.requests()[0]);
  EXPECT_EQ(str(o, "resultado"), QStringLiteral("ERRO"));
  EXPECT_TRUE(str(o, "detalhes").startsWith(QStringLiteral("nenhum backup desde 01/03/2020 03:00")))
      << str(o, "detalhes").toStdString();
  // Once delivered, the time of the last good run is stored as the warned episode. The store
  // happens after the send, which is why the test waits for it.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return zelt::IniFile(ini()).readString(QStringLiteral("Estado"),
                                               QStringLiteral("AtrasoAvisadoWebhook"),
                                               {}) == QStringLiteral("01/03/2020 03:00");
      },
      10000));
  // A restart within the same episode says nothing more.
  form.reset();
  open();
  zelt::guarded(form.get(), [this] { form->Timer1Timer(); });
  form->Timer1->stop();
  EXPECT_FALSE(TForm1Access::hookSending(*form));
  EXPECT_EQ(hook.requests().size(), 1);
}

TEST_F(MonitorReports, AFailedOverdueMessageIsTriedAgainAnHourLater) {
  HttpTestServer hook({.status = 500});
  REQUIRE_HTTP(hook);
  settings([&](zelt::MonitorSettings& s) {
    s.tipoWebhook = 3;
    s.urlWebhook = hook.url(QStringLiteral("/services/") + kUuid);
  });
  zelt::IniFile f(ini());
  f.writeString(QStringLiteral("Agendamento"), QStringLiteral("Hora0"), QStringLiteral("03:00"));
  f.writeString(QStringLiteral("Estado"), QStringLiteral("UltimoBackupBom"),
                QStringLiteral("01/03/2020 03:00"));
  zelt::test::StderrCapture capture(dir.file(QStringLiteral("stderr.txt")));
  open();
  // A 500 means two tries for the one alarm. The failure goes to stderr without the identifier,
  // and the episode stays unmarked so it can be retried.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !TForm1Access::hookSending(*form); }, 30000));
  const QString err = capture.finish();
  EXPECT_TRUE(err.contains(QStringLiteral("webhook: alarme de atraso não enviado: ") + hook.url() +
                           QStringLiteral("/…: o servidor respondeu HTTP 500")))
      << err.toStdString();
  EXPECT_FALSE(err.contains(kUuid));
  ASSERT_EQ(hook.requests().size(), 2);  // one send, two tries
  const QJsonObject o = json(hook.requests()[0]);
  EXPECT_TRUE(str(o, "text").startsWith(QStringLiteral("Nenhum backup de LOJA-01 desde 01/03/2020 03:00\n")))
      << str(o, "text").toStdString();
  EXPECT_EQ(
      zelt::IniFile(ini()).readString(QStringLiteral("Estado"), QStringLiteral("AtrasoAvisadoWebhook"), {}),
      QString());

  // The checks of the next hour leave it alone...
  clock = at(10, 10, 30);
  tick();
  EXPECT_FALSE(TForm1Access::hookSending(*form));
  EXPECT_EQ(hook.requests().size(), 2);
  // ...an hour later it goes again.
  clock = at(10, 11, 1);
  tick();
  EXPECT_TRUE(TForm1Access::hookSending(*form));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !TForm1Access::hookSending(*form); }, 30000));
  EXPECT_EQ(hook.requests().size(), 4);
}

TEST_F(MonitorReports, AWebhookThatCannotSendIsANoteOfTheRun) {
  settings([](zelt::MonitorSettings& s) {
    s.tipoWebhook = 2;
    // A Telegram kind with a token but no chat cannot send at all.
    s.tokenTelegram = kToken;  // no chat
  });
  open();
  form->ListaArq->clear();
  manualRun();
  ASSERT_EQ(logLines().size(), 1);
  // Notes are joined with " | ". The webhook's reason comes last, without the token.
  EXPECT_TRUE(logLines()[0][7].endsWith(QStringLiteral(" | webhook: chat do Telegram não informado")))
      << logLines()[0][7].toStdString();
  EXPECT_FALSE(logText().contains(kToken));
}

// Page 1 scrolled to the group; with ZELT_SCREENSHOT_DIR set it is saved as a PNG.
TEST_F(MonitorReports, PageOneShowsTheGroupBelowTheEmailAlerts) {
  open();
  form->edtUrlMonitor->setText(QStringLiteral("https://hc-ping.example/0f3c9a2e"));
  form->cbTipoWebhook->setCurrentIndex(2);
  form->edtTokenTelegram->setText(kToken);
  form->edtChatTelegram->setText(QStringLiteral("-100987"));
  form->AbreJanela();
  // BitBtn4Click makes page 1 current; the scroll box then brings the test button into view.
  form->BitBtn4Click();
  form->ScrollBox1->ensureWidgetVisible(form->btnEnviarTesteMonitor);
  QApplication::processEvents();
  EXPECT_TRUE(form->GroupBoxMonitor->isVisible());
  EXPECT_TRUE(form->btnEnviarTesteMonitor->isVisible());
  EXPECT_EQ(form->btnEnviarTesteMonitor->text(), QStringLiteral("Enviar teste"));
  // Right below the e-mail group, as wide as it, nothing cut at the right.
  EXPECT_GT(form->GroupBoxMonitor->y(), form->GroupBoxEmail->y());
  EXPECT_EQ(form->GroupBoxMonitor->width(), form->GroupBoxEmail->width());
  // The button's rectangle is mapped into the group's coordinates, so it must lie fully inside the
  // group, with nothing cut at the right.
  const QRect button(form->btnEnviarTesteMonitor->mapTo(form->GroupBoxMonitor, QPoint(0, 0)),
                     form->btnEnviarTesteMonitor->size());
  EXPECT_TRUE(form->GroupBoxMonitor->rect().contains(button));
  const QPixmap shot = form->grab();
  const QString out = qEnvironmentVariable("ZELT_SCREENSHOT_DIR");
  if (!out.isEmpty()) shot.save(out + QStringLiteral("/page1-monitor.png"));
}

}  // namespace
