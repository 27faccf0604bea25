#pragma once

#include <QString>
#include <QStringList>

#include "platform/host.h"
#include "settings/settings.h"

namespace zelt {

class IniFile;

// Messages of the schedule list on the configuration page.
namespace schedule_text {
inline const QString kBlank = QStringLiteral("Hora de Agendamento em branco.");
inline const QString kInvalid = QStringLiteral("Hora de Agendamento inválida.");
inline const QString kTooMany = QStringLiteral("O número máximo de Agendamentos 5.");
inline const QString kDuplicate = QStringLiteral("Hora de Agendamento já consta para backup.");
}  // namespace schedule_text

// The text of the untouched time edit: two blanks, ":", two blanks.
inline const QString kBlankTime = QStringLiteral("  :  ");
// The schedule holds at most this many times added through the window.
inline constexpr int kMaxScheduleTimes = 5;

// Checks a time before it joins the schedule list, in this order: blank, an
// hour after "24" (compared as text, so a leading blank passes and the minutes
// are not looked at), a full list, a time already listed (letter case
// ignored). A refused time shows its message through the host, then the
// silent abort is thrown.
void checkNewScheduleTime(Host& host, const QString& time, const QStringList& horas);

// Writes the configuration page to the settings file: section Agendamento is
// rewritten from `page.horas`, then the keys of Parametros in their fixed
// order (Salvar, edtSql, edtCopia, UsaFtp, HostFtp, UserNameftp, PasswordFtp,
// Porta, Remoto, RgBackups, then the keys of later features: ProtocoloFtp,
// PassivoFtp, ImpressaoDigitalFtp, ChaveSftp, CaminhoLocal, MesesManter,
// VerificarBackup, ChecksumBackup, RegiaoS3, IntervaloLog, CifrarBackup,
// SenhaCifra). Values are stored as they stand; the backup list and the
// restore path are not touched. A file that holds an encryption password is
// made its owner's only. Throws zelt::Error when the file cannot be written;
// what was written before stays.
void saveConfiguration(const QString& iniPath, const LoadedSettings& page);
// The same writes into an open file (a batch of the caller's).
void saveConfiguration(IniFile& file, const LoadedSettings& page);

// The "Criptografia" group's fields before they are saved: with encryption
// on, or a password typed, the password must follow the rules (12 printable
// ASCII characters or more) and equal its confirmation. The box's text, or
// empty when they may be saved.
QString encryptionSettingsProblem(bool encrypt, const QString& password, const QString& confirmation);

}  // namespace zelt
