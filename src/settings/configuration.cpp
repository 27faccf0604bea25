/*
 * Validates and saves the configuration page. checkNewScheduleTime vets a time before it joins the
 * schedule list, and encryptionSettingsProblem checks the encryption fields before a save. The
 * path overload of saveConfiguration wraps the writes in one IniFile batch and commits it. The
 * file overload writes every key, then reads the password back to verify it and restricts the file
 * to its owner when a password is stored.
 */
#include "settings/configuration.h"

#include <QFile>

#include "archive/zip_crypto.h"
#include "platform/errors.h"
#include "platform/ini_file.h"

namespace zelt {

void checkNewScheduleTime(Host& host, const QString& time, const QStringList& horas) {
  // The checks run in order and each refusal goes through refuse, so a full list that already
  // holds the typed time reports too many, not the duplicate.
  if (time == kBlankTime) refuse(host, schedule_text::kBlank);
  // Character by character, like any text: "25" and "3 " come after "24",
  // " 8" does not.
  if (QStringView(time).left(2).compare(QLatin1String("24")) > 0) refuse(host, schedule_text::kInvalid);
  // The limit applies to the list as it stands: with five times listed, a sixth is refused.
  if (horas.size() >= kMaxScheduleTimes) refuse(host, schedule_text::kTooMany);
  if (horas.contains(time, Qt::CaseInsensitive)) refuse(host, schedule_text::kDuplicate);
}

void saveConfiguration(const QString& iniPath, const LoadedSettings& page) {
  IniFile file(iniPath);
  // commit is reached only when every write has returned. A throw from the overload, such as the
  // password read-back check, skips it.
  file.beginBatch();
  saveConfiguration(file, page);
  file.commit();
}

void saveConfiguration(IniFile& file, const LoadedSettings& page) {
  rewriteNumberedSection(file, ini::kAgendamento, ini::kHoraPrefix, page.horas);
  file.writeString(ini::kParametros, ini::kSalvar, page.salvar);
  file.writeString(ini::kParametros, ini::kEdtSql, page.edtSql);
  file.writeString(ini::kParametros, ini::kEdtCopia, page.edtCopia);
  file.writeBool(ini::kParametros, ini::kUsaFtp, page.usaFtp);
  file.writeString(ini::kParametros, ini::kHostFtp, page.hostFtp);
  file.writeString(ini::kParametros, ini::kUserNameFtp, page.userNameFtp);
  file.writeString(ini::kParametros, ini::kPasswordFtp, page.passwordFtp);
  file.writeString(ini::kParametros, ini::kPorta, page.porta);
  file.writeString(ini::kParametros, ini::kRemoto, page.remoto);
  file.writeInteger(ini::kParametros, ini::kRgBackups, page.rgBackups);
  file.writeInteger(ini::kParametros, ini::kProtocoloFtp, page.protocoloFtp);
  file.writeBool(ini::kParametros, ini::kPassivoFtp, page.passivoFtp);
  file.writeString(ini::kParametros, ini::kImpressaoDigitalFtp, page.impressaoDigitalFtp);
  file.writeString(ini::kParametros, ini::kChaveSftp, page.chaveSftp);
  file.writeString(ini::kParametros, ini::kCaminhoLocal, page.caminhoLocal);
  file.writeInteger(ini::kParametros, ini::kMesesManter, page.mesesManter);
  file.writeBool(ini::kParametros, ini::kVerificarBackup, page.verificarBackup);
  file.writeBool(ini::kParametros, ini::kChecksumBackup, page.checksumBackup);
  file.writeString(ini::kParametros, ini::kRegiaoS3, page.regiaoS3);
  file.writeInteger(ini::kParametros, ini::kIntervaloLog, page.intervaloLog);
  file.writeBool(ini::kParametros, ini::kCifrarBackup, page.cifrarBackup);
  file.writeString(ini::kParametros, ini::kSenhaCifra, page.senhaCifra);
  // A password must come back exactly as typed, or the archives it encrypts
  // are lost: the writer quotes a value whose ends would not survive.
  if (file.readString(ini::kParametros, ini::kSenhaCifra, QString()) != page.senhaCifra)
    throw Error(QStringLiteral("A senha de criptografia não pôde ser gravada como foi digitada."));
  // A file made before the password was there may be readable by others.
  if (!page.senhaCifra.isEmpty() && QFile::exists(file.fileName()) &&
      !QFile::setPermissions(file.fileName(), QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    throw Error(QStringLiteral("Não foi possível restringir o acesso ao arquivo %1").arg(file.fileName()));
}

QString encryptionSettingsProblem(bool encrypt, const QString& password, const QString& confirmation) {
  // Only when all three fields are unset are the checks skipped, so encryption off with just a
  // confirmation typed is still checked. The password rules come before the match, so a password
  // that breaks them reports its rule even when the confirmation also differs.
  if (!encrypt && password.isEmpty() && confirmation.isEmpty()) return QString();
  const QString problem = zipcrypt::passwordProblem(password);
  if (!problem.isEmpty()) return problem;
  if (password != confirmation)
    return QStringLiteral("A senha de criptografia e a confirmação não conferem.");
  return QString();
}

}  // namespace zelt
