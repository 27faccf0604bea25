// The heartbeat to a monitoring service and the run reports to a chat or a
// web hook: the test button, the pings of a run and of a missed minute, and
// the overdue alarm's message. The texts live in src/backup, the requests and
// their sending in src/remote; this is the glue. Nothing here changes how a
// run ends: a report that fails is a note in the run's line and on stderr.

#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <cstdio>
#include <memory>

#include "app/guard.h"
#include "app/uPrincipal.h"
#include "backup/overdue.h"
#include "backup/run_mail.h"
#include "backup/run_reports.h"
#include "platform/formatting.h"
#include "platform/ini_file.h"
#include "remote/web_reports.h"

namespace {

// Section Estado: the overdue episode the web hook was told of.
const QString kAtrasoAvisadoWebhook = QStringLiteral("AtrasoAvisadoWebhook");

void tellStderr(const QString& what, const QString& why) {
  std::fprintf(stderr, "Zelt Backup: %s: %s\n", what.toUtf8().constData(), why.toUtf8().constData());
}

// The alert mail's text, the run's own line closing the log's tail (it is
// not written yet when the run ends, and is when a minute is given up).
QByteArray heartbeatBody(const zelt::RunRecord& record, const QString& machine, const QString& logPath,
                         bool lineWritten) {
  QStringList tail = zelt::lastLines(logPath, zelt::kMailLogLines - (lineWritten ? 0 : 1));
  if (!lineWritten) tail << zelt::runLogLine(record);
  return zelt::cutUtf8(zelt::runMailBody(record, machine, record.offsite, tail), zelt::kHeartbeatBodyBytes);
}

}  // namespace

zelt::MonitorSettings TForm1::monitorSettingsFromPage() const {
  // The bot API's address is not on the page: it stays as the file has it.
  zelt::MonitorSettings s = zelt::loadMonitorSettings(settingsPath_);
  s.urlMonitor = edtUrlMonitor->text().trimmed();
  s.avisoComoFalha = chkAvisoComoFalha->isChecked();
  s.tipoWebhook = qMax(0, cbTipoWebhook->currentIndex());
  s.urlWebhook = edtUrlWebhook->text().trimmed();
  s.tokenTelegram = edtTokenTelegram->text().trimmed();
  s.chatTelegram = edtChatTelegram->text().trimmed();
  s.nomeMaquina = edtNomeMaquina->text().trimmed();
  return s;
}

void TForm1::showMonitorSettings(const zelt::MonitorSettings& s) {
  edtUrlMonitor->setText(s.urlMonitor);
  chkAvisoComoFalha->setChecked(s.avisoComoFalha);
  cbTipoWebhook->setCurrentIndex(s.tipoWebhook);
  edtUrlWebhook->setText(s.urlWebhook);
  edtTokenTelegram->setText(s.tokenTelegram);
  edtChatTelegram->setText(s.chatTelegram);
  edtNomeMaquina->setText(s.nomeMaquina);
}

zelt::HttpQueue& TForm1::reportQueue(std::unique_ptr<zelt::HttpQueue>& queue) {
  if (!queue) queue = std::make_unique<zelt::HttpQueue>(reportTimeout_);
  queue->setTimeout(reportTimeout_);
  return *queue;
}

void TForm1::btnEnviarTesteMonitorClick() {
  const zelt::MonitorSettings s = monitorSettingsFromPage();
  if (!s.heartbeatOn() && s.webhookKind() == zelt::WebhookKind::None) {
    showMessage(
        QStringLiteral("Nada a testar: informe o endereço do monitor ou escolha um tipo de webhook."));
    return;
  }
  const QString machine = s.machine();
  struct Progress {
    int left = 0;
    QStringList failures;
  };
  auto progress = std::make_shared<Progress>();
  auto report = [this, progress] {
    if (progress->left > 0) return;
    btnEnviarTesteMonitor->setEnabled(true);
    showMessage(progress->failures.isEmpty() ? QStringLiteral("Teste enviado.")
                                             : QStringLiteral("O teste não foi enviado: ") +
                                                   progress->failures.join(QStringLiteral("; ")));
  };
  QList<std::pair<QString, zelt::HttpRequest>> requests;
  if (s.heartbeatOn())
    requests.append(
        {QStringLiteral("monitor"), zelt::heartbeatRequest(s.urlMonitor, zelt::PingKind::Success,
                                                           zelt::testChatText(machine).toUtf8() + '\n')});
  if (s.webhookKind() != zelt::WebhookKind::None) {
    const QString problem = zelt::webhookProblem(s);
    if (!problem.isEmpty())
      progress->failures << QStringLiteral("webhook: ") + problem;
    else
      requests.append(
          {QStringLiteral("webhook"),
           zelt::webhookRequest(s, {zelt::testChatText(machine), zelt::testJson(machine, clock_())})});
  }
  if (requests.isEmpty()) return report();
  // The window goes on while the services are talked to; the answer comes as a box.
  btnEnviarTesteMonitor->setEnabled(false);
  progress->left = static_cast<int>(requests.size());
  for (const auto& [label, request] : requests) {
    zelt::sendHttpInBackground(
        this, request, reportTimeout_, [this, s, label, progress, report](const zelt::HttpResult& r) {
          zelt::guarded(this, [&] {
            const QString why =
                label == QLatin1String("webhook") ? zelt::webhookFailure(s, r) : (r.ok ? QString() : r.error);
            if (!why.isEmpty()) progress->failures << label + QStringLiteral(": ") + why;
            --progress->left;
            report();
          });
        });
  }
}

void TForm1::reportRunStart(const QDateTime& start) {
  try {
    const zelt::MonitorSettings s = zelt::loadMonitorSettings(settingsPath_);
    if (!s.heartbeatOn()) return;
    // The ticks of one minute retry a refused run: its start is pinged once.
    const QString key = zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), start) + QLatin1Char('\n') +
                        lateKind_ + QLatin1Char('\n') + nomehora;
    if (key == lastStartKey_) return;
    lastStartKey_ = key;
    reportQueue(heartbeats_)
        .post(zelt::heartbeatRequest(s.urlMonitor, zelt::PingKind::Start), this,
              [](const zelt::HttpResult& r) {
                if (!r.ok) tellStderr(QStringLiteral("monitor: início não avisado"), r.error);
              });
  } catch (const std::exception& e) {
    tellStderr(QStringLiteral("monitor: início não avisado"), zelt::errorMessage(e));
  }
}

std::vector<TForm1::PendingReport> TForm1::startRunReports(const zelt::RunRecord& record) {
  std::vector<PendingReport> out;
  // Called while the run's line is written: nothing may leave from here.
  try {
    const zelt::MonitorSettings s = zelt::loadMonitorSettings(settingsPath_);
    const bool webhook =
        s.webhookKind() != zelt::WebhookKind::None &&
        zelt::runMailDue(record.outcome, zelt::loadEmailSettings(settingsPath_).avisarSucesso);
    if (!s.heartbeatOn() && !webhook) return out;
    // The ticks of one minute retry a refused run; its reports go out once.
    const QString key = record.outcome + QLatin1Char('\n') +
                        zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), record.start) +
                        QLatin1Char('\n') + record.kind + QLatin1Char('\n') + record.error;
    if (key == lastReportKey_) return out;
    lastReportKey_ = key;
    const QString machine = s.machine();
    if (s.heartbeatOn()) {
      const QByteArray body =
          heartbeatBody(record, machine, zelt::RunLog(QFileInfo(settingsPath_).absolutePath()).path(), false);
      out.push_back({QStringLiteral("monitor"),
                     reportQueue(heartbeats_)
                         .post(zelt::heartbeatRequest(s.urlMonitor,
                                                      zelt::pingFor(record.outcome, s.avisoComoFalha), body)),
                     s});
    }
    if (webhook) {
      const QString problem = zelt::webhookProblem(s);
      if (!problem.isEmpty()) {
        // Told at once, without a send.
        out.push_back({QStringLiteral("webhook: ") + problem, nullptr, s});
      } else {
        out.push_back({QStringLiteral("webhook"),
                       reportQueue(webhooks_).post(zelt::webhookRequest(
                           s, {zelt::runChatText(record, machine), zelt::runJson(record, machine)})),
                       s});
      }
    }
  } catch (const std::exception& e) {
    tellStderr(QStringLiteral("os avisos do monitor e do webhook não foram enviados"), zelt::errorMessage(e));
  }
  return out;
}

void TForm1::finishRunReports(const std::vector<PendingReport>& reports, zelt::RunRecord& record) {
  if (reports.empty()) return;
  try {
    std::vector<zelt::HttpSendPtr> sends;
    for (const auto& r : reports)
      if (r.send) sends.push_back(r.send);
    // The run waits one time-out at most, also when a queue still held an
    // earlier send (a start that hangs): what is left goes on alone after this.
    zelt::waitForSends(sends, reportTimeout_ * 1000);
    for (const auto& r : reports) {
      QString note;
      if (!r.send) {
        note = r.label;
      } else if (!r.send->done()) {
        note = r.label + QStringLiteral(": sem resposta em %1 s (tempo esgotado)").arg(reportTimeout_);
      } else {
        const zelt::HttpResult result = r.send->result();
        const QString why = r.label == QLatin1String("webhook") ? zelt::webhookFailure(r.settings, result)
                                                                : (result.ok ? QString() : result.error);
        if (!why.isEmpty()) note = r.label + QStringLiteral(": ") + why;
      }
      if (note.isEmpty()) continue;
      tellStderr(QStringLiteral("aviso do backup não entregue"), note);
      record.details << note;
    }
  } catch (const std::exception& e) {
    tellStderr(QStringLiteral("aviso do backup não entregue"), zelt::errorMessage(e));
  }
}

void TForm1::reportMissedMinute(const zelt::RunRecord& record) {
  try {
    const zelt::MonitorSettings s = zelt::loadMonitorSettings(settingsPath_);
    if (!s.heartbeatOn()) return;
    const QByteArray body = heartbeatBody(record, s.machine(),
                                          zelt::RunLog(QFileInfo(settingsPath_).absolutePath()).path(), true);
    reportQueue(heartbeats_)
        .post(zelt::heartbeatRequest(s.urlMonitor, zelt::PingKind::Fail, body), this,
              [](const zelt::HttpResult& r) {
                if (!r.ok) tellStderr(QStringLiteral("monitor: horário perdido não avisado"), r.error);
              });
  } catch (const std::exception& e) {
    tellStderr(QStringLiteral("monitor: horário perdido não avisado"), zelt::errorMessage(e));
  }
}

void TForm1::reportOverdue(const zelt::OverdueDecision& d, int hours) {
  if (!d.overdue || overdueHookSending_) return;
  const zelt::MonitorSettings s = zelt::loadMonitorSettings(settingsPath_);
  if (s.webhookKind() == zelt::WebhookKind::None || !zelt::webhookProblem(s).isEmpty()) return;
  if (zelt::IniFile(settingsPath_).readString(zelt::estado::kSection, kAtrasoAvisadoWebhook, QString()) ==
      d.episode)
    return;
  const QDateTime now = clock_();
  if (overdueHookRetry_.isValid() && now < overdueHookRetry_ && now.secsTo(overdueHookRetry_) <= 3600) return;
  const QString machine = s.machine();
  overdueHookSending_ = true;
  reportQueue(webhooks_).post(
      zelt::webhookRequest(s, {zelt::overdueChatText(machine, d.since, hours),
                               zelt::overdueJson(machine, d.since, hours, now)}),
      this, [this, s, episode = d.episode](const zelt::HttpResult& r) {
        overdueHookSending_ = false;
        zelt::guarded(this, [&] {
          const QString why = zelt::webhookFailure(s, r);
          if (!why.isEmpty()) {
            // Tried again an hour later, not at every check.
            overdueHookRetry_ = clock_().addSecs(3600);
            tellStderr(QStringLiteral("webhook: alarme de atraso não enviado"), why);
            return;
          }
          overdueHookRetry_ = QDateTime();
          // Remembered, so a restart inside the same episode does not send it again.
          zelt::IniFile(settingsPath_).writeString(zelt::estado::kSection, kAtrasoAvisadoWebhook, episode);
        });
      });
}
