#include "settings/settings.h"

#include <algorithm>

#include "platform/paths.h"

namespace zelt {

namespace {

QStringList readSlots(const IniFile& file, const QString& section, const QString& prefix, int slotCount) {
  QStringList values;
  for (int slot = 0; slot < slotCount; ++slot) {
    const QString value = file.readString(section, prefix + QString::number(slot), QString());
    if (!value.isEmpty()) values << value;
  }
  return values;
}

}  // namespace

QString settingsFilePath() { return executableFolder() + ini::kFileName; }

LoadedSettings loadSettings(const QString& iniPath, const QString& exeFolder) {
  const QString folder = endsWithSeparator(exeFolder) ? exeFolder : exeFolder + pathSeparator();
  const IniFile file(iniPath);
  LoadedSettings s;
  s.horas = readSlots(file, ini::kAgendamento, ini::kHoraPrefix, ini::kHoraSlots);
  s.arquivos = readSlots(file, ini::kBackup, ini::kArquivoPrefix, ini::kArquivoSlots);
  s.edtSql = file.readString(ini::kParametros, ini::kEdtSql, QString());
  s.salvar = file.readString(ini::kParametros, ini::kSalvar, folder);
  s.edtCopia = file.readString(ini::kParametros, ini::kEdtCopia, folder);
  s.usaFtp = file.readBool(ini::kParametros, ini::kUsaFtp, false);
  s.hostFtp = file.readString(ini::kParametros, ini::kHostFtp, ini::kDefaultHostFtp);
  s.userNameFtp = file.readString(ini::kParametros, ini::kUserNameFtp, ini::kDefaultUserNameFtp);
  s.porta = file.readString(ini::kParametros, ini::kPorta, ini::kDefaultPorta);
  s.passwordFtp = file.readString(ini::kParametros, ini::kPasswordFtp, ini::kDefaultPasswordFtp);
  s.remoto = file.readString(ini::kParametros, ini::kRemoto, ini::kDefaultRemoto);
  s.caminhoRestore = file.readString(ini::kRestore, ini::kCaminhoRestore, QString());
  // The radio group holds -1 (nothing selected) to 1.
  s.rgBackups = std::clamp(file.readInteger(ini::kParametros, ini::kRgBackups, 0), -1, 1);
  return s;
}

void rewriteNumberedSection(IniFile& file, const QString& section, const QString& prefix,
                            const QStringList& entries) {
  file.eraseSection(section);
  for (qsizetype i = 0; i < entries.size(); ++i)
    file.writeString(section, prefix + QString::number(i), entries[i]);
}

}  // namespace zelt
