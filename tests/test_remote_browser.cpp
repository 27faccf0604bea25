// The download page reaches the offsite copies: "Carregar" opens the remote
// folder, month folders are rows of their own (an icon, "<pasta>", no tick
// box), a double click enters one, ".." goes up but never above the folder
// the page was opened at, the path on view is on the page, and "Receber"
// works inside a month folder. Over pyftpdlib, vsftpd and OpenSSH's sshd.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "remote/ftp_browser.h"
#include "remote/remote_file_table.h"
#include "support/fake_dialogs.h"
#include "support/ftp_test_server.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "support/vsftpd_server.h"

namespace {

using zelt::RemoteFileTable;
using zelt::test::FtpTestServer;
using zelt::test::SshdServer;
using zelt::test::TempDir;

// The remote folder as a run leaves it: two month folders with archives.
void fillRemote(const QString& folder) {
  QDir().mkpath(folder + QStringLiteral("/Mar2020"));
  QDir().mkpath(folder + QStringLiteral("/Fev2020"));
  QFile f(folder + QStringLiteral("/Mar2020/Quarta-0800.rar"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(QByteArray(3000, 'm'));
  f.close();
  QFile g(folder + QStringLiteral("/Fev2020/Terca-0800.rar"));
  ASSERT_TRUE(g.open(QIODevice::WriteOnly));
  g.write(QByteArray(100, 'f'));
}

struct RemoteBrowser : ::testing::Test {
  TempDir dir;
  zelt::test::FakeDialogs dialogs;
  std::unique_ptr<TForm1> form = std::make_unique<TForm1>(dir.file(QStringLiteral("Parametros.ini")));
  QLabel* path() { return form->findChild<QLabel*>(QStringLiteral("lblPastaRemota")); }

  QStringList names() const {
    QStringList out;
    for (int i = 0; i < form->rxArquivos->count(); ++i) out << form->rxArquivos->row(i).arquivo;
    out.sort();
    return out;
  }
  int rowOf(const QString& name) const {
    for (int i = 0; i < form->rxArquivos->count(); ++i)
      if (form->rxArquivos->row(i).arquivo == name) return i;
    return -1;
  }
  void doubleClick(const QString& name) {
    const int row = rowOf(name);
    ASSERT_GE(row, 0) << name.toStdString();
    emit form->cxGrid1->doubleClicked(form->rxArquivos->index(row, RemoteFileTable::Arquivo));
  }

  // The three clicks of an operator who lost the disk: Carregar, the month, Receber.
  void browseAndFetch(const QString& top) {
    form->edtCaminhoLocal->setText(dir.file(QStringLiteral("baixados")));
    form->Btn_Carregar->click();
    ASSERT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
    EXPECT_EQ(names(), (QStringList{"Fev2020", "Mar2020"}));
    EXPECT_EQ(path()->text(), QStringLiteral("Pasta remota: ") + top);
    const RemoteFileTable& t = *form->rxArquivos;
    const int mar = rowOf(QStringLiteral("Mar2020"));
    // A folder: its icon, "<pasta>", no tick box; no ".." at the top.
    EXPECT_EQ(t.data(t.index(mar, RemoteFileTable::Tamanho)).toString(), QStringLiteral("<pasta>"));
    EXPECT_FALSE(t.data(t.index(mar, RemoteFileTable::Ok), Qt::CheckStateRole).isValid());
    EXPECT_FALSE(t.flags(t.index(mar, RemoteFileTable::Ok)) & Qt::ItemIsUserCheckable);
    EXPECT_FALSE(t.data(t.index(mar, RemoteFileTable::Arquivo), Qt::DecorationRole).value<QIcon>().isNull());
    EXPECT_FALSE(form->Btn_Download->isEnabled());  // nothing to receive here

    doubleClick(QStringLiteral("Mar2020"));
    EXPECT_EQ(names(), (QStringList{"..", "Quarta-0800.rar"}));
    EXPECT_EQ(form->rxArquivos->row(0).arquivo, QStringLiteral(".."));
    EXPECT_TRUE(path()->text().endsWith(QStringLiteral("/Mar2020"))) << path()->text().toStdString();
    if (!qEnvironmentVariable("ZELT_SCREENSHOT_DIR").isEmpty() && top == QStringLiteral("/backups")) {
      form->Button2Click();
      form->resize(656, 379);
      form->show();
      form->grab().save(qEnvironmentVariable("ZELT_SCREENSHOT_DIR") + QStringLiteral("/downloads-month.png"));
    }
    ASSERT_TRUE(form->Btn_Download->isEnabled());
    form->rxArquivos->setData(form->rxArquivos->index(rowOf(QStringLiteral("Quarta-0800.rar")), RemoteFileTable::Ok),
                              Qt::Checked, Qt::CheckStateRole);
    form->Btn_Download->click();
    EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
    EXPECT_EQ(TempDir::read(dir.file(QStringLiteral("baixados/Quarta-0800.rar"))), QByteArray(3000, 'm'));

    // Up again, and never above where the page was opened.
    doubleClick(QStringLiteral(".."));
    EXPECT_EQ(names(), (QStringList{"Fev2020", "Mar2020"}));
    EXPECT_EQ(path()->text(), QStringLiteral("Pasta remota: ") + top);
    EXPECT_EQ(rowOf(QStringLiteral("..")), -1);
  }
};

TEST_F(RemoteBrowser, PyftpdlibMonthFoldersCanBeEnteredAndLeft) {
  TempDir root;
  fillRemote(root.file(QStringLiteral("backups")));
  const auto ftp = FtpTestServer::pyftpd(root.path());
  ZELT_REQUIRE_SERVER(*ftp);
  form->edthostname->setText(QStringLiteral("127.0.0.1"));
  form->edtPorta->setText(QString::number(ftp->port()));
  form->edtusername->setText(QString::fromLatin1(FtpTestServer::kUser));
  form->edtpassord->setText(QString::fromLatin1(FtpTestServer::kPassword));
  form->edtPasta->setText(QStringLiteral("/backups"));
  browseAndFetch(QStringLiteral("/backups"));
}

TEST_F(RemoteBrowser, VsftpdListingWithoutMlsdShowsFoldersToo) {
  const auto ftp = zelt::test::VsftpdServer::start();
  ZELT_REQUIRE_SERVER(*ftp);
  fillRemote(ftp->root() + QStringLiteral("/incoming"));
  form->edthostname->setText(QStringLiteral("127.0.0.1"));
  form->edtPorta->setText(QString::number(ftp->port()));
  form->edtusername->setText(zelt::test::VsftpdServer::user());
  form->edtpassord->setText(zelt::test::VsftpdServer::password());
  form->edtPasta->setText(QStringLiteral("/incoming"));
  browseAndFetch(QStringLiteral("/incoming"));
}

TEST_F(RemoteBrowser, SftpMonthFoldersCanBeEnteredAndLeft) {
  const auto ssh = SshdServer::start();
  ZELT_REQUIRE_SERVER(*ssh);
  fillRemote(ssh->folder());
  form->cbProtocolo->setCurrentIndex(2);
  form->edthostname->setText(QStringLiteral("127.0.0.1"));
  form->edtPorta->setText(QString::number(ssh->port()));
  form->edtusername->setText(ssh->user());
  form->edtChave->setText(ssh->privateKeyPath());
  form->edtImpressao->setText(QStringLiteral("sha256//") + ssh->hostKeySha256());
  form->edtPasta->setText(ssh->folder());
  browseAndFetch(ssh->folder());
}

// Going up stops at the folder the page was opened at, whatever the spelling.
TEST(RemoteBrowseTarget, NeverAboveTheTop) {
  struct Case {
    const char *top, *folder, *name, *target;
  } cases[] = {
      {"/backups", "/backups", "Mar2020", "/backups/Mar2020"},
      {"/backups/", "/backups/Mar2020", "..", "/backups"},
      {"/backups", "/backups", "..", "/backups"},
      {"/", "/Mar2020", "..", "/"},
      {"/", "/", "Mar2020", "/Mar2020"},
      {"", "", "Mar2020", "Mar2020"},
      {"", "Mar2020", "..", ""},
      {"", "a/b", "..", "a"},
      {"/backups", "/backupsX", "..", "/backups"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(zelt::remoteBrowseTarget(QString::fromUtf8(c.top), QString::fromUtf8(c.folder), QString::fromUtf8(c.name)),
              QString::fromUtf8(c.target))
        << c.top << " | " << c.folder << " | " << c.name;
}

}  // namespace
