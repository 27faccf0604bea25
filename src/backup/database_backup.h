#pragma once

#include <QString>

namespace zelt {

class Host;
class OdbcConnection;

// The statement that has the server write a full backup of `database` to
// `target`: BACKUP DATABASE [name] TO DISK = 'path', the name delimited and
// the quotes of the path doubled.
QString backupStatement(const QString& database, const QString& target);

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
// backup statement's error text (empty on success).
bool executaBackup(Host& host, OdbcConnection& conexao, const QString& dataLinkFile,
                   const QString& saveFolderText, bool bSilencioso, const QString& arquivo,
                   QString& arquivoZip, QString* failure = nullptr);

}  // namespace zelt
