#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include "backup/backup_run.h"

namespace zelt {

// One line of Backup.log: what ran, how it ended, and why when it failed.
struct RunRecord {
  QDateTime start;
  QString kind;     // "agendado", "manual" or "restore"
  QString outcome;  // "OK", "AVISO" or "ERRO"
  qint64 seconds = 0;
  QString target;        // the archive (a backup) or the .bak (a restore)
  QString targetDetail;  // the archive's size in bytes, or the restored database
  QString database;      // "banco OK", "banco: " + its error, or "sem banco"
  QString error;         // why it failed; empty when it did not
  QStringList skipped;   // files left out, "path (reason)"
  QStringList renamed;   // files stored under another name (the outcome stays as it is)
};

// How a backup run counts: failed when it was refused, when an error left it,
// when no archive was written or it did not read back whole, or when a data
// link file is configured and the database step produced no .bak (the other
// files alone are no backup of the business); a warning when files were left
// out (report.skipped); otherwise OK. `escaped` is the text of an error that left the run,
// `databaseError` the database step's own failure text.
RunRecord backupRecord(const BackupRunReport& report, bool scheduled, const QDateTime& start,
                       const QDateTime& end, const QString& escaped, const QString& databaseError);

// The tab-separated line (no line break inside; the skipped and the renamed
// lists each cut at 2,000 characters with the count of the rest).
QString runLogLine(const RunRecord& record);

// Backup.log in a folder: UTF-8, one line per run, created readable by its
// owner only; at 1 MiB it becomes Backup.log.1 (replacing an older one) and a
// new file starts.
class RunLog {
 public:
  explicit RunLog(const QString& folder);
  QString path() const { return path_; }
  // Appends one line; false with the reason when the file cannot be written.
  bool append(const QString& line, QString* error = nullptr);

  static constexpr qint64 kRotateAt = 1 << 20;

 private:
  QString path_;
};

}  // namespace zelt
