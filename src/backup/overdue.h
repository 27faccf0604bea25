#pragma once

#include <QDateTime>
#include <QString>

namespace zelt {

class IniFile;

// Section Estado of the settings file: how the last runs ended, kept across restarts.
namespace estado {
inline const QString kSection = QStringLiteral("Estado");
inline const QString kUltimoBackup = QStringLiteral("UltimoBackup");        // start of the last run
inline const QString kUltimoResultado = QStringLiteral("UltimoResultado");  // its outcome
inline const QString kUltimoBackupBom = QStringLiteral("UltimoBackupBom");  // start of the last OK/AVISO run
inline const QString kPrimeiroInicio = QStringLiteral("PrimeiroInicio");    // first check with a schedule
inline const QString kAtrasoAvisado = QStringLiteral("AtrasoAvisado");      // the episode already mailed
// How every stamp of the section is written.
inline const QString kStampPattern = QStringLiteral("dd/mm/yyyy hh:mm");
}  // namespace estado

// "dd/mm/yyyy hh:mm" as local time; invalid when the text is no such stamp.
QDateTime parseStateStamp(const QString& text);

// What the overdue check looks at.
struct OverdueInputs {
  QDateTime now;
  bool scheduled = false;  // the schedule holds at least one time
  int hours = 26;          // limit in hours; 0 turns the alarm off
  QDateTime lastGood;      // start of the last run that ended OK or AVISO; invalid when never
  QDateTime firstStart;    // the first check that saw a schedule; invalid when not recorded yet
  QString mailedEpisode;   // the episode an e-mail already went out for
};

// How far ahead of the clock a last good run may lie (the clock corrected by
// a few minutes) before the clock counts as wrong.
inline constexpr qint64 kClockSlackSecs = 5 * 60;

struct OverdueDecision {
  bool overdue = false;
  QDateTime since;                // the last good run, or the first start when there never was one
  QString episode;                // `since` as a stamp: one e-mail per value
  bool mailDue = false;           // overdue, and this episode has had no e-mail yet
  bool recordFirstStart = false;  // no reference yet: `now` becomes the first start
  // The last good run started later than `now`: the clock is (or was) wrong.
  // Never overdue then; the window says so instead of staying silent.
  bool clockWrong = false;
};

// Overdue when the alarm is on, the schedule holds a time and more than
// `hours` hours passed since the last good run (or since the first start
// when there never was one). A last good run more than kClockSlackSecs in
// the future is a wrong clock, never overdue.
OverdueDecision decideOverdue(const OverdueInputs& in);

// Reads the state keys into `in` (lastGood, firstStart, mailedEpisode). An
// older file without UltimoBackupBom counts its last run when it ended OK or AVISO.
void readOverdueState(const IniFile& file, OverdueInputs& in);

// "nenhum backup desde dd/mm/yyyy hh:mm"
QString overdueText(const QDateTime& since);
// The tray's hint while overdue: "Zelt Backup - nenhum backup desde dd/mm/yyyy hh:mm".
QString overdueHint(const QDateTime& since);
// "o último backup bom (dd/mm/yyyy hh:mm) é posterior ao relógio; confira o relógio"
QString wrongClockText(const QDateTime& lastGood);
// The tray's hint meanwhile: "Zelt Backup - " and the text above.
QString wrongClockHint(const QDateTime& lastGood);
// "[Zelt Backup] Nenhum backup de <machine> desde dd/mm/yyyy hh:mm"
QString overdueSubject(const QString& machine, const QDateTime& since);
QString overdueBody(const QString& machine, const QDateTime& since, int hours, const QStringList& logTail);

}  // namespace zelt
