#pragma once

#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace zelt {

// Month names by month number 1..12 ("Jan" .. "Dez"); empty out of range.
QString nomeDoMes(int month);
// Weekday names by weekday number 1 = Sunday .. 7 = Saturday, without
// accents ("Domingo" .. "Sabado"); empty out of range.
QString nomeDoDia(int weekday);

// Every name a backup run derives from the date, the time label and the
// folders. Weekday mode (namingMode 0) gives names that come back every week
// ("Terca-1430.rar"); any other mode, -1 included, gives daily names
// ("Backup-100320-1430.rar").
struct RunPlan {
  QString monthFolder;    // "Mar2020"
  QString dailyStem;      // "100320-1430"
  QString saveDirectory;  // save folder + separator (unless there) + month folder
  QString copyDirectory;  // the same for the copy folder
  QString archiveName;    // "Terca-1430.rar" / "Backup-100320-1430.rar"
  QString archivePath;    // save directory + separator + archive name
  QString copyPath;       // copy directory + separator + archive name
  QString arqBkp;         // the database backup file beside the archive
};

RunPlan planRun(const QDate& today, const QString& nomehora, const QString& saveFolder,
                const QString& copyFolder, int namingMode);

// Whether a run must refuse the save folder: empty, or the separator alone.
bool saveFolderMissing(const QString& saveFolder);

// The scheduler's decision for one tick, from one reading of the clock.
struct TickDecision {
  QString minuteLabel;  // "hhmm", the run's time label
  QString runKey;       // "ddmmyyyy" + minute label
  bool due = false;     // the minute is listed and has not had its run yet
};

// "hh:mm" of `now` is compared as text with every listed time (so " 8:00" or
// "24:00" never match); a listed minute is due unless the stamp already holds
// its run key.
TickDecision decideTick(const QDateTime& now, const QStringList& listedTimes, const QString& stamp);

// The stamp written after a scheduled run that returned normally: the date
// read after the run, followed by the minute label of the tick.
QString stampAfterRun(const QDate& dateAfterRun, const QString& minuteLabel);

}  // namespace zelt
