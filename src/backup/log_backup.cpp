/*
 * Runs one transaction-log backup and turns its result into a run-log record. runLogBackup
 * connects, checks the recovery model, has the server write a .trn into the month's Log folder
 * laid out by planLogBackup, and packs it through LogBackupSteps. It then reads the archive back
 * and deletes the .trn only once the archive holds it, copies the archive and, when wanted, sends
 * it offsite. Every outcome lands in a LogBackupReport, which logBackupRecord later reads to build
 * the Backup.log line.
 */
#include "backup/log_backup.h"

#include <QFileInfo>

#include "archive/temporary_output.h"
#include "archive/zip_crypto.h"
#include "archive/zip_verifier.h"
#include "backup/run_plan.h"
#include "database/odbc_connection.h"
#include "platform/errors.h"
#include "platform/formatting.h"
#include "platform/host.h"
#include "platform/paths.h"

namespace zelt {
namespace {

// As the full backup: the command's own limit on each wait for the server.
constexpr int kLogCommandTimeout = 999999;
// hasServerError is checked for these codes after a failed BACKUP LOG, to give NeedsFull or Simple
// in place of a plain failure.
constexpr int kNoCurrentDatabaseBackup = 4214;
constexpr int kNotAllowedInSimple = 4208;

// Makes the database name usable inside a file name; for example "Loja/01" becomes "Loja_01".
QString fileNamePart(const QString& name) {
  QString out = name;
  for (QChar& c : out)
    if (c.unicode() < 0x20 || QStringLiteral("\\/:*?\"<>|").contains(c)) c = QLatin1Char('_');
  return out;
}

}  // namespace

// Zero or negative turns log backups off. Other values are clamped, so 3 becomes 5 and 300 becomes
// 240.
int normalizedLogInterval(int minutes) {
  if (minutes <= 0) return 0;
  return qBound(5, minutes, 240);
}

LogBackupPlan planLogBackup(const QDateTime& now, const QString& database, const QString& saveFolder,
                            const QString& copyFolder) {
  // Only the month folder and the save and copy directories of the run plan are used here; the log
  // files go under "Log" in both.
  const RunPlan run = planRun(now.date(), QStringLiteral("0000"), saveFolder, copyFolder, 1);
  LogBackupPlan plan;
  plan.monthFolder = run.monthFolder;
  plan.remoteFolder = run.monthFolder + QStringLiteral("/Log");
  plan.logDirectory = joinPath(run.saveDirectory, QStringLiteral("Log"));
  plan.copyDirectory = joinPath(run.copyDirectory, QStringLiteral("Log"));
  // For database "Vendas" at 03/12/2026 14:05:09 this gives "Vendas_LOG_20261203_140509.trn".
  const QString name = fileNamePart(database) + QStringLiteral("_LOG_") +
                       now.toString(QStringLiteral("yyyyMMdd_HHmmss")) + QStringLiteral(".trn");
  plan.trnPath = joinPath(plan.logDirectory, name);
  // Drops the four characters of ".trn" and adds ".zip", so the archive sits beside the .trn with
  // the same stem.
  plan.archivePath = joinPath(plan.logDirectory, name.left(name.size() - 4) + QStringLiteral(".zip"));
  // The copy keeps the archive's file name and only changes directory.
  plan.copyPath = joinPath(plan.copyDirectory, QFileInfo(plan.archivePath).fileName());
  return plan;
}

// The database goes through sqlIdentifier and the path through sqlLiteral, so neither is pasted
// raw into the statement. WITH INIT overwrites any backup sets already in a file at that path.
QString logBackupStatement(const QString& database, const QString& target, bool checksum) {
  return QStringLiteral("BACKUP LOG ") + sqlIdentifier(database) + QStringLiteral(" TO DISK = ") +
         sqlLiteral(target) + QStringLiteral(" WITH INIT") +
         (checksum ? QStringLiteral(", CHECKSUM") : QString());
}

QString simpleRecoveryText(const QString& database) {
  return QStringLiteral("O banco ") + database +
         QStringLiteral(" está no modo de recuperação SIMPLE: backups de log não são possíveis.");
}

void runLogBackup(Host& host, OdbcConnection& conexao, LogBackupSteps& steps, const LogBackupInputs& inputs,
                  LogBackupReport& report) {
  using Result = LogBackupReport::Result;
  // Resets every field, so nothing from a previous run of the same report survives; result starts
  // as Failed.
  report = LogBackupReport();
  try {
    // The connection is closed before its connection string is replaced, so connect() always opens
    // the data link file given in inputs.
    conexao.disconnect();
    conexao.setConnectionString(QStringLiteral("FILE NAME=") + inputs.dataLinkFile);
    conexao.connect();
    report.database = conexao.requireDefaultDatabase(host);
    const QString model =
        conexao.query(host, kRecoveryModelQuery).value(0, QStringLiteral("recovery_model_desc")).trimmed();
    // SIMPLE recovery ends the run before any folder or file is made. The early return also skips
    // the offsite step below.
    if (model.compare(QLatin1String("SIMPLE"), Qt::CaseInsensitive) == 0) {
      report.result = Result::Simple;
      report.error = simpleRecoveryText(report.database);
      return;
    }
    // The clock comes from steps, so the file names follow whatever time steps.now() gives.
    report.plan = planLogBackup(steps.now(), report.database, inputs.saveFolder, inputs.copyFolder);
    const LogBackupPlan& plan = report.plan;
    QString why;
    if (!forceDirectories(plan.logDirectory, &why))
      throw Error(QStringLiteral("a pasta %1 não pôde ser criada: %2").arg(plan.logDirectory, why));
    host.setStatusText(1, QStringLiteral("Executando backup do log."));
    // Lets the window show the status text before the blocking BACKUP LOG command runs.
    host.processEvents();
    try {
      conexao.execute(host, logBackupStatement(report.database, plan.trnPath, inputs.checksum),
                      kLogCommandTimeout);
    } catch (const DbError& e) {
      report.error = e.message();
      // Only a DbError is caught here. Any other exception goes to the outer catch, which does not
      // delete the .trn. A server error that is neither code keeps the Failed result set by the
      // reset, with the server's message.
      if (e.hasServerError(kNoCurrentDatabaseBackup)) {
        report.result = Result::NeedsFull;
      } else if (e.hasServerError(kNotAllowedInSimple)) {
        report.result = Result::Simple;
        report.error = simpleRecoveryText(report.database);
      }
      // Returns without the outer catch, so the error text set above is kept.
      deleteFile(plan.trnPath);  // what a failed statement may have left
      return;
    }

    // The .trn the server wrote is part of the chain: it stays until an
    // archive that can go offsite holds it.
    QByteArray password;
    if (inputs.encrypt) {
      // A missing or invalid password throws before packLog runs; the outer catch then reports
      // Failed and the .trn written by the server stays on disk.
      if (!zipcrypt::passwordProblem(inputs.encryptionPassword).isEmpty())
        throw Error(QStringLiteral("senha de criptografia ausente ou inválida"));
      password = inputs.encryptionPassword.toLatin1();
    }
    // Called even when not encrypting: an empty password tells the writer to pack plain entries.
    steps.setArchivePassword(password);
    if (steps.packLog(plan.trnPath, plan.archivePath) != 0) {
      QString reason = steps.packError();
      // The writer's reason may span lines; flattening it keeps the error on one line.
      reason.replace(QLatin1Char('\n'), QLatin1Char(' '));
      throw Error(QStringLiteral("o arquivo compactado do log não foi gravado") +
                  (reason.isEmpty() ? QString() : QStringLiteral(": ") + reason));
    }
    // Reads the archive back with the same password it was written with.
    const ZipCheck check = verifyZipArchive(plan.archivePath, password);
    if (!check.ok)
      throw Error(QStringLiteral("o arquivo compactado %1 não passou na verificação: %2")
                      .arg(plan.archivePath, check.error));
    // With encryption asked for, every entry must be encrypted; a count that differs fails the
    // run.
    if (inputs.encrypt && check.encryptedEntries != static_cast<quint64>(check.entries.size()))
      throw Error(QStringLiteral("o arquivo compactado %1 não foi cifrado").arg(plan.archivePath));
    report.encrypted = inputs.encrypt;
    const QFileInfo trn(plan.trnPath);
    // The .trn is deleted only when the archive holds an entry with its file name and its size in
    // bytes.
    if (!check.holds(trn.fileName(), static_cast<quint64>(trn.size())))
      throw Error(QStringLiteral("o arquivo compactado %1 não contém o backup do log").arg(plan.archivePath));
    report.archiveBytes = QFileInfo(plan.archivePath).size();
    deleteFile(plan.trnPath);

    // When the copy folder resolves to the log folder there is nothing to copy, and copied stays
    // false with no copyError.
    if (!sameFile(plan.copyDirectory, plan.logDirectory)) {
      QString copyWhy;
      // Directory creation is tried first, and the copy only if it succeeded. A failed copy is
      // recorded in copyError but leaves the result Done.
      report.copied = forceDirectories(plan.copyDirectory, &copyWhy) &&
                      copyFile(plan.archivePath, plan.copyPath, &copyWhy);
      if (!report.copied) report.copyError = copyWhy;
    }
    report.result = Result::Done;
  } catch (const std::exception& e) {
    // Any failure from connecting up to the copy ends here, with the exception's text; offsite is
    // skipped because of the return.
    report.result = Result::Failed;
    report.error = errorMessage(e);
    return;
  }

  // Reached only on Done, since every other outcome returned earlier.
  report.offsiteWanted = steps.offsiteWanted();
  report.offsiteName = steps.offsiteName();
  if (!report.offsiteWanted) return;
  try {
    // An empty text from sendOffsite means sent. A thrown exception is kept as the error text
    // instead, so runLogBackup never throws from this step.
    report.offsiteError = steps.sendOffsite(report.plan.remoteFolder, report.plan.archivePath);
  } catch (const std::exception& e) {
    report.offsiteError = errorMessage(e);
  }
  report.offsiteSent = report.offsiteError.isEmpty();
}

// Builds the Backup.log line from a finished report, with start and end as the run's wall-clock
// bounds.
RunRecord logBackupRecord(const LogBackupReport& report, const QDateTime& start, const QDateTime& end) {
  using Result = LogBackupReport::Result;
  RunRecord r;
  r.start = start;
  r.kind = QStringLiteral("log");
  // Clamped at 0, so an end before start (the clock moved back) never gives negative seconds.
  r.seconds = qMax<qint64>(0, start.secsTo(end));
  r.target = report.plan.archivePath;
  // archiveBytes stays -1 unless the archive was read back, and then the size column is left
  // empty.
  r.targetDetail = report.archiveBytes >= 0 ? QString::number(report.archiveBytes) : QString();
  if (report.encrypted) r.details << QStringLiteral("cifrado");
  QStringList problems;
  // A Done run fails only through its copy or its upload. Any other result carries its own error.
  if (report.result == Result::Done) {
    r.database = QStringLiteral("banco OK");
    if (!report.copyError.isEmpty()) problems << QStringLiteral("cópia: ") + report.copyError;
    if (report.offsiteWanted && !report.offsiteSent)
      problems << report.offsiteName + QStringLiteral(": ") + report.offsiteError;
  } else {
    r.database = QStringLiteral("banco: ") + report.error;
    problems << report.error;
  }
  r.error = problems.join(QStringLiteral("; "));
  // SIMPLE recovery is a warning, not an error: the error column is cleared and the text moves to
  // the details.
  if (report.result == Result::Simple) {
    r.outcome = QStringLiteral("AVISO");
    r.error.clear();
    r.details << report.error;
  } else {
    r.outcome = r.error.isEmpty() ? QStringLiteral("OK") : QStringLiteral("ERRO");
  }
  // "sem ftp" when no offsite copy was wanted; otherwise the offsite name with OK or with the
  // reason it failed.
  r.offsite = !report.offsiteWanted ? QStringLiteral("sem ftp")
              : report.offsiteSent  ? report.offsiteName + QStringLiteral(" OK")
                                    : report.offsiteName + QStringLiteral(": ") + report.offsiteError;
  return r;
}

}  // namespace zelt
