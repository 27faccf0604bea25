#pragma once

#include <QString>

namespace zelt {

class IniFile;

namespace ini {
inline const QString kEmail = QStringLiteral("Email");
inline const QString kEmailServidor = QStringLiteral("Servidor");
inline const QString kEmailPorta = QStringLiteral("Porta");
inline const QString kEmailSeguranca = QStringLiteral("Seguranca");
inline const QString kEmailUsuario = QStringLiteral("Usuario");
inline const QString kEmailSenha = QStringLiteral("Senha");
inline const QString kEmailRemetente = QStringLiteral("Remetente");
inline const QString kEmailDestinatarios = QStringLiteral("Destinatarios");
inline const QString kEmailAvisarSucesso = QStringLiteral("AvisarSucesso");
inline const QString kEmailHorasAtraso = QStringLiteral("HorasAtraso");
}  // namespace ini

// The e-mail alerts: the server, the account and who is told.
struct EmailSettings {
  QString servidor;
  int porta = 587;
  int seguranca = 1;  // 0 none, 1 STARTTLS, 2 TLS from the start
  QString usuario;
  QString senha;
  QString remetente;
  QString destinatarios;  // separated by ";" or ","
  bool avisarSucesso = false;
  int horasAtraso = 26;  // hours without a good run before the alarm; 0 turns it off

  // A server and at least one recipient: there is someone to tell.
  bool configured() const;
  bool operator==(const EmailSettings&) const = default;
};

// Section Email with the defaults of missing keys; a value out of range
// (a port outside 1..65535, an unknown security, negative hours) gives the default.
EmailSettings loadEmailSettings(const QString& iniPath);

// Writes every key of section Email in the order above; other keys stay.
// Throws zelt::Error when the file cannot be written.
void saveEmailSettings(const QString& iniPath, const EmailSettings& s);
// The same writes into an open file (a batch of the caller's).
void saveEmailSettings(IniFile& file, const EmailSettings& s);

}  // namespace zelt
