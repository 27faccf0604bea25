#include "backup/database_backup.h"

#include <QDateTime>

#include "database/odbc_connection.h"
#include "platform/errors.h"
#include "platform/formatting.h"
#include "platform/host.h"
#include "platform/paths.h"

namespace zelt {
namespace {

// The backup may run for days: the limit (on each wait for the server) is
// the command's own, about 11.6 days.
constexpr int kBackupCommandTimeout = 999999;

QString now() { return formatDateTime(QStringLiteral("DD/MM/YY HH:MM:SS"), QDateTime::currentDateTime()); }

}  // namespace

QString backupStatement(const QString& database, const QString& target, bool checksum, bool init) {
  QString options = checksum ? QStringLiteral(" WITH CHECKSUM, CONTINUE_AFTER_ERROR") : QString();
  if (init) options += checksum ? QStringLiteral(", INIT") : QStringLiteral(" WITH INIT");
  return QStringLiteral("BACKUP DATABASE ") + sqlIdentifier(database) + QStringLiteral(" TO DISK = ") +
         sqlLiteral(target) + options;
}

QString verifyStatement(const QString& target, bool checksum) {
  return QStringLiteral("RESTORE VERIFYONLY FROM DISK = ") + sqlLiteral(target) +
         (checksum ? QStringLiteral(" WITH CHECKSUM") : QString());
}

bool executaBackup(Host& host, OdbcConnection& conexao, const QString& dataLinkFile,
                   const QString& saveFolderText, bool bSilencioso, const QString& arquivo,
                   QString& arquivoZip, QString* failureText, const BackupOptions& options, QString* note) {
  bool result = false;
  if (note) note->clear();

  // The data link connection procedure: the file is read again on every call.
  conexao.disconnect();
  conexao.setConnectionString(QStringLiteral("FILE NAME=") + dataLinkFile);
  conexao.connect();
  QString database = conexao.defaultDatabase(host);

  const QString saveFolder = saveFolderText;
  const QString target = arquivo;
  arquivoZip.clear();

  QString failure;
  try {
    // An older file that stays (another owner, a read-only share) would get
    // the new backup set appended after its own, and a restore reads the first.
    if (fileExists(target)) deleteFile(target);
    const bool oldFileKept = fileExists(target);
    if (oldFileKept && note) *note = kOldFileKeptNote;
    host.setStatusText(1, QStringLiteral("Executando backup.") + now());
    host.processEvents();
    // Never BACKUP DATABASE []: one more connection attempt when the first
    // failed in the background, then a clear error before any statement.
    if (database.isEmpty()) database = conexao.requireDefaultDatabase(host);
    conexao.execute(host, backupStatement(database, target, options.checksum, oldFileKept),
                    kBackupCommandTimeout);
    arquivoZip = target;
    result = true;
  } catch (const Error& e) {
    failure = e.message();
    host.setStatusText(1, QStringLiteral("Erro no backup.") + now());
    host.processEvents();
  }

  // The server reads its own backup set back; it may take as long as the backup.
  QString verifyFailure;
  if (result && options.verify) {
    host.setStatusText(1, QStringLiteral("Verificando backup.") + now());
    host.processEvents();
    try {
      conexao.execute(host, verifyStatement(target, options.checksum), kBackupCommandTimeout);
      host.setStatusText(1, QStringLiteral("Backup do banco verificado."));
    } catch (const Error& e) {
      verifyFailure = e.message();
      failure = kVerifyFailedPrefix + verifyFailure;
      host.setStatusText(1, QStringLiteral("Erro na verificação do backup.") + now());
    }
    host.processEvents();
  }

  if (!bSilencioso) {
    if (!result)
      host.setStatusText(1, QStringLiteral("Ocorreu um erro ao tentar executar backup.\r") + failure);
    else if (!verifyFailure.isEmpty())
      host.setStatusText(1, QStringLiteral("Ocorreu um erro ao verificar o backup.\r") + verifyFailure);
    else
      host.setStatusText(1, QStringLiteral("Backup efetuado com Sucesso!\rLocal do Arquivo: ") + saveFolder);
    host.processEvents();
  }
  host.processEvents();
  if (failureText) *failureText = failure;
  return result;
}

}  // namespace zelt
