#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "backup/run_log.h"

namespace zelt {

// One entry of a folder in a backup store.
struct StoreEntry {
  enum class Kind { File, Folder, Other };  // Other: links, devices, anything else
  QString name;
  Kind kind = Kind::File;
  qint64 size = 0;  // bytes, for files
};

// A place that holds month folders of backups: the save folder, the copy
// folder, or the folder on the server. Paths are relative to the store's root:
// "" is the root, "Jan2020" a month folder in it. No member throws.
class BackupStore {
 public:
  virtual ~BackupStore() = default;
  // How the operator knows the folder (a path or a server address, never a password).
  virtual QString location(const QString& folder) const = 0;
  // The entries of a folder (hidden ones included, "." and ".." not). False
  // with the reason when the folder cannot be read.
  virtual bool list(const QString& folder, QList<StoreEntry>& entries, QString& error) = 0;
  // Deletes one file of a folder.
  virtual bool removeFile(const QString& folder, const QString& name, QString& error) = 0;
  // Removes a folder that is empty.
  virtual bool removeFolder(const QString& folder, QString& error) = 0;
};

// A store on the local file system rooted at a folder.
class LocalBackupStore : public BackupStore {
 public:
  explicit LocalBackupStore(QString root) : root_(std::move(root)) {}
  QString location(const QString& folder) const override;
  bool list(const QString& folder, QList<StoreEntry>& entries, QString& error) override;
  bool removeFile(const QString& folder, const QString& name, QString& error) override;
  bool removeFolder(const QString& folder, QString& error) override;

 private:
  QString root_;
};

// Where deletions are written down before they happen, so a killed run leaves
// a trace of what it was doing (the next good run finishes the job).
class RetentionJournal {
 public:
  virtual ~RetentionJournal() = default;
  // One line, e.g. "arquivo\t/b/Jan2020/Terca-1430.rar\t1048576"; false with
  // the reason when it could not be written (then nothing is deleted).
  virtual bool record(const QString& line, QString& error) = 0;
};

// The journal beside Backup.log: Retencao.log, one line per deletion
// ("<dd/mm/yyyy hh:mm:ss>\tremover\t<line>"), moved to Retencao.log.1 at 1 MiB
// like the run log; `echo` also writes each line to stderr (no display).
class FileRetentionJournal : public RetentionJournal {
 public:
  FileRetentionJournal(const QString& folder, std::function<QDateTime()> clock, bool echo);
  bool record(const QString& line, QString& error) override;

 private:
  RunLog log_;
  std::function<QDateTime()> clock_;
  bool echo_;
};

// The month of a folder named like ours, "<Mmm><yyyy>" with the run's month
// names ("Jan2020", "Dez2019"), as the first day of that month; nothing for
// any other name ("Fotos2019", "jan2020", "Mar20").
std::optional<QDate> monthOfFolder(const QString& name);

// Whether a run could have made a file of this name in a month folder: a
// weekday archive or .bak ("Terca-1430.rar"), a daily one
// ("Backup-100320-1430.bak"), or a temporary file of ours ("~zelt-0a1b2c3d.tmp").
bool isBackupFileName(const QString& name);
// The folder of a month folder that holds its transaction-log backups.
inline const QString kLogFolder = QStringLiteral("Log");
// Whether a log backup could have made a file of this name in a month
// folder's Log folder: "<banco>_LOG_<aaaammdd>_<hhmmss>.zip" (or the .trn
// before it is packed), or a temporary file of ours.
bool isLogBackupFileName(const QString& name);

// Whether a month folder is due to go: more than `months` months older than
// the month of `today` (1 keeps the current and the previous month). 0 keeps
// everything; a month after today's is never due.
bool monthFolderExpired(const QDate& folderMonth, const QDate& today, int months);

// What one pruning decided and did, over every store.
struct RetentionOutcome {
  int filesRemoved = 0;
  qint64 bytesRemoved = 0;
  QStringList foldersRemoved;  // locations
  QStringList foldersKept;     // locations of due folders that hold files not ours
  QStringList failures;        // "location (reason)"
  bool stopped = false;        // the journal could not be written: nothing more was deleted
};

// Removes from each store the month folders due under `months`: first the
// files a run could have made (and the log backups of its Log folder, with the
// folder) (each one written to the journal before it is
// deleted), then the folder when nothing else is left. Folders named in
// `keep` (the month of the run's own archive) are never touched, nor any entry
// that is not a folder named like ours.
RetentionOutcome pruneBackups(const std::vector<BackupStore*>& stores, int months, const QDate& today,
                              const QStringList& keep, RetentionJournal& journal);

// The local stores of a run: the save folder and the copy folder, the copy
// folder left out when it is the save folder under another spelling.
std::vector<std::unique_ptr<BackupStore>> localBackupStores(const QString& saveFolder,
                                                            const QString& copyFolder);

// Whether a run that ended with this outcome ("OK", "AVISO", "ERRO") may prune.
bool retentionAllowed(const QString& outcome);

// Adds the pruning to the run's line: "removidos: N arquivo(s), X MB" when
// files went, "mantidos: <pasta> (arquivos que não são backups)" once, and the
// failures; the last two turn an "OK" into "AVISO".
void noteRetention(RunRecord& record, const RetentionOutcome& outcome);

}  // namespace zelt
