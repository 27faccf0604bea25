#include "backup/run_plan.h"

#include <algorithm>

#include "platform/formatting.h"
#include "platform/paths.h"

namespace zelt {

QString nomeDoMes(int month) {
  static const char* const names[] = {"Jan", "Fev", "Mar", "Abr", "Mai", "Jun",
                                      "Jul", "Ago", "Set", "Out", "Nov", "Dez"};
  return month >= 1 && month <= 12 ? QString::fromLatin1(names[month - 1]) : QString();
}

QString nomeDoDia(int weekday) {
  static const char* const names[] = {"Domingo", "Segunda", "Terca", "Quarta", "Quinta", "Sexta", "Sabado"};
  return weekday >= 1 && weekday <= 7 ? QString::fromLatin1(names[weekday - 1]) : QString();
}

bool saveFolderMissing(const QString& saveFolder) {
  return saveFolder.isEmpty() || saveFolder == QString(pathSeparator());
}

RunPlan planRun(const QDate& today, const QString& nomehora, const QString& saveFolder,
                const QString& copyFolder, int namingMode) {
  const QDateTime at(today, QTime(0, 0));
  const QString sep(pathSeparator());
  RunPlan p;
  p.monthFolder = nomeDoMes(today.month()) + formatDateTime(QStringLiteral("yyyy"), at);
  p.dailyStem = formatDateTime(QStringLiteral("ddmmyy"), at) + QLatin1Char('-') + nomehora;
  p.saveDirectory = withTrailingSeparator(saveFolder) + p.monthFolder;
  p.copyDirectory = withTrailingSeparator(copyFolder) + p.monthFolder;
  const bool weekday = namingMode == 0;
  const QString weekdayStem = nomeDoDia(dayOfWeek(today)) + QLatin1Char('-') + nomehora;
  p.archiveName = weekday ? weekdayStem + QStringLiteral(".rar")
                          : QStringLiteral("Backup-") + p.dailyStem + QStringLiteral(".rar");
  p.archivePath = p.saveDirectory + sep + p.archiveName;
  p.copyPath = p.copyDirectory + sep + p.archiveName;
  p.arqBkp = weekday
                 ? p.saveDirectory + sep + weekdayStem + QStringLiteral(".bak")
                 : p.saveDirectory + sep + QStringLiteral("Backup-") + p.dailyStem + QStringLiteral(".bak");
  return p;
}

QString incompleteArchiveName(const QString& archiveName) {
  const qsizetype dot = archiveName.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot < 0 ? archiveName : archiveName.left(dot);
  const QString ext = dot < 0 ? QString() : archiveName.mid(dot);
  return stem + QStringLiteral("-incompleto") + ext;
}

RunPlan incompletePlan(RunPlan plan) {
  const QString sep(pathSeparator());
  plan.archiveName = incompleteArchiveName(plan.archiveName);
  plan.archivePath = plan.saveDirectory + sep + plan.archiveName;
  plan.copyPath = plan.copyDirectory + sep + plan.archiveName;
  return plan;
}

TickDecision decideTick(const QDateTime& now, const QStringList& listedTimes, const QString& stamp) {
  TickDecision d;
  d.minuteLabel = formatDateTime(QStringLiteral("hhmm"), now);
  d.runKey = formatDateTime(QStringLiteral("ddmmyyyy"), now) + d.minuteLabel;
  d.due = listedTimes.contains(formatDateTime(QStringLiteral("hh:mm"), now)) && stamp != d.runKey;
  return d;
}

namespace {

// The listed times that a clock can show: "hh:mm" with two-digit hours 00..23.
QList<QTime> validTimes(const QStringList& listedTimes) {
  QList<QTime> times;
  for (const QString& item : listedTimes) {
    const QTime t = QTime::fromString(item, QStringLiteral("HH:mm"));
    if (t.isValid() && item.size() == 5 && !times.contains(t)) times << t;
  }
  std::sort(times.begin(), times.end());
  return times;
}

QDateTime minuteOf(const QDateTime& t) {
  return QDateTime(t.date(), QTime(t.time().hour(), t.time().minute()));
}

}  // namespace

QList<QDateTime> missedMinutes(const QDateTime& lastChecked, const QDateTime& now,
                               const QStringList& listedTimes) {
  QList<QDateTime> missed;
  if (!lastChecked.isValid() || !now.isValid()) return missed;
  const QDateTime nowMinute = minuteOf(now);
  QDateTime from = minuteOf(lastChecked).addSecs(60);
  if (from.secsTo(nowMinute) <= 0) return missed;
  const QDateTime dayBefore = nowMinute.addDays(-1);
  if (from < dayBefore) from = dayBefore;
  const QList<QTime> times = validTimes(listedTimes);
  for (QDate day = from.date(); day <= nowMinute.date(); day = day.addDays(1))
    for (const QTime& t : times) {
      const QDateTime at(day, t);
      if (at >= from && at < nowMinute) missed << at;
    }
  return missed;
}

QString runKey(const QDateTime& minute) {
  return formatDateTime(QStringLiteral("ddmmyyyy"), minute) + formatDateTime(QStringLiteral("hhmm"), minute);
}

void CatchUpQueue::note(const QDateTime& lastChecked, const QDateTime& now, const QStringList& listedTimes,
                        const QString& stamp) {
  for (const QDateTime& at : missedMinutes(lastChecked, now, listedTimes))
    if (!queued_.contains(at) && runKey(at) != stamp) queued_ << at;
  std::sort(queued_.begin(), queued_.end());
}

QList<QDateTime> CatchUpQueue::expire(const QDateTime& now) {
  QList<QDateTime> expired;
  for (qsizetype i = 0; i < queued_.size();) {
    if (queued_[i].secsTo(now) > kLateLimitSecs)
      expired << queued_.takeAt(i);
    else
      ++i;
  }
  return expired;
}

QDateTime CatchUpQueue::takeNext() { return queued_.isEmpty() ? QDateTime() : queued_.takeFirst(); }

QDateTime nextScheduledRun(const QDateTime& now, const QStringList& listedTimes) {
  const QList<QTime> times = validTimes(listedTimes);
  if (times.isEmpty()) return {};
  const QDateTime nowMinute = minuteOf(now);
  for (const QTime& t : times) {
    const QDateTime at(now.date(), t);
    if (at > nowMinute) return at;
  }
  return QDateTime(now.date().addDays(1), times.first());
}

}  // namespace zelt
