#include "backup/run_plan.h"

#include <QTimeZone>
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

// The local wall clock of an instant, as a plain date and time.
QDateTime wallClock(const QDateTime& instant) {
  const QDateTime local = instant.toLocalTime();
  return QDateTime(local.date(), QTime(local.time().hour(), local.time().minute()), QTimeZone::utc());
}

QList<QDateTime> missedMinutes(const QDateTime& lastChecked, const QDateTime& now,
                               const QStringList& listedTimes) {
  QList<QDateTime> missed;
  if (!lastChecked.isValid() || !now.isValid()) return missed;
  // The minutes are walked in real time, one by one, so that a local clock
  // that jumps (daylight saving time) neither hides nor repeats one: a listed
  // minute that the jump forward skipped is missed at the jump, with its own
  // label; the hour that comes twice is walked twice (the scheduler keeps a
  // minute that had its run from a second one).
  const qint64 nowMinute = now.toSecsSinceEpoch() / 60 * 60;
  qint64 previous = qMax(lastChecked.toSecsSinceEpoch() / 60 * 60, nowMinute - 24 * 60 * 60);
  if (previous >= nowMinute) return missed;
  const QList<QTime> times = validTimes(listedTimes);
  auto listed = [&](const QDateTime& wall) { return times.contains(wall.time()); };
  QDateTime previousWall = wallClock(QDateTime::fromSecsSinceEpoch(previous));
  for (qint64 minute = previous + 60; minute <= nowMinute; minute += 60) {
    const QDateTime instant = QDateTime::fromSecsSinceEpoch(minute);
    const QDateTime wall = wallClock(instant);
    // Skipped by a jump forward: missed at the jump, still showing its own
    // date and time (an offset chosen so).
    for (QDateTime skipped = previousWall.addSecs(60); skipped < wall; skipped = skipped.addSecs(60))
      if (listed(skipped))
        missed << QDateTime(skipped.date(), skipped.time(),
                            QTimeZone(static_cast<int>(skipped.toSecsSinceEpoch() - minute)));
    if (minute < nowMinute && listed(wall)) missed << instant.toLocalTime();
    previousWall = wall;
  }
  return missed;
}

QString runKey(const QDateTime& minute) {
  return formatDateTime(QStringLiteral("ddmmyyyy"), minute) + formatDateTime(QStringLiteral("hhmm"), minute);
}

void CatchUpQueue::note(const QDateTime& lastChecked, const QDateTime& now, const QStringList& listedTimes,
                        const QString& stamp) {
  // A clock set back (by hand, or by a time server) forgets the minutes
  // served: they run again when the clock reaches them once more.
  if (lastChecked.isValid() && now < lastChecked) served_.clear();
  for (const QDateTime& at : missedMinutes(lastChecked, now, listedTimes)) {
    const QString key = runKey(at);
    if (key == stamp || wasServed(key, at)) continue;
    if (std::none_of(queued_.begin(), queued_.end(), [&](const QDateTime& q) { return runKey(q) == key; }))
      queued_ << at;
  }
  std::sort(queued_.begin(), queued_.end());
}

void CatchUpQueue::served(const QString& key, const QDateTime& minute) {
  // A day and a bit: the hour that a change of the clock brings twice.
  const qint64 keep = 26 * 60 * 60;
  served_.erase(std::remove_if(served_.begin(), served_.end(),
                               [&](const auto& s) { return s.second.secsTo(minute) > keep; }),
                served_.end());
  served_.append({key, minute});
}

bool CatchUpQueue::wasServed(const QString& key, const QDateTime& minute) const {
  // The same minute on the local clock under another offset from UTC: the
  // hour that came back. Under the same offset the stamp alone decides, as it
  // always did.
  return std::any_of(served_.begin(), served_.end(), [&](const auto& s) {
    return s.first == key && s.second.offsetFromUtc() != minute.offsetFromUtc();
  });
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
