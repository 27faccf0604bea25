#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>

#include "restore/database_restore.h"

namespace zelt {

class Host;
class OdbcConnection;

// A restore to a moment: the newest full backup that ends before it, then
// every log backup after it in LSN order, the last ones stopped at the moment.

// One backup set as RESTORE HEADERONLY lists it, and where it came from.
struct BackupSetInfo {
  QString file;     // the .bak or .trn the server reads
  QString archive;  // the archive it was extracted from (empty: none)
  int position = 1;
  int type = 0;                                  // 1 full, 2 log
  QString firstLsn, lastLsn, databaseBackupLsn;  // decimal digits
  QDateTime finish;                              // BackupFinishDate
};

// Compares two LSNs written in decimal (any length): <0, 0, >0.
int compareLsn(const QString& a, const QString& b);

// What a restore to `moment` will send, or why it cannot.
struct PointInTimePlan {
  bool ok = false;
  QString refusal;  // why not, with the span the backups cover
  BackupSetInfo full;
  QList<BackupSetInfo> logs;  // in the order they are restored
  QDateTime moment;           // the moment asked for (invalid: the last backup)
  QDateTime reached;          // the moment the database will stand at
  QDateTime coveredFrom, coveredTo;
  // "Completo de dd/mm/aaaa hh:mm:ss + N backups de log até dd/mm/aaaa hh:mm:ss"
  QString text() const;
};

// Picks the sets for `moment` (invalid: the latest moment the sets reach):
// the newest full that ends at or before it, then the log backups that follow
// it without a gap (the first one holding the full's LastLSN, each next one
// starting at the previous one's LastLSN) up to the first that ends at or
// after the moment. Refused, with "Os backups disponíveis cobrem de … até …",
// when there is no full, the moment lies outside what the sets cover, or the
// chain breaks before the moment.
PointInTimePlan planPointInTime(const QList<BackupSetInfo>& sets, const QDateTime& moment);

// The statements, in order: the full WITH NORECOVERY, REPLACE and the files'
// MOVE clauses, each log WITH NORECOVERY (and STOPAT = 'aaaa-mm-ddThh:mm:ss'
// when a moment was asked for), then WITH RECOVERY.
QStringList pointInTimeStatements(const QString& database, const PointInTimePlan& plan,
                                  const QList<DatabaseFile>& files);

// Finds the backups of the save folder's month folders (archives "*.rar"
// holding a .bak, and their Log folders' "*.zip" holding a .trn), extracts
// them into `workFolder` and reads their sets over `conexao` (RESTORE
// HEADERONLY). Full archives are read newest first and only until one ends at
// or before `moment`. Lines go to `memo`. Throws zelt::Error when a needed
// archive cannot be read.
QList<BackupSetInfo> readCandidateSets(Host& host, OdbcConnection& conexao, const QString& saveFolder,
                                       const QString& workFolder, const QDateTime& moment, RestoreLog& memo);

// The restore itself over `conRestore` (master): READ_ONLY, the plan's
// statements, READ_WRITE, each step in `memo` ("-- RESTAURANDO LOG …"). A
// failure stops there with the server's text and says what the operator can
// do; the database stays as the server left it. Returns the error text (empty
// on success).
QString runPointInTimeRestore(Host& host, OdbcConnection& conRestore, const QString& database,
                              const PointInTimePlan& plan, const QList<DatabaseFile>& files,
                              RestoreLog& memo);

}  // namespace zelt

namespace zelt {

// How a restore to a moment ended.
struct PointInTimeOutcome {
  QString database;
  PointInTimePlan plan;
  QString error;           // why it failed or was refused; empty on success
  bool cancelled = false;  // the operator said no to the question
};

// The whole restore to `moment` (invalid: the last backup): learns the
// database and its files over `conexao` (from the data link file), reads the
// candidate sets from the first of `folders` (the save folder, then the copy
// folder) that holds a full archive, else from the folder `askFolder` gives
// (extracted into `workFolder`, which is removed afterwards), plans, asks `confirm` with the plan's text,
// closes `conexao`, and restores over `conRestore` on master. Nothing is sent to restore when the plan is
// refused or not confirmed.
PointInTimeOutcome restoreToMoment(
    Host& host, OdbcConnection& conexao, OdbcConnection& conRestore, const QString& dataLinkFile,
    const QStringList& folders, const QString& workFolder, const QDateTime& moment, RestoreLog& memo,
    const std::function<bool(const QString& database, const QString& plan)>& confirm,
    const std::function<QString()>& askFolder = {});

}  // namespace zelt
