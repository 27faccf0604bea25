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
  QStringList details;   // further words on the run ("removidos: …"), joined with "; "
  QString offsite;       // "ftp OK", "ftp: " + why it failed ("s3 OK", "s3: …" for a bucket), or "sem ftp"
};

// How a backup run counts: failed when it was refused, when an error left it,
// when no archive was written or it did not read back whole, when a data
// link file is configured and the database step produced no .bak (the other
// files alone are no backup of the business), when the .bak did not get into
// the archive ("banco: o arquivo … não entrou no compactado: reason"), or when
// the second copy was due and failed ("cópia: reason"); a warning when files were left
// out (report.skipped); otherwise OK. A wanted upload to the remote server
// that failed also makes it failed. `escaped` is the text of an error that left the run,
// `databaseError` the database step's own failure text: when the step wrote
// its .bak all the same (the server's check of the backup set failed), the
// run failed too and the database field carries the text.
RunRecord backupRecord(const BackupRunReport& report, bool scheduled, const QDateTime& start,
                       const QDateTime& end, const QString& escaped, const QString& databaseError);

// The tab-separated line (no line break inside; the skipped list, and the
// renamed one among the details, each cut at 2,000 characters with the count
// of the rest).
QString runLogLine(const RunRecord& record);

// Backup.log in a folder: UTF-8, one line per run, created readable by its
// owner only; at 1 MiB it becomes Backup.log.1 (replacing an older one) and a
// new file starts. Another name gives another log of the same kind (the
// retention journal). A symbolic link in the log's place is never followed:
// the line is refused and the reason says it is a link.
class RunLog {
 public:
  explicit RunLog(const QString& folder, const QString& name = QStringLiteral("Backup.log"));
  QString path() const { return path_; }
  // Appends one line; false with the reason when the file cannot be written.
  bool append(const QString& line, QString* error = nullptr);

  static constexpr qint64 kRotateAt = 1 << 20;

 private:
  QString path_;
};

}  // namespace zelt
