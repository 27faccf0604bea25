#include "app/uPrincipal.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "app/controls.h"
#include "app/dialogs.h"
#include "app/guard.h"
#include "app/program_icon.h"
#include "app/remote_grid.h"
#include "backup/archive_step.h"
#include "backup/backup_list.h"
#include "backup/database_backup.h"
#include "backup/run_log.h"
#include "backup/run_plan.h"
#include "platform/file_lister.h"
#include "platform/formatting.h"
#include "platform/ini_file.h"
#include "platform/odbc_connection.h"
#include "platform/zip_archiver.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_client.h"
#include "remote/remote_file_table.h"
#include "restore/database_restore.h"
#include "settings/configuration.h"
#include "settings/settings.h"

using zelt::BrowseEdit;

namespace {

QString localDownloadFolder() {
#ifdef Q_OS_WIN
  return QStringLiteral("C:\\Projetos");
#else
  return QDir::homePath() + QStringLiteral("/Projetos");
#endif
}

// The program's icon with a red warning mark in its lower right corner.
QIcon warningIcon(const QIcon& base) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) {
    QPixmap pixmap = base.pixmap(size, size);
    if (pixmap.isNull()) continue;
    pixmap = pixmap.scaled(size, size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal d = size * 0.58;
    const QRectF mark(size - d, size - d, d, d);
    p.setPen(QPen(Qt::white, qMax(1.0, size / 16.0)));
    p.setBrush(QColor(0xD0, 0x10, 0x10));
    p.drawEllipse(mark.adjusted(0.5, 0.5, -0.5, -0.5));
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(qMax(6, static_cast<int>(d * 0.8)));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(mark, Qt::AlignCenter, QStringLiteral("!"));
    p.end();
    icon.addPixmap(pixmap);
  }
  return icon;
}

QPushButton* makeButton(const QString& name, const QString& caption, QWidget* parent) {
  auto* b = new QPushButton(caption, parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

template <class W>
W* named(W* widget, const QString& name) {
  widget->setObjectName(name);
  return widget;
}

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

// A band of fixed height at the top or bottom of a page.
QWidget* band(QWidget* parent, int height) {
  auto* w = new QWidget(parent);
  w->setFixedHeight(height);
  return w;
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

template <class Handler>
void TForm1::onClick(QPushButton* button, Handler handler) {
  connect(button, &QPushButton::clicked, this,
          [this, handler] { zelt::guarded(this, [this, handler] { (this->*handler)(); }); });
}

template <class Handler>
void TForm1::onFtpClick(QPushButton* button, Handler handler) {
  connect(button, &QPushButton::clicked, this, [this, handler] {
    if (ftpEmUso) return;
    ftpEmUso = true;
    const auto done = qScopeGuard([this] { ftpEmUso = false; });
    zelt::guarded(this, [this, handler] { (this->*handler)(); });
  });
}

void TForm1::buildPage0() {
  TabSheet1 = named(new QWidget, QStringLiteral("TabSheet1"));
  PageControl1->addTab(TabSheet1, QStringLiteral("Backups"));
  auto* page = new QVBoxLayout(TabSheet1);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  QWidget* top = band(TabSheet1, 57);
  auto* topGrid = new QGridLayout(top);
  topGrid->setContentsMargins(8, 4, 8, 4);
  Label1 = named(new QLabel(QStringLiteral("Nome do Arquivo"), top), QStringLiteral("Label1"));
  FilenameEdit1 = named(new BrowseEdit(BrowseEdit::Kind::File, top), QStringLiteral("FilenameEdit1"));
  BitBtn1 = makeButton(QStringLiteral("BitBtn1"), QStringLiteral("Adicionar"), top);
  BitBtn2 = makeButton(QStringLiteral("BitBtn2"), QStringLiteral("Excluir"), top);
  topGrid->addWidget(Label1, 0, 0);
  topGrid->addWidget(FilenameEdit1, 1, 0);
  topGrid->addWidget(BitBtn1, 1, 1);
  topGrid->addWidget(BitBtn2, 1, 2);
  topGrid->setColumnStretch(0, 1);
  page->addWidget(top);

  ListaArq = named(new QListWidget(TabSheet1), QStringLiteral("ListaArq"));
  ListaArq->setSelectionMode(QAbstractItemView::SingleSelection);
  page->addWidget(ListaArq, 1);

  QWidget* bottom = band(TabSheet1, 68);
  auto* bottomGrid = new QGridLayout(bottom);
  bottomGrid->setContentsMargins(8, 4, 4, 2);
  auto* buttons = new QHBoxLayout;
  BitBtn3 = makeButton(QStringLiteral("BitBtn3"), QStringLiteral("&Iniciar Backup"), bottom);
  BitBtn4 = makeButton(QStringLiteral("BitBtn4"), QStringLiteral("&Configurar"), bottom);
  Button2 = makeButton(QStringLiteral("Button2"), QStringLiteral("&Baixar Arquivos"), bottom);
  buttons->addWidget(BitBtn3);
  buttons->addWidget(BitBtn4);
  buttons->addWidget(Button2);
  buttons->addStretch();
  Shape1 = named(new zelt::Shape(bottom), QStringLiteral("Shape1"));
  Shape1->setFixedSize(22, 11);
  StatusBar1 = named(new zelt::StatusBar(bottom), QStringLiteral("StatusBar1"));
  StatusBar1->setFixedSize(404, 19);
  ProgressBar1 = named(new QProgressBar(bottom), QStringLiteral("ProgressBar1"));
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  ProgressBar1->setTextVisible(false);
  ProgressBar1->setFixedSize(230, 16);
  bottomGrid->addLayout(buttons, 0, 0, 1, 2, Qt::AlignTop);
  bottomGrid->addWidget(Shape1, 0, 2, Qt::AlignTop | Qt::AlignRight);
  bottomGrid->addWidget(StatusBar1, 1, 0, Qt::AlignBottom | Qt::AlignLeft);
  bottomGrid->addWidget(ProgressBar1, 1, 1, 1, 2, Qt::AlignBottom | Qt::AlignRight);
  bottomGrid->setColumnStretch(1, 1);
  page->addWidget(bottom);

  onClick(BitBtn1, &TForm1::BitBtn1Click);
  onClick(BitBtn2, &TForm1::BitBtn2Click);
  onClick(BitBtn3, &TForm1::BitBtn3Click);
  onClick(BitBtn4, &TForm1::BitBtn4Click);
  onClick(Button2, &TForm1::Button2Click);
}

void TForm1::buildPage1() {
  TabSheet2 = named(new QWidget, QStringLiteral("TabSheet2"));
  PageControl1->addTab(TabSheet2, QStringLiteral("Configuração"));
  auto* page = new QVBoxLayout(TabSheet2);
  page->setContentsMargins(8, 6, 8, 0);

  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  auto addEdit = [&](BrowseEdit::Kind kind, const QString& name, const QString& label) {
    auto* edit = named(new BrowseEdit(kind, TabSheet2), name);
    left->addWidget(new QLabel(label, TabSheet2));
    left->addWidget(edit);
    return edit;
  };
  edtSalva = addEdit(BrowseEdit::Kind::Folder, QStringLiteral("edtSalva"),
                     QStringLiteral("Caminho para Salvar Backup"));
  edtCopia = addEdit(BrowseEdit::Kind::Folder, QStringLiteral("edtCopia"),
                     QStringLiteral("Caminho para Cópia do Backup"));
  edtSql = addEdit(BrowseEdit::Kind::File, QStringLiteral("edtSql"),
                   QStringLiteral("Arquivo de Comunicação de acesso SQL-Server"));
  RgBackups =
      named(new zelt::RadioGroup(QStringLiteral("Backups"),
                                 {QStringLiteral("Dia da Semana"), QStringLiteral("Diário")}, TabSheet2),
            QStringLiteral("RgBackups"));
  left->addSpacing(6);
  left->addWidget(RgBackups);
  left->addStretch();
  columns->addLayout(left, 3);

  auto* schedule = new QGridLayout;
  schedule->addWidget(new QLabel(QStringLiteral("Horários para Backups"), TabSheet2), 0, 0, 1, 3);
  // One time: an optional and a required hour digit, two required minute digits.
  edtHora = named(new zelt::MaskEdit(QStringLiteral("09:99;_"), TabSheet2), QStringLiteral("edtHora"));
  edtHora->setFixedWidth(70);
  BitBtn7 = makeButton(QStringLiteral("BitBtn7"), QStringLiteral("Adicionar"), TabSheet2);
  BitBtn8 = makeButton(QStringLiteral("BitBtn8"), QStringLiteral("Excluir"), TabSheet2);
  ListaHoras = named(new QListWidget(TabSheet2), QStringLiteral("ListaHoras"));
  QFont bold = ListaHoras->font();
  bold.setBold(true);
  bold.setPixelSize(16);
  ListaHoras->setFont(bold);
  schedule->addWidget(edtHora, 1, 0);
  schedule->addWidget(BitBtn7, 1, 1);
  schedule->addWidget(BitBtn8, 1, 2);
  schedule->addWidget(ListaHoras, 2, 0, 1, 3);
  columns->addLayout(schedule, 2);
  page->addLayout(columns, 1);

  // The FTP settings only travel between the settings file and the FTP
  // connection: the group is never seen nor used.
  GroupBox1 =
      named(new QGroupBox(QStringLiteral("Configuração do FTP"), TabSheet2), QStringLiteral("GroupBox1"));
  auto* ftp = new QGridLayout(GroupBox1);
  CheckBox1 = named(new QCheckBox(QStringLiteral("Salvar no FTP"), GroupBox1), QStringLiteral("CheckBox1"));
  ftp->addWidget(CheckBox1, 0, 0, 1, 2);
  int row = 1;
  auto addFtp = [&](const QString& name, const QString& label) {
    auto* edit = named(new QLineEdit(GroupBox1), name);
    ftp->addWidget(new QLabel(label, GroupBox1), row, 0);
    ftp->addWidget(edit, row++, 1);
    return edit;
  };
  edthostname = addFtp(QStringLiteral("edthostname"), QStringLiteral("HostName"));
  edtusername = addFtp(QStringLiteral("edtusername"), QStringLiteral("User Name"));
  edtpassord = addFtp(QStringLiteral("edtpassord"), QStringLiteral("Password"));
  edtpassord->setEchoMode(QLineEdit::Password);
  edtpassord->setStyleSheet(QStringLiteral("lineedit-password-character: 35"));
  edtPorta = addFtp(QStringLiteral("edtPorta"), QStringLiteral("Porta"));
  edtPasta = addFtp(QStringLiteral("edtPasta"), QStringLiteral("Caminho Host:"));
  edtLocal = addFtp(QStringLiteral("edtLocal"), QStringLiteral("Caminho Local:"));
  edtLocal->setText(localDownloadFolder());
  Button1 = makeButton(QStringLiteral("Button1"), QStringLiteral("Testar"), GroupBox1);
  ftp->addWidget(Button1, row, 1, Qt::AlignRight);
  onFtpClick(Button1, &TForm1::Button1Click);
  GroupBox1->setVisible(false);
  GroupBox1->setEnabled(false);
  page->addWidget(GroupBox1);

  QWidget* bottom = band(TabSheet2, 44);
  auto* bottomRow = new QHBoxLayout(bottom);
  bottomRow->setContentsMargins(0, 4, 0, 8);
  BitBtn5 = makeButton(QStringLiteral("BitBtn5"), QStringLiteral("Salvar"), bottom);
  BitBtn6 = makeButton(QStringLiteral("BitBtn6"), QStringLiteral("Voltar"), bottom);
  bottomRow->addStretch();
  bottomRow->addWidget(BitBtn5);
  bottomRow->addWidget(BitBtn6);
  page->addWidget(bottom);

  // Only a complete time, or the untouched edit, reaches "Adicionar": leaving
  // the time edit for the button checks it first.
  connect(BitBtn7, &QPushButton::clicked, this, [this] {
    zelt::guarded(this, [this] {
      edtHora->validateEdit();
      BitBtn7Click();
    });
  });
  onClick(BitBtn8, &TForm1::BitBtn8Click);
  onClick(BitBtn5, &TForm1::BitBtn5Click);
  onClick(BitBtn6, &TForm1::BitBtn6Click);
}

void TForm1::buildPage2() {
  using zelt::RemoteFileTable;
  TabSheet3 = named(new QWidget, QStringLiteral("TabSheet3"));
  PageControl1->addTab(TabSheet3, QStringLiteral("Baixar Arquivos"));
  auto* page = new QVBoxLayout(TabSheet3);
  page->setContentsMargins(4, 4, 4, 4);

  rxArquivos = named(new RemoteFileTable(this), QStringLiteral("rxArquivos"));
  auto* grid = named(new zelt::RemoteGrid(TabSheet3), QStringLiteral("cxGrid1"));
  cxGrid1 = grid;
  cxGrid1->setModel(rxArquivos);
  cxGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  cxGrid1->setSelectionBehavior(QAbstractItemView::SelectRows);
  cxGrid1->setSelectionMode(QAbstractItemView::SingleSelection);
  cxGrid1->setWordWrap(false);
  cxGrid1->verticalHeader()->hide();
  cxGrid1->verticalHeader()->setDefaultSectionSize(cxGrid1->fontMetrics().height() + 6);
  cxGrid1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Columns in order: ok, Arquivo, Data, Tamanho, Processo; Media has no column.
  QHeaderView* header = cxGrid1->horizontalHeader();
  header->setStretchLastSection(false);
  header->setHighlightSections(false);
  header->moveSection(header->visualIndex(RemoteFileTable::Data), 2);
  header->moveSection(header->visualIndex(RemoteFileTable::Tamanho), 3);
  cxGrid1->setColumnHidden(RemoteFileTable::Media, true);
  header->setSectionResizeMode(RemoteFileTable::Ok, QHeaderView::Fixed);
  header->setSectionResizeMode(RemoteFileTable::Arquivo, QHeaderView::Fixed);
  header->setSectionResizeMode(RemoteFileTable::Data, QHeaderView::Fixed);
  header->setSectionResizeMode(RemoteFileTable::Tamanho, QHeaderView::Interactive);
  header->setSectionResizeMode(RemoteFileTable::Processo, QHeaderView::Interactive);
  // No caption is clipped, nor a whole date or an ordinary size: the minimums
  // grow with the font.
  const auto captionWidth = [header](RemoteFileTable::Field f) {
    return header->fontMetrics().horizontalAdvance(RemoteFileTable::caption(f)) + 16;
  };
  const auto textWidth = [this](const QString& sample) {
    return cxGrid1->fontMetrics().horizontalAdvance(sample) + 12;
  };
  grid->setColumns({RemoteFileTable::Ok, RemoteFileTable::Arquivo, RemoteFileTable::Data,
                    RemoteFileTable::Tamanho, RemoteFileTable::Processo},
                   {24, 150, 110, 50, 197},
                   {24, 150, qMax(110, textWidth(QStringLiteral("00/00/0000 00:00:00"))),
                    qMax(captionWidth(RemoteFileTable::Tamanho), textWidth(QStringLiteral("99.999,99"))),
                    captionWidth(RemoteFileTable::Processo)});
  page->addWidget(cxGrid1, 1);

  auto* buttons = new QHBoxLayout;
  Btn_Carregar = makeButton(QStringLiteral("Btn_Carregar"), QStringLiteral("Carregar"), TabSheet3);
  Btn_Download = makeButton(QStringLiteral("Btn_Download"), QStringLiteral("Receber"), TabSheet3);
  Btn_Download->setEnabled(false);
  buttons->addStretch();
  buttons->addWidget(Btn_Carregar);
  buttons->addWidget(Btn_Download);
  page->addLayout(buttons);

  onFtpClick(Btn_Carregar, &TForm1::Btn_CarregarClick);
  onFtpClick(Btn_Download, &TForm1::Btn_DownloadClick);
}

void TForm1::buildPage3() {
  TabSheet4 = named(new QWidget, QStringLiteral("TabSheet4"));
  PageControl1->addTab(TabSheet4, QStringLiteral("Restore"));
  auto* page = new QVBoxLayout(TabSheet4);
  page->setContentsMargins(8, 6, 8, 8);

  GroupBox2 = named(new QGroupBox(QStringLiteral("Caminho do Arquivo Backup"), TabSheet4),
                    QStringLiteral("GroupBox2"));
  auto* row = new QHBoxLayout(GroupBox2);
  FilenameEdit2 = named(new BrowseEdit(BrowseEdit::Kind::File, GroupBox2), QStringLiteral("FilenameEdit2"));
  FilenameEdit2->setDefaultExt(QStringLiteral("bak"));
  FilenameEdit2->setFilter(QStringLiteral("All files (*.bak);;All files (*.BAK)"));
  FilenameEdit2->setText(QStringLiteral(" "));
  BitBtn9 = makeButton(QStringLiteral("BitBtn9"), QStringLiteral("&Confirma Restore"), GroupBox2);
  row->addWidget(FilenameEdit2, 1);
  row->addWidget(BitBtn9);
  page->addWidget(GroupBox2);

  Memo2 = named(new QPlainTextEdit(TabSheet4), QStringLiteral("Memo2"));
  Memo2->setReadOnly(true);
  page->addWidget(Memo2, 1);
  onClick(BitBtn9, &TForm1::BitBtn9Click);
}

void TForm1::buildTray() {
  PopupMenu2 = named(new QMenu(this), QStringLiteral("PopupMenu2"));
  Abrir1 = named(PopupMenu2->addAction(QStringLiteral("Abrir Aplicativo")), QStringLiteral("Abrir1"));
  Fechar1 = named(PopupMenu2->addAction(QStringLiteral("Fechar")), QStringLiteral("Fechar1"));
  connect(Abrir1, &QAction::triggered, this, [this] { zelt::guarded(this, [this] { Abrir1Click(); }); });
  connect(Fechar1, &QAction::triggered, this, [this] { zelt::guarded(this, [this] { Fechar1Click(); }); });

  RxTIcon = named(new QSystemTrayIcon(zelt::programIcon(), this), QStringLiteral("RxTIcon"));
  RxTIcon->setToolTip(QStringLiteral("Zelt Backup"));
  RxTIcon->setContextMenu(PopupMenu2);
  connect(RxTIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::DoubleClick) zelt::guarded(this, [this] { RxTIconDblClick(); });
  });
  // Shown even without a notification area: Qt docks it when one appears (a
  // program started at login may come before the desktop's panel).
  RxTIcon->show();
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    static bool told = false;
    if (!told) {
      told = true;
      qInfo("Zelt Backup: no notification area available; running on without the tray icon.");
    }
  }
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
  void databaseStep(const QString& arqBkp) override { f_.ExecutaBackup(false, arqBkp); }
  QStringList leftOut() const override {
    QStringList out;
    for (const auto& s : f_.ZipMaster1->skipped())
      out << s.path + QStringLiteral(" (") + s.reason + QLatin1Char(')');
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
  RxTIcon->setIcon(failed || warned ? warningIcon(zelt::programIcon()) : zelt::programIcon());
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
