#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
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

// The name of an archive that lacks the database, or holds one that failed
// the server's check: "Terca-1430.rar" gives "Terca-1430-incompleto.rar". It
// never takes the place of an archive of the plain name.
QString incompleteArchiveName(const QString& archiveName);
// The plan with the incomplete name for the archive and its copy.
RunPlan incompletePlan(RunPlan plan);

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
// its run key. A run that returned normally stamps the run key of the minute
// it served, whenever it ends (a 23:59 run ending after midnight still names
// the day of its 23:59).
TickDecision decideTick(const QDateTime& now, const QStringList& listedTimes, const QString& stamp);

// The listed minutes that nobody looked at: those that began after the minute
// of `lastChecked` and ended before the minute of `now` (the scheduler's timer
// was off, a restore held it, or the machine slept), oldest first. Only the
// last day before `now` is looked at; an invalid `lastChecked` or a clock that
// went back gives none. Time is counted in real minutes: a listed minute that
// a change to daylight saving time skips on the local clock is missed at the
// change (the instant of the change, showing its own date and time).
QList<QDateTime> missedMinutes(const QDateTime& lastChecked, const QDateTime& now,
                               const QStringList& listedTimes);

// Listed minutes missed while the timer was off, each run once as soon as the
// scheduler looks again, or given up after kLateLimitSecs.
class CatchUpQueue {
 public:
  static constexpr qint64 kLateLimitSecs = 60 * 60;

  // Queues the minutes missed between two looks of the scheduler; a minute
  // already queued, or whose run key is the stamp or was served (it had its
  // run), is not queued again.
  void note(const QDateTime& lastChecked, const QDateTime& now, const QStringList& listedTimes,
            const QString& stamp);
  // Takes out and returns the queued minutes older than the limit at `now`.
  QList<QDateTime> expire(const QDateTime& now);
  // Takes out the oldest queued minute; invalid when none is queued.
  QDateTime takeNext();
  bool isEmpty() const { return queued_.isEmpty(); }

  // Remembers a run key that had its run, with the minute it ran for (for a
  // day and a bit), so that the hour the end of daylight saving time brings
  // twice never runs a minute twice: wasServed() is true for the same key
  // under another offset from UTC. A clock set back (note() sees `now` before
  // `lastChecked`) forgets them all: such a minute then runs again, as it
  // always did.
  void served(const QString& key, const QDateTime& minute);
  bool wasServed(const QString& key, const QDateTime& minute) const;

 private:
  QList<QDateTime> queued_;
  QList<QPair<QString, QDateTime>> served_;
};

// The run key of a minute: "ddmmyyyy" + "hhmm".
QString runKey(const QDateTime& minute);

// The next listed minute after the minute of `now` (today or tomorrow);
// invalid when no listed item is a time "hh:mm".
QDateTime nextScheduledRun(const QDateTime& now, const QStringList& listedTimes);

}  // namespace zelt
