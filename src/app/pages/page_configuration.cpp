// The "Configuração" page: folders, the data link file, the schedule, the
// naming mode and the FTP group, in a scrolling area above "Salvar" and
// "Voltar".

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollArea>
#include <QSpinBox>
#include <QVBoxLayout>
#include <memory>
#include <utility>

#include "app/controls.h"
#include "settings/settings.h"

#include "app/pages/page_helpers.h"
#include "settings/settings.h"

using zelt::BrowseEdit;
using zelt::pages::band;
using zelt::pages::makeButton;
using zelt::pages::named;

// The group is parented to ScrollBox1's content widget, so buildPage1 must create ScrollBox1 and
// set its widget before calling this.
void TForm1::buildEncryptionGroup(QVBoxLayout* rows) {
  grpCriptografia = named(new QGroupBox(QStringLiteral("Criptografia"), ScrollBox1->widget()),
                          QStringLiteral("grpCriptografia"));
  auto* grid = new QGridLayout(grpCriptografia);
  chkCifrarBackup = named(new QCheckBox(QStringLiteral("Cifrar os backups (AES-256)"), grpCriptografia),
                          QStringLiteral("chkCifrarBackup"));
  // The checkbox spans all four grid columns on row 0.
  grid->addWidget(chkCifrarBackup, 0, 0, 1, 4);
  edtSenhaCifra = named(new QLineEdit(grpCriptografia), QStringLiteral("edtSenhaCifra"));
  edtConfirmaSenha = named(new QLineEdit(grpCriptografia), QStringLiteral("edtConfirmaSenha"));
  // Both password fields hide what is typed and get the same style sheet.
  for (QLineEdit* edit : {edtSenhaCifra, edtConfirmaSenha}) {
    edit->setEchoMode(QLineEdit::Password);
    edit->setStyleSheet(QStringLiteral("lineedit-password-character: 35"));
  }
  grid->addWidget(new QLabel(QStringLiteral("Senha"), grpCriptografia), 1, 0);
  grid->addWidget(edtSenhaCifra, 1, 1);
  grid->addWidget(new QLabel(QStringLiteral("Confirme a senha"), grpCriptografia), 1, 2);
  grid->addWidget(edtConfirmaSenha, 1, 3);
  // Columns 1 and 3 share the extra width equally, so the two password edits grow together while
  // their captions keep their size.
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  lblAvisoCifra = named(new QLabel(QStringLiteral("Sem esta senha nenhum backup cifrado pode ser aberto. "
                                                  "Guarde-a fora deste computador."),
                                   grpCriptografia),
                        QStringLiteral("lblAvisoCifra"));
  lblAvisoCifra->setWordWrap(true);
  lblAvisoCifra->setStyleSheet(QStringLiteral("color: #b00000; font-weight: bold"));
  // The warning starts hidden, which matches the unchecked box. The toggled connection below then
  // keeps the two in step.
  lblAvisoCifra->setVisible(false);
  grid->addWidget(lblAvisoCifra, 2, 0, 1, 4);
  // toggled hands its checked state straight to setVisible. Because toggled also fires when code
  // calls setChecked, loading a saved "on" state shows the warning as well.
  connect(chkCifrarBackup, &QCheckBox::toggled, lblAvisoCifra, &QLabel::setVisible);
  rows->addWidget(grpCriptografia);
}

// Builds the second tab. The FTP, encryption and e-mail groups are stacked in the scrolling
// content in that order, and the local-folder edit is kept equal to the download page's edit in
// both directions.
void TForm1::buildPage1() {
  TabSheet2 = named(new QWidget, QStringLiteral("TabSheet2"));
  PageControl1->addTab(TabSheet2, QStringLiteral("Configuração"));
  auto* page = new QVBoxLayout(TabSheet2);
  page->setContentsMargins(0, 0, 0, 0);
  page->setSpacing(0);

  // Everything but "Salvar" and "Voltar" scrolls: the page holds more than the
  // window's height, and the two buttons stay in reach.
  ScrollBox1 = named(new QScrollArea(TabSheet2), QStringLiteral("ScrollBox1"));
  // The content follows the area's width and the horizontal bar is off, so only vertical scrolling
  // ever appears.
  ScrollBox1->setWidgetResizable(true);
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget(ScrollBox1);
  ScrollBox1->setWidget(content);
  auto* rows = new QVBoxLayout(content);
  rows->setContentsMargins(8, 6, 8, 6);

  auto* columns = new QHBoxLayout;
  auto* left = new QVBoxLayout;
  // Each call puts a caption above a new BrowseEdit in the left column and returns the edit so the
  // caller can store it.
  auto addEdit = [&](BrowseEdit::Kind kind, const QString& name, const QString& label) {
    auto* edit = named(new BrowseEdit(kind, content), name);
    left->addWidget(new QLabel(label, content));
    left->addWidget(edit);
    return edit;
  };
  edtSalva = addEdit(BrowseEdit::Kind::Folder, QStringLiteral("edtSalva"),
                     QStringLiteral("Caminho para Salvar Backup"));
  edtCopia = addEdit(BrowseEdit::Kind::Folder, QStringLiteral("edtCopia"),
                     QStringLiteral("Caminho para Cópia do Backup"));
  // One folder is no second copy: said under the field while both are one.
  lblCopiaIgual = named(new QLabel(QStringLiteral("A pasta de cópia é a mesma do backup: não há segunda "
                                                  "cópia local."),
                                   content),
                        QStringLiteral("lblCopiaIgual"));
  lblCopiaIgual->setWordWrap(true);
  lblCopiaIgual->setStyleSheet(QStringLiteral("color: #a05a00"));
  // Hidden at the start. The folders lambda below recomputes it.
  lblCopiaIgual->setVisible(false);
  left->addWidget(lblCopiaIgual);
  // The label is recomputed on every text change in either folder edit, so it always shows
  // whatever copyIsSaveFolder reports for the current pair.
  const auto folders = [this] { lblCopiaIgual->setVisible(copyIsSaveFolder()); };
  connect(edtSalva, &BrowseEdit::textChanged, this, folders);
  connect(edtCopia, &BrowseEdit::textChanged, this, folders);
  edtSql = addEdit(BrowseEdit::Kind::File, QStringLiteral("edtSql"),
                   QStringLiteral("Arquivo de Comunicação de acesso SQL-Server"));
  // The filter uses Qt's "description (patterns)" entries separated by ";;": data-link files
  // first, then everything.
  edtSql->setFilter(QStringLiteral("Vínculo de dados (*.udl);;Todos os arquivos (*)"));
  RgBackups =
      named(new zelt::RadioGroup(QStringLiteral("Backups"),
                                 {QStringLiteral("Dia da Semana"), QStringLiteral("Diário")}, content),
            QStringLiteral("RgBackups"));
  left->addSpacing(6);
  left->addWidget(RgBackups);
  // How long the month folders stay; 0 keeps them all.
  auto* keep = new QHBoxLayout;
  spnMeses = named(new QSpinBox(content), QStringLiteral("spnMeses"));
  // Zero is the lowest value and means keep all month folders. The upper bound comes from the
  // settings constant.
  spnMeses->setRange(0, zelt::ini::kMesesManterMax);
  spnMeses->setToolTip(QStringLiteral("0 mantém todos os backups"));
  keep->addWidget(new QLabel(QStringLiteral("Manter backups por"), content));
  keep->addWidget(spnMeses);
  keep->addWidget(new QLabel(QStringLiteral("meses"), content));
  keep->addStretch();
  left->addLayout(keep);
  chkVerificarBackup = named(new QCheckBox(QStringLiteral("Verificar o backup no servidor"), content),
                             QStringLiteral("chkVerificarBackup"));
  chkChecksumBackup = named(new QCheckBox(QStringLiteral("Conferir páginas (CHECKSUM)"), content),
                            QStringLiteral("chkChecksumBackup"));
  // Server-side verification starts on and the page checksum starts off.
  chkVerificarBackup->setChecked(true);
  left->addWidget(chkVerificarBackup);
  left->addWidget(chkChecksumBackup);
  // Transaction-log backups between the listed runs.
  auto* logGroup = named(new QGroupBox(QStringLiteral("Backup do log de transações"), content),
                         QStringLiteral("grpBackupLog"));
  auto* logLayout = new QVBoxLayout(logGroup);
  auto* logRow = new QHBoxLayout;
  spnIntervaloLog = named(new QSpinBox(logGroup), QStringLiteral("spnIntervaloLog"));
  spnIntervaloLog->setRange(0, 240);
  // At 0 the spin box shows "desligado" instead of a number.
  spnIntervaloLog->setSpecialValueText(QStringLiteral("desligado"));
  spnIntervaloLog->setToolTip(QStringLiteral("0 desliga; de 5 a 240 minutos"));
  logRow->addWidget(new QLabel(QStringLiteral("Fazer backup do log a cada"), logGroup));
  logRow->addWidget(spnIntervaloLog);
  logRow->addWidget(new QLabel(QStringLiteral("minutos"), logGroup));
  logRow->addStretch();
  logLayout->addLayout(logRow);
  // Created with no text and hidden, under the interval row inside the log group.
  lblAvisoLog = named(new QLabel(logGroup), QStringLiteral("lblAvisoLog"));
  lblAvisoLog->setWordWrap(true);
  lblAvisoLog->hide();
  logLayout->addWidget(lblAvisoLog);
  left->addWidget(logGroup);
  left->addStretch();
  // The left column and the schedule column share the width 3 to 2.
  columns->addLayout(left, 3);

  auto* schedule = new QGridLayout;
  schedule->addWidget(new QLabel(QStringLiteral("Horários para Backups"), content), 0, 0, 1, 3);
  // One time: an optional and a required hour digit, two required minute digits.
  edtHora = named(new zelt::MaskEdit(QStringLiteral("09:99;_"), content), QStringLiteral("edtHora"));
  edtHora->setFixedWidth(70);
  BitBtn7 = makeButton(QStringLiteral("BitBtn7"), QStringLiteral("Adicionar"), content);
  BitBtn8 = makeButton(QStringLiteral("BitBtn8"), QStringLiteral("Excluir"), content);
  ListaHoras = named(new QListWidget(content), QStringLiteral("ListaHoras"));
  ListaHoras->setMinimumHeight(120);
  // The schedule list uses a bold, 16-pixel version of its own font.
  QFont bold = ListaHoras->font();
  bold.setBold(true);
  bold.setPixelSize(16);
  ListaHoras->setFont(bold);
  schedule->addWidget(edtHora, 1, 0);
  schedule->addWidget(BitBtn7, 1, 1);
  schedule->addWidget(BitBtn8, 1, 2);
  schedule->addWidget(ListaHoras, 2, 0, 1, 3);
  columns->addLayout(schedule, 2);
  rows->addLayout(columns);

  // The FTP connection, in two columns: the account on the left, the folders
  // and the server's identity on the right.
  GroupBox1 =
      named(new QGroupBox(QStringLiteral("Configuração do FTP"), content), QStringLiteral("GroupBox1"));
  auto* ftp = new QGridLayout(GroupBox1);
  ftp->setColumnStretch(1, 1);
  ftp->setColumnStretch(3, 1);
  CheckBox1 = named(new QCheckBox(QStringLiteral("Salvar no FTP"), GroupBox1), QStringLiteral("CheckBox1"));
  ftp->addWidget(CheckBox1, 0, 0, 1, 2);
  ftp->addWidget(new QLabel(QStringLiteral("Protocolo"), GroupBox1), 0, 2);
  auto* protocol = new QHBoxLayout;
  cbProtocolo = named(new QComboBox(GroupBox1), QStringLiteral("cbProtocolo"));
  // In the order of ProtocoloFtp's values.
  cbProtocolo->addItems({QStringLiteral("FTP"), QStringLiteral("FTPS (TLS explícito)"),
                         QStringLiteral("SFTP"), QStringLiteral("S3 (compatível)")});
  chkPassivo = named(new QCheckBox(QStringLiteral("Modo passivo"), GroupBox1), QStringLiteral("chkPassivo"));
  protocol->addWidget(cbProtocolo, 1);
  protocol->addWidget(chkPassivo);
  ftp->addLayout(protocol, 0, 3);
  // addFtp names the edit and creates a caption named "lbl_" plus that name as the edit's buddy.
  // For example, edthostname at row 1, column 0 gets its caption in column 0 and the edit in
  // column 1. The caption is returned so the protocol switch can relabel it.
  auto addFtp = [&](QWidget* edit, const QString& name, const QString& label, int row, int column) {
    named(edit, name);
    auto* caption = named(new QLabel(label, GroupBox1), QStringLiteral("lbl_") + name);
    caption->setBuddy(edit);
    ftp->addWidget(caption, row, column);
    ftp->addWidget(edit, row, column + 1);
    return caption;
  };
  // The edits exist before addFtp so it can name, pair and place them.
  edthostname = new QLineEdit(GroupBox1);
  edtusername = new QLineEdit(GroupBox1);
  edtpassord = new QLineEdit(GroupBox1);
  edtPorta = new QLineEdit(GroupBox1);
  edtPasta = new QLineEdit(GroupBox1);
  edtLocal = new QLineEdit(GroupBox1);
  edtImpressao = new QLineEdit(GroupBox1);
  edtChave = new BrowseEdit(BrowseEdit::Kind::File, GroupBox1);
  QLabel* lblHost = addFtp(edthostname, QStringLiteral("edthostname"), QStringLiteral("HostName"), 1, 0);
  QLabel* lblUser = addFtp(edtusername, QStringLiteral("edtusername"), QStringLiteral("User Name"), 2, 0);
  QLabel* lblPassword = addFtp(edtpassord, QStringLiteral("edtpassord"), QStringLiteral("Password"), 3, 0);
  addFtp(edtPorta, QStringLiteral("edtPorta"), QStringLiteral("Porta"), 4, 0);
  QLabel* lblPasta = addFtp(edtPasta, QStringLiteral("edtPasta"), QStringLiteral("Caminho Host:"), 1, 2);
  addFtp(edtLocal, QStringLiteral("edtLocal"), QStringLiteral("Caminho Local:"), 2, 2);
  addFtp(edtImpressao, QStringLiteral("edtImpressao"), QStringLiteral("Impressão digital"), 3, 2);
  addFtp(edtChave, QStringLiteral("edtChave"), QStringLiteral("Chave privada (SFTP)"), 4, 2);
  edtpassord->setEchoMode(QLineEdit::Password);
  edtpassord->setStyleSheet(QStringLiteral("lineedit-password-character: 35"));
  edtPorta->setMaximumWidth(80);
  edtImpressao->setPlaceholderText(QStringLiteral("sha256//…"));
  // SSH keys live in a hidden folder.
  edtChave->showHidden(QDir::home().filePath(QStringLiteral(".ssh")));
  // Same starting folder as the download page's local-folder edit.
  edtLocal->setText(zelt::defaultLocalFolder());
  // The bucket's region: only S3 has one.
  edtRegiao = new QLineEdit(GroupBox1);
  // Region goes on row 5, column 0, below the port. It is shown only for S3.
  QLabel* lblRegiao = addFtp(edtRegiao, QStringLiteral("edtRegiao"), QStringLiteral("Região"), 5, 0);
  edtRegiao->setText(zelt::ini::kDefaultRegiaoS3);
  // S3 reuses the group's fields under its own names; passive mode and the
  // SSH key mean nothing to it.
  const auto showProtocol = [=, this](int index) {
    const bool s3 = index == zelt::ini::kProtocoloFtpS3;
    lblHost->setText(s3 ? QStringLiteral("Endereço") : QStringLiteral("HostName"));
    lblUser->setText(s3 ? QStringLiteral("Chave de acesso") : QStringLiteral("User Name"));
    lblPassword->setText(s3 ? QStringLiteral("Chave secreta") : QStringLiteral("Password"));
    lblPasta->setText(s3 ? QStringLiteral("Bucket/pasta") : QStringLiteral("Caminho Host:"));
    lblRegiao->setVisible(s3);
    edtRegiao->setVisible(s3);
    chkPassivo->setEnabled(!s3);
    edtChave->setEnabled(!s3);
    edthostname->setPlaceholderText(s3 ? QStringLiteral("s3.us-west-004.backblazeb2.com") : QString());
    edtPasta->setPlaceholderText(s3 ? QStringLiteral("bucket ou bucket/pasta") : QString());
  };
  // Run once now so the page matches the starting index before any signal fires.
  showProtocol(cbProtocolo->currentIndex());
  connect(cbProtocolo, &QComboBox::currentIndexChanged, this, showProtocol);
  // Choosing S3 by hand moves an FTP or SSH port to HTTPS's, and leaving S3
  // by hand moves HTTPS's back to the chosen protocol's own.
  auto before =
      std::make_shared<std::pair<int, int>>(cbProtocolo->currentIndex(), cbProtocolo->currentIndex());
  connect(cbProtocolo, &QComboBox::currentIndexChanged, this, [before](int index) {
    *before = {before->second, index};
  });
  connect(cbProtocolo, &QComboBox::activated, this, [this, before](int index) {
    const QString port = edtPorta->text().trimmed();
    if (index == zelt::ini::kProtocoloFtpS3) {
      // Only an empty port or a port of 21 or 22 moves to 443. Any other port typed by the user is
      // kept.
      if (port.isEmpty() || port == QLatin1String("21") || port == QLatin1String("22"))
        edtPorta->setText(QStringLiteral("443"));
    } else if (before->first == zelt::ini::kProtocoloFtpS3 && port == QLatin1String("443")) {
      edtPorta->setText(index == zelt::ini::kProtocoloFtpSftp ? QStringLiteral("22") : QStringLiteral("21"));
    }
    // Marks the current choice as the one left behind, so picking it again finds no change of
    // protocol.
    before->first = index;  // choosing the same protocol again moves nothing
  });
  Button1 = makeButton(QStringLiteral("Button1"), QStringLiteral("Testar"), GroupBox1);
  ftp->addWidget(Button1, 5, 3, Qt::AlignRight);
  onFtpClick(Button1, &TForm1::Button1Click);
  // What the password and the folder mean depends on the protocol.
  connect(cbProtocolo, &QComboBox::currentIndexChanged, this, [this] { showProtocolLabels(); });
  showProtocolLabels();
  // One download folder: the FTP group's edit shows the download page's.
  connect(edtLocal, &QLineEdit::textChanged, this, [this](const QString& text) {
    if (edtCaminhoLocal && edtCaminhoLocal->text() != text) edtCaminhoLocal->setText(text);
  });
  rows->addWidget(GroupBox1);
  // Encryption and then e-mail are stacked after the FTP group. The trailing stretch keeps them at
  // the top when there is spare height.
  buildEncryptionGroup(rows);
  buildEmailGroup(rows);
  rows->addStretch();
  page->addWidget(ScrollBox1, 1);

  QWidget* bottom = band(TabSheet2, 44);
  auto* bottomRow = new QHBoxLayout(bottom);
  bottomRow->setContentsMargins(8, 4, 8, 8);
  BitBtn5 = makeButton(QStringLiteral("BitBtn5"), QStringLiteral("Salvar"), bottom);
  BitBtn6 = makeButton(QStringLiteral("BitBtn6"), QStringLiteral("Voltar"), bottom);
  // The leading stretch pushes "Salvar" and "Voltar" to the right edge of the fixed bottom band.
  bottomRow->addStretch();
  bottomRow->addWidget(BitBtn5);
  bottomRow->addWidget(BitBtn6);
  page->addWidget(bottom);

  // Only a complete time, or the untouched edit, reaches "Adicionar": leaving
  // the time edit for the button checks it first.
  connect(BitBtn7, &QPushButton::clicked, this, [this] {
    // validateEdit runs before BitBtn7Click inside the same guarded call, so the handler reads a
    // time that has already been checked.
    zelt::guarded(this, [this] {
      edtHora->validateEdit();
      BitBtn7Click();
    });
  });
  // The remaining schedule and page buttons are wired straight to their handlers.
  onClick(BitBtn8, &TForm1::BitBtn8Click);
  onClick(BitBtn5, &TForm1::BitBtn5Click);
  onClick(BitBtn6, &TForm1::BitBtn6Click);
}
