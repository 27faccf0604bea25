#pragma once

#include <QString>
#include <QStringList>

#include "backup/run_log.h"

namespace zelt {

// The lines of the alert e-mails: the files left out are cut here, the run
// log's tail is this long.
inline constexpr int kMailSkippedLines = 50;
inline constexpr int kMailLogLines = 10;

// An alert goes out after a failed run or one with warnings; after a good one
// only when asked for.
bool runMailDue(const QString& outcome, bool alsoWhenOk);

// "[Zelt Backup] ERRO no backup de <machine> em dd/mm/yyyy hh:mm" (OK and AVISO alike).
QString runMailSubject(const RunRecord& record, const QString& machine);

// The plain-text body: outcome, archive and size, database step, offsite copy
// (`offsite` empty: not recorded), reason, the files left out (at most 50
// lines) and the run log's last lines.
QString runMailBody(const RunRecord& record, const QString& machine, const QString& offsite,
                    const QStringList& logTail);

// "[Zelt Backup] Teste de aviso de <machine>" and its body.
QString testMailSubject(const QString& machine);
QString testMailBody(const QString& machine);

// Closes an alert's body (its lines in `body`) with the run log's last lines
// and returns the whole text.
QString closeMailBody(QStringList body, const QStringList& logTail);

// The last `count` lines of a text file (UTF-8); empty when it cannot be read.
// Only the file's end is read.
QStringList lastLines(const QString& path, int count);

}  // namespace zelt
