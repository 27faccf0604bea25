/*
 * Builds the HTTP requests of the run monitor: heartbeat pings whose URL suffix follows the run's
 * outcome, and a web hook message in one of three shapes (generic JSON, chat text, Telegram bot
 * API). pingFor maps an outcome to a ping kind and heartbeatRequest turns it into a request.
 * webhookProblem checks the settings, webhookRequest builds the message, and webhookFailure reads
 * the reply afterwards, for Telegram also checking the API's own "ok" flag. The Telegram token
 * travels in the URL, so it is listed among the request's secrets and blanked from any description
 * reported back.
 */
#include "remote/web_reports.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include "backup/run_reports.h"

namespace zelt {

namespace {

// The URL with `suffix` added to its path, before any query.
QString withSuffix(const QString& url, const QString& suffix) {
  QString u = url.trimmed();
  const qsizetype query = u.indexOf(QLatin1Char('?'));
  QString tail;
  if (query >= 0) {
    tail = u.mid(query);
    u.truncate(query);
  }
  while (u.endsWith(QLatin1Char('/'))) u.chop(1);
  return u + suffix + tail;
}

bool telegramTokenValid(const QString& token) {
  // Anchored pattern: 1 to 20 digits, a colon, then 1 to 200 letters, digits, "_" or "-"; anything
  // else, inner spaces included, is refused before a request is built.
  static const QRegularExpression form(QStringLiteral("^[0-9]{1,20}:[A-Za-z0-9_-]{1,200}$"));
  return form.match(token).hasMatch();
}

// Slack's three control characters as its documented entities; the text cut
// so that the escaped form stays within `limit`.
QString slackText(const QString& text, int limit) {
  const QString ellipsis = QStringLiteral("…");
  QString out;
  qsizetype i = 0;
  while (i < text.size()) {
    const QChar c = text[i];
    // A surrogate pair is taken as one piece so the cut never splits a character; a lone high
    // surrogate at the end is taken alone.
    const qsizetype len = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
    QString piece = c == QLatin1Char('&')   ? QStringLiteral("&amp;")
                    : c == QLatin1Char('<') ? QStringLiteral("&lt;")
                    : c == QLatin1Char('>') ? QStringLiteral("&gt;")
                                            : text.mid(i, len);
    const bool last = i + len >= text.size();
    // Room for the ellipsis is kept unless this is the last piece, and an entity is never split.
    // Example: limit 5, text "a&b": "a" fits (0+1+1=2), "&amp;" would need 1+5+1=7, so "a…" is
    // returned.
    if (out.size() + piece.size() + (last ? 0 : ellipsis.size()) > limit) return out + ellipsis;
    out += piece;
    i += len;
  }
  return out;
}

}  // namespace

// Any outcome other than "OK" or "AVISO", an empty one included, counts as failure.
PingKind pingFor(const QString& outcome, bool warningIsFailure) {
  if (outcome == QLatin1String("OK")) return PingKind::Success;
  if (outcome == QLatin1String("AVISO")) return warningIsFailure ? PingKind::Fail : PingKind::Success;
  return PingKind::Fail;
}

HttpRequest heartbeatRequest(const QString& url, PingKind kind, const QByteArray& body) {
  HttpRequest r;
  switch (kind) {
    // The start ping has no body and no content type, and returns before the shared POST setup
    // below.
    case PingKind::Start:
      r.method = "GET";
      r.url = withSuffix(url, QStringLiteral("/start"));
      return r;
    case PingKind::Success:
      // Success posts to the URL itself, only its trailing slashes removed.
      r.url = withSuffix(url, QString());
      break;
    case PingKind::Fail:
      r.url = withSuffix(url, QStringLiteral("/fail"));
      break;
  }
  r.method = "POST";
  r.contentType = "text/plain; charset=utf-8";
  r.body = body;
  return r;
}

// Telegram checks run in the order token present, token form, chat present, API URL, so the first
// missing piece is the one reported.
QString webhookProblem(const MonitorSettings& s) {
  switch (s.webhookKind()) {
    case WebhookKind::None:
      return QStringLiteral("nenhum tipo de webhook escolhido");
    case WebhookKind::Json:
    case WebhookKind::Chat:
      return urlProblem(s.urlWebhook);
    case WebhookKind::Telegram:
      if (s.tokenTelegram.trimmed().isEmpty()) return QStringLiteral("token do Telegram não informado");
      if (!telegramTokenValid(s.tokenTelegram.trimmed()))
        return QStringLiteral("token do Telegram inválido (a forma é 123456:ABC-def…)");
      if (s.chatTelegram.trimmed().isEmpty()) return QStringLiteral("chat do Telegram não informado");
      return urlProblem(s.apiTelegram);
  }
  // Reached only for a kind outside the enumerators.
  return QStringLiteral("tipo de webhook desconhecido");
}

HttpRequest webhookRequest(const MonitorSettings& s, const WebReport& report) {
  HttpRequest r;
  r.method = "POST";
  r.contentType = "application/json; charset=utf-8";
  switch (s.webhookKind()) {
    case WebhookKind::Telegram: {
      const QString token = s.tokenTelegram.trimmed();
      QString api = s.apiTelegram.trimmed();
      while (api.endsWith(QLatin1Char('/'))) api.chop(1);
      // Trailing slashes of the API base are dropped so the path joins
      // ".../bot<token>/sendMessage" with a single slash.
      r.url = api + QStringLiteral("/bot") + token + QStringLiteral("/sendMessage");
      r.secrets << token;
      r.body = "{\"chat_id\":" + jsonString(s.chatTelegram.trimmed()) +
               ",\"text\":" + jsonString(cutText(report.text, kTelegramTextLimit)) + "}";
      break;
    }
    case WebhookKind::Chat:
      r.url = s.urlWebhook.trimmed();
      r.body = "{\"text\":" + jsonString(slackText(report.text, kChatTextLimit)) + "}";
      break;
    case WebhookKind::Json:
    // None falls back to the generic JSON body; webhookProblem reports None as a problem of its
    // own.
    case WebhookKind::None:
      r.url = s.urlWebhook.trimmed();
      r.body = report.json;
      break;
  }
  return r;
}

QString webhookFailure(const MonitorSettings& s, const HttpResult& result) {
  // Other kinds go by the transport result alone; any body the server returns is ignored.
  if (s.webhookKind() != WebhookKind::Telegram) return result.ok ? QString() : result.error;
  const QJsonObject answer = QJsonDocument::fromJson(result.answer).object();
  // Telegram may answer with HTTP success and "ok":false, so both are required; a body that is no
  // JSON object gives an empty object, whose "ok" reads false.
  if (result.ok && answer.value(QStringLiteral("ok")).toBool()) return QString();
  QString why = result.ok ? QStringLiteral("a API do Telegram não confirmou o envio") : result.error;
  // Capped at 300 characters, and any copy of the token in it replaced by "…", so the reason shown
  // never carries the token.
  QString description = answer.value(QStringLiteral("description")).toString().left(300);
  const QString token = s.tokenTelegram.trimmed();
  if (!token.isEmpty()) description.replace(token, QStringLiteral("…"));
  if (!description.isEmpty()) why += QStringLiteral(" (Telegram: ") + description + QLatin1Char(')');
  return why;
}

}  // namespace zelt
