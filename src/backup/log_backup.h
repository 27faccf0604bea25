#pragma once

#include <QDateTime>
#include <QString>

#include "backup/run_log.h"

namespace zelt {

class Host;
class OdbcConnection;

// Transaction-log backups between the full runs (page 1's IntervaloLog).

// The interval as the settings give it: 0 (off), otherwise 5 to 240 minutes.
int normalizedLogInterval(int minutes);

// The files of one log backup taken at `now`: <db>_LOG_<yyyymmdd>_<hhmmss>.trn
// in the month folder's "Log" folder, packed alone into the same name + ".zip";
// the copy goes to the copy folder's month folder, also under "Log". Characters
// a file name cannot hold on Windows become "_".
struct LogBackupPlan {
  QString monthFolder;    // "Dez2026"
  QString remoteFolder;   // "Dez2026/Log": where the archive goes offsite
  QString logDirectory;   // save folder / month folder / Log
  QString trnPath;        // the server writes the log backup here
  QString archivePath;    // trnPath's name + ".zip", beside it
  QString copyDirectory;  // copy folder / month folder / Log
  QString copyPath;
};
LogBackupPlan planLogBackup(const QDateTime& now, const QString& database, const QString& saveFolder,
                            const QString& copyFolder);

// BACKUP LOG [db] TO DISK = 'path' WITH INIT, with `checksum` ", CHECKSUM";
// the name delimited and the quotes of the path doubled.
QString logBackupStatement(const QString& database, const QString& target, bool checksum);
// The recovery model of the connection's current database.
inline const QString kRecoveryModelQuery =
    QStringLiteral("SELECT recovery_model_desc FROM sys.databases WHERE name = DB_NAME()");

// The group's text (and the run log's warning) for a database in SIMPLE recovery.
QString simpleRecoveryText(const QString& database);

// What a log backup asks of the window: the clock, the archive writer (the
// same one as the full runs, so its options apply) and the offsite copy.
class LogBackupSteps {
 public:
  virtual ~LogBackupSteps() = default;
  virtual QDateTime now() const { return QDateTime::currentDateTime(); }
  // The password the next packLog encrypts every entry with (empty: plain).
  // packLog clears it from the writer once done, however it ends.
  virtual void setArchivePassword(const QByteArray& password) = 0;
  // Packs `trn` alone into `archivePath`; 0 when written.
  virtual int packLog(const QString& trn, const QString& archivePath) = 0;
  // Why the last packLog failed, in the writer's words.
  virtual QString packError() const { return {}; }
  virtual bool offsiteWanted() const { return false; }
  // How the run log names the remote copy ("ftp", "s3").
  virtual QString offsiteName() const { return QStringLiteral("ftp"); }
  // Sends the archive to the remote folder `remoteFolder` (month/Log); the empty
  // text on success, otherwise why it failed.
  virtual QString sendOffsite(const QString& remoteFolder, const QString& archivePath) {
    (void)remoteFolder;
    (void)archivePath;
    return {};
  }
};

struct LogBackupInputs {
  QString saveFolder;     // text of edtSalva
  QString copyFolder;     // text of edtCopia
  QString dataLinkFile;   // file name of edtSql
  bool checksum = false;  // ChecksumBackup
  bool encrypt = false;   // CifrarBackup: the archive encrypted as the full runs' are
  QString encryptionPassword;
};

struct LogBackupReport {
  enum class Result {
    Done,       // the archive holds the log backup, read back whole
    Simple,     // the database is in SIMPLE recovery: nothing sent
    NeedsFull,  // 4214: no full backup starts a chain yet
    Failed,     // any other failure (error says why)
  };
  Result result = Result::Failed;
  QString database;
  LogBackupPlan plan;
  QString error;
  qint64 archiveBytes = -1;
  bool encrypted = false;  // the archive written and checked is encrypted, every entry
  bool copied = false;
  QString copyError;
  bool offsiteWanted = false;
  QString offsiteName = QStringLiteral("ftp");
  bool offsiteSent = false;
  QString offsiteError;
};

// One log backup: connects from the data link file, asks the recovery model
// (SIMPLE: nothing is sent), has the server write the .trn, packs it alone
// through `steps` (with `encrypt`, under the password: a missing or invalid
// one fails before anything is packed and keeps the .trn), reads the archive
// back (encrypted, every entry) and deletes the .trn only when the
// archive holds it by name and size, copies the archive to the copy folder and,
// when wanted, sends it offsite. Errors 4214 and 4208 give NeedsFull and
// Simple; every other failure is Failed with the server's (or the system's)
// text. Never throws.
void runLogBackup(Host& host, OdbcConnection& conexao, LogBackupSteps& steps, const LogBackupInputs& inputs,
                  LogBackupReport& report);

// The Backup.log line of a log backup: kind "log", the archive and its size,
// OK or ERRO (a failed copy or upload fails it too); "cifrado" among the
// details of an encrypted archive.
RunRecord logBackupRecord(const LogBackupReport& report, const QDateTime& start, const QDateTime& end);

}  // namespace zelt
