// E-mail alerts of the main window: the test message, the alert after a run
// and the overdue alarm. The logic lives in src/backup (texts, decisions) and
// src/remote (the message and its sending); this is the glue.

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QSysInfo>
#include <QSystemTrayIcon>
#include <cstdio>

#include "app/guard.h"
#include "app/program_icon.h"
#include "app/uPrincipal.h"
#include "backup/overdue.h"
#include "backup/run_mail.h"
#include "platform/formatting.h"
#include "platform/ini_file.h"
#include "remote/mail_sender.h"

namespace {

// NomeMaquina, or the host name.
QString machineName(const QString& settingsPath) { return zelt::loadMonitorSettings(settingsPath).machine(); }

zelt::MailServer mailServer(const zelt::EmailSettings& s) {
  zelt::MailServer server;
  server.host = s.servidor.trimmed();
  server.port = s.porta;
  server.security = static_cast<zelt::MailSecurity>(qBound(0, s.seguranca, 2));
  server.user = s.usuario;
  server.password = s.senha;
  return server;
}

// Without a sender of its own the account's name is used, when it is an address.
zelt::MailMessage mailTo(const zelt::EmailSettings& s, const QString& subject, const QString& body) {
  zelt::MailMessage m;
  m.from = s.remetente.trimmed().isEmpty() ? s.usuario.trimmed() : s.remetente;
  m.to = zelt::splitRecipients(s.destinatarios);
  m.subject = subject;
  m.body = body;
  return m;
}

void tellStderr(const QString& what, const QString& why) {
  std::fprintf(stderr, "Zelt Backup: %s: %s\n", what.toUtf8().constData(), why.toUtf8().constData());
}

}  // namespace

zelt::EmailSettings TForm1::emailSettingsFromPage() const {
  zelt::EmailSettings s;
  s.servidor = edtEmailServidor->text().trimmed();
  s.porta = edtEmailPorta->value();
  s.seguranca = cbEmailSeguranca->currentIndex();
  s.usuario = edtEmailUsuario->text();
  s.senha = edtEmailSenha->text();
  s.remetente = edtEmailRemetente->text().trimmed();
  s.destinatarios = edtEmailDestinatarios->text().trimmed();
  s.avisarSucesso = chkEmailSucesso->isChecked();
  s.horasAtraso = edtEmailHorasAtraso->value();
  return s;
}

void TForm1::showEmailSettings(const zelt::EmailSettings& s) {
  edtEmailServidor->setText(s.servidor);
  edtEmailPorta->setValue(s.porta);
  cbEmailSeguranca->setCurrentIndex(s.seguranca);
  edtEmailUsuario->setText(s.usuario);
  edtEmailSenha->setText(s.senha);
  edtEmailRemetente->setText(s.remetente);
  edtEmailDestinatarios->setText(s.destinatarios);
  chkEmailSucesso->setChecked(s.avisarSucesso);
  edtEmailHorasAtraso->setValue(s.horasAtraso);
}

void TForm1::btnEnviarTesteClick() {
  const zelt::EmailSettings s = emailSettingsFromPage();
  const QString machine = monitorSettingsFromPage().machine();
  // The window goes on while the server is talked to; the answer comes as a box.
  btnEnviarTeste->setEnabled(false);
  zelt::sendMailInBackground(
      this, mailServer(s), mailTo(s, zelt::testMailSubject(machine), zelt::testMailBody(machine)),
      mailTimeout_, [this](const zelt::MailResult& r) {
        zelt::guarded(this, [this, &r] {
          btnEnviarTeste->setEnabled(true);
          showMessage(r.ok ? QStringLiteral("E-mail de teste enviado.")
                           : QStringLiteral("O e-mail de teste não foi enviado: ") + r.error);
        });
      });
}

void TForm1::mailRunOutcome(zelt::RunRecord& record) {
  // The heartbeat and the web hook go out before the e-mail and are awaited
  // after it, so the run waits for the slowest of them alone.
  const std::vector<PendingReport> reports = startRunReports(record);
  const auto awaitReports = qScopeGuard([&] { finishRunReports(reports, record); });
  try {
    const zelt::EmailSettings s = zelt::loadEmailSettings(settingsPath_);
    if (!s.configured() || !zelt::runMailDue(record.outcome, s.avisarSucesso)) return;
    const QString machine = machineName(settingsPath_);
    const QString subject = zelt::runMailSubject(record, machine);
    // The ticks of one minute retry a refused run; its alert goes out once.
    const QString key = subject + QLatin1Char('\n') + record.kind + QLatin1Char('\n') + record.error;
    if (key == lastRunMailKey_) return;
    lastRunMailKey_ = key;
    // The log's tail ends with this run's own line (as it stands before the e-mail).
    QStringList tail = zelt::lastLines(zelt::RunLog(QFileInfo(settingsPath_).absolutePath()).path(),
                                       zelt::kMailLogLines - 1);
    tail << zelt::runLogLine(record);
    const zelt::MailMessage message =
        mailTo(s, subject, zelt::runMailBody(record, machine, record.offsite, tail));
    // The run waits for the server (at most the time-out) with the window's
    // events flowing, so its log line can say whether the alert went out.
    const zelt::MailResult r = zelt::sendMailProcessingEvents(mailServer(s), message, mailTimeout_);
    if (r.ok) return;
    tellStderr(QStringLiteral("o e-mail de aviso não foi enviado"), r.error);
    record.details << QStringLiteral("e-mail: ") + r.error;
  } catch (const std::exception& e) {
    // Called while the run's line is written: nothing may leave from here.
    tellStderr(QStringLiteral("o e-mail de aviso não foi enviado"), zelt::errorMessage(e));
    record.details << QStringLiteral("e-mail: ") + zelt::errorMessage(e);
  }
}

QString TForm1::overdueText() const { return overdue_ ? zelt::overdueText(overdueSince_) : QString(); }

void TForm1::checkOverdue(bool force, bool mayWrite) {
  // Also called while a run's line is written: nothing may leave from here.
  try {
    checkOverdueNow(force, mayWrite);
  } catch (const std::exception& e) {
    tellStderr(QStringLiteral("o alarme de atraso não pôde ser verificado"), zelt::errorMessage(e));
  }
}

void TForm1::checkOverdueNow(bool force, bool mayWrite) {
  const QDateTime now = clock_();
  if (!force && lastOverdueCheck_.isValid() && qAbs(lastOverdueCheck_.secsTo(now)) < 60) return;
  lastOverdueCheck_ = now;

  const zelt::EmailSettings s = zelt::loadEmailSettings(settingsPath_);
  zelt::IniFile state(settingsPath_);
  zelt::OverdueInputs in;
  in.now = now;
  in.scheduled = ListaHoras->count() > 0;
  in.hours = s.horasAtraso;
  zelt::readOverdueState(state, in);
  // Never a good run: counted from the first check that saw a schedule. The
  // start only notes it; the timer's first check writes it, so merely starting
  // the program leaves the settings file as it was.
  const bool firstStartStored = in.firstStart.isValid();
  if (!firstStartStored) in.firstStart = firstSeen_;
  const zelt::OverdueDecision d = zelt::decideOverdue(in);
  if (d.recordFirstStart) firstSeen_ = now;
  if (!firstStartStored && firstSeen_.isValid() && mayWrite && in.scheduled && !in.lastGood.isValid()) {
    try {
      state.writeString(zelt::estado::kSection, zelt::estado::kPrimeiroInicio,
                        zelt::formatDateTime(zelt::estado::kStampPattern, firstSeen_));
    } catch (const zelt::Error& e) {
      tellStderr(QStringLiteral("o início não pôde ser registrado"), e.message());
    }
  }

  const bool wasOverdue = overdue_;
  overdue_ = d.overdue;
  overdueSince_ = d.since;
  if (overdue_ != wasOverdue) AtualizaProximoBackup();
  if (overdue_) {
    RxTIcon->setIcon(zelt::warningIcon(zelt::programIcon()));
    RxTIcon->setToolTip(zelt::overdueHint(d.since));
  } else if (wasOverdue) {
    // The episode is over: back to how the last run ended.
    const QString when = state.readString(zelt::estado::kSection, zelt::estado::kUltimoBackup, QString());
    const QString outcome =
        state.readString(zelt::estado::kSection, zelt::estado::kUltimoResultado, QString());
    if (!when.isEmpty() && !outcome.isEmpty()) {
      showLastRunInTray(outcome, when, QString(), false);
    } else {
      RxTIcon->setIcon(zelt::programIcon());
      RxTIcon->setToolTip(QStringLiteral("Zelt Backup"));
    }
  }

  reportOverdue(d, s.horasAtraso);
  if (!d.mailDue || !s.configured() || overdueMailSending_) return;
  if (overdueMailRetry_.isValid() && now < overdueMailRetry_ && now.secsTo(overdueMailRetry_) <= 3600) return;
  const QString machine = machineName(settingsPath_);
  const QStringList tail =
      zelt::lastLines(zelt::RunLog(QFileInfo(settingsPath_).absolutePath()).path(), zelt::kMailLogLines);
  overdueMailSending_ = true;
  zelt::sendMailInBackground(this, mailServer(s),
                             mailTo(s, zelt::overdueSubject(machine, d.since),
                                    zelt::overdueBody(machine, d.since, s.horasAtraso, tail)),
                             mailTimeout_, [this, episode = d.episode](const zelt::MailResult& r) {
                               overdueMailSending_ = false;
                               zelt::guarded(this, [&] {
                                 if (!r.ok) {
                                   // Tried again an hour later, not at every check.
                                   overdueMailRetry_ = clock_().addSecs(3600);
                                   tellStderr(QStringLiteral("o e-mail de atraso não foi enviado"), r.error);
                                   return;
                                 }
                                 overdueMailRetry_ = QDateTime();
                                 // Remembered, so a restart inside the same episode does not send it again.
                                 zelt::IniFile(settingsPath_)
                                     .writeString(zelt::estado::kSection, zelt::estado::kAtrasoAvisado,
                                                  episode);
                               });
                             });
}
