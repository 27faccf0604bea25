#pragma once

#include <QString>

namespace zelt {

class Host;
class OdbcConnection;

// What the database step does beyond the backup statement (page 1's check
// boxes, keys VerificarBackup and ChecksumBackup).
struct BackupOptions {
  // The server reads the new backup set back (RESTORE VERIFYONLY) before it
  // is archived.
  bool verify = true;
  // Page checksums: the backup checks every page it reads (and still writes
  // the backup set when one is damaged, flagged as such), the verification
  // checks them again.
  bool checksum = false;
};

// The statement that has the server write a full backup of `database` to
// `target`: BACKUP DATABASE [name] TO DISK = 'path', the name delimited and
// the quotes of the path doubled; with `checksum`, followed by
// " WITH CHECKSUM, CONTINUE_AFTER_ERROR". With `init` the backup set replaces
// whatever the file holds (" WITH INIT", or ", INIT" after the checksum
// options): a server appends to an existing file otherwise, and a restore
// reads its first set.
QString backupStatement(const QString& database, const QString& target, bool checksum = false,
                        bool init = false);
// The server's check of the backup set at `target`, quoted alike:
// RESTORE VERIFYONLY FROM DISK = 'path', with `checksum` followed by
// " WITH CHECKSUM".
QString verifyStatement(const QString& target, bool checksum = false);

// ExecutaBackup: opens `conexao` again from the data link file (closing what
// the previous call left open), takes its default database, deletes an older
// file at `arquivo`, has the server back the database up to it, and reports on
// status panel 1. `arquivoZip` (the window's ArquivoZip) is emptied once the
// connection procedure is done and set to `arquivo` only when the statement
// succeeded. `dataLinkFile` is the file name of edtSql, `saveFolderText` the
// text of edtSalva as typed (shown in the success text). `bSilencioso` leaves
// out the final outcome text. Returns whether the backup statement succeeded.
// A failure reported at once while connecting (unreadable data link file)
// leaves as zelt::DbError, before any status text and with `arquivoZip`
// untouched. `conexao` stays open afterwards. `failure`, when given, gets the
// backup statement's error text (empty on success). When the older file at
// `arquivo` is still there after the attempt to delete it (another owner, a
// read-only share), the statement gets INIT so the file holds the new backup
// set alone, and `note` (when given) gets kOldFileKeptNote; otherwise `note` is
// emptied.
//
// With `options.verify`, a backup that the server wrote is then checked by it
// on the same connection, with the same time-out: "Verificando backup." and
// the time, then "Backup do banco verificado." on panel 1. A backup set that
// does not pass stays in `arquivoZip` (a suspect backup beats none) and the
// call still returns true, but `failure` gets "verificação falhou: " and the
// server's text, panel 1 "Erro na verificação do backup." and the time, and
// (not silent) "Ocorreu um erro ao verificar o backup." with the text in place
// of the success text.
bool executaBackup(Host& host, OdbcConnection& conexao, const QString& dataLinkFile,
                   const QString& saveFolderText, bool bSilencioso, const QString& arquivo,
                   QString& arquivoZip, QString* failure = nullptr, const BackupOptions& options = {},
                   QString* note = nullptr);

// The run log's note for an older .bak that could not be deleted.
inline const QString kOldFileKeptNote = QStringLiteral("o arquivo anterior não pôde ser apagado");

// The prefix of `failure` for a backup set that the server's check refused.
inline const QString kVerifyFailedPrefix = QStringLiteral("verificação falhou: ");

}  // namespace zelt
