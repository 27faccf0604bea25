/*
 * Plans and runs a restore of the connected database to a chosen moment from archived full and log
 * backups. restoreToMoment drives it: it learns the database and its files over conexao, picks a
 * folder that holds full archives, and has readCandidateSets extract archives into the work folder
 * and read their backup sets with RESTORE HEADERONLY. planPointInTime then picks one full and an
 * unbroken LSN chain of logs after it. pointInTimeStatements turns that plan into RESTORE
 * statements, and runPointInTimeRestore sends them over conRestore between the read-only and
 * read-write switches. LSNs travel as decimal strings and are compared only through compareLsn.
 */
#include "restore/point_in_time.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <algorithm>

#include "archive/zip_extract.h"
#include "database/data_link.h"
#include "database/odbc_connection.h"
#include "platform/errors.h"
#include "platform/formatting.h"
#include "platform/host.h"
#include "platform/paths.h"

namespace zelt {
namespace {

// The timeout handed to conRestore.execute for every statement of the restore stage, the read-only
// and read-write switches included.
constexpr int kRestoreCommandTimeout = 999999;

// The display form for log lines, the plan text and refusal messages; statementTime gives the
// separate form the STOPAT literal uses.
QString shown(const QDateTime& moment) {
  return formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm:ss"), moment);
}

// Trims and strips leading zeros but keeps one character, so LSNs that differ only in padding
// compare equal: "000120" becomes "120" and "000" becomes "0".
QString digits(const QString& lsn) {
  QString d = lsn.trimmed();
  while (d.size() > 1 && d.startsWith(QLatin1Char('0'))) d.remove(0, 1);
  return d;
}

// The log backups that follow `full` without a gap, in order.
QList<BackupSetInfo> chainAfter(const BackupSetInfo& full, const QList<BackupSetInfo>& logs) {
  QList<BackupSetInfo> chain;
  QString at = full.lastLsn;
  bool first = true;
  // The first link must contain the full's LastLSN (its FirstLSN at or before it, its LastLSN
  // after it); each later link must start exactly where the previous one ended. Example: full
  // LastLSN 100 and logs [90,150], [150,180], [150,200] give the chain [90,150] then [150,200],
  // which stops when no log starts at 200.
  for (;;) {
    const BackupSetInfo* next = nullptr;
    for (const BackupSetInfo& log : logs) {
      const bool fits = first ? compareLsn(log.firstLsn, at) <= 0 && compareLsn(log.lastLsn, at) > 0
                              : compareLsn(log.firstLsn, at) == 0;
      // When several logs fit, the one with the greatest LastLSN wins, so overlapping logs never
      // shorten the chain.
      if (fits && (!next || compareLsn(log.lastLsn, next->lastLsn) > 0)) next = &log;
    }
    if (!next) return chain;
    chain << *next;
    at = next->lastLsn;
    first = false;
  }
}

// The latest point a full plus its chain reaches: the last log's finish, or the full's own finish
// when no log follows it.
QDateTime chainEnd(const BackupSetInfo& full, const QList<BackupSetInfo>& chain) {
  return chain.isEmpty() ? full.finish : chain.last().finish;
}

// ISO form with a literal T, used only inside the STOPAT literal.
QString statementTime(const QDateTime& moment) {
  return moment.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
}

// The month folders of the save folder: their full archives and their log archives.
struct Candidates {
  QList<QFileInfo> fulls;  // newest first
  QList<QFileInfo> logs;   // by the time in the name, oldest first
};

// Reads the 15 characters after the last "_LOG_" as yyyyMMdd_HHmmss. A name without the marker, or
// with a stamp that does not parse, yields an invalid time, and findCandidates skips that file.
QDateTime logNameTime(const QString& name) {
  const qsizetype at = name.lastIndexOf(QStringLiteral("_LOG_"));
  if (at < 0) return {};
  return QDateTime::fromString(name.mid(at + 5, 15), QStringLiteral("yyyyMMdd_HHmmss"));
}

// Each direct subfolder of the save folder counts as a month folder. Its own *.rar files are full
// archives and its Log subfolder's *.zip files are log archives; files lying directly in the save
// folder are not looked at.
Candidates findCandidates(const QString& saveFolder) {
  Candidates c;
  const QDir root(saveFolder);
  for (const QFileInfo& month : root.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    const QDir dir(month.absoluteFilePath());
    c.fulls << dir.entryInfoList({QStringLiteral("*.rar")}, QDir::Files);
    for (const QFileInfo& log :
         QDir(dir.filePath(QStringLiteral("Log"))).entryInfoList({QStringLiteral("*.zip")}, QDir::Files))
      if (logNameTime(log.fileName()).isValid()) c.logs << log;
  }
  // Fulls are ordered by file modification time, not by anything inside them; readCandidateSets
  // relies on newest first when it stops early.
  std::sort(c.fulls.begin(), c.fulls.end(),
            [](const QFileInfo& a, const QFileInfo& b) { return a.lastModified() > b.lastModified(); });
  // Logs are ordered by the stamp in their names, which every kept log has because unparseable
  // names were dropped above.
  std::sort(c.logs.begin(), c.logs.end(), [](const QFileInfo& a, const QFileInfo& b) {
    return logNameTime(a.fileName()) < logNameTime(b.fileName());
  });
  return c;
}

// Extracts the archive's first entry ending in `suffix` and reads its sets.
QList<BackupSetInfo> readArchive(Host& host, OdbcConnection& conexao, const QFileInfo& archive,
                                 const QString& suffix, const QString& workFolder, int serial) {
  // Both kinds of archive go through the zip listing. A failed listing or extraction throws with
  // the archive's path in front of the reason.
  const ZipListing listing = listZipArchive(archive.absoluteFilePath());
  if (!listing.ok) throw Error(archive.absoluteFilePath() + QStringLiteral(": ") + listing.error);
  QString entry;
  // Only a top-level entry counts: names holding either path separator are skipped, and the suffix
  // match ignores case. An archive with no such entry contributes no sets and is not an error.
  for (const QString& name : listing.entries)
    if (name.endsWith(suffix, Qt::CaseInsensitive) && !name.contains(QLatin1Char('/')) &&
        !name.contains(QLatin1Char('\\'))) {
      entry = name;
      break;
    }
  if (entry.isEmpty()) return {};
  // The serial prefix keeps same-named entries of different archives from overwriting each other
  // in the work folder; serial 3 with entry X.bak gives 3_X.bak.
  const QString target = joinPath(workFolder, QString::number(serial) + QLatin1Char('_') + entry);
  const ZipExtraction x = extractZipEntry(archive.absoluteFilePath(), entry, target);
  if (!x.ok) throw Error(archive.absoluteFilePath() + QStringLiteral(": ") + x.error);
  // The extracted file's path is sent as a literal, for the server to open.
  const QueryResult h =
      conexao.query(host, QStringLiteral("RESTORE HEADERONLY FROM DISK = ") + sqlLiteral(target));
  QList<BackupSetInfo> sets;
  // Each header row is one backup set of the file. All rows share the extracted path and differ by
  // Position, which the statements pass as FILE when it is above 1.
  for (qsizetype row = 0; row < h.rows.size(); ++row) {
    BackupSetInfo s;
    s.file = target;
    s.archive = archive.absoluteFilePath();
    s.position = h.value(row, QStringLiteral("Position")).toInt();
    s.type = h.value(row, QStringLiteral("BackupType")).toInt();
    s.firstLsn = digits(h.value(row, QStringLiteral("FirstLSN")));
    s.lastLsn = digits(h.value(row, QStringLiteral("LastLSN")));
    s.databaseBackupLsn = digits(h.value(row, QStringLiteral("DatabaseBackupLSN")));
    // Only the first 19 characters are parsed, which drops any fractional seconds; a value that
    // does not parse leaves finish invalid.
    s.finish = QDateTime::fromString(h.value(row, QStringLiteral("BackupFinishDate")).left(19),
                                     QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    sets << s;
  }
  return sets;
}

}  // namespace

// Once leading zeros are gone, the longer string is the larger number, and strings of equal length
// compare digit by digit. Example: "0099" against "100" gives -1 by length alone. For equal
// lengths only the sign of the result matters.
int compareLsn(const QString& a, const QString& b) {
  const QString x = digits(a), y = digits(b);
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  return x.compare(y);
}

QString PointInTimePlan::text() const {
  return QStringLiteral("Completo de ") + shown(full.finish) +
         QStringLiteral(" + %1 backups de log até ").arg(logs.size()) + shown(reached);
}

PointInTimePlan planPointInTime(const QList<BackupSetInfo>& sets, const QDateTime& moment) {
  PointInTimePlan plan;
  plan.moment = moment;
  QList<BackupSetInfo> fulls, logs;
  for (const BackupSetInfo& s : sets) {
    // Differential and file backups (types 5, 4, …) take no part.
    if (s.type == 1) fulls << s;
    if (s.type == 2) logs << s;
  }
  if (fulls.isEmpty()) {
    plan.refusal = QStringLiteral(
        "Nenhum backup completo foi encontrado: os backups de log não podem ser "
        "restaurados sem ele.");
    return plan;
  }
  // Sorted oldest first, so coveredFrom is the oldest full's finish and the scan below ends on the
  // newest full at or before the target.
  std::sort(fulls.begin(), fulls.end(),
            [](const BackupSetInfo& a, const BackupSetInfo& b) { return a.finish < b.finish; });
  plan.coveredFrom = fulls.first().finish;
  // coveredTo is the furthest any full's chain reaches, which need not be the newest full's chain.
  for (const BackupSetInfo& f : fulls)
    plan.coveredTo = std::max(plan.coveredTo, chainEnd(f, chainAfter(f, logs)));
  const QString span = QStringLiteral("Os backups disponíveis cobrem de %1 até %2.")
                           .arg(shown(plan.coveredFrom), shown(plan.coveredTo));
  // With no moment the target is coveredTo, so the plan aims at the latest point any chain
  // reaches.
  const QDateTime target = moment.isValid() ? moment : plan.coveredTo;

  // The newest full at or before the moment.
  const BackupSetInfo* full = nullptr;
  for (const BackupSetInfo& f : fulls)
    if (f.finish <= target) full = &f;
  if (!full) {
    plan.refusal = QStringLiteral("O momento %1 é anterior aos backups. ").arg(shown(target)) + span;
    return plan;
  }
  plan.full = *full;
  const QList<BackupSetInfo> chain = chainAfter(*full, logs);
  // A target equal to the full's finish needs no log. Otherwise logs are taken until the first one
  // that finishes at or after the target. Example: a full finishing 10:00, chain logs finishing
  // 10:15 and 10:30, and a target of 10:20: both logs are taken and reached is 10:20.
  if (full->finish == target) {
    plan.reached = target;
  } else {
    for (const BackupSetInfo& log : chain) {
      plan.logs << log;
      if (log.finish >= target) {
        plan.reached = target;
        break;
      }
    }
  }
  // The chain ended before the target. When some log finishes after the chain's end, the refusal
  // reports a missing log; otherwise the target lies past every backup. The partial log list is
  // cleared, so a refused plan holds no logs.
  if (!plan.reached.isValid()) {
    plan.logs.clear();
    const QDateTime end = chainEnd(*full, chain);
    const bool later =
        std::any_of(logs.begin(), logs.end(), [&](const BackupSetInfo& l) { return l.finish > end; });
    plan.refusal = (!later ? QStringLiteral("O momento %1 é posterior aos backups. ").arg(shown(target))
                           : QStringLiteral("Falta um backup de log entre %1 e %2. ")
                                 .arg(shown(chainEnd(*full, chain)), shown(target))) +
                   span;
    return plan;
  }
  plan.ok = true;
  return plan;
}

QStringList pointInTimeStatements(const QString& database, const PointInTimePlan& plan,
                                  const QList<DatabaseFile>& files) {
  // The full goes WITH NORECOVERY and REPLACE so that logs can follow, with one MOVE per listed
  // file. The list always has plan.logs.size() + 2 statements, which runPointInTimeRestore indexes
  // on.
  const QString name = sqlIdentifier(database);
  QString full = QStringLiteral("RESTORE DATABASE ") + name + QStringLiteral(" FROM DISK = ") +
                 sqlLiteral(plan.full.file) + QStringLiteral(" WITH ");
  if (plan.full.position > 1) full += QStringLiteral("FILE = %1, ").arg(plan.full.position);
  full += QStringLiteral("NORECOVERY, REPLACE");
  for (const DatabaseFile& f : files)
    full += QStringLiteral(", MOVE ") + sqlLiteral(f.logicalName) + QStringLiteral(" TO ") +
            sqlLiteral(f.physicalName);
  QStringList out{full};
  for (const BackupSetInfo& log : plan.logs) {
    QString s = QStringLiteral("RESTORE LOG ") + name + QStringLiteral(" FROM DISK = ") +
                sqlLiteral(log.file) + QStringLiteral(" WITH ");
    if (log.position > 1) s += QStringLiteral("FILE = %1, ").arg(log.position);
    s += QStringLiteral("NORECOVERY");
    // STOPAT goes on every log, not only the last one, and only when a moment was asked for.
    if (plan.moment.isValid()) s += QStringLiteral(", STOPAT = ") + sqlLiteral(statementTime(plan.moment));
    out << s;
  }
  out << QStringLiteral("RESTORE DATABASE ") + name + QStringLiteral(" WITH RECOVERY");
  return out;
}

QList<BackupSetInfo> readCandidateSets(Host& host, OdbcConnection& conexao, const QString& saveFolder,
                                       const QString& workFolder, const QDateTime& moment, RestoreLog& memo) {
  const Candidates found = findCandidates(saveFolder);
  memo.addLine(QStringLiteral("-- PROCURANDO BACKUPS EM ") + saveFolder);
  QList<BackupSetInfo> sets;
  int serial = 0;
  QDateTime base;  // the finish of the full the logs are read after
  // Full archives are read newest first until one holds a full that finishes at or before the
  // moment (any full when there is no moment). The newer archives read before it stay in the
  // result, and base becomes the newest qualifying finish.
  for (const QFileInfo& archive : found.fulls) {
    const QList<BackupSetInfo> read =
        readArchive(host, conexao, archive, QStringLiteral(".bak"), workFolder, ++serial);
    sets << read;
    bool enough = false;
    for (const BackupSetInfo& s : read)
      if (s.type == 1 && (!moment.isValid() || s.finish <= moment)) {
        enough = true;
        if (!base.isValid() || s.finish > base) base = s.finish;
      }
    if (enough) break;
  }
  // No full before the moment: the logs after the oldest one still tell the span.
  if (!base.isValid())
    for (const BackupSetInfo& s : sets)
      if (s.type == 1 && (!base.isValid() || s.finish < base)) base = s.finish;
  // No full set was read at all, so no logs are read either; planPointInTime then refuses for lack
  // of a full.
  if (!base.isValid()) return sets;
  for (const QFileInfo& archive : found.logs) {
    // The names carry the time the log backup started; a minute's margin.
    if (logNameTime(archive.fileName()) < base.addSecs(-60)) continue;
    const QList<BackupSetInfo> read =
        readArchive(host, conexao, archive, QStringLiteral(".trn"), workFolder, ++serial);
    sets << read;
    // Reading stops at the first log archive that holds a set ending at or after the moment, but
    // only when the moment is not before base. With no moment, or a moment before base, every
    // later log archive is read.
    if (moment.isValid() && moment >= base &&
        std::any_of(read.begin(), read.end(), [&](const BackupSetInfo& s) { return s.finish >= moment; }))
      break;
  }
  memo.addLine(QStringLiteral("   %1 CONJUNTOS DE BACKUP LIDOS").arg(sets.size()));
  return sets;
}

QString runPointInTimeRestore(Host& host, OdbcConnection& conRestore, const QString& database,
                              const PointInTimePlan& plan, const QList<DatabaseFile>& files,
                              RestoreLog& memo) {
  const QStringList statements = pointInTimeStatements(database, plan, files);
  // step records how far the restore got: 0 until the read-only switch succeeds, 1 during the
  // restore statements, and 2 once recovery is done and only the read-write switch remains.
  int step = 0;
  try {
    memo.addLine(QStringLiteral("   TORNA A BASE COMO READ ONLY"));
    conRestore.execute(host, readOnlyStatement(database), kRestoreCommandTimeout);
    step = 1;
    memo.addLine(QStringLiteral("   RESTAURANDO O COMPLETO ") + plan.full.archive);
    // statements[0] is the full, statements[1 + i] is the log plan.logs[i], and the last statement
    // is WITH RECOVERY, in the order pointInTimeStatements builds them.
    conRestore.execute(host, statements[0], kRestoreCommandTimeout);
    for (qsizetype i = 0; i < plan.logs.size(); ++i) {
      memo.addLine(QStringLiteral("-- RESTAURANDO LOG ") + plan.logs[i].archive);
      conRestore.execute(host, statements[1 + i], kRestoreCommandTimeout);
    }
    memo.addLine(QStringLiteral("   RECUPERANDO O BANCO ATÉ ") + shown(plan.reached));
    conRestore.execute(host, statements.last(), kRestoreCommandTimeout);
    step = 2;
    memo.addLine(QStringLiteral("   TORNA A BASE COMO READ WRITE"));
    conRestore.execute(host, readWriteStatement(database), kRestoreCommandTimeout);
    memo.addLine(QStringLiteral("-- FINALIZADO RESTORE DO BANCO ") + database + QStringLiteral(" ATÉ ") +
                 shown(plan.reached));
    return {};
  } catch (const Error& e) {
    memo.addLine(QStringLiteral("-- ERRO AO RESTAURAR DO BANCO ") + database + QLatin1Char('\r') +
                 e.message());
    // After a failed read-only switch the read-write switch is still tried, and its own failure is
    // ignored. A failure during the restore statements leaves the database unrecovered, so no
    // switch is sent and the operator gets the advice line. A failure of the final switch adds
    // nothing.
    if (step == 0) {
      try {
        conRestore.execute(host, readWriteStatement(database), kRestoreCommandTimeout);
      } catch (const Error&) {
        // The read-only switch itself failed: nothing changed.
      }
    } else if (step == 1) {
      memo.addLine(QStringLiteral("   O banco pode ter ficado em restauração. Restaure de novo, ou execute "
                                  "RESTORE DATABASE ") +
                   sqlIdentifier(database) + QStringLiteral(" WITH RECOVERY para usá-lo como está."));
    }
    // The server's text becomes the outcome's error; success returns an empty string.
    return e.message();
  }
}

PointInTimeOutcome restoreToMoment(Host& host, OdbcConnection& conexao, OdbcConnection& conRestore,
                                   const QString& dataLinkFile, const QStringList& folders,
                                   const QString& workFolder, const QDateTime& moment, RestoreLog& memo,
                                   const std::function<bool(const QString&, const QString&)>& confirm,
                                   const std::function<QString()>& askFolder) {
  PointInTimeOutcome out;
  memo.clear();
  // On every way out, returns and caught throws alike, both connections are closed and the work
  // folder is removed together with every extracted file.
  struct Cleanup {
    QString folder;
    OdbcConnection& a;
    OdbcConnection& b;
    ~Cleanup() {
      a.disconnect();
      b.disconnect();
      QDir(folder).removeRecursively();
    }
  } cleanup{workFolder, conexao, conRestore};
  try {
    // conexao is reopened from the data link file. requireDefaultDatabase gives the database to
    // restore, and a system database is refused through the catch below before any statement is
    // sent.
    conexao.disconnect();
    conexao.setConnectionString(QStringLiteral("FILE NAME=") + dataLinkFile);
    conexao.connect();
    out.database = conexao.requireDefaultDatabase(host);
    if (isSystemDatabase(out.database))
      throw Error(
          QStringLiteral("%1 é um banco de dados do sistema e não pode ser restaurado.").arg(out.database));
    memo.addLine(QStringLiteral("-- INICIALIZANDO RESTORE DO BANCO ") + out.database +
                 QStringLiteral(" ATÉ ") +
                 (moment.isValid() ? shown(moment) : QStringLiteral("O ÚLTIMO BACKUP")));
    // The current logical and physical names become the MOVE clauses, so the restored files land
    // where the database's files are now. An empty list is refused.
    const QueryResult list = conexao.query(host, QStringLiteral("SELECT * FROM sys.database_files;"));
    QList<DatabaseFile> files;
    for (qsizetype row = 0; row < list.rows.size(); ++row)
      files.append(
          {list.value(row, QStringLiteral("name")), list.value(row, QStringLiteral("physical_name"))});
    if (files.isEmpty())
      throw DbError(QStringLiteral("Nenhum arquivo do banco foi listado em sys.database_files."));
    if (!QDir().mkpath(workFolder))
      throw IoError(QStringLiteral("a pasta %1 não pôde ser criada").arg(workFolder));
    QString source;
    // The first non-blank folder that holds at least one full archive wins. askFolder is consulted
    // only when none does and only if it was given, and its answer is checked the same way.
    for (const QString& folder : folders)
      if (!folder.trimmed().isEmpty() && !findCandidates(folder).fulls.isEmpty()) {
        source = folder;
        break;
      }
    if (source.isEmpty() && askFolder) source = askFolder();
    if (source.isEmpty() || findCandidates(source).fulls.isEmpty()) {
      // The message lists every folder looked at. removeAll drops only exactly empty entries, so
      // folders made only of blanks still appear.
      QStringList looked = folders;
      if (!source.isEmpty()) looked << source;
      looked.removeAll(QString());
      out.error = QStringLiteral("Nenhum backup completo foi encontrado em ") +
                  looked.join(QStringLiteral(", ")) + QLatin1Char('.');
      memo.addLine(QStringLiteral("-- RESTORE RECUSADO: ") + out.error);
      return out;
    }
    const QList<BackupSetInfo> sets = readCandidateSets(host, conexao, source, workFolder, moment, memo);
    out.plan = planPointInTime(sets, moment);
    if (!out.plan.ok) {
      out.error = out.plan.refusal;
      memo.addLine(QStringLiteral("-- RESTORE RECUSADO: ") + out.plan.refusal);
      return out;
    }
    memo.addLine(QStringLiteral("   PLANO: ") + out.plan.text());
    // The restore needs the database to itself: this program's own connection goes first.
    conexao.disconnect();
    // confirm runs after conexao is already closed; a no ends the call with cancelled set and
    // nothing sent to the server.
    if (!confirm(out.database, out.plan.text())) {
      out.cancelled = true;
      memo.addLine(QStringLiteral("-- RESTORE CANCELADO"));
      return out;
    }
    conRestore.disconnect();
    // conRestore is opened on master with the data link's settings, so that this connection does
    // not use the database being restored.
    conRestore.setConnectionString(odbcConnectionStringOnMaster(readDataLinkFile(dataLinkFile)));
    conRestore.connect();
    out.error = runPointInTimeRestore(host, conRestore, out.database, out.plan, files, memo);
  } catch (const std::exception& e) {
    out.error = errorMessage(e);
    memo.addLine(QStringLiteral("-- ERRO AO RESTAURAR DO BANCO ") + out.database + QLatin1Char('\r') +
                 out.error);
  }
  return out;
}

}  // namespace zelt
