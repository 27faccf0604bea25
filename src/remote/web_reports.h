#pragma once

#include <QByteArray>
#include <QString>

#include "remote/http_sender.h"
#include "settings/monitor_settings.h"

namespace zelt {

// Which ping of the heartbeat: the run began, it ended well, it failed.
enum class PingKind { Start, Success, Fail };

// "OK" pings success, "ERRO" fail, "AVISO" success (the backup exists) unless
// warnings count as failures.
PingKind pingFor(const QString& outcome, bool warningIsFailure);

// GET <url>/start, POST <url> or POST <url>/fail (the suffix goes before a
// query), the body as plain UTF-8 text.
HttpRequest heartbeatRequest(const QString& url, PingKind kind, const QByteArray& body = {});

// One report for a web hook, in the forms the kinds take.
struct WebReport {
  QString text;     // the chat's text, not yet cut
  QByteArray json;  // the generic object
};

// Why the web hook's settings cannot send; empty when they can. A Telegram
// token of any other form than "<digits>:<letters, digits, - and _>" is
// refused unseen.
QString webhookProblem(const MonitorSettings& s);

// The request for the chosen kind: the JSON object to UrlWebhook; Telegram's
// sendMessage {"chat_id":…,"text":…} to <ApiTelegram>/bot<token>/sendMessage,
// the text cut to 4096; {"text":…} to UrlWebhook, "&", "<" and ">" escaped
// and the text cut to 2000.
HttpRequest webhookRequest(const MonitorSettings& s, const WebReport& report);

// How a web hook's send ended: empty when it was taken, the reason otherwise
// (for Telegram, the bot API's own "description" when it gave one).
QString webhookFailure(const MonitorSettings& s, const HttpResult& result);

}  // namespace zelt
