#pragma once

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <memory>

#include "backup/backup_run.h"
#include "backup/run_log.h"
#include "platform/host.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_wait.h"

class QAction;
class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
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

  // One backup run; _msg adds "Backup Concluido!" at its end. The caller sets
  // nomehora first.
  void RealizaBackup(bool _msg);
  // "&Iniciar Backup": a run labelled with the current minute.
  void BitBtn3Click();
  QString NomeDoMes(int month) const;
  QString NomeDoDia(int weekday) const;

  // Database backup step: SQL Server writes a full backup to _arquivo.
  bool ExecutaBackup(bool bSilencioso, const QString& _arquivo);
  // "&Confirma Restore": restores the database from the chosen file.
  void BitBtn9Click();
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

  QString settingsPath() const { return settingsPath_; }
  // How the latest backup run ended (empty before the first).
  const zelt::BackupRunReport& lastRun() const { return lastRun_; }

  // zelt::Host
  void setStatusText(int panel, const QString& text) override;
  void setProgress(int percent) override;
  void showMessage(const QString& text) override;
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
  zelt::BrowseEdit* edtSalva;
  zelt::BrowseEdit* edtCopia;
  zelt::BrowseEdit* edtSql;
  zelt::MaskEdit* edtHora;
  QPushButton* BitBtn7;
  QPushButton* BitBtn8;
  QListWidget* ListaHoras;
  zelt::RadioGroup* RgBackups;
  QPushButton* BitBtn5;
  QPushButton* BitBtn6;
  QGroupBox* GroupBox1;
  QCheckBox* CheckBox1;
  QLineEdit* edthostname;
  QLineEdit* edtusername;
  QLineEdit* edtpassord;
  QLineEdit* edtPorta;
  QLineEdit* edtPasta;
  QLineEdit* edtLocal;
  QPushButton* Button1;

  // Page 2, "Baixar Arquivos"
  QTableView* cxGrid1;
  zelt::RemoteFileTable* rxArquivos;
  QPushButton* Btn_Carregar;
  QPushButton* Btn_Download;

  // Page 3, "Restore"
  QGroupBox* GroupBox2;
  zelt::BrowseEdit* FilenameEdit2;
  QPushButton* BitBtn9;
  QPlainTextEdit* Memo2;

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

  // The database operation under way: a second one never starts beside it.
  enum class Operation { None, Backup, Restore };
  Operation operation_ = Operation::None;
  class RunSteps;
  friend class RunSteps;
  // The clock of the scheduler and the run (tests set their own).
  std::function<QDateTime()> clock_ = [] { return QDateTime::currentDateTime(); };
  // Tests damage the archive here, between writing and reading it back.
  std::function<void(const QString&)> afterArchiveWritten_;
  zelt::BackupRunReport lastRun_;
  QString erroBanco_;        // the latest database step's failure text
  int failureBalloons_ = 0;  // notification balloons shown for failed runs

  // Appends the run's line to Backup.log (and to stderr without a display).
  void writeRunLog(const zelt::RunRecord& record);
  // The tray icon and hint after a backup run: a warning after a failed run or
  // one with warnings, kept in section Estado so it survives a restart.
  void showLastRunInTray(const QString& outcome, const QString& when, const QString& error, bool notify);

  QString settingsPath_;

  // State shared between operations.
  bool Ativa = false;
  bool carregar = false;
  QString nomehora;
  QString ArquivoZip;
  QString ArqBkp;
  bool ftpEmUso = false;  // an FTP handler is running

  // Transfer progress of the current download.
  qint32 TamanhoAtual = 0;
  double TotalKb = 0;
  double TransferidoKb = 0;
};
