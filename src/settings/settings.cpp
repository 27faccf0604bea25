/*
 * Loads the main settings file into LoadedSettings and rewrites its numbered sections.
 * loadSettings reads each of its four sections once through Section, which answers every key
 * lookup from memory, then applies per-key defaults and clamps. rewriteNumberedSection writes the
 * Hora and Arquivo slots that Section::numbered reads back.
 */
#include "settings/settings.h"

#include <QDir>
#include <algorithm>

#include "platform/paths.h"

namespace zelt {

namespace {

// One section read at once: the loader looks up a hundred keys, and reading
// the file for each of them would read it a hundred times.
class Section {
 public:
  // The section's entries are copied once here, and later lookups use only this copy.
  Section(const IniFile& file, const QString& name) : entries_(file.readSection(name)) {}

  // Like IniFile::readString: the first line of the key, or the default.
  QString read(const QString& key, const QString& def) const {
    // The scan is linear and case-insensitive, so "edtsql" finds edtSql, and a duplicate key later
    // in the section is never reached.
    for (const auto& [name, value] : entries_)
      if (name.compare(key, Qt::CaseInsensitive) == 0) return value;
    return def;
  }
  int readInteger(const QString& key, int def) const {
    int value = def;
    // A missing key reaches parseIniInteger as an empty string; on any reported failure def is
    // returned, not whatever value holds.
    return parseIniInteger(read(key, QString()), &value) ? value : def;
  }
  // Slots prefix0..prefix(count - 1) in order, empty ones skipped.
  QStringList numbered(const QString& prefix, int count) const {
    QStringList values;
    for (int slot = 0; slot < count; ++slot) {
      const QString value = read(prefix + QString::number(slot), QString());
      // A missing slot and an empty value are both skipped, so Hora0=08:00, no Hora1 and
      // Hora2=12:00 give [08:00, 12:00].
      if (!value.isEmpty()) values << value;
    }
    return values;
  }

 private:
  IniFile::Entries entries_;
};

}  // namespace

QString defaultLocalFolder() {
#ifdef Q_OS_WIN
  return QStringLiteral("C:\\Projetos");
#else
  return QDir::homePath() + QStringLiteral("/Projetos");
#endif
}

QString settingsFilePath() { return executableFolder() + ini::kFileName; }

LoadedSettings loadSettings(const QString& iniPath, const QString& exeFolder) {
  // With the trailing separator, the folder can serve as the default of Salvar and edtCopia as it
  // is.
  const QString folder = withTrailingSeparator(exeFolder);
  const IniFile file(iniPath);
  const Section agendamento(file, ini::kAgendamento);
  const Section backup(file, ini::kBackup);
  const Section parametros(file, ini::kParametros);
  const Section restore(file, ini::kRestore);
  LoadedSettings s;
  s.horas = agendamento.numbered(ini::kHoraPrefix, ini::kHoraSlots);
  s.arquivos = backup.numbered(ini::kArquivoPrefix, ini::kArquivoSlots);
  s.edtSql = parametros.read(ini::kEdtSql, QString());
  s.salvar = parametros.read(ini::kSalvar, folder);
  s.edtCopia = parametros.read(ini::kEdtCopia, folder);
  // Any nonzero integer turns a flag on, and PassivoFtp and VerificarBackup default to on when
  // missing.
  s.usaFtp = parametros.readInteger(ini::kUsaFtp, 0) != 0;
  s.hostFtp = parametros.read(ini::kHostFtp, ini::kDefaultHostFtp);
  s.userNameFtp = parametros.read(ini::kUserNameFtp, ini::kDefaultUserNameFtp);
  s.porta = parametros.read(ini::kPorta, ini::kDefaultPorta);
  s.passwordFtp = parametros.read(ini::kPasswordFtp, ini::kDefaultPasswordFtp);
  s.remoto = parametros.read(ini::kRemoto, ini::kDefaultRemoto);
  s.caminhoRestore = restore.read(ini::kCaminhoRestore, QString());
  // The radio group holds -1 (nothing selected) to 1.
  s.rgBackups = std::clamp(parametros.readInteger(ini::kRgBackups, 0), -1, 1);
  // Like the naming mode, a number past either end selects that end.
  s.protocoloFtp = std::clamp(parametros.readInteger(ini::kProtocoloFtp, ini::kProtocoloFtpPlain),
                              ini::kProtocoloFtpPlain, ini::kProtocoloFtpS3);
  s.passivoFtp = parametros.readInteger(ini::kPassivoFtp, 1) != 0;
  s.impressaoDigitalFtp = parametros.read(ini::kImpressaoDigitalFtp, QString());
  s.chaveSftp = parametros.read(ini::kChaveSftp, QString());
  s.caminhoLocal = parametros.read(ini::kCaminhoLocal, defaultLocalFolder());
  // Out-of-range months snap to the nearest end, so -3 keeps all backups (0) and 200 becomes 120.
  s.mesesManter = std::clamp(parametros.readInteger(ini::kMesesManter, 0), 0, ini::kMesesManterMax);
  s.verificarBackup = parametros.readInteger(ini::kVerificarBackup, 1) != 0;
  s.checksumBackup = parametros.readInteger(ini::kChecksumBackup, 0) != 0;
  s.regiaoS3 = parametros.read(ini::kRegiaoS3, ini::kDefaultRegiaoS3);
  const int intervaloLog = parametros.readInteger(ini::kIntervaloLog, 0);
  // Zero and negatives turn log backups off, while positive values snap into 5..240, so 3 becomes
  // 5 and 500 becomes 240.
  s.intervaloLog = intervaloLog <= 0 ? 0 : std::clamp(intervaloLog, 5, 240);
  return s;
}

void rewriteNumberedSection(IniFile& file, const QString& section, const QString& prefix,
                            const QStringList& entries) {
  IniFile::Entries numbered;
  numbered.reserve(entries.size());
  // Numbering restarts at 0 in list order, so ["a", "b"] with prefix Arquivo becomes Arquivo0=a
  // and Arquivo1=b, whatever slots the section held.
  for (qsizetype i = 0; i < entries.size(); ++i) numbered.append({prefix + QString::number(i), entries[i]});
  file.replaceSection(section, numbered);
}

}  // namespace zelt
