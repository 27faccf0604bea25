#pragma once

#include <QString>

namespace zelt {

class IniFile;

namespace ini {
inline const QString kMonitor = QStringLiteral("Monitor");
inline const QString kMonitorUrl = QStringLiteral("UrlMonitor");
inline const QString kMonitorAvisoComoFalha = QStringLiteral("AvisoComoFalha");
inline const QString kMonitorTipoWebhook = QStringLiteral("TipoWebhook");
inline const QString kMonitorUrlWebhook = QStringLiteral("UrlWebhook");
inline const QString kMonitorTokenTelegram = QStringLiteral("TokenTelegram");
inline const QString kMonitorChatTelegram = QStringLiteral("ChatTelegram");
inline const QString kMonitorNomeMaquina = QStringLiteral("NomeMaquina");
// Not on the page: the bot API's address, for a Bot API server of one's own.
inline const QString kMonitorApiTelegram = QStringLiteral("ApiTelegram");
}  // namespace ini

// Where the run reports of a web hook go (key TipoWebhook).
enum class WebhookKind {
  None = 0,
  Json = 1,      // one JSON object per report to any address
  Telegram = 2,  // the bot API's sendMessage
  Chat = 3,      // an incoming web hook that takes {"text": …} (Slack, Teams, Discord's /slack)
};

inline const QString kDefaultTelegramApi = QStringLiteral("https://api.telegram.org");

// The heartbeat to a monitoring service and the run reports to a chat or a web hook.
struct MonitorSettings {
  QString urlMonitor;           // the check's ping address; empty: no heartbeat
  bool avisoComoFalha = false;  // a run with warnings pings /fail
  int tipoWebhook = 0;          // WebhookKind
  QString urlWebhook;
  QString tokenTelegram;  // a secret, like a password
  QString chatTelegram;
  QString nomeMaquina;  // empty: the host name
  QString apiTelegram = kDefaultTelegramApi;

  WebhookKind webhookKind() const { return static_cast<WebhookKind>(tipoWebhook); }
  bool heartbeatOn() const { return !urlMonitor.trimmed().isEmpty(); }
  // A kind chosen and what it needs filled in.
  bool webhookOn() const;
  // NomeMaquina, or the host name when it is empty.
  QString machine() const;
  bool operator==(const MonitorSettings&) const = default;
};

// Section Monitor with the defaults of missing keys; an unknown TipoWebhook is 0.
MonitorSettings loadMonitorSettings(const QString& iniPath);

// Writes the keys of the page in the order above (ApiTelegram only when it is
// not the default); other keys stay. Throws zelt::Error when the file cannot
// be written.
void saveMonitorSettings(const QString& iniPath, const MonitorSettings& s);
// The same writes into an open file (a batch of the caller's).
void saveMonitorSettings(IniFile& file, const MonitorSettings& s);

}  // namespace zelt
