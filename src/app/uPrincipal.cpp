#include "app/uPrincipal.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSpinBox>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>
#include <exception>

#include "app/controls.h"
#include "app/dialogs.h"
#include "app/guard.h"
#include "app/pages/page_helpers.h"
#include "app/program_icon.h"
#include "remote/remote_store.h"
#include "archive/file_lister.h"
#include "archive/zip_archiver.h"
#include "backup/archive_step.h"
#include "backup/backup_list.h"
#include "backup/database_backup.h"
#include "backup/overdue.h"
#include "backup/retention.h"
#include "backup/run_history.h"
#include "backup/run_log.h"
#include "backup/run_plan.h"
#include "database/data_link.h"
#include "database/odbc_connection.h"
#include "platform/formatting.h"
#include "platform/ini_file.h"
#include "platform/paths.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_client.h"
#include "remote/remote_file_table.h"
#include "remote/s3_store.h"
#include "restore/archive_restore.h"
#include "restore/database_restore.h"
#include "restore/point_in_time.h"
#include "settings/configuration.h"
#include "settings/settings.h"

using zelt::pages::named;

namespace {

// The restore log on the Restore page.
class MemoLog : public zelt::RestoreLog {
 public:
  explicit MemoLog(QPlainTextEdit* memo) : memo_(memo) {}
  void clear() override { memo_->clear(); }
  void addLine(const QString& line) override { memo_->appendPlainText(line); }

 private:
  QPlainTextEdit* memo_;
};

QStringList listItems(const QListWidget* list) {
  QStringList items;
  items.reserve(list->count());
  for (int i = 0; i < list->count(); ++i) items << list->item(i)->text();
  return items;
}

// Removes the selected item, if any; afterwards nothing is selected.
void removeSelected(QListWidget* list) {
  const QList<QListWidgetItem*> selected = list->selectedItems();
  if (!selected.isEmpty()) delete list->takeItem(list->row(selected.front()));
  list->clearSelection();
  list->setCurrentRow(-1);
}

}  // namespace

TForm1::TForm1(const QString& settingsPath, QWidget* parent)
    : QWidget(parent), settingsPath_(settingsPath.isEmpty() ? zelt::settingsFilePath() : settingsPath) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Zelt-Admin Versão 4.1 - By Zelt Informática"));
  setWindowIcon(zelt::programIcon());
  resize(656, 379);
  setMinimumSize(130, 50);

  PageControl1 = named(new zelt::PageControl(this), QStringLiteral("PageControl1"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->addWidget(PageControl1);

  buildPage0();
  buildPage1();
  buildPage2();
  buildPage3();
  buildPage4();
  buildTray();
  watchUnsavedEdits();

  ZipMaster1 = std::make_unique<zelt::ZipArchiver>(this);
  ZipMaster1->onItemProgress = [this](const QString& item, quint32 totalSize, int perCent) {
    ZipMaster1ItemProgress(nullptr, item, totalSize, perCent);
  };
  DirectoryListBox1 = std::make_unique<zelt::FileLister>();
  FileListBox1 = DirectoryListBox1.get();
  conexao = std::make_unique<zelt::OdbcConnection>();
  ConRestore = std::make_unique<zelt::OdbcConnection>();
  IdFTP1 = std::make_unique<zelt::FtpClient>(*this);
  IdFTP1->onStatus = [this](zelt::FtpStatus status, const QString& text) {
    IdFTP1Status(nullptr, status, text);
  };
  IdFTP1->onWork = [this](qint64 count) { IdFTP1Work(nullptr, 0, count); };
  IdFTP1->onWorkEnd = [this] { IdFTP1WorkEnd(nullptr, 0); };

  // The timer runs from creation, shown or hidden.
  Timer1 = named(new QTimer(this), QStringLiteral("Timer1"));
  Timer1->setInterval(2000);
  connect(Timer1, &QTimer::timeout, this, [this] { zelt::guarded(this, [this] { Timer1Timer(); }); });
  Timer1->start();

  FormCreate();
  watchSettingsFile();
}

TForm1::~TForm1() {
  // The pages go after this object's own fields: what they signal while they
  // are taken down must not reach it.
  ListaHoras->model()->disconnect(this);
  PageControl1->disconnect(this);
}

void TForm1::FormCreate() {
  // The window is never shown at start; the tray icon opens it.
  CarregaParametros();
  // How the last backup ended, kept across restarts.
  const zelt::IniFile settings(settingsPath_);
  const QString when =
      settings.readString(QStringLiteral("Estado"), QStringLiteral("UltimoBackup"), QString());
  const QString outcome =
      settings.readString(QStringLiteral("Estado"), QStringLiteral("UltimoResultado"), QString());
  if (!when.isEmpty() && !outcome.isEmpty()) {
    showLastRunInTray(outcome, when, QString(), false);
    showLastResult(outcome, when);
  }
  AtualizaHistorico();
  checkOverdue(true, false);
  PageControl1->setTabVisible(0, true);
  PageControl1->setTabVisible(1, false);
  PageControl1->setTabVisible(2, false);
  PageControl1->setCurrentIndex(0);
}

void TForm1::FormShow() {
  if (!Timer1->isActive()) Timer1->start();
}

void TForm1::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  zelt::guarded(this, [this] { FormShow(); });
}

void TForm1::FormClose(bool& closeAllowed) {
  closeAllowed = false;
  // Unsaved edits on the configuration page: saved, put back or kept on screen.
  if (PageControl1->currentIndex() == 1 && !confirmLeavingConfiguration()) return;
  hide();
}

void TForm1::closeEvent(QCloseEvent* event) {
  bool closeAllowed = true;
  zelt::guarded(this, [&] { FormClose(closeAllowed); });
  if (closeAllowed)
    event->accept();
  else
    event->ignore();
}

void TForm1::AbreJanela() {
  show();
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void TForm1::Abrir1Click() { AbreJanela(); }

void TForm1::RxTIconDblClick() { AbreJanela(); }

void TForm1::Fechar1Click() {
  if (ListaHoras->count() > 0 &&
      !zelt::dialogs().question(this, QStringLiteral("Encerrar o Zelt Backup? Os backups agendados não serão "
                                                     "feitos enquanto ele estiver fechado.")))
    return;
  if (PageControl1->currentIndex() == 1 && !confirmLeavingConfiguration()) return;
  close();
  QCoreApplication::quit();
}

void TForm1::BitBtn4Click() { PageControl1->setCurrentIndex(1); }

void TForm1::Button2Click() { PageControl1->setCurrentIndex(2); }

void TForm1::BitBtn6Click() { PageControl1->setCurrentIndex(0); }

void TForm1::BitBtn1Click() {
  const QString entry = FilenameEdit1->fileName();
  zelt::checkNewBackupEntry(*this, entry, listItems(ListaArq));
  ListaArq->addItem(entry);
  zelt::saveBackupList(settingsPath_, listItems(ListaArq));
  loaded_.arquivos = seenOnDisk_.arquivos = listItems(ListaArq);
}

void TForm1::BitBtn2Click() {
  removeSelected(ListaArq);
  zelt::saveBackupList(settingsPath_, listItems(ListaArq));
  loaded_.arquivos = seenOnDisk_.arquivos = listItems(ListaArq);
}

void TForm1::BitBtn7Click() {
  const QString hora = edtHora->maskText();
  zelt::checkNewScheduleTime(*this, hora, listItems(ListaHoras));
  ListaHoras->addItem(hora);
  edtHora->setText(QString());
}

void TForm1::BitBtn8Click() { removeSelected(ListaHoras); }

void TForm1::BitBtn5Click() {
  saveConfigurationPage();
  PageControl1->setCurrentIndex(0);
}

zelt::LoadedSettings TForm1::pageSettings() const {
  zelt::LoadedSettings page = loaded_;
  page.horas = listItems(ListaHoras);
  page.salvar = edtSalva->text();
  page.edtSql = edtSql->text();
  page.edtCopia = edtCopia->text();
  page.usaFtp = CheckBox1->isChecked();
  page.hostFtp = edthostname->text();
  page.userNameFtp = edtusername->text();
  page.passwordFtp = edtpassord->text();
  page.porta = edtPorta->text();
  page.remoto = edtPasta->text();
  page.rgBackups = RgBackups->itemIndex();
  page.protocoloFtp = cbProtocolo->currentIndex();
  page.passivoFtp = chkPassivo->isChecked();
  page.impressaoDigitalFtp = edtImpressao->text();
  page.chaveSftp = edtChave->text();
  page.caminhoLocal = edtCaminhoLocal->text();
  page.mesesManter = spnMeses->value();
  page.verificarBackup = chkVerificarBackup->isChecked();
  page.checksumBackup = chkChecksumBackup->isChecked();
  page.regiaoS3 = edtRegiao->text();
  page.intervaloLog = zelt::normalizedLogInterval(spnIntervaloLog->value());
  page.cifrarBackup = chkCifrarBackup->isChecked();
  page.senhaCifra = edtSenhaCifra->text();
  return page;
}

void TForm1::PiscaIndicador() {
  if (Shape1->tag == 0) {
    Shape1->setBrushColor(QColor(0x00, 0xFF, 0x00));
    Shape1->tag = 1;
  } else {
    Shape1->setBrushColor(palette().color(QPalette::Button));
    Shape1->tag = 0;
  }
  if (isVisible()) repaint();
  processEvents();
}

void TForm1::Timer1Timer() {
  zelt::IniFile settings(settingsPath_);
  const QString stamp = settings.readString(zelt::ini::kParametros, zelt::ini::kDataHoraBkp, QString());
  PiscaIndicador();
  // Beside any operation (a run, a restore, the server's folder, a download:
  // the window processes events inside each) a tick is only the heartbeat;
  // the minutes it passes are caught up after.
  if (operation_ != Operation::None) return;
  checkOverdue(false);
  const QDateTime now = clock_();
  const QStringList times = listItems(ListaHoras);
  catchUps_.note(lastChecked_, now, times, stamp);
  lastChecked_ = now;
  for (const QDateTime& lost : catchUps_.expire(now)) logMissedMinute(lost);
  AtualizaProximoBackup();

  // The listed minute of now first (it has only this minute), then the
  // oldest missed one, once: a catch-up is never retried nor stamped.
  zelt::TickDecision tick = zelt::decideTick(now, times, stamp);
  // The hour that the end of daylight saving time brings twice: its listed
  // minutes had their runs the first time.
  if (tick.due && catchUps_.wasServed(tick.runKey, now)) tick.due = false;
  QDateTime late;
  if (!tick.due) {
    late = catchUps_.takeNext();
    if (!late.isValid()) {
      maybeBackupLog(now);
      return;
    }
    catchUps_.served(zelt::runKey(late), late);
  }
  nomehora = tick.due ? tick.minuteLabel : zelt::formatDateTime(QStringLiteral("hhmm"), late);
  lateKind_ = tick.due ? QString()
                       : QStringLiteral("agendado (atrasado ") +
                             zelt::formatDateTime(QStringLiteral("hh:mm"), late) + QLatin1Char(')');
  // The run's boxes are shown once its minute is stamped, however it ends.
  try {
    RealizaBackup(false);
    lateKind_.clear();
    // Only a run that returned normally marks its minute as served: the day
    // of that minute, not the day the run ended on.
    if (tick.due) {
      settings.writeString(zelt::ini::kParametros, zelt::ini::kDataHoraBkp, tick.runKey);
      catchUps_.served(tick.runKey, now);
    }
  } catch (...) {
    lateKind_.clear();
    showPendingBoxes();
    throw;
  }
  showPendingBoxes();
}

void TForm1::logMissedMinute(const QDateTime& minute) {
  zelt::RunRecord r;
  r.start = minute;
  r.kind = QStringLiteral("agendado");
  r.outcome = QStringLiteral("ERRO");
  const QString hhmm = zelt::formatDateTime(QStringLiteral("hh:mm"), minute);
  r.error = QStringLiteral("horário ") + hhmm + QStringLiteral(" perdido");
  writeRunLog(r);
  reportMissedMinute(r);
  const QString when = zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), minute);
  showLastRunInTray(r.outcome, when, r.error, true);
  showLastResult(r.outcome, when);
  AtualizaHistorico();
}

void TForm1::showLastResult(const QString& outcome, const QString& when) {
  StatusBar1->setPanelText(1, outcome == QLatin1String("ERRO")    ? QStringLiteral("Ultimo Backup com ERRO ") + when
                              : outcome == QLatin1String("AVISO") ? QStringLiteral("Ultimo Backup com avisos ") + when
                                                                  : QStringLiteral("Ultimo Backup Concluido ") + when);
}

void TForm1::showPendingBoxes() {
  // A box may let a scheduled run in (its timer runs); that run's boxes join
  // the queue and are shown by it.
  while (!pendingBoxes_.isEmpty()) zelt::dialogs().message(this, pendingBoxes_.takeFirst());
}

void TForm1::queueClosingBox(const zelt::RunRecord& r, bool msg, bool failed) {
  // A scheduled run has nobody to answer: only a run whose archive failed
  // shows its box, as an open box no longer holds the scheduler.
  if (!msg && !failed) return;
  if (r.outcome == QLatin1String("ERRO")) {
    QString why = r.error;
    if (r.database.startsWith(QLatin1String("banco: ")) && !why.contains(r.database.mid(7)))
      why += QLatin1Char('\n') + r.database;
    pendingBoxes_ << QStringLiteral("O backup terminou com erro:") + QLatin1Char('\n') + why;
  } else if (r.outcome == QLatin1String("AVISO")) {
    constexpr qsizetype kShown = 20;
    // Every reason first (the retention notes too), then the files left out.
    QStringList lines = zelt::warningReasons(r);
    if (!r.skipped.isEmpty()) lines << QString();
    lines << r.skipped.mid(0, kShown);
    if (r.skipped.size() > kShown) lines << QStringLiteral("(e mais %1)").arg(r.skipped.size() - kShown);
    pendingBoxes_ << QStringLiteral("Backup concluído com avisos:") + QLatin1Char('\n') +
                         lines.join(QLatin1Char('\n'));
  } else {
    pendingBoxes_ << QStringLiteral("Backup Concluido!");
  }
}

// What a backup run asks of the window.
class TForm1::RunSteps : public zelt::BackupRunSteps {
 public:
  explicit RunSteps(TForm1& form) : f_(form) {}
  void setTimerActive(bool active) override {
    if (active)
      f_.Timer1->start();
    else
      f_.Timer1->stop();
  }
  void heartbeat() override { f_.PiscaIndicador(); }
  void setArqBkp(const QString& arqBkp) override { f_.ArqBkp = arqBkp; }
  void databaseStep(const QString&) override { f_.ExecutaBackup(false, f_.ArqBkp); }
  QString databaseNote() const override { return f_.notaBanco_; }
  QStringList leftOut() const override {
    QStringList out;
    for (const auto& s : f_.ZipMaster1->skipped())
      out << s.path + QStringLiteral(" (") + s.reason + QLatin1Char(')');
    return out;
  }
  QStringList renamedFiles() const override {
    QStringList out;
    for (const auto& r : f_.ZipMaster1->renamed()) out << r.path + QStringLiteral(" → ") + r.name;
    return out;
  }
  QString arquivoZip() const override { return f_.ArquivoZip; }
  QString databaseFailure() const override { return f_.erroBanco_; }
  int archiveStep(const QString& archivePath) override { return f_.GravaArquivos(archivePath); }
  QString archiveError() const override { return f_.ZipMaster1->lastMessage(); }
  void setArchivePassword(const QByteArray& password) override { f_.ZipMaster1->setPassword(password); }
  void closeArchiver() override {
    f_.ZipMaster1->setPassword({});
    f_.ZipMaster1->setActive(false);
    f_.Ativa = false;
  }
  QDateTime now() const override { return f_.clock_(); }
  void archiveWritten(const QString& archivePath) override {
    if (f_.afterArchiveWritten_) f_.afterArchiveWritten_(archivePath);
  }
  bool offsiteWanted() const override { return f_.CheckBox1->isChecked(); }
  QString sendOffsite(const zelt::RunPlan& plan) override {
    const zelt::FtpSettings s = f_.ftpSettings();
    // Retention prunes on the server this run wrote to, whatever the fields say later.
    f_.offsiteTarget_ = s;
    zelt::OffsiteOptions options = f_.offsiteOptions_;
    options.verifyContent = zelt::IniFile(f_.settingsPath_).readInteger(
                                zelt::ini::kParametros, zelt::ini::kConferirEnvio, 1) != 0;
    return zelt::sendArchiveOffsite(f_, zelt::offsiteEndpoint(s), s.folder, plan.monthFolder,
                                    plan.archivePath, options);
  }
  QString offsiteName() const override {
    return f_.cbProtocolo->currentIndex() == zelt::ini::kProtocoloFtpS3 ? QStringLiteral("s3")
                                                                        : QStringLiteral("ftp");
  }

 private:
  TForm1& f_;
};

void TForm1::RealizaBackup(bool _msg) {
  // A click that arrives while a run or a restore processes events.
  if (operation_ != Operation::None) return;
  operation_ = Operation::Backup;
  const auto done = qScopeGuard([this] { operation_ = Operation::None; });

  zelt::BackupRunInputs inputs;
  inputs.saveFolder = edtSalva->text();
  inputs.copyFolder = edtCopia->text();
  inputs.dataLinkFile = edtSql->fileName();
  inputs.namingMode = RgBackups->itemIndex();
  inputs.backupListEmpty = ListaArq->count() == 0;
  inputs.nomehora = nomehora;
  inputs.msg = _msg;
  // The saved settings: a password typed on the page counts once "Salvar" took it.
  inputs.encrypt = loaded_.cifrarBackup;
  inputs.encryptionPassword = loaded_.senhaCifra;
  const int meses = spnMeses->value();
  RunSteps steps(*this);
  lastRun_ = zelt::BackupRunReport();
  erroBanco_.clear();
  const QDateTime start = clock_();
  reportRunStart(start);
  QString escaped;
  std::exception_ptr left;
  try {
    zelt::realizaBackup(*this, steps, inputs, lastRun_);
  } catch (const zelt::SilentAbort&) {
    left = std::current_exception();
  } catch (const std::exception& e) {
    escaped = zelt::errorMessage(e);
    left = std::make_exception_ptr(
        zelt::Error(QStringLiteral("O backup terminou com erro:") + QLatin1Char('\n') + escaped));
  } catch (...) {
    left = std::current_exception();
  }
  // The run's closing steps, however it ended, as ordinary code (a network
  // wait never runs while the stack unwinds); then the error goes on. Its
  // boxes wait for the caller (showPendingBoxes).
  zelt::RunRecord r = zelt::backupRecord(lastRun_, !_msg, start, clock_(), escaped, erroBanco_);
  if (!lateKind_.isEmpty()) r.kind = lateKind_;
  // The run read the page's fields: what it did is not what the file says.
  if (editsPending()) r.details << QStringLiteral("com alterações não salvas na configuração");
  if (!lastRun_.plan.saveDirectory.isEmpty() && copyIsSaveFolder())
    r.details << QStringLiteral("A pasta de cópia é a mesma do backup: não há segunda cópia local.");
  if (meses > 0 && zelt::retentionAllowed(r.outcome)) pruneOldBackups(inputs, meses, r);
  mailRunOutcome(r);
  writeRunLog(r);
  showLastRunInTray(r.outcome, zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), start), r.error,
                    true);
  checkOverdue(true);
  using Result = zelt::BackupRunReport::Result;
  if (r.outcome == QLatin1String("ERRO") || r.outcome == QLatin1String("AVISO"))
    showLastResult(r.outcome, zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), start));
  // A refused run has said why; an error that left the run is shown by the
  // caller's guard.
  if (lastRun_.result != Result::Refused && lastRun_.result != Result::Interrupted)
    queueClosingBox(r, _msg, lastRun_.result == Result::Failed);
  AtualizaHistorico();
  restartLogInterval();
  if (left) std::rethrow_exception(left);
}

// What a log backup asks of the window: the archive writer of the runs (its
// options apply) and the offsite copy.
class TForm1::LogSteps : public zelt::LogBackupSteps {
 public:
  explicit LogSteps(TForm1& form) : f_(form) {}
  QDateTime now() const override { return f_.clock_(); }
  void setArchivePassword(const QByteArray& password) override { f_.ZipMaster1->setPassword(password); }
  int packLog(const QString& trn, const QString& archivePath) override {
    const auto close = qScopeGuard([this] {
      f_.ZipMaster1->setPassword({});
      f_.ZipMaster1->setActive(false);
      f_.Ativa = false;
    });
    return zelt::runArchiveStep(f_, *f_.ZipMaster1, *f_.DirectoryListBox1, archivePath, trn, {}, f_.Ativa);
  }
  QString packError() const override { return f_.ZipMaster1->lastMessage(); }
  bool offsiteWanted() const override { return f_.CheckBox1->isChecked(); }
  QString sendOffsite(const QString& remoteFolder, const QString& archivePath) override {
    const zelt::FtpSettings s = f_.ftpSettings();
    return zelt::sendArchiveOffsite(f_, zelt::offsiteEndpoint(s), s.folder, remoteFolder, archivePath,
                                    f_.offsiteOptions_);
  }
  QString offsiteName() const override {
    return f_.cbProtocolo->currentIndex() == zelt::ini::kProtocoloFtpS3 ? QStringLiteral("s3")
                                                                        : QStringLiteral("ftp");
  }

 private:
  TForm1& f_;
};

void TForm1::restartLogInterval() {
  const int interval = zelt::normalizedLogInterval(spnIntervaloLog->value());
  logIntervalSeen_ = interval;
  nextLogDue_ = interval > 0 ? clock_().addSecs(qint64(interval) * 60) : QDateTime();
}

void TForm1::maybeBackupLog(const QDateTime& now) {
  const int interval = zelt::normalizedLogInterval(spnIntervaloLog->value());
  if (interval == 0 || edtSql->fileName().isEmpty() || !zelt::fileExists(edtSql->fileName())) {
    nextLogDue_ = QDateTime();
    logIntervalSeen_ = 0;
    return;
  }
  // Switched on or changed: the first one a whole interval later.
  if (interval != logIntervalSeen_ || !nextLogDue_.isValid()) {
    logIntervalSeen_ = interval;
    nextLogDue_ = now.addSecs(qint64(interval) * 60);
    return;
  }
  if (now < nextLogDue_) return;
  BackupLog();
}

void TForm1::runOneLogBackup() {
  operation_ = Operation::Backup;
  const auto done = qScopeGuard([this] { operation_ = Operation::None; });
  LogSteps steps(*this);
  zelt::LogBackupInputs inputs;
  inputs.saveFolder = edtSalva->text();
  inputs.copyFolder = edtCopia->text();
  inputs.dataLinkFile = edtSql->fileName();
  inputs.checksum = chkChecksumBackup->isChecked();
  // The saved settings, as the full run takes them.
  inputs.encrypt = loaded_.cifrarBackup;
  inputs.encryptionPassword = loaded_.senhaCifra;
  zelt::runLogBackup(*this, *conexao, steps, inputs, lastLog_);
}

void TForm1::BackupLog() {
  // Never beside a run or a restore: the scheduler tries again at its next tick.
  if (operation_ != Operation::None) return;
  const QDateTime start = clock_();
  runOneLogBackup();
  if (lastLog_.result == zelt::LogBackupReport::Result::NeedsFull) {
    // No full backup starts a chain yet: the normal run first, then the log.
    nomehora = zelt::formatDateTime(QStringLiteral("hhmm"), clock_());
    lateKind_ = QStringLiteral("completo (base do log)");
    try {
      RealizaBackup(false);
    } catch (...) {
      lateKind_.clear();
      restartLogInterval();
      showPendingBoxes();
      throw;
    }
    lateKind_.clear();
    showPendingBoxes();
    if (lastRun_.result == zelt::BackupRunReport::Result::Done) runOneLogBackup();
  }
  recordLogBackup(start);
  restartLogInterval();
}

void TForm1::recordLogBackup(const QDateTime& start) {
  using Result = zelt::LogBackupReport::Result;
  if (lastLog_.result == Result::Simple) {
    lblAvisoLog->setText(lastLog_.error);
    lblAvisoLog->show();
    // One warning a day in the log; no alarm, no alert.
    if (simpleWarnedOn_ == clock_().date()) return;
    simpleWarnedOn_ = clock_().date();
  } else {
    lblAvisoLog->hide();
  }
  zelt::RunRecord r = zelt::logBackupRecord(lastLog_, start, clock_());
  if (r.outcome == QLatin1String("ERRO")) mailRunOutcome(r);
  writeRunLog(r);
  if (r.outcome == QLatin1String("ERRO"))
    showLastRunInTray(r.outcome, zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), start), r.error,
                      true);
  AtualizaHistorico();
}

void TForm1::pruneOldBackups(const zelt::BackupRunInputs& inputs, int months, zelt::RunRecord& record) {
  // Runs while the run's line is written: nothing may leave it.
  try {
    const auto local = zelt::localBackupStores(inputs.saveFolder, inputs.copyFolder);
    std::vector<zelt::BackupStore*> stores;
    for (const auto& store : local) stores.push_back(store.get());
    // The server's folder only after this run's archive reached it whole.
    std::unique_ptr<zelt::BackupStore> remote;
    if (lastRun_.offsiteWanted && lastRun_.offsiteSent) {
      remote = zelt::offsiteBackupStore(*this, offsiteTarget_, offsiteOptions_.limits);
      stores.push_back(remote.get());
    }
    zelt::FileRetentionJournal journal(QFileInfo(settingsPath_).absolutePath(), clock_, zelt::isHeadless());
    // The month of this run's archive, the newest one read back whole, stays whatever the clock says.
    const zelt::RetentionOutcome pruned =
        zelt::pruneBackups(stores, months, clock_().date(), {lastRun_.plan.monthFolder}, journal);
    // A folder kept for files not ours is told once, until what it holds changes.
    zelt::IniFile settings(settingsPath_);
    const QString kKept = QStringLiteral("PastasMantidas");
    const QStringList told = settings.readString(QStringLiteral("Estado"), kKept, QString())
                                 .split(QLatin1Char(','), Qt::SkipEmptyParts);
    zelt::noteRetention(record, pruned, told);
    const QString now = zelt::keptFolderKeys(pruned).join(QLatin1Char(','));
    if (now != told.join(QLatin1Char(','))) settings.writeString(QStringLiteral("Estado"), kKept, now);
  } catch (const std::exception& e) {
    record.details << QStringLiteral("remoção de backups antigos: ") + zelt::errorMessage(e);
  }
}

void TForm1::writeRunLog(const zelt::RunRecord& record) {
  const QString line = zelt::runLogLine(record);
  if (zelt::isHeadless()) std::fprintf(stderr, "%s\n", zelt::oneStderrLine(line).toUtf8().constData());
  QString why;
  if (!zelt::RunLog(QFileInfo(settingsPath_).absolutePath()).append(line, &why))
    std::fprintf(stderr, "Zelt Backup: o registro Backup.log não pôde ser gravado: %s\n",
                 why.toUtf8().constData());
}

void TForm1::showLastRunInTray(const QString& outcome, const QString& when, const QString& error,
                               bool notify) {
  const bool failed = outcome == QLatin1String("ERRO");
  const bool warned = outcome == QLatin1String("AVISO");
  RxTIcon->setIcon(failed || warned ? zelt::warningIcon(zelt::programIcon()) : zelt::programIcon());
  RxTIcon->setToolTip(failed   ? QStringLiteral("Zelt Backup - último backup falhou em ") + when
                      : warned ? QStringLiteral("Zelt Backup - último backup com avisos em ") + when
                               : QStringLiteral("Zelt Backup - último backup em ") + when);
  // While backups are overdue, that is what the hint says, whatever ended last.
  if (overdue_ || clockWrong_) {
    RxTIcon->setIcon(zelt::warningIcon(zelt::programIcon()));
    RxTIcon->setToolTip(overdue_ ? zelt::overdueHint(overdueSince_) : zelt::wrongClockHint(overdueSince_));
  }
  if (!notify) return;
  if (failed) {
    ++failureBalloons_;
    if (QSystemTrayIcon::supportsMessages())
      RxTIcon->showMessage(QStringLiteral("Zelt Backup"),
                           QStringLiteral("O backup de ") + when + QStringLiteral(" falhou: ") + error,
                           QSystemTrayIcon::Warning);
  }
  try {
    zelt::IniFile settings(settingsPath_);
    settings.writeString(QStringLiteral("Estado"), QStringLiteral("UltimoBackup"), when);
    settings.writeString(QStringLiteral("Estado"), QStringLiteral("UltimoResultado"), outcome);
    if (!failed) settings.writeString(QStringLiteral("Estado"), QStringLiteral("UltimoBackupBom"), when);
  } catch (const zelt::Error& e) {
    // The alarm is on screen; a settings file that cannot be written only loses it at restart.
    std::fprintf(stderr, "Zelt Backup: %s\n", e.message().toUtf8().constData());
  }
}

void TForm1::BitBtn3Click() {
  if (operation_ != Operation::None) return;
  nomehora = zelt::formatDateTime(QStringLiteral("hhmm"), clock_());
  try {
    RealizaBackup(true);
  } catch (...) {
    showPendingBoxes();
    throw;
  }
  showPendingBoxes();
}

QString TForm1::NomeDoMes(int month) const { return zelt::nomeDoMes(month); }

QString TForm1::NomeDoDia(int weekday) const { return zelt::nomeDoDia(weekday); }

void TForm1::CarregaParametros() {
  const zelt::LoadedSettings s = zelt::loadSettings(settingsPath_, zelt::executableFolder());
  ListaHoras->clear();
  ListaHoras->addItems(s.horas);
  ListaArq->clear();
  ListaArq->addItems(s.arquivos);
  edtSql->setText(s.edtSql);
  edtSalva->setText(s.salvar);
  edtCopia->setText(s.edtCopia);
  CheckBox1->setChecked(s.usaFtp);
  edthostname->setText(s.hostFtp);
  edtusername->setText(s.userNameFtp);
  edtPorta->setText(s.porta);
  edtpassord->setText(s.passwordFtp);
  edtPasta->setText(s.remoto);
  FilenameEdit2->setText(s.caminhoRestore);
  RgBackups->setItemIndex(s.rgBackups);
  cbProtocolo->setCurrentIndex(s.protocoloFtp);
  chkPassivo->setChecked(s.passivoFtp);
  edtImpressao->setText(s.impressaoDigitalFtp);
  edtImpressao->setCursorPosition(0);  // shows the "sha256//" end of a long fingerprint
  edtChave->setText(s.chaveSftp);
  edtRegiao->setText(s.regiaoS3);
  spnMeses->setValue(s.mesesManter);
  chkVerificarBackup->setChecked(s.verificarBackup);
  chkChecksumBackup->setChecked(s.checksumBackup);
  spnIntervaloLog->setValue(s.intervaloLog);
  chkCifrarBackup->setChecked(s.cifrarBackup);
  lblAvisoCifra->setVisible(s.cifrarBackup);
  edtSenhaCifra->setText(s.senhaCifra);
  edtConfirmaSenha->setText(s.senhaCifra);
  showEmailSettings(zelt::loadEmailSettings(settingsPath_));
  showMonitorSettings(zelt::loadMonitorSettings(settingsPath_));
  edtCaminhoLocal->setText(s.caminhoLocal);
  loaded_ = seenOnDisk_ = s;
  // The saved state is what the fields show now (a value out of range shows
  // as the nearest one a field can hold): that is no edit of the operator's.
  loaded_ = pageSettings();
  loaded_.arquivos = s.arquivos;
  loaded_.caminhoRestore = s.caminhoRestore;
  shownEmail_ = emailSettingsFromPage();
  shownMonitor_ = monitorSettingsFromPage();
  showUnsavedNotice();
  AtualizaProximoBackup();
}

bool TForm1::ExecutaBackup(bool bSilencioso, const QString& _arquivo) {
  erroBanco_.clear();
  notaBanco_.clear();
  try {
    return zelt::executaBackup(
        *this, *conexao, edtSql->fileName(), edtSalva->text(), bSilencioso, _arquivo, ArquivoZip, &erroBanco_,
        {chkVerificarBackup->isChecked(), chkChecksumBackup->isChecked()}, &notaBanco_);
  } catch (const std::exception& e) {
    erroBanco_ = zelt::errorMessage(e);
    throw;
  }
}

namespace {

// The database a restore replaces, as the data link file names it.
QString databaseToRestore(const QString& dataLinkFile) {
  try {
    const QString catalog = zelt::readDataLinkFile(dataLinkFile).catalog;
    if (!catalog.isEmpty()) return catalog;
  } catch (const zelt::Error&) {
    // The restore itself says what is wrong with the file.
  }
  return QStringLiteral("padrão do vínculo de dados");
}

}  // namespace

void TForm1::btnCancelaRestoreClick() {
  if (operation_ == Operation::Restore && restoreWaiting_) restoreCancelRequested_ = true;
}

void TForm1::BitBtn9Click() {
  if (operation_ != Operation::None) {
    btnCancelaRestoreClick();  // pressed again while the restore waits: ends the wait
    return;
  }
  const QString file = FilenameEdit2->fileName();
  // The box lets the timer run: a scheduled backup may start and end meanwhile.
  if (!zelt::dialogs().question(
          this, QStringLiteral("Restaurar o banco ") + databaseToRestore(edtSql->fileName()) +
                    QStringLiteral(" a partir de ") + file + QStringLiteral("?") + QLatin1Char('\n') +
                    QStringLiteral("O banco atual será substituído.")))
    return;
  if (operation_ != Operation::None) return;
  zelt::RunRecord r;
  QString escaped;
  {
    operation_ = Operation::Restore;
    const auto done = qScopeGuard([this] { operation_ = Operation::None; });
    MemoLog log(Memo2);
    r.start = QDateTime::currentDateTime();
    r.kind = QStringLiteral("restore");
    r.target = file;
    const auto record = qScopeGuard([&] {
      r.seconds = qMax<qint64>(0, r.start.secsTo(QDateTime::currentDateTime()));
      r.outcome = r.error.isEmpty() ? QStringLiteral("OK") : QStringLiteral("ERRO");
      r.database = r.error.isEmpty() ? QStringLiteral("banco OK") : QStringLiteral("banco: ") + r.error;
      writeRunLog(r);
    });
    zelt::RestoreCancel cancel;
    cancel.requested = [this] { return restoreCancelRequested_; };
    cancel.cancellable = [this](bool waiting) {
      restoreWaiting_ = waiting;
      restoreCancelRequested_ = false;
      btnCancelaRestore->setEnabled(waiting);
    };
    try {
      const zelt::RestoreOutcome outcome = zelt::restoreFromFile(
          *this, *conexao, *ConRestore, settingsPath_, edtSql->fileName(), file, log, cancel,
          [this](const QString& prompt) { return zelt::dialogs().password(this, prompt); });
      r.targetDetail = outcome.database;
      r.error = outcome.error;
    } catch (const zelt::SilentAbort&) {
      throw;
    } catch (const std::exception& e) {
      r.error = escaped = zelt::errorMessage(e);
    }
  }
  // The restore wrote its path: not an edit of the operator's.
  loaded_.caminhoRestore = seenOnDisk_.caminhoRestore =
      zelt::loadSettings(settingsPath_, zelt::executableFolder()).caminhoRestore;
  AtualizaHistorico();
  // The box comes after the log lines, with the timer running.
  if (!escaped.isEmpty())
    zelt::dialogs().error(this, QStringLiteral("Restore terminou com erro.") + QLatin1Char('\n') +
                                    zelt::defaultErrorText(escaped));
  else
    zelt::dialogs().message(this, r.error.isEmpty() ? QStringLiteral("Restore concluído.")
                                                    : QStringLiteral("Restore terminou com erro."));
}

void TForm1::btnRestaurarAteClick() {
  if (operation_ != Operation::None) return;
  const QDateTime moment = dtRestaurarAte->dateTime() == dtRestaurarAte->minimumDateTime()
                               ? QDateTime()
                               : dtRestaurarAte->dateTime();
  zelt::RunRecord r;
  {
    operation_ = Operation::Restore;
    const auto done = qScopeGuard([this] { operation_ = Operation::None; });
    MemoLog log(Memo2);
    r.start = clock_();
    r.kind = QStringLiteral("restore");
    const QString work =
        zelt::joinPath(edtSalva->text(), QStringLiteral("~zelt-restauracao-") +
                                             clock_().toString(QStringLiteral("yyyyMMddHHmmss")));
    const zelt::PointInTimeOutcome outcome = zelt::restoreToMoment(
        *this, *conexao, *ConRestore, edtSql->fileName(), {edtSalva->text(), edtCopia->text()}, work, moment, log,
        [this](const QString& database, const QString& plan) {
          return zelt::dialogs().question(this, QStringLiteral("Restaurar o banco ") + database +
                                                    QStringLiteral(": ") + plan + QStringLiteral("?") +
                                                    QLatin1Char('\n') +
                                                    QStringLiteral("O banco atual será substituído."));
        },
        [this] { return zelt::dialogs().chooseFolder(this, edtSalva->text()); });
    if (outcome.cancelled) return;
    r.target = outcome.plan.full.archive;
    r.targetDetail = outcome.database;
    r.error = outcome.error;
    if (outcome.plan.ok) r.details << outcome.plan.text();
    r.seconds = qMax<qint64>(0, r.start.secsTo(clock_()));
    r.outcome = r.error.isEmpty() ? QStringLiteral("OK") : QStringLiteral("ERRO");
    r.database = r.error.isEmpty() ? QStringLiteral("banco OK") : QStringLiteral("banco: ") + r.error;
    writeRunLog(r);
  }
  AtualizaHistorico();
  if (r.error.isEmpty())
    zelt::dialogs().message(this, QStringLiteral("Restore concluído."));
  else
    zelt::dialogs().message(this, QStringLiteral("Restore terminou com erro.") + QLatin1Char('\n') + r.error);
}

void TForm1::ZipMaster1ItemProgress(QObject*, const QString&, quint32, int PerCent) {
  zelt::zipMaster1ItemProgress(*this, Ativa, PerCent);
}

int TForm1::GravaArquivos(const QString& archivePath) {
  const QStringList entries = listItems(ListaArq);
  // The hourglass while the archive is written; the old pointer comes back after.
  QApplication::setOverrideCursor(Qt::WaitCursor);
  const auto restoreCursor = qScopeGuard([] { QApplication::restoreOverrideCursor(); });
  return zelt::runArchiveStep(*this, *ZipMaster1, *DirectoryListBox1, archivePath, ArquivoZip, entries,
                              Ativa);
}

zelt::FtpSettings TForm1::ftpSettings() const {
  zelt::FtpSettings s;
  s.host = edthostname->text();
  s.user = edtusername->text();
  s.password = edtpassord->text();
  s.port = edtPorta->text();
  s.folder = edtPasta->text();
  s.protocol = static_cast<zelt::RemoteProtocol>(cbProtocolo->currentIndex());
  s.passive = chkPassivo->isChecked();
  s.pin = edtImpressao->text().trimmed();
  s.keyFile = edtChave->fileName();  // its dialog quotes a path that holds a blank
  s.region = edtRegiao->text().trimmed();
  return s;
}

void TForm1::ConectaFtp() { zelt::conectaFtp(*this, *IdFTP1, ftpSettings()); }

void TForm1::Button1Click() { testaConexao(); }

void TForm1::IdFTP1Status(QObject*, zelt::FtpStatus AStatus, const QString& AStatusText) {
  const zelt::StatusPanelText shown = zelt::statusPanelText(AStatus, AStatusText);
  // While "Testar" runs, panel 1 says what is being tested.
  if (testando_ && shown.panel == 1) return;
  StatusBar1->setPanelText(shown.panel, shown.text);
  // The window thread is busy with the FTP operation: paint the bar now.
  if (StatusBar1->isVisible()) StatusBar1->repaint();
  if (StatusBar2->isVisible()) StatusBar2->repaint();
}

void TForm1::Btn_CarregarClick() {
  // The remote folder where the month folders are; the browser goes down from there.
  pastaTopo_ = edtPasta->text();
  abrePastaRemota(pastaTopo_);
}

void TForm1::Btn_DownloadClick() {
  const QString folder = edtCaminhoLocal->text();
  const QString remote = pastaCarregada_ ? pastaRemota_ : edtPasta->text();
  const int received =
      zelt::downloadTicked(*this, *IdFTP1, *rxArquivos, remote, folder, transferState(),
                           [this] { return zelt::conectaFtp(*this, *IdFTP1, ftpSettings()).connected; });
  setStatusText(1, QStringLiteral("%1 arquivo(s) recebido(s) em %2.").arg(received).arg(folder));
}

void TForm1::IdFTP1Work(QObject*, int, qint64 AWorkCount) {
  if (carregar) return;
  zelt::workProgress(*rxArquivos, transferState(), AWorkCount);
  processEvents();
}

void TForm1::IdFTP1WorkEnd(QObject*, int) {
  if (carregar) return;
  zelt::workEnd(*rxArquivos, transferState());
  processEvents();
}

QString TForm1::ExtraiNomeArquivo(const QString& nome) { return zelt::extraiNomeArquivo(nome); }

zelt::TransferState TForm1::transferState() { return {carregar, TamanhoAtual, TotalKb, TransferidoKb}; }

void TForm1::setStatusText(int panel, const QString& text) { StatusBar1->setPanelText(panel, text); }

void TForm1::setProgress(int percent) { ProgressBar1->setValue(qBound(0, percent, 100)); }

void TForm1::showError(const QString& text) {
  if (operation_ == Operation::Backup)
    pendingBoxes_ << text;
  else
    zelt::dialogs().error(this, text);
}

void TForm1::showMessage(const QString& text) {
  // No box may hold a backup run (its timer is off): they wait for its end.
  if (operation_ == Operation::Backup)
    pendingBoxes_ << text;
  else
    zelt::dialogs().message(this, text);
}

bool TForm1::HaAlteracoesNaoSalvas() const {
  // The backup list is saved at every change, the restore path by the restore.
  zelt::LoadedSettings page = pageSettings();
  page.arquivos = loaded_.arquivos;
  page.caminhoRestore = loaded_.caminhoRestore;
  return !(page == loaded_) || !(emailSettingsFromPage() == shownEmail_) ||
         !(monitorSettingsFromPage() == shownMonitor_);
}

void TForm1::watchSettingsFile() {
  settingsWatcher_ = new QFileSystemWatcher(this);
  settingsChanged_ = named(new QTimer(this), QStringLiteral("settingsChanged"));
  settingsChanged_->setSingleShot(true);
  settingsChanged_->setInterval(300);
  connect(settingsChanged_, &QTimer::timeout, this,
          [this] { zelt::guarded(this, [this] { ParametrosAlterados(); }); });
  // A file rewritten by replacement is a new file: the watch is set again,
  // and the folder's watch sees it come back after a moment without it.
  const auto rewatch = [this] {
    if (!settingsWatcher_->files().contains(settingsPath_) && QFileInfo::exists(settingsPath_)) {
      settingsWatcher_->addPath(settingsPath_);
      return true;
    }
    return false;
  };
  connect(settingsWatcher_, &QFileSystemWatcher::fileChanged, this, [this, rewatch] {
    rewatch();
    settingsChanged_->start();
  });
  connect(settingsWatcher_, &QFileSystemWatcher::directoryChanged, this, [this, rewatch] {
    if (rewatch()) settingsChanged_->start();
  });
  settingsWatcher_->addPath(QFileInfo(settingsPath_).absolutePath());
  rewatch();
}

void TForm1::ParametrosAlterados() {
  // Gone for a moment while an editor replaces it (or deleted): the window
  // keeps what it has; the file's return is a change of its own.
  if (!QFileInfo::exists(settingsPath_)) return;
  const zelt::LoadedSettings disk = zelt::loadSettings(settingsPath_, zelt::executableFolder());
  // The window's own writes (the stamp, the state, the list) change nothing
  // it shows; a change already told is not told again.
  if (disk == seenOnDisk_) return;
  seenOnDisk_ = disk;
  if (disk == loaded_) return;
  if (HaAlteracoesNaoSalvas()) {
    setStatusText(1, QStringLiteral("Parametros.ini foi alterado fora do programa; as alterações não salvas "
                                    "foram mantidas."));
    return;
  }
  CarregaParametros();
  setStatusText(1, QStringLiteral("Parametros.ini foi alterado fora do programa e foi recarregado."));
}

void TForm1::processEvents() { QCoreApplication::processEvents(); }
