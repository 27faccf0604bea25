#pragma once

#include <QString>
#include <QStringList>
#include <chrono>
#include <functional>

namespace zelt {

class Host;
class OdbcConnection;

// Where the restore writes its step-by-step log (the page's Memo2).
class RestoreLog {
 public:
  virtual ~RestoreLog() = default;
  virtual void clear() = 0;
  virtual void addLine(const QString& line) = 0;
};

// One file of the database, as sys.database_files lists it.
struct DatabaseFile {
  QString logicalName;   // column "name"
  QString physicalName;  // column "physical_name"
};

// The three statements of a restore. The database name is delimited ([name]),
// every string literal has its quotes doubled, and every file is moved by its
// own logical name, one MOVE clause per file in the list's order.
QString readOnlyStatement(const QString& database);
QString restoreStatement(const QString& database, const QString& backupFile,
                         const QList<DatabaseFile>& files);
QString readWriteStatement(const QString& database);

// master, model, msdb and tempdb (any case): never restored.
bool isSystemDatabase(const QString& database);

// BitBtn9Click, the click on "&Confirma Restore". Writes `backupFile` under
// [Restore] CaminhoRestore of `settingsFile` first, opens `conexao` from the
// data link file to learn the database and its files, then, over
// `conRestore` on the same server's master catalog, switches the database to
// read-only, restores it from `backupFile` with each file moved to its place,
// and switches it back to read-write, logging each stage to `memo2`.
// A failure from then on ends in one error line; when the restore statement
// fails after the read-only switch, the read-write switch is still sent.
// `dataLinkFile` is the file name of edtSql, `backupFile` that of FilenameEdit2.
// Errors before the guarded stages (settings file, connecting `conexao`, the
// file list query) leave as zelt::Error. Both connections are closed at the end.
// A connection that names no database, or a system database, ends the restore
// with the error line before any statement is sent.
// Returns the database and, when the guarded stages failed or the database was
// refused, the error line's text. A call made while another restore runs (from
// an event processed during its waits) does nothing and returns `ignored`.
struct RestoreOutcome {
  QString database;
  QString error;
  bool ignored = false;
};
// The two ALTER DATABASE steps need the database to themselves: the server
// holds them while other connections use it. Such a step that has waited
// kRestoreWaitNotice adds "-- AGUARDANDO: outras conexões estão usando o banco
// <name>" to the log; the window stays responsive throughout, and the
// operator can end the wait (`requested` turns true): the step is cancelled on
// the server and the restore ends with its error line. `cancellable` is told
// when such a step begins (true) and ends (false). Whenever the read-only
// switch took effect and the read-write one did not, the last line says that
// the database stayed read-only.
struct RestoreCancel {
  std::function<bool()> requested;
  std::function<void(bool)> cancellable;
};
inline constexpr std::chrono::seconds kRestoreWaitNotice{15};

// `rememberedFile`, when given, is what CaminhoRestore gets in place of
// `backupFile` (the archive a .bak was extracted from).
RestoreOutcome executaRestore(Host& host, OdbcConnection& conexao, OdbcConnection& conRestore,
                              const QString& settingsFile, const QString& dataLinkFile,
                              const QString& backupFile, RestoreLog& memo2,
                              const QString& rememberedFile = QString(),
                              const RestoreCancel& cancel = RestoreCancel());

}  // namespace zelt
