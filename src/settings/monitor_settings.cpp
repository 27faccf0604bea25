/*
 * Reads and writes section Monitor and tells whether the heartbeat and web hook have what they
 * need. The loader trims every text key, folds an unknown TipoWebhook to 0 and fills an empty
 * ApiTelegram with kDefaultTelegramApi. The path overload of saveMonitorSettings batches the
 * IniFile overload, which writes ApiTelegram only when it differs from that default.
 */
#include "settings/monitor_settings.h"

#include <QSysInfo>

#include "platform/ini_file.h"

namespace zelt {

bool MonitorSettings::webhookOn() const {
  // Json and Chat need only the web hook address, and Telegram needs both the token and the chat.
  // None, or any number outside the enumerators, ends as false.
  switch (webhookKind()) {
    case WebhookKind::Json:
    case WebhookKind::Chat:
      return !urlWebhook.trimmed().isEmpty();
    case WebhookKind::Telegram:
      return !tokenTelegram.trimmed().isEmpty() && !chatTelegram.trimmed().isEmpty();
    case WebhookKind::None:
      break;
  }
  return false;
}

QString MonitorSettings::machine() const {
  const QString name = nomeMaquina.trimmed();
  // A name of only blanks counts as empty and yields the host name.
  return name.isEmpty() ? QSysInfo::machineHostName() : name;
}

MonitorSettings loadMonitorSettings(const QString& iniPath) {
  const IniFile file(iniPath);
  MonitorSettings s;
  s.urlMonitor = file.readString(ini::kMonitor, ini::kMonitorUrl, QString()).trimmed();
  s.avisoComoFalha = file.readBool(ini::kMonitor, ini::kMonitorAvisoComoFalha, false);
  s.tipoWebhook = file.readInteger(ini::kMonitor, ini::kMonitorTipoWebhook, 0);
  // This keeps webhookKind()'s cast on a declared enumerator for loaded settings; for example, 7
  // or -1 becomes 0 (None).
  if (s.tipoWebhook < 0 || s.tipoWebhook > 3) s.tipoWebhook = 0;
  s.urlWebhook = file.readString(ini::kMonitor, ini::kMonitorUrlWebhook, QString()).trimmed();
  s.tokenTelegram = file.readString(ini::kMonitor, ini::kMonitorTokenTelegram, QString()).trimmed();
  s.chatTelegram = file.readString(ini::kMonitor, ini::kMonitorChatTelegram, QString()).trimmed();
  s.nomeMaquina = file.readString(ini::kMonitor, ini::kMonitorNomeMaquina, QString()).trimmed();
  s.apiTelegram = file.readString(ini::kMonitor, ini::kMonitorApiTelegram, QString()).trimmed();
  if (s.apiTelegram.isEmpty()) s.apiTelegram = kDefaultTelegramApi;
  return s;
}

void saveMonitorSettings(const QString& iniPath, const MonitorSettings& s) {
  IniFile file(iniPath);
  file.beginBatch();
  saveMonitorSettings(file, s);
  file.commit();
}

void saveMonitorSettings(IniFile& file, const MonitorSettings& s) {
  file.writeString(ini::kMonitor, ini::kMonitorUrl, s.urlMonitor.trimmed());
  file.writeBool(ini::kMonitor, ini::kMonitorAvisoComoFalha, s.avisoComoFalha);
  file.writeInteger(ini::kMonitor, ini::kMonitorTipoWebhook, s.tipoWebhook);
  file.writeString(ini::kMonitor, ini::kMonitorUrlWebhook, s.urlWebhook.trimmed());
  file.writeString(ini::kMonitor, ini::kMonitorTokenTelegram, s.tokenTelegram.trimmed());
  file.writeString(ini::kMonitor, ini::kMonitorChatTelegram, s.chatTelegram.trimmed());
  file.writeString(ini::kMonitor, ini::kMonitorNomeMaquina, s.nomeMaquina.trimmed());
  if (s.apiTelegram.trimmed() != kDefaultTelegramApi && !s.apiTelegram.trimmed().isEmpty())
    file.writeString(ini::kMonitor, ini::kMonitorApiTelegram, s.apiTelegram.trimmed());
}

}  // namespace zelt
