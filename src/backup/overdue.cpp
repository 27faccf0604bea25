/*
 * Decides whether backups are overdue and builds the texts that say so. readOverdueState fills
 * OverdueInputs from the Estado section of the settings file, and decideOverdue turns those inputs
 * and the current time into an OverdueDecision. The decision tells the caller when to record a
 * first start, when to mail, and when the clock looks wrong. The remaining functions only format
 * the tray hints and the e-mail from the `since` stamp.
 */
#include "backup/overdue.h"

#include <QStringList>

#include "backup/run_mail.h"
#include "platform/formatting.h"
#include "platform/ini_file.h"

namespace zelt {

QDateTime parseStateStamp(const QString& text) {
  // The text is trimmed first, so surrounding spaces in the settings file do not make a stamp
  // invalid.
  const QDateTime t = QDateTime::fromString(text.trimmed(), QStringLiteral("dd/MM/yyyy HH:mm"));
  return t.isValid() ? t : QDateTime();
}

OverdueDecision decideOverdue(const OverdueInputs& in) {
  OverdueDecision d;
  // With the alarm off, no scheduled time or no valid clock, the default decision is returned: not
  // overdue and nothing to record.
  if (in.hours <= 0 || !in.scheduled || !in.now.isValid()) return d;
  if (in.lastGood.isValid()) {
    d.since = in.lastGood;
  } else if (in.firstStart.isValid()) {
    d.since = in.firstStart;
  } else {
    // With no reference at all, the caller is asked to store `now` as the first start; the overdue
    // count begins on a later check.
    d.recordFirstStart = true;
    return d;
  }
  // The episode is `since` as a stamp, so a new good run changes it and a later delay can be
  // mailed again.
  d.episode = formatDateTime(estado::kStampPattern, d.since);
  // Only a last good run is checked against the clock; a first start in the future is not. For
  // example, a last good run 6 minutes ahead of `now` exceeds the 5-minute slack.
  if (in.lastGood.isValid() && in.now.secsTo(in.lastGood) > kClockSlackSecs) {
    d.clockWrong = true;
    return d;
  }
  // The comparison is strict. With hours 26 and since 01/03 10:00, a `now` of 02/03 12:00 is
  // exactly 93600 seconds and not overdue, while 12:01 is.
  d.overdue = d.since.secsTo(in.now) > static_cast<qint64>(in.hours) * 3600;
  // An e-mail is due once per episode: when mailedEpisode already equals this stamp, no new mail
  // is sent.
  d.mailDue = d.overdue && in.mailedEpisode != d.episode;
  return d;
}

void readOverdueState(const IniFile& file, OverdueInputs& in) {
  const IniFile::Entries entries = file.readSection(estado::kSection);
  // Keys are compared without case, and the first match in the section wins; a missing key gives
  // an empty text, which parses as an invalid stamp.
  auto value = [&](const QString& key) {
    for (const auto& [k, v] : entries)
      if (k.compare(key, Qt::CaseInsensitive) == 0) return v;
    return QString();
  };
  in.lastGood = parseStateStamp(value(estado::kUltimoBackupBom));
  // A file without UltimoBackupBom falls back to UltimoBackup, but only when UltimoResultado is
  // exactly "OK" or "AVISO".
  if (!in.lastGood.isValid()) {
    const QString outcome = value(estado::kUltimoResultado);
    if (outcome == QLatin1String("OK") || outcome == QLatin1String("AVISO"))
      in.lastGood = parseStateStamp(value(estado::kUltimoBackup));
  }
  in.firstStart = parseStateStamp(value(estado::kPrimeiroInicio));
  in.mailedEpisode = value(estado::kAtrasoAvisado);
}

QString overdueText(const QDateTime& since) {
  return QStringLiteral("nenhum backup desde ") + formatDateTime(estado::kStampPattern, since);
}

QString overdueHint(const QDateTime& since) { return QStringLiteral("Zelt Backup - ") + overdueText(since); }

QString wrongClockText(const QDateTime& lastGood) {
  return QStringLiteral("o último backup bom (%1) é posterior ao relógio; confira o relógio")
      .arg(formatDateTime(estado::kStampPattern, lastGood));
}

QString wrongClockHint(const QDateTime& lastGood) {
  return QStringLiteral("Zelt Backup - ") + wrongClockText(lastGood);
}

QString overdueSubject(const QString& machine, const QDateTime& since) {
  return QStringLiteral("[Zelt Backup] Nenhum backup de %1 desde %2")
      .arg(machine, formatDateTime(estado::kStampPattern, since));
}

QString overdueBody(const QString& machine, const QDateTime& since, int hours, const QStringList& logTail) {
  QStringList b;
  b << QStringLiteral("A máquina %1 está sem backup bem-sucedido desde %2.")
           .arg(machine, formatDateTime(estado::kStampPattern, since));
  b << QStringLiteral("O limite configurado é de %1 hora(s) sem backup.").arg(hours);
  b << QString();
  b << QStringLiteral(
      "Verifique se o programa está em execução, se a máquina esteve ligada nos "
      "horários agendados e se há espaço em disco.");
  // The body lines are handed to closeMailBody together with the tail of the run log.
  return closeMailBody(b, logTail);
}

}  // namespace zelt
