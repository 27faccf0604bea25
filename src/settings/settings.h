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
// The offsite copy's connection, written after the keys above.
inline const QString kProtocoloFtp = QStringLiteral("ProtocoloFtp");
inline const QString kPassivoFtp = QStringLiteral("PassivoFtp");
inline const QString kImpressaoDigitalFtp = QStringLiteral("ImpressaoDigitalFtp");
inline const QString kChaveSftp = QStringLiteral("ChaveSftp");
// The local folder of "Baixar Arquivos".
inline const QString kCaminhoLocal = QStringLiteral("CaminhoLocal");
// Months the backups are kept (0 keeps them all).
inline const QString kMesesManter = QStringLiteral("MesesManter");
inline constexpr int kMesesManterMax = 120;
// The server's check of each backup set (default on) and page checksums (default off).
inline const QString kVerificarBackup = QStringLiteral("VerificarBackup");
inline const QString kChecksumBackup = QStringLiteral("ChecksumBackup");
// The region S3 requests are signed for (ProtocoloFtp 3).
inline const QString kRegiaoS3 = QStringLiteral("RegiaoS3");
inline const QString kDefaultRegiaoS3 = QStringLiteral("us-east-1");
// Minutes between transaction-log backups: 0 off, otherwise 5 to 240.
inline const QString kIntervaloLog = QStringLiteral("IntervaloLog");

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

// Values of ProtocoloFtp, the index of the page's "Protocolo" box.
inline constexpr int kProtocoloFtpPlain = 0;  // plain FTP
inline constexpr int kProtocoloFtpTls = 1;    // FTP with explicit TLS (AUTH TLS) on login and data
inline constexpr int kProtocoloFtpSftp = 2;   // SSH file transfer
inline constexpr int kProtocoloFtpS3 = 3;     // an S3-compatible bucket over HTTPS
}  // namespace ini

// The local folder downloads go to when CaminhoLocal is missing: "Projetos"
// in the user's home (C:\Projetos on Windows).
QString defaultLocalFolder();

// The settings file beside the executable.
QString settingsFilePath();

// Everything the window shows from the settings file.
struct LoadedSettings {
  QStringList horas;     // schedule times, slot order, empty slots skipped
  QStringList arquivos;  // backup entries, slot order, empty slots skipped
  QString edtSql, salvar, edtCopia;
  bool usaFtp = false;
  QString hostFtp, userNameFtp, porta, passwordFtp, remoto, caminhoRestore;
  int rgBackups = 0;  // -1 (nothing selected), 0 weekday names, 1 daily names
  // The connection of the offsite copy and the remote browser.
  int protocoloFtp =
      ini::kProtocoloFtpPlain;  // ini::kProtocoloFtpPlain, kProtocoloFtpTls or kProtocoloFtpSftp
  bool passivoFtp = true;       // passive data connections; false: active
  QString impressaoDigitalFtp;  // the trusted server identity, "sha256//<base64>"
  QString chaveSftp;            // private key file for SFTP; empty: password login
  QString caminhoLocal;         // the download folder of "Baixar Arquivos"
  int mesesManter = 0;          // months the backups are kept, 0 to 120; 0 keeps them all
  bool verificarBackup = true;  // RESTORE VERIFYONLY after each backup
  bool checksumBackup = false;  // WITH CHECKSUM on the backup and its check
  // The region of an S3 bucket.
  QString regiaoS3 = ini::kDefaultRegiaoS3;
  int intervaloLog = 0;         // minutes between log backups; 0 off, else 5 to 240

  bool operator==(const LoadedSettings&) const = default;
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
