#include "app/uPrincipal.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "app/controls.h"
#include "app/dialogs.h"
#include "app/guard.h"
#include "app/pages/page_helpers.h"
#include "app/program_icon.h"
#include "archive/file_lister.h"
#include "archive/zip_archiver.h"
#include "backup/archive_step.h"
#include "backup/backup_list.h"
#include "backup/database_backup.h"
#include "backup/run_log.h"
#include "backup/run_plan.h"
#include "database/odbc_connection.h"
#include "platform/formatting.h"
#include "platform/ini_file.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_client.h"
#include "remote/remote_file_table.h"
#include "restore/database_restore.h"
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
  buildTray();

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
}

TForm1::~TForm1() = default;

void TForm1::FormCreate() {
  // The window is never shown at start; the tray icon opens it.
  CarregaParametros();
  // How the last backup ended, kept across restarts.
  const zelt::IniFile settings(settingsPath_);
  const QString when =
      settings.readString(QStringLiteral("Estado"), QStringLiteral("UltimoBackup"), QString());
  const QString outcome =
      settings.readString(QStringLiteral("Estado"), QStringLiteral("UltimoResultado"), QString());
  if (!when.isEmpty() && !outcome.isEmpty()) showLastRunInTray(outcome, when, QString(), false);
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
}

void TForm1::BitBtn2Click() {
  removeSelected(ListaArq);
  zelt::saveBackupList(settingsPath_, listItems(ListaArq));
}

void TForm1::BitBtn7Click() {
  const QString hora = edtHora->maskText();
  zelt::checkNewScheduleTime(*this, hora, listItems(ListaHoras));
  ListaHoras->addItem(hora);
  edtHora->setText(QString());
}

void TForm1::BitBtn8Click() { removeSelected(ListaHoras); }

void TForm1::BitBtn5Click() {
  edtSalva->setText(zelt::withTrailingSeparator(edtSalva->text()));
  zelt::LoadedSettings page;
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
  zelt::saveConfiguration(settingsPath_, page);
  PageControl1->setCurrentIndex(0);
  CarregaParametros();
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
  // Beside a restore or a run (the window processes events inside both) a
  // tick is only the heartbeat.
  if (operation_ != Operation::None) return;
  QStringList times;
  for (int i = 0; i < ListaHoras->count(); ++i) times << ListaHoras->item(i)->text();
  const zelt::TickDecision tick = zelt::decideTick(clock_(), times, stamp);
  if (!tick.due) return;
  nomehora = tick.minuteLabel;
  RealizaBackup(false);
  // Only a run that returned normally marks its minute as served.
  settings.writeString(zelt::ini::kParametros, zelt::ini::kDataHoraBkp,
                       zelt::stampAfterRun(clock_().date(), tick.minuteLabel));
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
  int archiveStep(const QString& archivePath) override { return f_.GravaArquivos(archivePath); }
  void closeArchiver() override {
    f_.ZipMaster1->setActive(false);
    f_.Ativa = false;
  }
  QDateTime now() const override { return f_.clock_(); }
  void archiveWritten(const QString& archivePath) override {
    if (f_.afterArchiveWritten_) f_.afterArchiveWritten_(archivePath);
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
  RunSteps steps(*this);
  lastRun_ = zelt::BackupRunReport();
  erroBanco_.clear();
  const QDateTime start = clock_();
  QString escaped;
  // The run's line is written however it ends, then the error goes on.
  const auto record = qScopeGuard([&] {
    const zelt::RunRecord r = zelt::backupRecord(lastRun_, !_msg, start, clock_(), escaped, erroBanco_);
    writeRunLog(r);
    showLastRunInTray(r.outcome, zelt::formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), start), r.error,
                      true);
  });
  try {
    zelt::realizaBackup(*this, steps, inputs, lastRun_);
  } catch (const zelt::SilentAbort&) {
    throw;
  } catch (const std::exception& e) {
    escaped = zelt::errorMessage(e);
    throw;
  }
}

void TForm1::writeRunLog(const zelt::RunRecord& record) {
  const QString line = zelt::runLogLine(record);
  if (zelt::isHeadless()) std::fprintf(stderr, "%s\n", line.toUtf8().constData());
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
  } catch (const zelt::Error& e) {
    // The alarm is on screen; a settings file that cannot be written only loses it at restart.
    std::fprintf(stderr, "Zelt Backup: %s\n", e.message().toUtf8().constData());
  }
}

void TForm1::BitBtn3Click() {
  if (operation_ != Operation::None) return;
  nomehora = zelt::formatDateTime(QStringLiteral("hhmm"), clock_());
  RealizaBackup(true);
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
}

bool TForm1::ExecutaBackup(bool bSilencioso, const QString& _arquivo) {
  erroBanco_.clear();
  try {
    return zelt::executaBackup(*this, *conexao, edtSql->fileName(), edtSalva->text(), bSilencioso, _arquivo,
                               ArquivoZip, &erroBanco_);
  } catch (const std::exception& e) {
    erroBanco_ = zelt::errorMessage(e);
    throw;
  }
}

void TForm1::BitBtn9Click() {
  if (operation_ != Operation::None) return;
  operation_ = Operation::Restore;
  const auto done = qScopeGuard([this] { operation_ = Operation::None; });
  MemoLog log(Memo2);
  zelt::RunRecord r;
  r.start = QDateTime::currentDateTime();
  r.kind = QStringLiteral("restore");
  r.target = FilenameEdit2->fileName();
  const auto record = qScopeGuard([&] {
    r.seconds = qMax<qint64>(0, r.start.secsTo(QDateTime::currentDateTime()));
    r.outcome = r.error.isEmpty() ? QStringLiteral("OK") : QStringLiteral("ERRO");
    r.database = r.error.isEmpty() ? QStringLiteral("banco OK") : QStringLiteral("banco: ") + r.error;
    writeRunLog(r);
  });
  try {
    const zelt::RestoreOutcome outcome =
        zelt::executaRestore(*this, *conexao, *ConRestore, settingsPath_, edtSql->fileName(), r.target, log);
    r.targetDetail = outcome.database;
    r.error = outcome.error;
  } catch (const std::exception& e) {
    r.error = zelt::errorMessage(e);
    throw;
  }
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
  return {edthostname->text(), edtusername->text(), edtpassord->text(), edtPorta->text(), edtPasta->text()};
}

void TForm1::ConectaFtp() { zelt::conectaFtp(*this, *IdFTP1, ftpSettings()); }

void TForm1::Button1Click() { ConectaFtp(); }

void TForm1::IdFTP1Status(QObject*, zelt::FtpStatus AStatus, const QString& AStatusText) {
  const zelt::StatusPanelText shown = zelt::statusPanelText(AStatus, AStatusText);
  StatusBar1->setPanelText(shown.panel, shown.text);
  // The window thread is busy with the FTP operation: paint the bar now.
  if (StatusBar1->isVisible()) StatusBar1->repaint();
}

void TForm1::Btn_CarregarClick() {
  Btn_Download->setEnabled(false);
  carregar = true;
  ConectaFtp();
  zelt::loadRemoteFolder(*this, *IdFTP1, *rxArquivos, edtPasta->text());
  Btn_Download->setEnabled(rxArquivos->count() > 0);
}

void TForm1::Btn_DownloadClick() {
  zelt::downloadTicked(*this, *IdFTP1, *rxArquivos, edtPasta->text(), edtLocal->text(), transferState(),
                       [this] { ConectaFtp(); });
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

void TForm1::showMessage(const QString& text) { zelt::dialogs().message(this, text); }

void TForm1::processEvents() { QCoreApplication::processEvents(); }
