#pragma once

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <memory>

#include "backup/backup_run.h"
#include "backup/log_backup.h"
#include "backup/run_log.h"
#include "backup/run_plan.h"
#include "platform/host.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_status.h"
#include "remote/http_sender.h"
#include "remote/offsite_upload.h"
#include "settings/email_settings.h"
#include "settings/monitor_settings.h"
#include "settings/settings.h"

class QAction;
class QCheckBox;
class QDateTimeEdit;
class QComboBox;
class QFileSystemWatcher;
class QSpinBox;
class QVBoxLayout;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QTableWidget;
class QTimer;

namespace zelt {
class BrowseEdit;
class FileLister;
class FtpClient;
class MaskEdit;
class RemoteFileTable;
class OdbcConnection;
class ZipArchiver;
class RadioGroup;
class Shape;
class StatusBar;
struct OverdueDecision;
}  // namespace zelt

// The main window: owns every control and component of the program, holds the
// state shared between operations and answers the operator. It stays a thin
// layer: it reads its controls, calls the logic libraries and shows the outcome.
class TForm1 : public QWidget, public zelt::Host {
  Q_OBJECT
 public:
  // settingsPath: the settings file; by default Parametros.ini beside the executable.
  explicit TForm1(const QString& settingsPath = QString(), QWidget* parent = nullptr);
  ~TForm1() override;

  // What the program does on start-up after creating the window.
  void FormCreate();
  void FormShow();
  void AbreJanela();
  void Abrir1Click();
  void RxTIconDblClick();
  void Fechar1Click();
  void BitBtn4Click();
  void Button2Click();
  void BitBtn6Click();
  // Backup list: "Adicionar" and "Excluir" on the Backups page.
  void BitBtn1Click();
  void BitBtn2Click();
  // "Pasta…": a folder chosen in the dialog becomes a tree entry ("<folder>/**") in the edit.
  void BitBtnPastaClick();
  // Schedule list: "Adicionar" and "Excluir" on the configuration page.
  void BitBtn7Click();
  void BitBtn8Click();
  // "Salvar": writes the configuration page, returns to page 0 and reloads.
  void BitBtn5Click();
  void PiscaIndicador();
  void CarregaParametros();
  // One tick of the scheduler: the heartbeat, and a run at a listed minute
  // that has not had its run yet.
  void Timer1Timer();

  // One backup run; _msg adds the closing box that tells its outcome
  // ("Backup Concluido!", with warnings, or with the error). Its boxes wait
  // until the caller shows them (showPendingBoxes), after the run's line and
  // stamp, with the timer running. The caller sets nomehora first.
  void RealizaBackup(bool _msg);
  // "&Iniciar Backup": a run labelled with the current minute.
  void BitBtn3Click();
  QString NomeDoMes(int month) const;
  QString NomeDoDia(int weekday) const;

  // Database backup step: SQL Server writes a full backup to _arquivo.
  bool ExecutaBackup(bool bSilencioso, const QString& _arquivo);
  // "&Confirma Restore": asks first, restores the database from the chosen
  // file, then says how it ended.
  void BitBtn9Click();
  // "Cancelar restore": ends a restore's wait for other connections to leave
  // the database (so does "&Confirma Restore" pressed again meanwhile).
  void btnCancelaRestoreClick();
  // "Restaurar até o momento": the newest full backup before the moment of
  // dtRestaurarAte (its first value: "o último backup") and the log backups
  // after it, read from the save folder's archives; asks first.
  void btnRestaurarAteClick();
  // Progress of the archive component: the bar follows the current file only
  // while the archive is written.
  void ZipMaster1ItemProgress(QObject* Sender, const QString& Item, quint32 TotalSize, int PerCent);
  // The archive stretch of a backup run: packs ArquivoZip and the backup list
  // into archivePath; returns the archive component's result.
  int GravaArquivos(const QString& archivePath);

  // FTP connection and status line.
  void ConectaFtp();
  void Button1Click();
  void IdFTP1Status(QObject* Sender, zelt::FtpStatus AStatus, const QString& AStatusText);
  // "Baixar Arquivos": load the remote folder, download the ticked files.
  void Btn_CarregarClick();
  void Btn_DownloadClick();
  void IdFTP1Work(QObject* Sender, int AWorkMode, qint64 AWorkCount);
  void IdFTP1WorkEnd(QObject* Sender, int AWorkMode);
  QString ExtraiNomeArquivo(const QString& nome);

  // The history page: the run log as a table, newest first, and the next
  // listed minute above it.
  void AtualizaHistorico();
  void AtualizaProximoBackup();
  // Parametros.ini changed on disk: reloaded when no page holds an unsaved
  // edit, otherwise the edits are kept and panel 1 says so.
  void ParametrosAlterados();
  // Whether the configuration page (or the download folder) holds an edit
  // that "Salvar" has not written yet.
  bool HaAlteracoesNaoSalvas() const;

  QString settingsPath() const { return settingsPath_; }
  // How the latest backup run ended (empty before the first).
  const zelt::BackupRunReport& lastRun() const { return lastRun_; }
  // The latest transaction-log backup, as it ended.
  const zelt::LogBackupReport& lastLogBackup() const { return lastLog_; }
  // One transaction-log backup now (the scheduler's, between the runs); a
  // database without a full backup gets its full run first.
  void BackupLog();

  // zelt::Host
  void setStatusText(int panel, const QString& text) override;
  void setProgress(int percent) override;
  void showMessage(const QString& text) override;
  void showError(const QString& text) override;
  void processEvents() override;

  // Page control
  QTabWidget* PageControl1;
  QWidget* TabSheet1;
  QWidget* TabSheet2;
  QWidget* TabSheet3;
  QWidget* TabSheet4;

  // Page 0, "Backups"
  QLabel* Label1;
  zelt::BrowseEdit* FilenameEdit1;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;
  QPushButton* BitBtnPasta;
  QListWidget* ListaArq;
  QPushButton* BitBtn3;
  QPushButton* BitBtn4;
  QPushButton* Button2;
  zelt::Shape* Shape1;
  zelt::StatusBar* StatusBar1;
  QProgressBar* ProgressBar1;

  // Page 1, "Configuração"
  QScrollArea* ScrollBox1;  // the page's controls above "Salvar" and "Voltar"
  zelt::BrowseEdit* edtSalva;
  zelt::BrowseEdit* edtCopia;
  zelt::BrowseEdit* edtSql;
  zelt::MaskEdit* edtHora;
  QPushButton* BitBtn7;
  QPushButton* BitBtn8;
  QListWidget* ListaHoras;
  zelt::RadioGroup* RgBackups;
  QSpinBox* spnMeses;             // "Manter backups por … meses"
  QCheckBox* chkVerificarBackup;  // the server checks each backup set (VerificarBackup)
  QCheckBox* chkChecksumBackup;   // page checksums on the backup and its check (ChecksumBackup)
  QSpinBox* spnIntervaloLog;      // minutes between log backups, 0 off (IntervaloLog)
  QLabel* lblAvisoLog;            // why log backups cannot run (a database in SIMPLE recovery)
  // Group "Criptografia": the archives' AES-256 encryption (CifrarBackup,
  // SenhaCifra), the password twice (masked) and the warning shown while ticked.
  QGroupBox* grpCriptografia;
  QCheckBox* chkCifrarBackup;
  QLineEdit* edtSenhaCifra;
  QLineEdit* edtConfirmaSenha;
  QLabel* lblAvisoCifra;
  QPushButton* BitBtn5;
  QPushButton* BitBtn6;
  QGroupBox* GroupBox1;
  QCheckBox* CheckBox1;
  QLineEdit* edthostname;
  QLineEdit* edtusername;
  QLineEdit* edtpassord;
  QLineEdit* edtPorta;
  QLineEdit* edtPasta;
  QLineEdit* edtLocal;         // shows edtCaminhoLocal's folder (one value, two edits)
  QComboBox* cbProtocolo;      // ProtocoloFtp: FTP, FTPS (explicit TLS), SFTP
  QCheckBox* chkPassivo;       // PassivoFtp
  QLineEdit* edtImpressao;     // ImpressaoDigitalFtp
  zelt::BrowseEdit* edtChave;  // ChaveSftp
  QLineEdit* edtRegiao;        // RegiaoS3 (shown while S3 is chosen)
  QPushButton* Button1;

  // Page 1, group "Avisos por e-mail" (pages/page_email.cpp; the handlers in email_alerts.cpp)
  QGroupBox* GroupBoxEmail;
  QLineEdit* edtEmailServidor;
  QSpinBox* edtEmailPorta;
  QComboBox* cbEmailSeguranca;
  QLineEdit* edtEmailUsuario;
  QLineEdit* edtEmailSenha;
  QLineEdit* edtEmailRemetente;
  QLineEdit* edtEmailDestinatarios;
  QCheckBox* chkEmailSucesso;
  QSpinBox* edtEmailHorasAtraso;
  QPushButton* btnEnviarTeste;
  // "Enviar teste": a test message with the group's fields as they stand (saved or not).
  void btnEnviarTesteClick();
  // "nenhum backup desde dd/mm/yyyy hh:mm" while no good run came for too long,
  // the wrong clock's text while the last good run lies in its future; empty otherwise.
  QString overdueText() const;

  // Page 1, group "Monitoramento" (pages/page_monitor.cpp; the handlers in monitor_alerts.cpp)
  QGroupBox* GroupBoxMonitor;
  QLineEdit* edtUrlMonitor;
  QCheckBox* chkAvisoComoFalha;
  QComboBox* cbTipoWebhook;
  QLineEdit* edtUrlWebhook;
  QLineEdit* edtTokenTelegram;
  QLineEdit* edtChatTelegram;
  QLineEdit* edtNomeMaquina;
  QPushButton* btnEnviarTesteMonitor;
  // "Enviar teste": a test ping and a test message with the group's fields as they stand.
  void btnEnviarTesteMonitorClick();

  // Page 2, "Baixar Arquivos"
  QTableView* cxGrid1;
  zelt::RemoteFileTable* rxArquivos;
  QPushButton* Btn_Carregar;
  QPushButton* Btn_Download;
  zelt::BrowseEdit* edtCaminhoLocal = nullptr;  // "Caminho Local", key CaminhoLocal
  // The status line of page 0, shown here too: they follow StatusBar1 and
  // ProgressBar1.
  zelt::StatusBar* StatusBar2;
  QProgressBar* ProgressBar2;

  // Page 3, "Restore"
  QGroupBox* GroupBox2;
  zelt::BrowseEdit* FilenameEdit2;
  QPushButton* BitBtn9;
  QPushButton* btnCancelaRestore;
  QPlainTextEdit* Memo2;
  QDateTimeEdit* dtRestaurarAte;  // the moment to restore to; its minimum means "o último backup"
  QPushButton* btnRestaurarAte;

  // Page 4, "Histórico"
  QWidget* TabSheet5;
  QLabel* lblProximoBackup;
  QTableWidget* gridHistorico;
  QCheckBox* chkMostrarLog;  // the history lists the log backups too

  // Components without a window
  QSystemTrayIcon* RxTIcon;
  QMenu* PopupMenu2;
  QAction* Abrir1;
  QAction* Fechar1;
  QTimer* Timer1;
  std::unique_ptr<zelt::ZipArchiver> ZipMaster1;
  // The hidden folder and file lists of the Backups page are one lister: the
  // file list always shows the folder list's folder.
  std::unique_ptr<zelt::FileLister> DirectoryListBox1;
  zelt::FileLister* FileListBox1;
  std::unique_ptr<zelt::OdbcConnection> conexao;
  std::unique_ptr<zelt::OdbcConnection> ConRestore;
  std::unique_ptr<zelt::FtpClient> IdFTP1;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  friend struct TForm1Access;  // tests read the state fields
  void FormClose(bool& closeAllowed);
  void buildPage0();
  void buildPage1();
  void buildPage2();
  void buildPage3();
  void buildPage4();
  void watchSettingsFile();
  // What "Salvar" would write: the settings as loaded, with the values of
  // the configuration page and the download folder.
  zelt::LoadedSettings pageSettings() const;
  // Boxes of a backup run wait until its closing steps, its line and the
  // scheduler's stamp are done; then they are shown with the timer running.
  void showPendingBoxes();
  // The closing box of a backup run, from the outcome of its line.
  void queueClosingBox(const zelt::RunRecord& record, bool msg, bool failed);
  // A listed minute given up: too late to run it now.
  void logMissedMinute(const QDateTime& minute);
  void showLastResult(const QString& outcome, const QString& when);
  void buildTray();
  zelt::FtpSettings ftpSettings() const;
  zelt::TransferState transferState();
  // Connects a button's click to a handler run inside the guard.
  template <class Handler>
  void onClick(QPushButton* button, Handler handler);
  // Runs an FTP handler unless another FTP operation is under way (a click
  // that arrives while the network is awaited is ignored).
  template <class Handler>
  void onFtpClick(QPushButton* button, Handler handler);

  // The long operation under way (it processes events while it waits): a
  // second one never starts beside it, nor a scheduled run inside it. Remote:
  // "Testar", "Carregar" and the download.
  enum class Operation { None, Backup, Restore, Remote };
  Operation operation_ = Operation::None;
  // A restore step that waits for the database to itself, and whether the
  // operator asked to end that wait.
  bool restoreWaiting_ = false;
  bool restoreCancelRequested_ = false;
  class RunSteps;
  friend class RunSteps;
  // The clock of the scheduler and the run (tests set their own).
  std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
  // Tests damage the archive here, between writing and reading it back.
  std::function<void(const QString&)> afterArchiveWritten_;
  zelt::BackupRunReport lastRun_;
  QString erroBanco_;         // the latest database step's failure text
  QString notaBanco_;         // the latest database step's note for the run log
  int failureBalloons_ = 0;   // notification balloons shown for failed runs
  QStringList pendingBoxes_;  // boxes of the run under way, shown after it
  // The scheduler: when it last looked at the clock, and the listed minutes
  // it missed meanwhile.
  QDateTime lastChecked_;
  zelt::CatchUpQueue catchUps_;
  QString lateKind_;  // the kind of a catch-up run's line, while it runs
  // Transaction-log backups: the next one is due at nextLogDue_ (the interval
  // starts again after each log backup and each full run; a missed one is
  // not caught up).
  class LogSteps;
  friend class LogSteps;
  void maybeBackupLog(const QDateTime& now);
  void restartLogInterval();
  void runOneLogBackup();
  void recordLogBackup(const QDateTime& start);
  QDateTime nextLogDue_;
  int logIntervalSeen_ = 0;
  QDate simpleWarnedOn_;  // the day the SIMPLE recovery warning was logged
  zelt::LogBackupReport lastLog_;
  // The settings as last loaded (or written by the window itself), and as
  // last seen on disk (a change kept out beside unsaved edits is told once).
  zelt::LoadedSettings loaded_;
  zelt::LoadedSettings seenOnDisk_;
  QFileSystemWatcher* settingsWatcher_ = nullptr;
  QTimer* settingsChanged_ = nullptr;  // gathers the notices of one rewrite

  // After a good run: the old month folders go from the save and copy folders.
  void pruneOldBackups(const zelt::BackupRunInputs& inputs, int months, zelt::RunRecord& record);
  // Appends the run's line to Backup.log (and to stderr without a display).
  void writeRunLog(const zelt::RunRecord& record);
  // The tray icon and hint after a backup run: a warning after a failed run or
  // one with warnings, kept in section Estado so it survives a restart.
  void showLastRunInTray(const QString& outcome, const QString& when, const QString& error, bool notify);

  QString settingsPath_;

  // E-mail alerts and the overdue alarm (email_alerts.cpp).
  void buildEmailGroup(QVBoxLayout* page);
  void buildEncryptionGroup(QVBoxLayout* page);
  zelt::EmailSettings emailSettingsFromPage() const;
  void showEmailSettings(const zelt::EmailSettings& s);
  // After a run: the alert e-mail when one is due; a failure to send lands in the record's notes.
  void mailRunOutcome(zelt::RunRecord& record);
  void sendRunMail(zelt::RunRecord& record);  // the e-mail alone
  // The overdue alarm: at most once a minute unless forced; mayWrite false
  // (at start) keeps the first start in memory only.
  void checkOverdue(bool force, bool mayWrite = true);
  void checkOverdueNow(bool force, bool mayWrite);
  QDateTime firstSeen_;     // the first check that saw a schedule, before it is stored
  int mailTimeout_ = 60;    // seconds a send may take (tests shorten it)
  QString lastRunMailKey_;  // a retried run in the same minute mails once
  QDateTime lastOverdueCheck_;
  QDateTime overdueSince_;
  bool overdue_ = false;
  bool clockWrong_ = false;  // the last good run lies in the clock's future
  bool overdueMailSending_ = false;
  QDateTime overdueMailRetry_;  // after a failed send, not before this

  // The heartbeat to a monitoring service and the reports to a web hook (monitor_alerts.cpp).
  void buildMonitorGroup(QVBoxLayout* page);
  zelt::MonitorSettings monitorSettingsFromPage() const;
  void showMonitorSettings(const zelt::MonitorSettings& s);
  // A send under way for a run's end: "monitor" or "webhook", and how to read its result.
  struct PendingReport {
    QString label;
    zelt::HttpSendPtr send;
    zelt::MonitorSettings settings;
  };
  // The run began: GET <url>/start, once for the ticks of one minute.
  void reportRunStart(const QDateTime& start);
  // The run's end ping and web hook message, started before its e-mail...
  std::vector<PendingReport> startRunReports(const zelt::RunRecord& record);
  // ...and awaited after it (at most the time-out): a failure lands in the record's notes.
  void finishRunReports(const std::vector<PendingReport>& reports, zelt::RunRecord& record);
  // A listed minute given up pings /fail; nothing waits for it.
  void reportMissedMinute(const zelt::RunRecord& record);
  // The overdue alarm's message to the web hook, once an episode.
  void reportOverdue(const zelt::OverdueDecision& d, int hours);
  zelt::HttpQueue& reportQueue(std::unique_ptr<zelt::HttpQueue>& queue);
  std::unique_ptr<zelt::HttpQueue> heartbeats_;  // in order: a start never arrives after its end
  std::unique_ptr<zelt::HttpQueue> webhooks_;
  int reportTimeout_ = zelt::kHttpTimeoutSeconds;  // seconds a report may take (tests shorten it)
  QString lastStartKey_;                           // a retried run in the same minute pings its start once...
  QString lastReportKey_;                          // ...and its end once
  bool overdueHookSending_ = false;
  QDateTime overdueHookRetry_;

  // State shared between operations.
  bool Ativa = false;
  bool carregar = false;
  QString nomehora;
  QString ArquivoZip;
  QString ArqBkp;
  bool ftpEmUso = false;  // an FTP handler is running

  // How the run sends its archive off the machine (tests shorten the waits).
  zelt::OffsiteOptions offsiteOptions_;
  // The server and folder the current run sent its archive to.
  zelt::FtpSettings offsiteTarget_;

  // Unsaved edits of the configuration page (operator_flow.cpp): leaving the
  // page asks whether to save them; panel 1 says they are there.
  bool confirmLeavingConfiguration();
  void saveConfigurationPage();
  void watchUnsavedEdits();
  void showUnsavedNotice();
  bool editsPending() const;
  bool noticeShown_ = false;
  // The copy folder names the save folder: there is no second local copy.
  bool copyIsSaveFolder() const;
  QLabel* lblCopiaIgual = nullptr;
  // The password and remote folder captions of the protocol chosen.
  void showProtocolLabels();
  // "Testar": a fresh login, then the remote folder's checks; busy pointer,
  // the button disabled and panel 1 saying so meanwhile; at most
  // testTimeoutMs_ of silence from the server.
  void testaConexao();
  bool testando_ = false;
  int testTimeoutMs_ = 30000;
  // The download page's browser: the folder shown, the folder it was opened
  // at (it never goes above it), and whether a listing is on the page.
  void abrePastaRemota(const QString& folder);
  void cxGrid1DblClick(int row);
  QString pastaRemota_;
  QString pastaTopo_;
  bool pastaCarregada_ = false;
  QLabel* lblPastaRemota = nullptr;
  int shownPage_ = 0;
  bool pageQuestionOpen_ = false;
  QString panelBeforeNotice_;
  zelt::EmailSettings shownEmail_;      // the e-mail group as last loaded
  zelt::MonitorSettings shownMonitor_;  // the monitoring group as last loaded

  // Transfer progress of the current download.
  qint32 TamanhoAtual = 0;
  double TotalKb = 0;
  double TransferidoKb = 0;
};
