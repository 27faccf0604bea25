/*
 * Turns the outcome of a backup run into one tab-separated line of Backup.log and appends it,
 * rotating the file by size. backupRecord fills the record's fields and decides its outcome from
 * the run report. runLogLine flattens the record so that no field can add a column or a line, and
 * RunLog::append writes the line. The column order of runLogLine is what parseRunLogLine in
 * run_history.cpp reads back, so the two change together.
 */
#include "backup/run_log.h"

#include <QFile>
#include <QFileInfo>

#include "platform/formatting.h"
#include "platform/paths.h"

namespace zelt {

namespace {

// The cap in characters on a list's text, label included; the " (e mais N)" count is added after
// the cap is checked.
constexpr qsizetype kSkippedLimit = 2000;

// A field never breaks the line nor the columns.
QString field(QString text) {
  for (QChar& c : text)
    if (c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n')) c = QLatin1Char(' ');
  return text.trimmed();
}

// Items go in whole and in order until the next one would cross the cap; shorter ones after it are
// not tried. With the label "ignorados: " (11 characters) and three items of 1000 characters, the
// first makes 1011 and the second would make 2013. So the text keeps one item and ends with " (e
// mais 2)".
QString listText(const QString& label, const QStringList& items, const QString& separator) {
  QString out = label;
  qsizetype shown = 0;
  for (const QString& s : items) {
    const QString piece = (shown ? separator : QString()) + s;
    if (out.size() + piece.size() > kSkippedLimit) break;
    out += piece;
    ++shown;
  }
  if (shown < items.size()) out += QStringLiteral(" (e mais %1)").arg(items.size() - shown);
  return out;
}

QString skippedText(const QStringList& skipped) {
  return listText(QStringLiteral("ignorados: "), skipped, QStringLiteral("; "));
}

}  // namespace

RunRecord backupRecord(const BackupRunReport& report, bool scheduled, const QDateTime& start,
                       const QDateTime& end, const QString& escaped, const QString& databaseError) {
  using Result = BackupRunReport::Result;
  RunRecord r;
  r.start = start;
  r.kind = scheduled ? QStringLiteral("agendado") : QStringLiteral("manual");
  // An end before the start counts as zero seconds.
  r.seconds = qMax<qint64>(0, start.secsTo(end));
  r.target = report.plan.archivePath;
  // A negative size means no archive was written. The field then stays empty, and the alert e-mail
  // shows the archive as not written.
  r.targetDetail = report.archiveBytes >= 0 ? QString::number(report.archiveBytes) : QString();
  r.skipped = report.skipped;
  // The outcome stays as it is: every file is in the archive, under another name.
  if (!report.renamed.isEmpty())
    r.details << listText(QStringLiteral("renomeados: "), report.renamed, QStringLiteral(", "));
  if (!report.databaseNote.isEmpty()) r.details << report.databaseNote;
  const bool dbMissing = report.databaseConfigured && report.databaseFile.isEmpty();
  // The first case that matches decides. A .bak left outside the archive comes first, then no
  // database configured, then a .bak that was made (checked or not). Last is no .bak at all, whose
  // text is the step's error, else the escaped error, else a fixed sentence.
  if (!report.bakLeftOut.isEmpty())
    r.database = QStringLiteral("banco: ") + report.bakLeftOut;  // the .bak stayed on disk
  else if (!report.databaseConfigured)
    r.database = QStringLiteral("sem banco");
  else if (!dbMissing)
    // A .bak that the server's check refused is archived, and the run still fails.
    r.database =
        databaseError.isEmpty() ? QStringLiteral("banco OK") : QStringLiteral("banco: ") + databaseError;
  else
    r.database =
        QStringLiteral("banco: ") + (!databaseError.isEmpty() ? databaseError
                                     : !escaped.isEmpty()     ? escaped
                                                          : QStringLiteral("o arquivo .bak não foi gerado"));

  // Each result sets the error; for Done, every problem found is listed, joined with "; ".
  switch (report.result) {
    case Result::Refused:
      r.error = report.error;
      break;
    case Result::Interrupted:
      r.error = escaped.isEmpty() ? QStringLiteral("a execução foi interrompida") : escaped;
      break;
    case Result::Failed:
      r.error = report.error;
      break;
    case Result::NothingToArchive:
      r.error = dbMissing ? QStringLiteral("nenhum arquivo gravado: o backup do banco falhou")
                          : QStringLiteral("nada a gravar: a lista está vazia e não há banco configurado");
      break;
    case Result::Done: {
      QStringList problems;
      if (dbMissing) problems << QStringLiteral("o arquivo compactado não contém o banco");
      if (!report.copyError.isEmpty()) problems << QStringLiteral("cópia: ") + report.copyError;
      r.error = problems.join(QStringLiteral("; "));
      break;
    }
  }
  // Runs after the switch, so a refused, interrupted or failed run keeps its own reason; the
  // server check's failure only fills an empty error.
  if (r.error.isEmpty() && report.databaseConfigured && !dbMissing && !databaseError.isEmpty())
    r.error = QStringLiteral("o backup do banco não passou na verificação do servidor");
  if (!report.offsiteWanted)
    r.offsite = QStringLiteral("sem ftp");
  else if (report.offsiteSent)
    r.offsite = report.offsiteName + QStringLiteral(" OK");
  else if (report.result == Result::Done)
    r.offsite = report.offsiteName + QStringLiteral(": ") + report.offsiteError;
  else
    r.offsite = QStringLiteral("sem ftp");
  // An upload failure becomes the error only when nothing earlier already did.
  if (report.result == Result::Done && report.offsiteWanted && !report.offsiteSent && r.error.isEmpty())
    r.error = QStringLiteral("o envio ao servidor falhou: ") + report.offsiteError;
  // Only the error and the skipped list decide the outcome; renamed files and details never change
  // it.
  r.outcome = !r.error.isEmpty()     ? QStringLiteral("ERRO")
              : !r.skipped.isEmpty() ? QStringLiteral("AVISO")
                                     : QStringLiteral("OK");
  return r;
}

QString runLogLine(const RunRecord& r) {
  QStringList cols{formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm:ss"), r.start),
                   r.kind,
                   r.outcome,
                   QString::number(r.seconds),
                   field(r.target),
                   field(r.targetDetail),
                   field(r.database)};
  // An empty notes column is still written, so the remote copy stays the ninth field.
  QStringList notes;
  if (!r.error.isEmpty()) notes << field(r.error);
  if (!r.skipped.isEmpty()) notes << field(skippedText(r.skipped));
  if (!r.details.isEmpty()) notes << field(r.details.join(QStringLiteral("; ")));
  cols << notes.join(QStringLiteral(" | "));
  // The ninth field: the remote copy (empty for a restore).
  cols << field(r.offsite);
  return cols.join(QLatin1Char('\t'));
}

RunLog::RunLog(const QString& folder, const QString& name) : path_(joinPath(folder, name)) {}

bool RunLog::append(const QString& line, QString* error) {
  const QFileInfo info(path_);
  // A link in the log's place is neither rotated nor followed: the open refuses it.
  if (info.exists() && !info.isSymLink() && info.size() >= kRotateAt) {
    const QString older = path_ + QStringLiteral(".1");
    // The older copy is removed first so the rename has a free name; only one previous file is
    // kept.
    QFile::remove(older);
    QFile::rename(path_, older);
  }
  QFile file;
  // It names folders and the database: a new log is for its owner's eyes only.
  if (!openForAppendNoFollow(file, path_, nullptr, error)) return false;
  const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
  // A short write or a failed flush reports the file's own error text; `error` may be null.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    if (error) *error = file.errorString();
    return false;
  }
  return true;
}

}  // namespace zelt
