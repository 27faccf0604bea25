#include "backup/backup_run.h"

#include <QFileInfo>
#include <QScopeGuard>

#include "archive/temporary_output.h"
#include "archive/zip_verifier.h"
#include "platform/errors.h"
#include "platform/formatting.h"
#include "platform/host.h"
#include "platform/paths.h"

namespace zelt {

namespace {

// Why the .bak is missing from the archive: the archive step's own reason for
// leaving it out, or what the check found under its name.
QString leftOutReason(const QStringList& skipped, const QString& bak, const ZipCheck& check) {
  const QString prefix = bak + QStringLiteral(" (");
  for (const QString& s : skipped)
    if (s.startsWith(prefix) && s.endsWith(QLatin1Char(')')))
      return s.mid(prefix.size(), s.size() - prefix.size() - 1);
  const QString name = QFileInfo(bak).fileName();
  for (const ZipCheckEntry& e : check.entries)
    if (e.name == name)
      return QStringLiteral("tamanho divergente (%1 bytes no compactado, %2 no disco)")
          .arg(e.size)
          .arg(QFileInfo(bak).size());
  return QStringLiteral("não foi incluído");
}

}  // namespace

void realizaBackup(Host& host, BackupRunSteps& steps, const BackupRunInputs& inputs,
                   BackupRunReport& report) {
  using Result = BackupRunReport::Result;
  if (saveFolderMissing(inputs.saveFolder)) {
    report.result = Result::Refused;
    report.error = QStringLiteral("Informe o caminho para salvar o Backup");
    refuse(host, report.error);
  }

  report.result = Result::Interrupted;
  const auto closing = qScopeGuard([&] {
    host.processEvents();
    steps.closeArchiver();
    host.setProgress(0);
    steps.setTimerActive(true);
    steps.heartbeat();
  });

  steps.setTimerActive(false);
  steps.heartbeat();

  host.setProgress(0);
  const RunPlan plan =
      planRun(steps.now().date(), inputs.nomehora, inputs.saveFolder, inputs.copyFolder, inputs.namingMode);
  report.plan = plan;
  steps.setArqBkp(plan.arqBkp);

  if (!directoryExists(plan.saveDirectory)) forceDirectories(plan.saveDirectory);
  if (!directoryExists(plan.copyDirectory)) forceDirectories(plan.copyDirectory);
  // An older archive of the same name stays until the new one replaces it whole.

  report.databaseConfigured = !inputs.dataLinkFile.isEmpty() && fileExists(inputs.dataLinkFile);
  if (report.databaseConfigured) {
    steps.databaseStep(plan.arqBkp);
    report.databaseNote = steps.databaseNote();
    if (steps.arquivoZip() == plan.arqBkp && fileExists(plan.arqBkp)) report.databaseFile = plan.arqBkp;
  }

  const QString bak = steps.arquivoZip();
  if (inputs.backupListEmpty && !fileExists(bak)) {
    report.result = Result::NothingToArchive;
    return;
  }

  const int written = steps.archiveStep(plan.archivePath);
  report.skipped = steps.leftOut();
  report.renamed = steps.renamedFiles();
  try {
    if (written != 0) {
      // The component's own words carry the system's reason (a full disk, no permission).
      QString why = steps.archiveError();
      why.replace(QLatin1Char('\n'), QLatin1Char(' '));
      throw Error(why.isEmpty()
                      ? QStringLiteral("o arquivo compactado não foi gravado (código %1)").arg(written)
                      : QStringLiteral("o arquivo compactado não foi gravado: ") + why);
    }
    steps.archiveWritten(plan.archivePath);
    const ZipCheck check = verifyZipArchive(plan.archivePath);
    if (!check.ok)
      throw Error(QStringLiteral("o arquivo compactado %1 não passou na verificação: %2")
                      .arg(plan.archivePath, check.error));
    report.archiveBytes = QFileInfo(plan.archivePath).size();

    // The .bak leaves the folder only when the archive just checked holds it whole.
    if (fileExists(bak)) {
      const QFileInfo info(bak);
      if (!check.holds(info.fileName(), static_cast<quint64>(info.size()))) {
        report.bakLeftOut = QStringLiteral("o arquivo %1 não entrou no compactado: %2")
                                .arg(bak, leftOutReason(report.skipped, bak, check));
        throw Error(QStringLiteral("o arquivo compactado não contém o banco"));
      }
      deleteFile(bak);
    }
    host.setStatusText(1, QStringLiteral("Ultimo Backup Concluido ") +
                              formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), steps.now()));
    host.processEvents();

    // When both folders are one, the archive already is its own copy.
    if (!sameFile(plan.copyDirectory, plan.saveDirectory)) {
      QString why;
      report.copied =
          forceDirectories(plan.copyDirectory, &why) && copyFile(plan.archivePath, plan.copyPath, &why);
      if (!report.copied) report.copyError = why;
    }
    report.result = Result::Done;
  } catch (const std::exception& e) {
    report.result = Result::Failed;
    report.error = errorMessage(e);
  }

  report.offsiteWanted = steps.offsiteWanted();
  report.offsiteName = steps.offsiteName();
  if (!report.offsiteWanted) return;
  // Only an archive that read back whole leaves the machine: a failed one (or
  // last week's, still under the same name) never replaces the server's copy.
  if (report.result != Result::Done) return;
  // The heartbeat goes on while the archive travels.
  steps.setTimerActive(true);
  try {
    report.offsiteError = steps.sendOffsite(plan);
  } catch (const std::exception& e) {
    report.offsiteError = errorMessage(e);
  }
  report.offsiteSent = report.offsiteError.isEmpty();
  // The upload's progress text is not the last word on a good run.
  if (report.offsiteSent)
    host.setStatusText(1, QStringLiteral("Ultimo Backup Concluido ") +
                              formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), steps.now()));
}

}  // namespace zelt
