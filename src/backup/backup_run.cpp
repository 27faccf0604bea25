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
    if (written != 0)
      throw Error(QStringLiteral("o arquivo compactado não foi gravado (código %1)").arg(written));
    steps.archiveWritten(plan.archivePath);
    const ZipCheck check = verifyZipArchive(plan.archivePath);
    if (!check.ok)
      throw Error(QStringLiteral("o arquivo compactado %1 não passou na verificação: %2")
                      .arg(plan.archivePath, check.error));
    report.archiveBytes = QFileInfo(plan.archivePath).size();

    if (fileExists(bak)) deleteFile(bak);
    if (inputs.msg) host.showMessage(QStringLiteral("Backup Concluido!"));
    host.setStatusText(1, QStringLiteral("Ultimo Backup Concluido ") +
                              formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), steps.now()));
    host.processEvents();

    // When both folders are one, the archive already is its own copy.
    if (directoryExists(plan.copyDirectory) && !sameFile(plan.copyDirectory, plan.saveDirectory))
      report.copied = copyFile(plan.archivePath, plan.copyPath);
    report.result = Result::Done;
  } catch (const std::exception& e) {
    report.result = Result::Failed;
    report.error = errorMessage(e);
    host.showMessage(QStringLiteral("Erro ao efetuar o backup!"));
  }
}

}  // namespace zelt
