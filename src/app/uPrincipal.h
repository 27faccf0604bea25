#pragma once

#include <QWidget>

#include "platform/host.h"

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
class QStandardItemModel;
class QSystemTrayIcon;
class QTabWidget;
class QTableView;
class QTimer;

namespace zelt {
class BrowseEdit;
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
  void PiscaIndicador();
  void CarregaParametros();
  void Timer1Timer();

  QString settingsPath() const { return settingsPath_; }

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
  QLineEdit* edtHora;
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
  QStandardItemModel* rxArquivos;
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

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void FormClose(bool& closeAllowed);
  void buildPage0();
  void buildPage1();
  void buildPage2();
  void buildPage3();
  void buildTray();
  // Connects a button's click to a handler run inside the guard.
  template <class Handler>
  void onClick(QPushButton* button, Handler handler);

  QString settingsPath_;

  // State shared between operations.
  bool Ativa = false;
  bool carregar = false;
  QString nomehora;
  QString ArquivoZip;
  QString ArqBkp;
};
