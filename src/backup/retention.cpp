/*
 * Prunes month folders older than a retention span from each backup store. Only recognised backup
 * files and the month's Log subfolder are deleted, and every removal is journaled before it
 * happens. LocalBackupStore lists and removes entries on disk below a root, and pruneBackups walks
 * the stores through the BackupStore interface, collecting counts, kept folders and failures in a
 * RetentionOutcome. noteRetention then writes that outcome into the run record's details and can
 * lower OK to AVISO. FileRetentionJournal stamps each line and appends it to Retencao.log.
 */
#include "backup/retention.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cstdio>

#include "archive/temporary_output.h"
#include "backup/run_log.h"
#include "backup/run_plan.h"
#include "platform/formatting.h"
#include "platform/paths.h"

namespace zelt {

namespace {

// noteRetention lists at most this many failures and counts the rest.
constexpr int kFailuresShown = 5;

// Counts months from year zero so that two months can be subtracted: Dec 2026 and Jan 2027 differ
// by 1.
int monthIndex(const QDate& d) { return d.year() * 12 + d.month() - 1; }

// A journal field never breaks the line nor its columns.
QString oneField(QString text) {
  // Tabs and newlines become spaces, keeping the tab-separated columns and the
  // one-line-per-removal layout of the journal.
  for (QChar& c : text)
    if (c.unicode() < 0x20) c = QLatin1Char(' ');
  return text;
}

// The regular expressions already ensure four digits; this rejects hours or minutes out of range,
// so "2360" is not a time.
bool validTimeLabel(QStringView hhmm) { return hhmm.left(2).toInt() < 24 && hhmm.mid(2, 2).toInt() < 60; }

}  // namespace

std::optional<QDate> monthOfFolder(const QString& name) {
  // The pattern checks only the shape. The three letters must then equal nomeDoMes for one of the
  // months 1 to 12, and the year is taken as written.
  static const QRegularExpression re(QStringLiteral("^([A-Z][a-z]{2})([0-9]{4})$"));
  const QRegularExpressionMatch m = re.match(name);
  if (!m.hasMatch()) return std::nullopt;
  for (int month = 1; month <= 12; ++month)
    if (m.captured(1) == nomeDoMes(month)) return QDate(m.captured(2).toInt(), month, 1);
  return std::nullopt;
}

bool isBackupFileName(const QString& name) {
  static const QRegularExpression weekday(
      QStringLiteral("^(Domingo|Segunda|Terca|Quarta|Quinta|Sexta|Sabado)-([0-9]{4})\\.(rar|bak)$"));
  static const QRegularExpression daily(
      QStringLiteral("^Backup-([0-9]{2})([0-9]{2})([0-9]{2})-([0-9]{4})\\.(rar|bak)$"));
  // Leftover temporary outputs count as backups, so they are removed with their month.
  if (isTemporaryOutputName(name)) return true;
  if (const auto m = weekday.match(name); m.hasMatch()) return validTimeLabel(m.capturedView(2));
  if (const auto m = daily.match(name); m.hasMatch()) {
    // Any century will do: only day and month are checked, 29/02 included.
    const QDate date(2000 + m.capturedView(3).toInt(), m.capturedView(2).toInt(), m.capturedView(1).toInt());
    return date.isValid() && validTimeLabel(m.capturedView(4));
  }
  return false;
}

bool isLogBackupFileName(const QString& name) {
  static const QRegularExpression log(QStringLiteral("^.+_LOG_([0-9]{8})_([0-9]{6})\\.(zip|trn)$"));
  if (isTemporaryOutputName(name)) return true;
  const auto m = log.match(name);
  // The date and time are validated, not just matched, so "_LOG_20261332_250000.zip" is not taken
  // as a log backup.
  return m.hasMatch() && QDate::fromString(m.captured(1), QStringLiteral("yyyyMMdd")).isValid() &&
         QTime::fromString(m.captured(2), QStringLiteral("HHmmss")).isValid();
}

bool monthFolderExpired(const QDate& folderMonth, const QDate& today, int months) {
  // With months 3 and today in Dec 2026, a Sep 2026 folder is 3 months back and kept, while Aug
  // 2026 is 4 back and expired. A months of 0 or less never expires anything.
  return months > 0 && monthIndex(today) - monthIndex(folderMonth) > months;
}

QString LocalBackupStore::location(const QString& folder) const {
  // An empty folder name means the store's root itself.
  return folder.isEmpty() ? root_ : joinPath(root_, folder);
}

bool LocalBackupStore::list(const QString& folder, QList<StoreEntry>& entries, QString& error) {
  const QString path = location(folder);
  const QFileInfo info(path);
  if (!info.isDir()) {
    error = QStringLiteral("a pasta não existe");
    return false;
  }
  // Listing a directory needs both read and execute permission; either missing fails the listing.
  if (!info.isReadable() || !info.isExecutable()) {
    error = QStringLiteral("a pasta não pode ser lida");
    return false;
  }
  // The caller's list is cleared only after the checks pass, so a failed listing leaves it as it
  // was.
  entries.clear();
  const QFileInfoList found = QDir(path).entryInfoList(
      QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  for (const QFileInfo& f : found) {
    StoreEntry e;
    e.name = f.fileName();
    // A link is never ours: the run writes plain files and folders only.
    if (f.isSymLink() || f.isJunction())
      e.kind = StoreEntry::Kind::Other;
    else if (f.isDir())
      e.kind = StoreEntry::Kind::Folder;
    else if (f.isFile())
      e.kind = StoreEntry::Kind::File;
    else
      e.kind = StoreEntry::Kind::Other;
    // Only files carry a size; folders and other entries count as 0 bytes.
    e.size = e.kind == StoreEntry::Kind::File ? f.size() : 0;
    entries.append(e);
  }
  return true;
}

bool LocalBackupStore::removeFile(const QString& folder, const QString& name, QString& error) {
  QFile file(joinPath(location(folder), name));
  if (file.remove()) return true;
  error = file.errorString();
  return false;
}

bool LocalBackupStore::removeFolder(const QString& folder, QString& error) {
  // rmdir removes only an empty directory, so a folder that still holds anything fails here.
  if (QDir(root_).rmdir(folder)) return true;
  error = QStringLiteral("a pasta não pôde ser removida");
  return false;
}

// Each store is pruned in turn. A store or folder that cannot be listed is recorded as a failure
// and skipped, while a journal write that fails stops the whole prune at once.
RetentionOutcome pruneBackups(const std::vector<BackupStore*>& stores, int months, const QDate& today,
                              const QStringList& keep, RetentionJournal& journal) {
  RetentionOutcome out;
  // Retention of 0 or less turns pruning off and returns an empty outcome.
  if (months <= 0) return out;
  const auto fail = [&](const QString& where, const QString& why) {
    out.failures << where + QStringLiteral(" (") + why + QLatin1Char(')');
  };
  // Every removal is written to the journal before it happens. When that write fails, stopped is
  // set and the caller returns at once, so nothing is removed without its journal line.
  const auto write = [&](const QString& line) {
    QString why;
    if (journal.record(line, why)) return true;
    fail(QStringLiteral("registro de remoções"), why);
    out.stopped = true;
    return false;
  };

  for (BackupStore* store : stores) {
    QList<StoreEntry> roots;
    QString why;
    if (!store->list(QString(), roots, why)) {
      fail(store->location(QString()), why);
      continue;
    }
    for (const StoreEntry& root : roots) {
      // Only folders are candidates, and names listed in `keep` are never touched, whatever their
      // month.
      if (root.kind != StoreEntry::Kind::Folder || keep.contains(root.name)) continue;
      const std::optional<QDate> month = monthOfFolder(root.name);
      if (!month || !monthFolderExpired(*month, today, months)) continue;

      const QString where = store->location(root.name);
      QList<StoreEntry> inside;
      if (!store->list(root.name, inside, why)) {
        fail(where, why);
        continue;
      }
      // `foreign` marks any entry that is not ours, in the month folder or in its Log folder; such
      // a month folder is kept but reported. `failed` marks a removal that went wrong, and then
      // the folder is neither kept nor removed.
      bool foreign = false;
      bool failed = false;
      for (const StoreEntry& e : inside) {
        // The month's log backups go with it: they depend on its full backups.
        if (e.kind == StoreEntry::Kind::Folder && e.name == kLogFolder) {
          const QString folder = root.name + QLatin1Char('/') + kLogFolder;
          const QString logWhere = store->location(folder);
          QList<StoreEntry> logs;
          if (!store->list(folder, logs, why)) {
            fail(logWhere, why);
            failed = true;
            continue;
          }
          bool logFailed = false;
          for (const StoreEntry& l : logs) {
            // A foreign entry inside Log sets the month's foreign flag as well, so both Log and
            // the month folder stay.
            if (l.kind != StoreEntry::Kind::File || !isLogBackupFileName(l.name)) {
              foreign = true;
              continue;
            }
            if (!write(QStringLiteral("arquivo\t%1\t%2\t%3")
                           .arg(oneField(logWhere), oneField(l.name))
                           .arg(l.size)))
              return out;
            if (store->removeFile(folder, l.name, why)) {
              ++out.filesRemoved;
              out.bytesRemoved += l.size;
            } else {
              fail(joinPath(logWhere, l.name), why);
              logFailed = true;
            }
          }
          if (logFailed) failed = true;
          // The flag is shared with the month loop, so a foreign entry already seen beside Log
          // keeps the Log folder too, even when all its logs went.
          if (foreign || logFailed) continue;
          if (!write(QStringLiteral("pasta\t") + oneField(logWhere))) return out;
          if (!store->removeFolder(folder, why)) {
            fail(logWhere, why);
            failed = true;
          }
          continue;
        }
        if (e.kind != StoreEntry::Kind::File || !isBackupFileName(e.name)) {
          foreign = true;
          continue;
        }
        if (!write(QStringLiteral("arquivo\t%1\t%2\t%3").arg(oneField(where), oneField(e.name)).arg(e.size)))
          return out;
        if (store->removeFile(root.name, e.name, why)) {
          ++out.filesRemoved;
          out.bytesRemoved += e.size;
        } else {
          fail(joinPath(where, e.name), why);
          failed = true;
        }
      }
      if (foreign) {
        out.foldersKept << where;
        continue;
      }
      // A failed removal already sits among the failures; the folder stays without being reported
      // as kept.
      if (failed) continue;
      if (!write(QStringLiteral("pasta\t") + oneField(where))) return out;
      // Removal still fails when something appeared in the folder after it was listed, since rmdir
      // needs it empty.
      if (store->removeFolder(root.name, why))
        out.foldersRemoved << where;
      else
        fail(where, why);
    }
  }
  return out;
}

std::vector<std::unique_ptr<BackupStore>> localBackupStores(const QString& saveFolder,
                                                            const QString& copyFolder) {
  std::vector<std::unique_ptr<BackupStore>> stores;
  // Both roots get a trailing separator before comparing. The copy store is added only when it is
  // not the same folder as the save store, so one folder is never pruned twice.
  const QString save = withTrailingSeparator(saveFolder);
  const QString copy = withTrailingSeparator(copyFolder);
  stores.push_back(std::make_unique<LocalBackupStore>(save));
  if (!sameFile(save, copy)) stores.push_back(std::make_unique<LocalBackupStore>(copy));
  return stores;
}

bool retentionAllowed(const QString& outcome) {
  // Only runs that ended OK or AVISO may prune old months.
  return outcome == QLatin1String("OK") || outcome == QLatin1String("AVISO");
}

void noteRetention(RunRecord& record, const RetentionOutcome& outcome) {
  if (outcome.filesRemoved > 0)
    record.details << QStringLiteral("removidos: %1 arquivo(s), %2 MB")
                          .arg(outcome.filesRemoved)
                          .arg(formatFloat(QStringLiteral("0.0"), outcome.bytesRemoved / 1048576.0));
  if (!outcome.foldersKept.isEmpty())
    record.details << QStringLiteral("mantidos: ") + outcome.foldersKept.join(QStringLiteral(", ")) +
                          QStringLiteral(" (arquivos que não são backups)");
  if (!outcome.failures.isEmpty()) {
    QString text = QStringLiteral("não removidos: ") +
                   outcome.failures.mid(0, kFailuresShown).join(QStringLiteral(", "));
    // With 8 failures, 5 are listed followed by " (e mais 3)".
    if (outcome.failures.size() > kFailuresShown)
      text += QStringLiteral(" (e mais %1)").arg(outcome.failures.size() - kFailuresShown);
    record.details << text;
  }
  // Kept folders or failures turn an OK run into AVISO; any other outcome is left as it is.
  if ((!outcome.foldersKept.isEmpty() || !outcome.failures.isEmpty()) &&
      record.outcome == QLatin1String("OK"))
    record.outcome = QStringLiteral("AVISO");
}

// Each journal line goes to Retencao.log in `folder`; `clock` gives the stamp and `echo` also
// prints the line to stderr.
FileRetentionJournal::FileRetentionJournal(const QString& folder, std::function<QDateTime()> clock, bool echo)
    : log_(folder, QStringLiteral("Retencao.log")), clock_(std::move(clock)), echo_(echo) {}

bool FileRetentionJournal::record(const QString& line, QString& error) {
  // Each line is the time to the second, then "remover", then the caller's tab-separated fields.
  const QString stamped =
      formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm:ss"), clock_()) + QStringLiteral("\tremover\t") + line;
  if (echo_) std::fprintf(stderr, "Zelt Backup: %s\n", stamped.toUtf8().constData());
  return log_.append(stamped, &error);
}

}  // namespace zelt
