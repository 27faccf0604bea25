// The window's side of unsaved configuration edits: leaving the configuration
// page with edits asks whether to save them, and panel 1 says they are there.

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScopeGuard>
#include <QSpinBox>
#include <QTabWidget>

#include "app/controls.h"
#include "app/dialogs.h"
#include "app/guard.h"
#include "platform/ini_file.h"
#include "app/uPrincipal.h"
#include "platform/paths.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_client.h"
#include "remote/remote_check.h"
#include "remote/remote_file_table.h"
#include "settings/configuration.h"
#include "settings/email_settings.h"

namespace {
const QString kUnsavedNotice = QStringLiteral("Há alterações não salvas.");
}

bool TForm1::confirmLeavingConfiguration() {
  if (!HaAlteracoesNaoSalvas()) return true;
  pageQuestionOpen_ = true;
  const auto answer = zelt::dialogs().questionWithCancel(this, QStringLiteral("Salvar as alterações?"));
  pageQuestionOpen_ = false;
  switch (answer) {
    case zelt::Dialogs::Answer::Sim:
      // A save that fails (the file cannot be written) keeps the page; its
      // error leaves for the guard's box.
      saveConfigurationPage();
      return true;
    case zelt::Dialogs::Answer::Nao:
      CarregaParametros();
      return true;
    case zelt::Dialogs::Answer::Cancelar:
      break;
  }
  return false;
}

void TForm1::saveConfigurationPage() {
  // A password that other tools would read differently, or mistyped, is never saved.
  const QString problem = zelt::encryptionSettingsProblem(chkCifrarBackup->isChecked(), edtSenhaCifra->text(),
                                                          edtConfirmaSenha->text());
  if (!problem.isEmpty()) zelt::refuse(*this, problem);
  edtSalva->setText(zelt::withTrailingSeparator(edtSalva->text()));
  // One write of the whole page: the file is wholly old or wholly new.
  zelt::IniFile file(settingsPath_);
  file.beginBatch();
  zelt::saveConfiguration(file, pageSettings());
  zelt::saveEmailSettings(file, emailSettingsFromPage());
  zelt::saveMonitorSettings(file, monitorSettingsFromPage());
  file.commit();
  CarregaParametros();
}

bool TForm1::editsPending() const {
  // Edits live on the configuration page: leaving it saves or drops them.
  return PageControl1->currentIndex() == 1 && HaAlteracoesNaoSalvas();
}

void TForm1::showUnsavedNotice() {
  // Said when the edits appear, taken back when they are gone; other texts
  // may come in between (a connection's status, a change on disk).
  const bool unsaved = editsPending();
  if (unsaved == noticeShown_) return;
  noticeShown_ = unsaved;
  if (unsaved) {
    panelBeforeNotice_ = StatusBar1->panelText(1);
    setStatusText(1, kUnsavedNotice);
  } else if (StatusBar1->panelText(1) == kUnsavedNotice) {
    setStatusText(1, panelBeforeNotice_);
  }
}

void TForm1::watchUnsavedEdits() {
  const auto changed = [this] { zelt::guarded(this, [this] { showUnsavedNotice(); }); };
  for (QLineEdit* e : TabSheet2->findChildren<QLineEdit*>())
    connect(e, &QLineEdit::textChanged, this, changed);
  for (QAbstractButton* b : TabSheet2->findChildren<QAbstractButton*>())
    if (b->isCheckable()) connect(b, &QAbstractButton::toggled, this, changed);
  for (QComboBox* c : TabSheet2->findChildren<QComboBox*>())
    connect(c, &QComboBox::currentIndexChanged, this, changed);
  for (QSpinBox* s : TabSheet2->findChildren<QSpinBox*>()) connect(s, &QSpinBox::valueChanged, this, changed);
  connect(ListaHoras->model(), &QAbstractItemModel::rowsInserted, this, changed);
  connect(ListaHoras->model(), &QAbstractItemModel::rowsRemoved, this, changed);
  connect(edtCaminhoLocal, &zelt::BrowseEdit::textChanged, this, changed);

  // Leaving the configuration page, by any way, asks first; "Cancelar" (or a
  // save that failed) brings the page back.
  shownPage_ = PageControl1->currentIndex();
  connect(PageControl1, &QTabWidget::currentChanged, this, [this](int index) {
    const int left = shownPage_;
    shownPage_ = index;
    if (left == 1 && index != 1 && !pageQuestionOpen_) {
      bool leave = false;
      zelt::guarded(this, [&] { leave = confirmLeavingConfiguration(); });
      if (!leave) {
        shownPage_ = 1;
        PageControl1->setCurrentIndex(1);
      }
    }
    zelt::guarded(this, [this] { showUnsavedNotice(); });
  });
}

bool TForm1::copyIsSaveFolder() const {
  const QString save = edtSalva->text().trimmed(), copy = edtCopia->text().trimmed();
  if (save.isEmpty() || copy.isEmpty()) return false;
  if (zelt::sameFile(save, copy)) return true;
  // Folders that do not exist yet: the same spelling.
  const auto clean = [](const QString& p) {
    QString c = QDir::cleanPath(QDir::fromNativeSeparators(p));
    while (c.size() > 1 && c.endsWith(QLatin1Char('/'))) c.chop(1);
    return c;
  };
#ifdef Q_OS_WIN
  return clean(save).compare(clean(copy), Qt::CaseInsensitive) == 0;
#else
  return clean(save) == clean(copy);
#endif
}

void TForm1::showProtocolLabels() {
  // Runs after the group's own captions are set for the protocol (S3 names
  // its fields itself).
  const int protocol = cbProtocolo->currentIndex();
  const bool sftp = protocol == int(zelt::RemoteProtocol::Sftp);
  const bool ftp = protocol == int(zelt::RemoteProtocol::Ftp) || protocol == int(zelt::RemoteProtocol::Ftps);
  if (auto* senha = GroupBox1->findChild<QLabel*>(QStringLiteral("lbl_edtpassord"))) {
    if (sftp)
      senha->setText(QStringLiteral("Senha (ou frase da chave SFTP)"));
    else if (ftp)
      senha->setText(QStringLiteral("Password"));
  }
  const QString pastaTip =
      sftp  ? QStringLiteral("No SFTP o caminho é absoluto no servidor (por exemplo /home/usuario/backups), "
                             "não relativo à pasta de entrada.")
      : ftp ? QStringLiteral("No FTP e no FTPS o caminho é o que o servidor mostra após a entrada; em "
                             "servidores que isolam o usuário, \"/\" é a pasta de entrada.")
            : QString();
  if (auto* pasta = GroupBox1->findChild<QLabel*>(QStringLiteral("lbl_edtPasta"))) pasta->setToolTip(pastaTip);
  edtPasta->setToolTip(pastaTip);
}

void TForm1::testaConexao() {
  const zelt::FtpSettings settings = ftpSettings();
  const QString panelBefore = StatusBar1->panelText(1);
  const int limitBefore = IdFTP1->inactivityTimeout();
  QApplication::setOverrideCursor(Qt::WaitCursor);
  Button1->setEnabled(false);
  setStatusText(1, QStringLiteral("Testando conexão com ") + settings.host + QStringLiteral("…"));
  testando_ = true;
  IdFTP1->setInactivityTimeout(qMin(limitBefore, testTimeoutMs_));
  const auto restore = qScopeGuard([&] {
    testando_ = false;
    IdFTP1->setInactivityTimeout(limitBefore);
    Button1->setEnabled(true);
    QApplication::restoreOverrideCursor();
    setStatusText(1, panelBefore);
  });
  // A test proves the settings as they stand now: always a login of its own.
  IdFTP1->Quit();
  // The login first; the folder has checks of its own below, which say what failed.
  // (A bucket is part of an S3 login: its listing is the check there.)
  const bool s3 = settings.protocol == zelt::RemoteProtocol::S3;
  zelt::FtpSettings login = settings;
  if (!s3) login.folder.clear();
  zelt::ConnectOutcome outcome = zelt::conectaFtp(*this, *IdFTP1, login);
  // An unknown identity: the operator may trust it here, and only here.
  if (!outcome.unknownFingerprint.isEmpty() &&
      zelt::dialogs().question(this, zelt::trustQuestionText(outcome.unknownFingerprint))) {
    edtImpressao->setText(outcome.unknownFingerprint);
    login.pin = outcome.unknownFingerprint;
    outcome = zelt::conectaFtp(*this, *IdFTP1, login);
  }
  if (!outcome.connected) return;
  if (s3) {
    showMessage(QStringLiteral("Conexão com o servidor estabelecida."));
    return;
  }
  zelt::FolderCheck check;
  try {
    check = zelt::checkRemoteFolder(IdFTP1->session(), settings.folder);
  } catch (const zelt::Error& e) {
    IdFTP1->Quit();
    showError(QStringLiteral("Ocorreu um erro!") + QChar(13) + e.message());
    return;
  }
  if (!check.ok()) {
    showError(check.failure);
    return;
  }
  showMessage(QStringLiteral("Conexão com o servidor estabelecida."));
}

void TForm1::abrePastaRemota(const QString& folder) {
  Btn_Download->setEnabled(false);
  carregar = true;
  pastaCarregada_ = false;
  const zelt::ConnectOutcome connected = zelt::conectaFtp(*this, *IdFTP1, ftpSettings());
  zelt::loadRemoteFolder(*this, *IdFTP1, *rxArquivos, folder, connected.boxShown,
                         zelt::remoteBelowTop(pastaTopo_, folder));
  pastaRemota_ = folder;
  pastaCarregada_ = true;
  lblPastaRemota->setText(QStringLiteral("Pasta remota: ") +
                          (folder.isEmpty() ? QStringLiteral("(pasta de entrada)") : folder));
  bool files = false;
  for (int i = 0; i < rxArquivos->count() && !files; ++i)
    files = !rxArquivos->row(i).isDir && !rxArquivos->row(i).isParent;
  Btn_Download->setEnabled(files);
}

void TForm1::cxGrid1DblClick(int row) {
  if (!pastaCarregada_ || row < 0 || row >= rxArquivos->count()) return;
  const zelt::RemoteFileTable::Row& r = rxArquivos->row(row);
  if (!r.isDir && !r.isParent) return;
  abrePastaRemota(zelt::remoteBrowseTarget(pastaTopo_, pastaRemota_, r.isParent ? QStringLiteral("..") : r.arquivo));
}
