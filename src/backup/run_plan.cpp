#include "backup/run_plan.h"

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

TickDecision decideTick(const QDateTime& now, const QStringList& listedTimes, const QString& stamp) {
  TickDecision d;
  d.minuteLabel = formatDateTime(QStringLiteral("hhmm"), now);
  d.runKey = formatDateTime(QStringLiteral("ddmmyyyy"), now) + d.minuteLabel;
  d.due = listedTimes.contains(formatDateTime(QStringLiteral("hh:mm"), now)) && stamp != d.runKey;
  return d;
}

QString stampAfterRun(const QDate& dateAfterRun, const QString& minuteLabel) {
  return formatDateTime(QStringLiteral("ddmmyyyy"), QDateTime(dateAfterRun, QTime(0, 0))) + minuteLabel;
}

}  // namespace zelt
