#pragma once

#include <QString>
#include <QStringList>

#include "platform/ini_file.h"
#include "platform/paths.h"  // executableFolder(), the loader's usual folder

namespace zelt {

// Sections and keys of Parametros.ini.
namespace ini {
inline const QString kFileName = QStringLiteral("Parametros.ini");

inline const QString kParametros = QStringLiteral("Parametros");
inline const QString kAgendamento = QStringLiteral("Agendamento");
inline const QString kBackup = QStringLiteral("Backup");
inline const QString kRestore = QStringLiteral("Restore");

inline const QString kSalvar = QStringLiteral("Salvar");
inline const QString kEdtSql = QStringLiteral("edtSql");
inline const QString kEdtCopia = QStringLiteral("edtCopia");
inline const QString kUsaFtp = QStringLiteral("UsaFtp");
inline const QString kHostFtp = QStringLiteral("HostFtp");
inline const QString kUserNameFtp = QStringLiteral("UserNameftp");
inline const QString kPorta = QStringLiteral("Porta");
inline const QString kPasswordFtp = QStringLiteral("PasswordFtp");
inline const QString kRemoto = QStringLiteral("Remoto");
inline const QString kRgBackups = QStringLiteral("RgBackups");
inline const QString kDataHoraBkp = QStringLiteral("DataHoraBkp");
inline const QString kCaminhoRestore = QStringLiteral("CaminhoRestore");
// Months the backups are kept (0 keeps them all).
inline const QString kMesesManter = QStringLiteral("MesesManter");
inline constexpr int kMesesManterMax = 120;
// The server's check of each backup set (default on) and page checksums (default off).
inline const QString kVerificarBackup = QStringLiteral("VerificarBackup");
inline const QString kChecksumBackup = QStringLiteral("ChecksumBackup");

// Numbered keys: prefix + slot ("Hora0", "Arquivo12").
inline const QString kHoraPrefix = QStringLiteral("Hora");
inline const QString kArquivoPrefix = QStringLiteral("Arquivo");
// The loader reads Hora0..Hora5 and Arquivo0..Arquivo100.
inline constexpr int kHoraSlots = 6;
inline constexpr int kArquivoSlots = 101;

// Defaults of keys that are missing. The FTP account defaults are
// placeholders: there is never a built-in password.
inline const QString kDefaultPorta = QStringLiteral("21");
inline const QString kDefaultRemoto = QStringLiteral("/public_ftp/arquivos/Clientes");
inline const QString kDefaultHostFtp = QStringLiteral("ftp.example.com");
inline const QString kDefaultUserNameFtp = QStringLiteral("usuario");
inline const QString kDefaultPasswordFtp = QString();
}  // namespace ini

// The settings file beside the executable.
QString settingsFilePath();

// Everything the window shows from the settings file.
struct LoadedSettings {
  QStringList horas;     // schedule times, slot order, empty slots skipped
  QStringList arquivos;  // backup entries, slot order, empty slots skipped
  QString edtSql, salvar, edtCopia;
  bool usaFtp = false;
  QString hostFtp, userNameFtp, porta, passwordFtp, remoto, caminhoRestore;
  int rgBackups = 0;            // -1 (nothing selected), 0 weekday names, 1 daily names
  int mesesManter = 0;          // months the backups are kept, 0 to 120; 0 keeps them all
  bool verificarBackup = true;  // RESTORE VERIFYONLY after each backup
  bool checksumBackup = false;  // WITH CHECKSUM on the backup and its check
};

// Reads the whole file with the defaults of missing keys; exeFolder is the
// default of both folders (a trailing separator is added when missing). Never
// fails on content: a missing file gives all defaults.
LoadedSettings loadSettings(const QString& iniPath, const QString& exeFolder);

// Erases the section, then writes prefix + 0, prefix + 1, ... with the entries
// in order, so the slots never have gaps; an empty list leaves no section. The
// file is replaced once, whole: when it cannot be written, zelt::Error is
// thrown and the file keeps its old section.
void rewriteNumberedSection(IniFile& file, const QString& section, const QString& prefix,
                            const QStringList& entries);

}  // namespace zelt
