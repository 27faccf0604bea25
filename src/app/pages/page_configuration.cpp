// The "Configuração" page: folders, the data link file, the schedule, the
// naming mode and the FTP group.

#include <QCheckBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/controls.h"

#include "app/pages/page_helpers.h"
#include "settings/settings.h"

using zelt::BrowseEdit;
using zelt::pages::band;
using zelt::pages::makeButton;
using zelt::pages::named;

namespace {

QString localDownloadFolder() {
#ifdef Q_OS_WIN
  return QStringLiteral("C:\\Projetos");
#else
  return QDir::homePath() + QStringLiteral("/Projetos");
#endif
}

}  // namespace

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
  // How long the month folders stay; 0 keeps them all.
  auto* keep = new QHBoxLayout;
  spnMeses = named(new QSpinBox(TabSheet2), QStringLiteral("spnMeses"));
  spnMeses->setRange(0, zelt::ini::kMesesManterMax);
  spnMeses->setToolTip(QStringLiteral("0 mantém todos os backups"));
  keep->addWidget(new QLabel(QStringLiteral("Manter backups por"), TabSheet2));
  keep->addWidget(spnMeses);
  keep->addWidget(new QLabel(QStringLiteral("meses"), TabSheet2));
  keep->addStretch();
  left->addLayout(keep);
  chkVerificarBackup = named(new QCheckBox(QStringLiteral("Verificar o backup no servidor"), TabSheet2),
                             QStringLiteral("chkVerificarBackup"));
  chkChecksumBackup = named(new QCheckBox(QStringLiteral("Conferir páginas (CHECKSUM)"), TabSheet2),
                            QStringLiteral("chkChecksumBackup"));
  chkVerificarBackup->setChecked(true);
  left->addWidget(chkVerificarBackup);
  left->addWidget(chkChecksumBackup);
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
