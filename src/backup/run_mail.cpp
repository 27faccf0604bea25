/*
 * Builds the plain-text alert e-mails sent after a run and the test e-mail, and reads the end of
 * the run log to close them. runMailDue decides whether a run's outcome calls for an alert.
 * runMailSubject and runMailBody render a RunRecord, and runMailBody hands its lines to
 * closeMailBody, which adds the log lines that lastLines read. Nothing here sends mail or writes
 * files.
 */
#include "backup/run_mail.h"

#include <QFile>
#include <QFileInfo>

#include "platform/formatting.h"

namespace zelt {

namespace {

// Takes the size as the text stored in the record. Any text that is not a whole number, empty
// included, gives empty, and the body then shows the archive as not written. 1572864 gives 1.5 in
// MB, followed by "(1572864 bytes)".
QString sizeText(const QString& bytes) {
  bool ok = false;
  const qint64 n = bytes.toLongLong(&ok);
  if (!ok) return QString();
  return formatFloat(QStringLiteral(",0.0"), static_cast<double>(n) / (1024.0 * 1024.0)) +
         QStringLiteral(" MB (") + bytes + QStringLiteral(" bytes)");
}

}  // namespace

// Any other outcome text, empty included, sends nothing.
bool runMailDue(const QString& outcome, bool alsoWhenOk) {
  return outcome == QLatin1String("ERRO") || outcome == QLatin1String("AVISO") ||
         (alsoWhenOk && outcome == QLatin1String("OK"));
}

QString runMailSubject(const RunRecord& record, const QString& machine) {
  return QStringLiteral("[Zelt Backup] %1 no backup de %2 em %3")
      .arg(record.outcome, machine, formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), record.start));
}

QString runMailBody(const RunRecord& r, const QString& machine, const QString& offsite,
                    const QStringList& logTail) {
  QStringList b;
  b << QStringLiteral("Resultado: ") + r.outcome;
  b << QStringLiteral("Máquina: ") + machine;
  b << QStringLiteral("Início: %1 (%2), duração de %3 s")
           .arg(formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm:ss"), r.start), r.kind)
           .arg(r.seconds);
  const QString size = sizeText(r.targetDetail);
  b << QStringLiteral("Arquivo: ") + (r.target.isEmpty()
                                          ? QStringLiteral("nenhum")
                                          : r.target + (size.isEmpty() ? QStringLiteral(" (não gravado)")
                                                                       : QStringLiteral(", ") + size));
  // QStringList::contains matches a whole entry, so only a detail that is exactly "cifrado" adds
  // this line.
  if (r.details.contains(QStringLiteral("cifrado"))) b << QStringLiteral("Cifrado: sim (AES-256)");
  b << QStringLiteral("Banco de dados: ") + (r.database.isEmpty() ? QStringLiteral("sem banco") : r.database);
  // Uses the offsite text passed in, not the record's own field. A blank or spaces-only text shows
  // as not recorded.
  b << QStringLiteral("Cópia externa: ") +
           (offsite.trimmed().isEmpty() ? QStringLiteral("não registrada") : offsite.trimmed());
  // The error wins; the warning reasons are used only when there is none.
  const QStringList reasons = warningReasons(r);
  b << QStringLiteral("Motivo: ") + (!r.error.isEmpty()  ? r.error
                                     : !reasons.isEmpty() ? reasons.join(QStringLiteral("; "))
                                                          : QStringLiteral("nenhum"));
  if (!r.skipped.isEmpty()) {
    b << QString();
    b << QStringLiteral("Arquivos deixados de fora (%1):").arg(r.skipped.size());
    // 73 skipped files give 50 lines and "... e mais 23".
    for (qsizetype i = 0; i < r.skipped.size() && i < kMailSkippedLines; ++i)
      b << QStringLiteral("  ") + r.skipped[i];
    if (r.skipped.size() > kMailSkippedLines)
      b << QStringLiteral("  ... e mais %1").arg(r.skipped.size() - kMailSkippedLines);
  }
  return closeMailBody(b, logTail);
}

QString closeMailBody(QStringList b, const QStringList& logTail) {
  b << QString();
  b << QStringLiteral("Últimas linhas do Backup.log:");
  if (logTail.isEmpty())
    b << QStringLiteral("  (vazio)");
  else
    for (const QString& l : logTail) b << QStringLiteral("  ") + l;
  // The whole text ends with a newline.
  return b.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString testMailSubject(const QString& machine) {
  return QStringLiteral("[Zelt Backup] Teste de aviso de ") + machine;
}

QString testMailBody(const QString& machine) {
  return QStringLiteral(
             "Este é um e-mail de teste enviado pelo Zelt Backup da máquina %1.\n"
             "Os avisos de backup chegarão a este endereço.\n")
      .arg(machine);
}

QStringList lastLines(const QString& path, int count) {
  constexpr qint64 kTail = 64 * 1024;
  QFile f(path);
  // A count of zero or less returns before the file is opened.
  if (count <= 0 || !f.open(QIODevice::ReadOnly)) return {};
  const qint64 size = f.size();
  if (size > kTail) f.seek(size - kTail);
  // A file of 64 KiB or less is read whole.
  QByteArray data = f.readAll();
  // A cut at the start may fall inside a line: that piece is dropped.
  if (size > kTail) {
    const qsizetype nl = data.indexOf('\n');
    data = nl >= 0 ? data.mid(nl + 1) : QByteArray();
  }
  // Blank lines are dropped before counting. Every carriage return in a line is removed, not only
  // a final one.
  QStringList lines = QString::fromUtf8(data).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  for (QString& l : lines) l.remove(QLatin1Char('\r'));
  return lines.mid(qMax<qsizetype>(0, lines.size() - count));
}

}  // namespace zelt
