/*
 * Reads the run log back for the history page, and turns sizes and durations into text for people.
 * readRunHistory takes the tail of the rotated Backup.log.1 and then of Backup.log through
 * tailLines, so the lines run from oldest to newest until they are walked backwards. It hands each
 * line to parseRunLogLine, which keeps only lines shaped the way runLogLine writes them. sizeText
 * and durationText stand apart from the log.
 */
#include "backup/run_history.h"

#include <QFile>
#include <QStringList>

#include "platform/formatting.h"
#include "platform/paths.h"

namespace zelt {

namespace {

// More than enough for 500 lines of the log; a larger file is read from here on.
constexpr qint64 kTailBytes = 4 << 20;

QStringList tailLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  const qint64 size = file.size();
  // A file of 4 MiB or less is read whole; a larger one only from its last 4 MiB.
  const bool cut = size > kTailBytes;
  if (cut && !file.seek(size - kTailBytes)) return {};
  QByteArray bytes = file.read(kTailBytes);
  if (cut) {
    // The first line read is only the end of a line.
    const qsizetype nl = bytes.indexOf('\n');
    // A tail with no newline at all leaves nothing.
    bytes = nl < 0 ? QByteArray() : bytes.mid(nl + 1);
  }
  QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
  for (QString& line : lines)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  // A final newline leaves one empty string after the split; dropping it keeps it from counting
  // against the limit.
  if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();
  return lines;
}

}  // namespace

std::optional<RunLogEntry> parseRunLogLine(const QString& line) {
  const QStringList f = line.split(QLatin1Char('\t'));
  // runLogLine writes nine fields, but eight are enough, so a line with no remote-copy field still
  // parses.
  if (f.size() < 8) return std::nullopt;
  RunLogEntry e;
  e.start = QDateTime::fromString(f[0], QStringLiteral("dd/MM/yyyy HH:mm:ss"));
  if (!e.start.isValid()) return std::nullopt;
  e.kind = f[1].trimmed();
  if (e.kind.isEmpty()) return std::nullopt;
  e.outcome = f[2];
  if (e.outcome != QLatin1String("OK") && e.outcome != QLatin1String("AVISO") &&
      e.outcome != QLatin1String("ERRO"))
    return std::nullopt;
  bool ok = false;
  e.seconds = f[3].toLongLong(&ok);
  if (!ok || e.seconds < 0) return std::nullopt;
  e.target = f[4];
  e.targetDetail = f[5];
  e.database = f[6];
  QStringList details;
  // From the eighth field on come the notes and then the remote-copy field. Blank ones are left
  // out, so empty notes and an offsite of "sem ftp" give the details "sem ftp".
  for (qsizetype i = 7; i < f.size(); ++i)
    if (!f[i].trimmed().isEmpty()) details << f[i];
  e.details = details.join(QStringLiteral("; "));
  return e;
}

QList<RunLogEntry> readRunHistory(const QString& folder, int limit) {
  const QString log = joinPath(folder, QStringLiteral("Backup.log"));
  QStringList lines = tailLines(log + QStringLiteral(".1"));
  lines += tailLines(log);
  QList<RunLogEntry> entries;
  const qsizetype first = qMax<qsizetype>(0, lines.size() - qMax(0, limit));
  for (qsizetype i = lines.size() - 1; i >= first; --i)
    if (const auto e = parseRunLogLine(lines[i])) entries << *e;
  return entries;
}

QString sizeText(qint64 bytes) {
  static const char* const units[] = {"KB", "MB", "GB"};
  // Dividing first makes KB the smallest unit: 1572864 bytes is 1536 KB, then 1.5 MB. Past GB the
  // value keeps growing in GB. A negative size shows as zero.
  double value = static_cast<double>(qMax<qint64>(0, bytes)) / 1024.0;
  int unit = 0;
  while (unit < 2 && value >= 1024.0) {
    value /= 1024.0;
    ++unit;
  }
  return formatFloat(QStringLiteral(",0.0"), value) + QLatin1Char(' ') + QLatin1String(units[unit]);
}

QString durationText(qint64 seconds) {
  seconds = qMax<qint64>(0, seconds);
  // 3725 s gives 1, 2 and 5, so "1:02:05"; 125 s gives "2:05", with the minutes unpadded.
  const qint64 h = seconds / 3600, m = seconds / 60 % 60, s = seconds % 60;
  return h > 0 ? QStringLiteral("%1:%2:%3")
                     .arg(h)
                     .arg(m, 2, 10, QLatin1Char('0'))
                     .arg(s, 2, 10, QLatin1Char('0'))
               : QStringLiteral("%1:%2").arg(m).arg(s, 2, 10, QLatin1Char('0'));
}

}  // namespace zelt
