// The test servers themselves (vsftpd, vsftpd with TLS, pyftpdlib with TLS,
// OpenSSH's sshd for SFTP), each proved with the curl command-line tool as the
// client: a file goes up and comes back byte for byte, and what each server
// must refuse is refused.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include "support/ftp_test_server.h"
#include "support/server_tools.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "support/vsftpd_server.h"

namespace {

using zelt::test::FtpTestServer;
using zelt::test::SshdServer;
using zelt::test::TempDir;
using zelt::test::ToolResult;
using zelt::test::VsftpdServer;

// curl's exit codes the refusals end with.
constexpr int kCurlCouldNotLogin = 67;
constexpr int kCurlPeerNotVerified = 60;
constexpr int kCurlPinMismatch = 90;
constexpr int kCurlUploadFailed = 25;

// Binary content that an ASCII-mode transfer or a cut would change: every
// byte value, bare CR and LF, CRLF, a length that is no multiple of a block.
QByteArray payload() {
  QByteArray b;
  for (int i = 0; i < 300 * 1024 + 17; ++i) b += static_cast<char>((i * 7 + i / 256) % 256);
  b += "\r\n\n\r end";
  return b;
}

// curl with no user configuration, no proxy, bounded in time.
ToolResult curl(QStringList args) {
  args = QStringList{QStringLiteral("-q"), QStringLiteral("-sS"),        QStringLiteral("--noproxy"),
                     QStringLiteral("*"),  QStringLiteral("--max-time"), QStringLiteral("60")} +
         args;
  return zelt::test::runTool(QStringLiteral("curl"), args, {}, 90000);
}

struct CurlClient {
  TempDir dir;
  const QByteArray content = payload();
  QString source = dir.write(QStringLiteral("enviar.rar"), content);

  // Uploads `source` to `url` and downloads it again; returns what came back.
  QByteArray roundTrip(const QString& url, const QStringList& options) {
    const ToolResult up = curl(options + QStringList{QStringLiteral("-T"), source, url});
    EXPECT_TRUE(up.ok()) << "upload to " << url.toStdString() << ": " << up.describe();
    const QString back = dir.file(QStringLiteral("recebido.rar"));
    QFile::remove(back);
    const ToolResult down = curl(options + QStringList{QStringLiteral("-o"), back, url});
    EXPECT_TRUE(down.ok()) << "download from " << url.toStdString() << ": " << down.describe();
    return TempDir::read(back);
  }
};

// The commands a vsftpd session received, from its protocol log.
QStringList vsftpdCommands(const QString& log) {
  static const QRegularExpression command(QStringLiteral("FTP command: Client \"[^\"]*\", \"([^\"]*)\""));
  QStringList out;
  for (auto it = command.globalMatch(log); it.hasNext();) out << it.next().captured(1);
  return out;
}

bool anyStartsWith(const QStringList& lines, const QString& prefix) {
  for (const QString& l : lines)
    if (l.startsWith(prefix)) return true;
  return false;
}

// Passive and active: the file lands on disk as sent and reads back the same,
// and the server really saw the mode asked for.
TEST(VsftpdServerTest, UploadsAndReadsBackByteForByteInPassiveAndActiveMode) {
  auto server = VsftpdServer::start();
  ZELT_REQUIRE_SERVER(*server);
  EXPECT_GT(server->passiveMaxPort(), server->passiveMinPort());
  struct Case {
    const char* name;
    QStringList options;
    const char* dataCommand;
  };
  const Case cases[] = {
      {"passivo.rar", {}, "EPSV"},
      {"ativo.rar",
       {QStringLiteral("-P"), QStringLiteral("127.0.0.1"), QStringLiteral("--disable-eprt")},
       "PORT"},
  };
  CurlClient client;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QString remote = QStringLiteral("/incoming/") + QLatin1String(c.name);
    EXPECT_EQ(client.roundTrip(server->url(remote), c.options), client.content);
    EXPECT_EQ(TempDir::read(QDir(server->writableDir()).filePath(QLatin1String(c.name))), client.content);
  }
  const QStringList commands = vsftpdCommands(server->log());
  EXPECT_TRUE(anyStartsWith(commands, QStringLiteral("EPSV"))) << server->log().toStdString();
  EXPECT_TRUE(anyStartsWith(commands, QStringLiteral("PORT 127,0,0,1,"))) << server->log().toStdString();
  EXPECT_TRUE(commands.contains(QStringLiteral("TYPE I")));
}

// What the upload needs besides STOR: folders, rename over, delete, size; and
// the root itself stays closed to writes.
TEST(VsftpdServerTest, AllowsFoldersRenameDeleteAndSizeInIncomingOnly) {
  auto server = VsftpdServer::start();
  ZELT_REQUIRE_SERVER(*server);
  CurlClient client;
  const QDir disk(server->writableDir());

  ToolResult r = curl({QStringLiteral("--ftp-create-dirs"), QStringLiteral("-T"), client.source,
                       server->url(QStringLiteral("/incoming/Dez2026/novo.tmp"))});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_EQ(TempDir::read(disk.filePath(QStringLiteral("Dez2026/novo.tmp"))), client.content);

  // An older archive of the same name is replaced by the rename.
  QFile::copy(client.source, disk.filePath(QStringLiteral("Dez2026/old.bin")));
  r = curl(
      {QStringLiteral("-T"), client.source, server->url(QStringLiteral("/incoming/Dez2026/Backup.rar"))});
  ASSERT_TRUE(r.ok()) << r.describe();
  r = curl({QStringLiteral("-Q"), QStringLiteral("-RNFR novo.tmp"), QStringLiteral("-Q"),
            QStringLiteral("-RNTO Backup.rar"), QStringLiteral("-Q"), QStringLiteral("-DELE old.bin"),
            QStringLiteral("-I"), server->url(QStringLiteral("/incoming/Dez2026/Backup.rar"))});
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(r.out.contains(QByteArray("Content-Length: ") + QByteArray::number(client.content.size())))
      << r.out.toStdString();
  EXPECT_FALSE(QFile::exists(disk.filePath(QStringLiteral("Dez2026/novo.tmp"))));
  EXPECT_FALSE(QFile::exists(disk.filePath(QStringLiteral("Dez2026/old.bin"))));
  EXPECT_EQ(TempDir::read(disk.filePath(QStringLiteral("Dez2026/Backup.rar"))), client.content);

  r = curl({QStringLiteral("-T"), client.source, server->url(QStringLiteral("/fora.rar"))});
  EXPECT_EQ(r.exitCode, kCurlUploadFailed) << r.describe();
  EXPECT_FALSE(QFile::exists(QDir(server->root()).filePath(QStringLiteral("fora.rar"))));
}

// FTPS: only a TLS login gets in; the self-signed certificate passes only
// with its pin; the data connections reuse the TLS session (the server
// requires it) and are protected (PROT P).
TEST(VsftpdServerTest, TlsKindTakesOnlyAPinnedTlsSession) {
  auto server = VsftpdServer::start(VsftpdServer::Kind::Tls);
  ZELT_REQUIRE_SERVER(*server);
  ASSERT_TRUE(server->pin().startsWith(QStringLiteral("sha256//"))) << server->pin().toStdString();
  // TLS 1.2 at most: curl 7.88 closes a TLS 1.3 upload's data connection with
  // the server's session tickets unread, the reset that follows can cost the
  // server the file's tail ("426 Failure reading network stream").
  const QStringList tls{QStringLiteral("--ssl-reqd"), QStringLiteral("--tls-max"),      QStringLiteral("1.2"),
                        QStringLiteral("-k"),         QStringLiteral("--pinnedpubkey"), server->pin()};
  CurlClient client;
  const QString url = server->url(QStringLiteral("/incoming/seguro.rar"));
  EXPECT_EQ(client.roundTrip(url, tls), client.content);
  EXPECT_EQ(TempDir::read(QDir(server->writableDir()).filePath(QStringLiteral("seguro.rar"))),
            client.content);
  const QStringList commands = vsftpdCommands(server->log());
  EXPECT_TRUE(anyStartsWith(commands, QStringLiteral("AUTH "))) << server->log().toStdString();
  EXPECT_TRUE(commands.contains(QStringLiteral("PROT P")));

  QString wrongPin = server->pin();
  wrongPin[10] = wrongPin[10] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
  struct Refusal {
    const char* what;
    QStringList options;
    int exitCode;
  };
  const Refusal refusals[] = {
      {"clear text", {}, kCurlCouldNotLogin},
      {"not verified, no pin", {QStringLiteral("--ssl-reqd")}, kCurlPeerNotVerified},
      {"wrong pin",
       {QStringLiteral("--ssl-reqd"), QStringLiteral("-k"), QStringLiteral("--pinnedpubkey"), wrongPin},
       kCurlPinMismatch},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    const ToolResult result =
        curl(r.options + QStringList{QStringLiteral("-T"), client.source,
                                     server->url(QStringLiteral("/incoming/recusado.rar"))});
    EXPECT_EQ(result.exitCode, r.exitCode) << result.describe();
  }
  EXPECT_FALSE(QFile::exists(QDir(server->writableDir()).filePath(QStringLiteral("recusado.rar"))));
}

// The pin is the one openssl prints for the certificate the server shows.
TEST(VsftpdServerTest, PinMatchesTheCertificateOnTheWire) {
  auto server = VsftpdServer::start(VsftpdServer::Kind::Tls);
  ZELT_REQUIRE_SERVER(*server);
  const ToolResult shown = zelt::test::runTool(QStringLiteral("openssl"),
                                               {QStringLiteral("s_client"), QStringLiteral("-connect"),
                                                QStringLiteral("127.0.0.1:%1").arg(server->port()),
                                                QStringLiteral("-starttls"), QStringLiteral("ftp")},
                                               "QUIT\r\n", 30000);
  const qsizetype begin = shown.out.indexOf("-----BEGIN CERTIFICATE-----");
  const qsizetype end = shown.out.indexOf("-----END CERTIFICATE-----");
  ASSERT_TRUE(begin >= 0 && end > begin) << shown.describe();
  TempDir dir;
  const QString onWire = dir.write(QStringLiteral("wire.pem"), shown.out.mid(begin, end - begin + 26));
  EXPECT_EQ(zelt::test::publicKeyPin(onWire), server->pin());
}

// pyftpdlib with TLS_FTPHandler: the same round trip with the pin; clear text
// is refused.
TEST(PyftpdTlsServerTest, TakesOnlyAPinnedTlsSession) {
  TempDir root;
  FtpTestServer::PyftpdOptions options;
  options.writable = true;
  options.tls = true;
  auto server = FtpTestServer::pyftpd(root.path(), options);
  ZELT_REQUIRE_SERVER(*server);
  const QString url = QStringLiteral("ftp://%1:%2@127.0.0.1:%3/seguro.rar")
                          .arg(QLatin1String(FtpTestServer::kUser), QLatin1String(FtpTestServer::kPassword))
                          .arg(server->port());
  CurlClient client;
  EXPECT_EQ(client.roundTrip(url, {QStringLiteral("--ssl-reqd"), QStringLiteral("-k"),
                                   QStringLiteral("--pinnedpubkey"), server->pin()}),
            client.content);
  EXPECT_EQ(TempDir::read(root.file(QStringLiteral("seguro.rar"))), client.content);
  const ToolResult clear =
      curl({QStringLiteral("-T"), client.source,
            QStringLiteral("ftp://%1:%2@127.0.0.1:%3/claro.rar")
                .arg(QLatin1String(FtpTestServer::kUser), QLatin1String(FtpTestServer::kPassword))
                .arg(server->port())});
  EXPECT_NE(clear.exitCode, 0);
  EXPECT_FALSE(QFile::exists(root.file(QStringLiteral("claro.rar"))));
}

// SFTP by key, with the host key's fingerprint in libcurl's form (with or
// without the base64 padding); the passphrase-protected key works with its
// passphrase; a wrong fingerprint is refused before anything is written.
TEST(SshdServerTest, TakesKeyLoginsAndOnlyTheRightHostKey) {
  auto server = SshdServer::start();
  ZELT_REQUIRE_SERVER(*server);

  // The fingerprint is the one ssh-keygen prints after "SHA256:".
  const ToolResult listed = zelt::test::runTool(
      QStringLiteral("ssh-keygen"), {QStringLiteral("-l"), QStringLiteral("-E"), QStringLiteral("sha256"),
                                     QStringLiteral("-f"), server->hostPublicKeyPath()});
  ASSERT_TRUE(listed.ok()) << listed.describe();
  EXPECT_TRUE(listed.out.contains("SHA256:" + server->hostKeySha256().toLatin1() + " "))
      << listed.out.toStdString() << " vs " << server->hostKeySha256().toStdString();

  CurlClient client;
  const QString path = QDir(server->folder()).filePath(QStringLiteral("seguro.rar"));
  const QStringList byKey{QStringLiteral("--key"), server->privateKeyPath(),
                          QStringLiteral("--hostpubsha256"), server->hostKeySha256()};
  EXPECT_EQ(client.roundTrip(server->url(path), byKey), client.content);
  EXPECT_EQ(TempDir::read(path), client.content);

  const QString padded = server->hostKeySha256() + QStringLiteral("=");
  const QString other = QDir(server->folder()).filePath(QStringLiteral("frase.rar"));
  EXPECT_EQ(client.roundTrip(
                server->url(other),
                {QStringLiteral("--key"), server->protectedKeyPath(), QStringLiteral("--pass"),
                 QString::fromLatin1(SshdServer::kPassphrase), QStringLiteral("--hostpubsha256"), padded}),
            client.content);

  QString wrong = server->hostKeySha256();
  wrong[3] = wrong[3] == QLatin1Char('A') ? QLatin1Char('B') : QLatin1Char('A');
  const QString refused = QDir(server->folder()).filePath(QStringLiteral("recusado.rar"));
  const ToolResult r =
      curl({QStringLiteral("--key"), server->privateKeyPath(), QStringLiteral("--hostpubsha256"), wrong,
            QStringLiteral("-T"), client.source, server->url(refused)});
  EXPECT_EQ(r.exitCode, kCurlPeerNotVerified) << r.describe();
  EXPECT_FALSE(QFile::exists(refused));
  EXPECT_TRUE(server->log().contains(QStringLiteral("Accepted publickey for ") + server->user()));
}

}  // namespace
