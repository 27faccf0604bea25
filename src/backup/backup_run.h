#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "backup/run_plan.h"

namespace zelt {

class Host;

// What a backup run asks of the window that owns the timer, the database
// connection and the archive component.
class BackupRunSteps {
 public:
  virtual ~BackupRunSteps() = default;
  // The scheduler's timer: off for the whole run.
  virtual void setTimerActive(bool active) = 0;
  // The heartbeat lamp (processes pending events).
  virtual void heartbeat() = 0;
  // The planned .bak of this run, known before the database step.
  virtual void setArqBkp(const QString& arqBkp) { (void)arqBkp; }
  // The database step for the planned .bak; it sets arquivoZip() on success.
  virtual void databaseStep(const QString& arqBkp) = 0;
  // A note of the latest database step for the run log (the older .bak could
  // not be deleted); empty when there is none.
  virtual QString databaseNote() const { return {}; }
  // The path of the .bak the latest database step wrote (empty after a failure).
  virtual QString arquivoZip() const = 0;
  // Packs arquivoZip() and the backup list into the archive; 0 when written.
  // Errors thrown here (a listed folder that cannot be entered) leave the run
  // before anything is written.
  virtual int archiveStep(const QString& archivePath) = 0;
  // The files the archive step left out without a message, "path (reason)".
  virtual QStringList leftOut() const { return {}; }
  // The files the archive step stored under another name, "path → name".
  virtual QStringList renamedFiles() const { return {}; }
  // Why the last archive step failed, in the archive component's words (the
  // system's reason and the file); empty when it gave none.
  virtual QString archiveError() const { return {}; }
  // The archive component made inactive and Ativa cleared.
  virtual void closeArchiver() = 0;
  // The clock the run names its files by.
  virtual QDateTime now() const { return QDateTime::currentDateTime(); }
  // Called once the archive is written, before it is read back (tests damage it here).
  virtual void archiveWritten(const QString& archivePath) { (void)archivePath; }
  // Whether the archive also goes to the remote server ("Salvar no FTP").
  virtual bool offsiteWanted() const { return false; }
  // Sends the archive to the remote server's month folder; the empty text on
  // success, otherwise why it failed.
  virtual QString sendOffsite(const RunPlan& plan) {
    (void)plan;
    return QString();
  }
  // How the run log names the remote copy: "ftp" (FTP, FTPS, SFTP) or "s3".
  virtual QString offsiteName() const { return QStringLiteral("ftp"); }
};

// What the run was given, read from the window's controls when it starts.
struct BackupRunInputs {
  QString saveFolder;    // text of edtSalva
  QString copyFolder;    // text of edtCopia
  QString dataLinkFile;  // file name of edtSql
  int namingMode = 0;    // RgBackups: 0 weekday names, anything else daily names
  bool backupListEmpty = true;
  QString nomehora;  // "hhmm"
  bool msg = false;  // the caller shows the closing box
};

// How a run ended, for the caller's records.
struct BackupRunReport {
  enum class Result {
    Refused,           // no save folder: nothing done
    NothingToArchive,  // no list and no database file: folders made, nothing written
    Done,              // archive written, read back whole, .bak deleted
    Failed,            // archive not written or damaged: .bak kept, no copy
    Interrupted,       // an error left the run before the archive was written
  };
  Result result = Result::Interrupted;
  RunPlan plan;
  bool databaseConfigured = false;  // a data link file was named and exists
  QString databaseFile;             // the .bak this run's database step wrote; empty when none
  QString databaseNote;             // the database step's note (not a failure)
  QString error;                    // why the run failed, when it did
  qint64 archiveBytes = -1;         // size of the archive written
  bool copied = false;              // the second copy was made
  QString copyError;                // why a copy that was due failed (the system's reason)
  QString bakLeftOut;               // why the .bak is not in the archive (it was kept)
  QStringList skipped;              // files the archive step left out, "path (reason)"
  bool offsiteWanted = false;       // "Salvar no FTP" was set
  bool offsiteSent = false;         // the archive reached the remote server whole
  QString offsiteError;             // why it did not
  QStringList renamed;              // files stored under another name, "path → name"
  // "ftp" or "s3", as the run log names the copy.
  QString offsiteName = QStringLiteral("ftp");
};

// One backup run (RealizaBackup). Refuses an empty save folder (or the
// separator alone) with its message and the silent abort, before anything
// else. Otherwise the timer is off until the run ends, however it ends; the
// month folder, the names and the .bak path come from the clock, the time
// label and the naming mode; the folders are made; the database step runs
// when the data link file exists; the archive step packs the .bak and the
// list; the archive is read back and checked entry by entry; the .bak is
// deleted only when the checked archive holds it by name and size; then the
// success text is set and the archive copied to the copy folder (a temporary
// file renamed over the old copy; no copy when both folders are the same; a
// copy that fails, or whose folder cannot be made, is reported with the
// system's reason). A failed or damaged archive, or one that lacks the .bak,
// keeps the .bak and makes no copy. The run shows no closing box of its own:
// the caller shows it once the run's line is written, from the run's outcome.
// With "Salvar no FTP" a good archive then goes to the remote server, with the
// scheduler's timer running meanwhile (its ticks are the heartbeat only); a
// failed upload leaves the archive, its copy and the success text as they are
// and is reported in `report`. An older archive of the same name is replaced
// only by a complete new one.
// Errors before the archive is written pass to the caller after the closing
// steps. `report` is filled as the run goes, so it tells how far it got.
void realizaBackup(Host& host, BackupRunSteps& steps, const BackupRunInputs& inputs, BackupRunReport& report);

}  // namespace zelt
