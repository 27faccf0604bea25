#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace zelt {

// One line of Backup.log read back for the history page.
struct RunLogEntry {
  QDateTime start;
  QString kind;     // "agendado", "agendado (atrasado hh:mm)", "manual", "restore"
  QString outcome;  // "OK", "AVISO" or "ERRO"
  qint64 seconds = 0;
  QString target;        // the archive, or the .bak of a restore
  QString targetDetail;  // the archive's size in bytes, or the restored database
  QString database;      // the database step's outcome
  QString details;       // the notes, then any later field, joined with "; "
};

// Reads one line as RunLog writes it: at least eight tab-separated fields, a
// start "dd/mm/yyyy hh:mm:ss" that names a real moment, a kind, an outcome of
// OK, AVISO or ERRO and a whole number of seconds. Anything else gives nothing.
std::optional<RunLogEntry> parseRunLogLine(const QString& line);

// The last `limit` lines of Backup.log.1 and Backup.log in `folder` taken
// together, those that parse, newest first. Only the tail of a very large
// file is read. Missing files give nothing.
QList<RunLogEntry> readRunHistory(const QString& folder, int limit = 500);

// A size for people: KB below one MB, MB below one GB, then GB, with one
// decimal and the Brazilian separators ("1,5 MB").
QString sizeText(qint64 bytes);
// A duration "m:ss", or "h:mm:ss" from one hour on.
QString durationText(qint64 seconds);

}  // namespace zelt
