/*
 * Reads and writes section Email of the settings file. loadEmailSettings fills an EmailSettings
 * key by key, trimming the address fields and replacing out-of-range numbers with the struct's
 * defaults. The path overload of saveEmailSettings wraps the IniFile overload in beginBatch and
 * commit, so the IniFile overload can join a batch the caller already opened.
 */
#include "settings/email_settings.h"

#include "platform/ini_file.h"

namespace zelt {

bool EmailSettings::configured() const {
  if (servidor.trimmed().isEmpty()) return false;
  // Any character other than blanks, semicolons and commas counts as a recipient, so " ; , " gives
  // false and "a@b" gives true at its first letter.
  for (const QChar c : destinatarios)
    if (!c.isSpace() && c != QLatin1Char(';') && c != QLatin1Char(',')) return true;
  return false;
}

EmailSettings loadEmailSettings(const QString& iniPath) {
  const IniFile file(iniPath);
  EmailSettings s;
  // A default-built EmailSettings supplies the fallbacks, so they follow the struct's
  // initializers; for example, a Porta of 0 or 70000 becomes 587.
  const EmailSettings defaults;
  s.servidor = file.readString(ini::kEmail, ini::kEmailServidor, QString()).trimmed();
  s.porta = file.readInteger(ini::kEmail, ini::kEmailPorta, defaults.porta);
  if (s.porta < 1 || s.porta > 65535) s.porta = defaults.porta;
  s.seguranca = file.readInteger(ini::kEmail, ini::kEmailSeguranca, defaults.seguranca);
  if (s.seguranca < 0 || s.seguranca > 2) s.seguranca = defaults.seguranca;
  s.usuario = file.readString(ini::kEmail, ini::kEmailUsuario, QString());
  s.senha = file.readString(ini::kEmail, ini::kEmailSenha, QString());
  s.remetente = file.readString(ini::kEmail, ini::kEmailRemetente, QString()).trimmed();
  s.destinatarios = file.readString(ini::kEmail, ini::kEmailDestinatarios, QString()).trimmed();
  s.avisarSucesso = file.readBool(ini::kEmail, ini::kEmailAvisarSucesso, defaults.avisarSucesso);
  s.horasAtraso = file.readInteger(ini::kEmail, ini::kEmailHorasAtraso, defaults.horasAtraso);
  // Zero is kept, since it turns the alarm off; only negative hours fall back to 26.
  if (s.horasAtraso < 0) s.horasAtraso = defaults.horasAtraso;
  return s;
}

void saveEmailSettings(const QString& iniPath, const EmailSettings& s) {
  IniFile file(iniPath);
  file.beginBatch();
  saveEmailSettings(file, s);
  file.commit();
}

void saveEmailSettings(IniFile& file, const EmailSettings& s) {
  // The same three fields are trimmed as on load, while usuario and senha keep their outer blanks
  // both ways.
  file.writeString(ini::kEmail, ini::kEmailServidor, s.servidor.trimmed());
  file.writeInteger(ini::kEmail, ini::kEmailPorta, s.porta);
  file.writeInteger(ini::kEmail, ini::kEmailSeguranca, s.seguranca);
  file.writeString(ini::kEmail, ini::kEmailUsuario, s.usuario);
  file.writeString(ini::kEmail, ini::kEmailSenha, s.senha);
  file.writeString(ini::kEmail, ini::kEmailRemetente, s.remetente.trimmed());
  file.writeString(ini::kEmail, ini::kEmailDestinatarios, s.destinatarios.trimmed());
  file.writeBool(ini::kEmail, ini::kEmailAvisarSucesso, s.avisarSucesso);
  file.writeInteger(ini::kEmail, ini::kEmailHorasAtraso, s.horasAtraso);
}

}  // namespace zelt
