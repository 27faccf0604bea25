// The offsite copy and the browser against the real servers: vsftpd (plain,
// passive and active; explicit TLS with require_ssl_reuse), pyftpdlib with
// TLS, and OpenSSH's sshd (SFTP). An unknown certificate or host key is
// refused with its fingerprint shown and accepted once pinned; a wrong pin is
// refused; "Testar" offers to trust a new server.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>

#include "app/uPrincipal.h"
#include "platform/ini_file.h"
#include "remote/curl_session.h"
#include "remote/ftp_client.h"
#include "remote/offsite_upload.h"
#include "remote/remote_file_table.h"
#include "remote/remote_store.h"
#include "support/fake_dialogs.h"
#include "support/ftp_test_server.h"
#include "support/recording_host.h"
#include "support/server_tools.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "support/vsftpd_server.h"

namespace {

using zelt::RemoteEndpoint;
using zelt::RemoteProtocol;
using zelt::test::FtpTestServer;
using zelt::test::SshdServer;
using zelt::test::TempDir;
using zelt::test::VsftpdServer;

QByteArray content(int size) {
  QByteArray b(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) b[i] = static_cast<char>((i * 131 + i / 977) & 0xFF);
  return b;
}

struct OffsiteServers : ::testing::Test {
  TempDir dir;
  zelt::test::RecordingHost host;
  zelt::OffsiteOptions options;
  void SetUp() override { options.retryDelaysMs = {0, 0}; }
  QString archive(int size) { return dir.write(QStringLiteral("Quarta-0800.rar"), content(size)); }
  QString send(const RemoteEndpoint& e, const QString& folder, const QString& local) {
    return zelt::sendArchiveOffsite(host, e, folder, QStringLiteral("Mar2020"), local, options);
  }
};

// Retention's journal, kept in memory.
struct MemoryJournal : zelt::RetentionJournal {
  QStringList lines;
  bool record(const QString& line, QString&) override {
    lines << line;
    return true;
  }
};

// A remote folder with an accent, `<base>/Loja São` (`onDisk` is `base` on
// the server's disk): the archive lands in that very folder (UTF-8 on disk),
// a second one replaces it (renames and a deletion with the name), retention
// prunes an old month there, and the browser lists and downloads from it.
void accentedFolderRoundTrip(OffsiteServers& t, const RemoteEndpoint& e, const QString& base,
                             const QString& onDisk) {
  const QString folder = zelt::remoteJoin(base, QStringLiteral("Loja São"));
  const QString old = t.dir.write(QStringLiteral("Segunda-0800.rar"), content(10 * 1024));
  EXPECT_EQ(zelt::sendArchiveOffsite(t.host, e, folder, QStringLiteral("Dez2019"), old, t.options),
            QString());
  // The two newest months that hold a good archive always stay: Fev2020 and Mar2020.
  EXPECT_EQ(zelt::sendArchiveOffsite(t.host, e, folder, QStringLiteral("Fev2020"), old, t.options),
            QString());
  QByteArray last;
  for (const int size : {200 * 1024 + 1, 150 * 1024}) {
    const QString local = t.archive(size);
    EXPECT_EQ(t.send(e, folder, local), QString());
    last = TempDir::read(local);
  }
  EXPECT_EQ(QDir(onDisk).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
            QStringList{QStringLiteral("Loja São")});
  const QString month = QDir(onDisk).filePath(QStringLiteral("Loja São/Mar2020"));
  EXPECT_EQ(TempDir::read(QDir(month).filePath(QStringLiteral("Quarta-0800.rar"))), last);
  EXPECT_EQ(QDir(month).entryList(QDir::Files | QDir::Hidden),
            QStringList{QStringLiteral("Quarta-0800.rar")});

  zelt::RemoteBackupStore store(t.host, e, folder, t.options.limits);
  MemoryJournal journal;
  const zelt::RetentionOutcome out =
      zelt::pruneBackups({&store}, 1, QDate(2020, 3, 10), {QStringLiteral("Mar2020")}, journal);
  EXPECT_TRUE(out.failures.isEmpty()) << out.failures.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(out.filesRemoved, 1);
  ASSERT_EQ(out.foldersRemoved.size(), 1);
  EXPECT_TRUE(out.foldersRemoved[0].endsWith(QStringLiteral("/Loja São/Dez2019")))
      << out.foldersRemoved[0].toStdString();
  EXPECT_FALSE(QDir(QDir(onDisk).filePath(QStringLiteral("Loja São/Dez2019"))).exists());

  zelt::FtpClient client(t.host);
  zelt::FtpSettings s;
  s.host = e.host;
  s.user = e.user;
  s.password = e.password;
  s.port = QString::number(e.port);
  s.folder = zelt::remoteJoin(folder, QStringLiteral("Mar2020"));
  s.protocol = e.protocol;
  s.pin = e.pin;
  s.keyFile = e.keyFile;
  ASSERT_TRUE(zelt::conectaFtp(t.host, client, s).connected)
      << t.host.messages.join(QLatin1Char('|')).toStdString();
  zelt::RemoteFileTable table;
  zelt::loadRemoteFolder(t.host, client, table, s.folder);
  int row = -1;
  for (int i = 0; i < table.count(); ++i)
    if (table.row(i).arquivo == QStringLiteral("Quarta-0800.rar")) row = i;
  ASSERT_GE(row, 0);
  table.setOk(row, true);
  bool carregar = false;
  int tamanho = 0;
  double total = 0, transferido = 0;
  EXPECT_EQ(zelt::downloadTicked(t.host, client, table, s.folder, t.dir.file(QStringLiteral("baixados")),
                                 {carregar, tamanho, total, transferido}, [] { return true; }),
            1);
  EXPECT_EQ(TempDir::read(t.dir.file(QStringLiteral("baixados/Quarta-0800.rar"))), last);
  EXPECT_TRUE(t.host.messages.isEmpty()) << t.host.messages.join(QLatin1Char('|')).toStdString();
}

RemoteEndpoint vsftpdEndpoint(const VsftpdServer& s) {
  RemoteEndpoint e;
  e.host = QStringLiteral("127.0.0.1");
  e.port = s.port();
  e.user = VsftpdServer::user();
  e.password = VsftpdServer::password();
  return e;
}

// vsftpd, plain: passive and active, byte for byte, twice (the second
// replaces the first through the temporary name).
TEST_F(OffsiteServers, VsftpdPlainPassiveAndActive) {
  const auto ftp = VsftpdServer::start(VsftpdServer::Kind::Plain);
  ZELT_REQUIRE_SERVER(*ftp);
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    RemoteEndpoint e = vsftpdEndpoint(*ftp);
    e.passive = passive;
    const QString local = archive(passive ? 1500 * 1024 : 900 * 1024 + 3);
    EXPECT_EQ(send(e, QStringLiteral("/incoming"), local), QString());
    EXPECT_EQ(TempDir::read(QDir(ftp->writableDir()).filePath(QStringLiteral("Mar2020/Quarta-0800.rar"))),
              TempDir::read(local));
  }
  EXPECT_EQ(QDir(QDir(ftp->writableDir()).filePath(QStringLiteral("Mar2020"))).entryList(QDir::Files),
            QStringList{"Quarta-0800.rar"});
}

// vsftpd with explicit TLS required everywhere and the TLS session reused on
// the data connections: refused while the certificate is unknown or the pin
// is wrong (the fingerprint shown is the certificate's), sent once pinned.
TEST_F(OffsiteServers, VsftpdTlsRefusesUnknownCertificatesAndAcceptsThePinned) {
  const auto ftp = VsftpdServer::start(VsftpdServer::Kind::Tls);
  ZELT_REQUIRE_SERVER(*ftp);
  RemoteEndpoint e = vsftpdEndpoint(*ftp);
  e.protocol = RemoteProtocol::Ftps;
  const QString local = archive(700 * 1024);
  const QString unknown = zelt::FtpIdentityError::text(ftp->pin());
  EXPECT_EQ(send(e, QStringLiteral("/incoming"), local), unknown);
  e.pin = QStringLiteral("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  EXPECT_EQ(send(e, QStringLiteral("/incoming"), local), unknown);
  EXPECT_FALSE(QFile::exists(QDir(ftp->writableDir()).filePath(QStringLiteral("Mar2020/Quarta-0800.rar"))));
  e.pin = ftp->pin();
  EXPECT_EQ(send(e, QStringLiteral("/incoming"), local), QString());
  EXPECT_EQ(TempDir::read(QDir(ftp->writableDir()).filePath(QStringLiteral("Mar2020/Quarta-0800.rar"))),
            TempDir::read(local));
  // Nothing went in the clear: no login or transfer without TLS.
  EXPECT_FALSE(ftp->log().contains(QStringLiteral("530 Non-anonymous sessions must use encryption")));
}

// SFTP: an unknown host key is refused with its fingerprint; pinned, the
// archive goes by key login (also with a passphrase-protected key), and a
// second upload replaces the first although sshd will not rename over a file.
TEST_F(OffsiteServers, SftpChecksTheHostKeyAndUploadsByKey) {
  const auto ssh = SshdServer::start();
  ZELT_REQUIRE_SERVER(*ssh);
  RemoteEndpoint e;
  e.protocol = RemoteProtocol::Sftp;
  e.host = QStringLiteral("127.0.0.1");
  e.port = ssh->port();
  e.user = ssh->user();
  e.keyFile = ssh->privateKeyPath();
  const QString local = archive(1200 * 1024 + 11);
  const QString error = send(e, ssh->folder(), local);
  EXPECT_TRUE(
      error.startsWith(QStringLiteral("O servidor apresentou uma identidade desconhecida.\n"
                                      "Impressão digital: sha256//")))
      << error.toStdString();
  EXPECT_TRUE(
      zelt::pinMatches(error.section(QStringLiteral("Impressão digital: "), 1), ssh->hostKeySha256()));
  e.pin = QStringLiteral("sha256//") + ssh->hostKeySha256();
  EXPECT_EQ(send(e, ssh->folder(), local), QString());
  const QString remote = QDir(ssh->folder()).filePath(QStringLiteral("Mar2020/Quarta-0800.rar"));
  EXPECT_EQ(TempDir::read(remote), TempDir::read(local));

  e.keyFile = ssh->protectedKeyPath();
  e.password = QString::fromLatin1(SshdServer::kPassphrase);
  const QString second = dir.write(QStringLiteral("Quarta-0800.rar"), content(333 * 1024));
  EXPECT_EQ(send(e, ssh->folder(), second), QString());
  EXPECT_EQ(TempDir::read(remote), TempDir::read(second));
  EXPECT_EQ(QDir(QDir(ssh->folder()).filePath(QStringLiteral("Mar2020"))).entryList(QDir::Files),
            QStringList{"Quarta-0800.rar"});

  // What the retention of old archives asks of the server: list, delete, remove.
  zelt::CurlSession session(host);
  session.setEndpoint(e);
  const QString month = QDir(ssh->folder()).filePath(QStringLiteral("Mar2020"));
  const QList<zelt::FtpEntry> entries = session.listEntries(month);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].name, QStringLiteral("Quarta-0800.rar"));
  EXPECT_EQ(entries[0].size, 333 * 1024);
  session.remove(QDir(month).filePath(QStringLiteral("Quarta-0800.rar")));
  session.removeFolder(month);
  EXPECT_FALSE(QDir(month).exists());
}

// The browser over FTPS (pyftpdlib with TLS) and SFTP: the listing fills the
// table and a ticked file arrives byte for byte.
TEST_F(OffsiteServers, BrowserListsAndDownloadsOverFtpsAndSftp) {
  zelt::RemoteFileTable table;
  bool carregar = false;
  int tamanho = 0;
  double total = 0, transferido = 0;
  const zelt::TransferState state{carregar, tamanho, total, transferido};
  const auto browse = [&](zelt::FtpClient& client, const QString& folder, const QByteArray& expected) {
    zelt::FtpSettings s;
    s.host = client.host;
    s.user = client.username;
    s.password = client.password;
    s.port = QString::number(client.port);
    s.folder = folder;
    s.protocol = client.protocol;
    s.pin = client.pin;
    s.keyFile = client.keyFile;
    ASSERT_TRUE(zelt::conectaFtp(host, client, s).connected)
        << host.messages.join(QLatin1Char('|')).toStdString();
    zelt::loadRemoteFolder(host, client, table, folder);
    int row = -1;
    for (int i = 0; i < table.count(); ++i)
      if (table.row(i).arquivo == QStringLiteral("relatório.bin")) row = i;
    ASSERT_GE(row, 0);
    table.setOk(row, true);
    EXPECT_EQ(zelt::downloadTicked(host, client, table, folder, dir.file(QStringLiteral("baixados")), state,
                                   [] { return true; }),
              1);
    EXPECT_EQ(TempDir::read(dir.file(QStringLiteral("baixados/relatório.bin"))), expected);
    EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join(QLatin1Char('|')).toStdString();
    QFile::remove(dir.file(QStringLiteral("baixados/relatório.bin")));
  };

  TempDir root;
  const QByteArray body = content(600 * 1024 + 1);
  root.write(QStringLiteral("pasta/relatório.bin"), body);
  FtpTestServer::PyftpdOptions tls;
  tls.tls = true;
  const auto ftps = FtpTestServer::pyftpd(root.path(), tls);
  ZELT_REQUIRE_SERVER(*ftps);
  {
    zelt::FtpClient client(host);
    client.host = QStringLiteral("127.0.0.1");
    client.port = ftps->port();
    client.username = QString::fromLatin1(FtpTestServer::kUser);
    client.password = QString::fromLatin1(FtpTestServer::kPassword);
    client.protocol = RemoteProtocol::Ftps;
    client.pin = ftps->pin();
    browse(client, QStringLiteral("/pasta"), body);
  }

  const auto ssh = SshdServer::start();
  ZELT_REQUIRE_SERVER(*ssh);
  QDir().mkpath(ssh->folder());
  QFile f(QDir(ssh->folder()).filePath(QStringLiteral("relatório.bin")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(body);
  f.close();
  zelt::FtpClient client(host);
  client.host = QStringLiteral("127.0.0.1");
  client.port = ssh->port();
  client.username = ssh->user();
  client.protocol = RemoteProtocol::Sftp;
  client.keyFile = ssh->privateKeyPath();
  client.pin = QStringLiteral("sha256//") + ssh->hostKeySha256();
  browse(client, ssh->folder(), body);
}

// The page "Baixar Arquivos" itself over FTPS and SFTP: the protocol, pin and
// key come from the settings file; "Carregar" lists, "Receber" downloads.
TEST_F(OffsiteServers, DownloadPageWorksOverFtpsAndSftp) {
  zelt::test::FakeDialogs dialogs;
  const QByteArray body = content(256 * 1024 + 7);
  const auto page = [&](const QByteArray& settings, const QString& host, quint16 port, const QString& user,
                        const QString& password, const QString& folder) {
    TempDir here;
    TForm1 form(here.write(QStringLiteral("Parametros.ini"), settings));
    form.edthostname->setText(host);
    form.edtPorta->setText(QString::number(port));
    form.edtusername->setText(user);
    form.edtpassord->setText(password);
    form.edtPasta->setText(folder);
    form.edtLocal->setText(here.file(QStringLiteral("baixados")));
    form.Btn_Carregar->click();
    ASSERT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QLatin1Char('|')).toStdString();
    int row = -1;
    for (int i = 0; i < form.rxArquivos->count(); ++i)
      if (form.rxArquivos->row(i).arquivo == QStringLiteral("março.bin")) row = i;
    ASSERT_GE(row, 0);
    form.rxArquivos->setOk(row, true);
    form.Btn_Download->click();
    EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QLatin1Char('|')).toStdString();
    EXPECT_EQ(TempDir::read(here.file(QStringLiteral("baixados/março.bin"))), body);
    EXPECT_EQ(form.rxArquivos->row(row).processo, QStringLiteral("Transferido 256,00 kb de 256,00 kb"));
  };

  TempDir root;
  root.write(QStringLiteral("pasta/março.bin"), body);
  FtpTestServer::PyftpdOptions tls;
  tls.tls = true;
  const auto ftps = FtpTestServer::pyftpd(root.path(), tls);
  ZELT_REQUIRE_SERVER(*ftps);
  page("[Parametros]\nProtocoloFtp=1\nImpressaoDigitalFtp=" + ftps->pin().toLatin1() + "\n",
       QStringLiteral("127.0.0.1"), ftps->port(), QString::fromLatin1(FtpTestServer::kUser),
       QString::fromLatin1(FtpTestServer::kPassword), QStringLiteral("/pasta"));

  const auto ssh = SshdServer::start();
  ZELT_REQUIRE_SERVER(*ssh);
  QDir().mkpath(ssh->folder());
  QFile f(QDir(ssh->folder()).filePath(QStringLiteral("março.bin")));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(body);
  f.close();
  page("[Parametros]\nProtocoloFtp=2\nImpressaoDigitalFtp=sha256//" + ssh->hostKeySha256().toLatin1() +
           "\nChaveSftp=" + QFile::encodeName(ssh->protectedKeyPath()) + "\n",
       QStringLiteral("127.0.0.1"), ssh->port(), ssh->user(), QString::fromLatin1(SshdServer::kPassphrase),
       ssh->folder());
}

// "Testar" against a server whose certificate nobody trusts yet: the refusal
// with the fingerprint, then "Confiar neste servidor?"; "Não" leaves it
// refused, "Sim" puts the fingerprint in the field, connects, and "Salvar"
// stores it.
TEST_F(OffsiteServers, TestarOffersToTrustAnUnknownServer) {
  TempDir root;
  FtpTestServer::PyftpdOptions tls;
  tls.tls = true;
  tls.writable = true;  // "Testar" writes a small file and removes it
  const auto ftps = FtpTestServer::pyftpd(root.path(), tls);
  ZELT_REQUIRE_SERVER(*ftps);
  zelt::test::FakeDialogs dialogs;
  const QString ini = dir.write(QStringLiteral("Parametros.ini"), "[Parametros]\nProtocoloFtp=1\n");
  TForm1 form(ini);
  form.edthostname->setText(QStringLiteral("127.0.0.1"));
  form.edtPorta->setText(QString::number(ftps->port()));
  form.edtusername->setText(QString::fromLatin1(FtpTestServer::kUser));
  form.edtpassord->setText(QString::fromLatin1(FtpTestServer::kPassword));
  form.edtPasta->setText(QStringLiteral("/"));
  form.GroupBox1->setEnabled(true);
  form.Button1->setEnabled(true);
  const QString refused =
      QStringLiteral("Ocorreu um erro!") + QChar(13) + zelt::FtpIdentityError::text(ftps->pin());

  dialogs.answer = false;
  form.Button1->click();
  EXPECT_EQ(dialogs.errors, QStringList{refused});
  EXPECT_EQ(dialogs.questions,
            QStringList{QStringLiteral("Confiar neste servidor?\nImpressão digital: ") + ftps->pin()});
  EXPECT_FALSE(form.IdFTP1->Connected());

  dialogs.errors.clear();
  dialogs.answer = true;
  form.Button1->click();
  EXPECT_EQ(dialogs.errors, QStringList{refused});
  EXPECT_EQ(dialogs.messages, QStringList{QStringLiteral("Conexão com o servidor estabelecida.")});
  EXPECT_TRUE(form.IdFTP1->Connected());
  auto* pin = form.findChild<QLineEdit*>(QStringLiteral("edtImpressao"));
  ASSERT_NE(pin, nullptr);
  EXPECT_EQ(pin->text(), ftps->pin());
  form.BitBtn5->click();
  EXPECT_EQ(zelt::IniFile(ini).readString(QStringLiteral("Parametros"), QStringLiteral("ImpressaoDigitalFtp"),
                                          QString()),
            ftps->pin());
  EXPECT_FALSE(QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))))
                   .contains(FtpTestServer::kPassword));
}

// "Loja São" over vsftpd with utf8_filesystem=YES.
TEST_F(OffsiteServers, AccentedFolderOverVsftpd) {
  const auto ftp = VsftpdServer::start(VsftpdServer::Kind::Plain, true);
  ZELT_REQUIRE_SERVER(*ftp);
  accentedFolderRoundTrip(*this, vsftpdEndpoint(*ftp), QStringLiteral("/incoming"), ftp->writableDir());
}

// "Loja São" over pyftpdlib; and a relative remote folder, which starts at
// the login folder.
TEST_F(OffsiteServers, AccentedAndRelativeFoldersOverPyftpdlib) {
  TempDir root;
  FtpTestServer::PyftpdOptions o;
  o.writable = true;
  const auto ftp = FtpTestServer::pyftpd(root.path(), o);
  ZELT_REQUIRE_SERVER(*ftp);
  RemoteEndpoint e;
  e.host = QStringLiteral("127.0.0.1");
  e.port = ftp->port();
  e.user = QString::fromLatin1(FtpTestServer::kUser);
  e.password = QString::fromLatin1(FtpTestServer::kPassword);
  accentedFolderRoundTrip(*this, e, QStringLiteral("/"), root.path());
  for (const int size : {90 * 1024, 80 * 1024 + 1}) {
    const QString local = archive(size);
    EXPECT_EQ(send(e, QStringLiteral("backups"), local), QString());
    EXPECT_EQ(TempDir::read(root.file(QStringLiteral("backups/Mar2020/Quarta-0800.rar"))),
              TempDir::read(local));
  }
}

// "Loja São" over OpenSSH's SFTP (which will not rename over a file).
TEST_F(OffsiteServers, AccentedFolderOverSftp) {
  const auto ssh = SshdServer::start();
  ZELT_REQUIRE_SERVER(*ssh);
  QDir().mkpath(ssh->folder());
  RemoteEndpoint e;
  e.protocol = RemoteProtocol::Sftp;
  e.host = QStringLiteral("127.0.0.1");
  e.port = ssh->port();
  e.user = ssh->user();
  e.keyFile = ssh->privateKeyPath();
  e.pin = QStringLiteral("sha256//") + ssh->hostKeySha256();
  accentedFolderRoundTrip(*this, e, ssh->folder(), ssh->folder());
}

}  // namespace
