// What the operator meets of the remote servers: "Testar" (its boxes, what it
// shows meanwhile, its time-out, the remote folder's checks, a quick SFTP
// answer), permanent failures that are not retried and transient ones that
// say they wait, Portuguese texts that keep the server's words, a changed
// identity, and files private on the server. Against pyftpdlib, vsftpd and
// OpenSSH's sshd started by the tests on 127.0.0.1.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <curl/curl.h>

#include "app/controls.h"
#include "app/uPrincipal.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_client.h"
#include "remote/offsite_upload.h"
#include "remote/transfer_errors.h"
#include "support/fake_dialogs.h"
#include "support/ftp_test_server.h"
#include "support/recording_host.h"
#include "support/sshd_server.h"
#include "support/temp_dir.h"
#include "support/vsftpd_server.h"

struct TForm1Access {
  static int& testTimeoutMs(TForm1& f) { return f.testTimeoutMs_; }
};

namespace {

using zelt::RemoteEndpoint;
using zelt::RemoteProtocol;
using zelt::TransferFault;
using zelt::test::FtpTestServer;
using zelt::test::SshdServer;
using zelt::test::TempDir;
const QString kSuccess = QStringLiteral("Conexão com o servidor estabelecida.");

// Which failures are final, and what the operator reads for them.
TEST(TransferFaults, PermanentOnesAreNamedInPortugueseWithTheOriginal) {
  struct Case {
    int curl;
    int reply;
    bool key;
    TransferFault fault;
    bool permanent;
    const char* text;
  } cases[] = {
      {CURLE_LOGIN_DENIED, 530, false, TransferFault::LoginRefused, true,
       "O servidor recusou o usuário ou a senha. (530 Login incorrect.)"},
      {CURLE_LOGIN_DENIED, 0, true, TransferFault::KeyRefused, true,
       "O servidor recusou a chave SFTP, ou a frase da chave não confere. (530 Login incorrect.)"},
      {CURLE_REMOTE_ACCESS_DENIED, 550, false, TransferFault::NotFound, true,
       "Arquivo ou pasta não encontrado no servidor. (530 Login incorrect.)"},
      {CURLE_REMOTE_FILE_NOT_FOUND, 0, false, TransferFault::NotFound, true, nullptr},
      {CURLE_UPLOAD_FAILED, 550, false, TransferFault::PermissionDenied, true, nullptr},
      {CURLE_UPLOAD_FAILED, 553, false, TransferFault::PermissionDenied, true, nullptr},
      {CURLE_REMOTE_ACCESS_DENIED, 0, false, TransferFault::PermissionDenied, true, nullptr},
      {CURLE_USE_SSL_FAILED, 0, false, TransferFault::TlsNotOffered, true, nullptr},
      {CURLE_COULDNT_CONNECT, 0, false, TransferFault::ConnectionRefused, false, nullptr},
      {CURLE_OPERATION_TIMEDOUT, 0, false, TransferFault::TimedOut, false, nullptr},
      {CURLE_RECV_ERROR, 0, false, TransferFault::Other, false, nullptr},
      {CURLE_UPLOAD_FAILED, 451, false, TransferFault::Other, false, nullptr},
      {CURLE_QUOTE_ERROR, 421, false, TransferFault::Other, false, nullptr},
      // A cut transfer whose last refusal is an old 550 (a CWD before its MKD).
      {CURLE_PARTIAL_FILE, 550, false, TransferFault::Other, false, nullptr},
      {CURLE_SEND_ERROR, 530, false, TransferFault::Other, false, nullptr},
  };
  const QString original = QStringLiteral("530 Login incorrect.");
  for (const Case& c : cases) {
    const TransferFault f = zelt::classifyTransferFault(c.curl, c.reply, c.key);
    EXPECT_EQ(int(f), int(c.fault)) << c.curl << "/" << c.reply;
    EXPECT_EQ(zelt::isPermanentFault(f), c.permanent) << c.curl << "/" << c.reply;
    const QString text = zelt::transferFaultText(f, original);
    if (c.text) {
      EXPECT_EQ(text, QString::fromUtf8(c.text));
    }
    EXPECT_TRUE(text.endsWith(original + (f == TransferFault::Other ? "" : ")"))) << text.toStdString();
  }
  EXPECT_EQ(zelt::withOriginal(QStringLiteral("Tempo."), QString()), QStringLiteral("Tempo."));
  EXPECT_EQ(zelt::retryWaitText(QStringLiteral("Conexão recusada pelo servidor."), 30000),
            QStringLiteral("Falha no envio: Conexão recusada pelo servidor. Nova tentativa em 30 s…"));
}

struct RemoteWindow : ::testing::Test {
  TempDir dir;
  TempDir root;
  zelt::test::FakeDialogs dialogs;
  std::unique_ptr<TForm1> form = std::make_unique<TForm1>(dir.file(QStringLiteral("Parametros.ini")));

  void aimFtp(quint16 port, const QString& folder, const QString& user = QString::fromLatin1(FtpTestServer::kUser),
              const QString& password = QString::fromLatin1(FtpTestServer::kPassword)) {
    form->cbProtocolo->setCurrentIndex(0);
    form->edthostname->setText(QStringLiteral("127.0.0.1"));
    form->edtPorta->setText(QString::number(port));
    form->edtusername->setText(user);
    form->edtpassord->setText(password);
    form->edtPasta->setText(folder);
  }
  void aimSftp(const SshdServer& ssh, const QString& folder) {
    form->cbProtocolo->setCurrentIndex(2);
    form->edthostname->setText(QStringLiteral("127.0.0.1"));
    form->edtPorta->setText(QString::number(ssh.port()));
    form->edtusername->setText(ssh.user());
    form->edtpassord->clear();
    form->edtChave->setText(ssh.privateKeyPath());
    form->edtImpressao->setText(QStringLiteral("sha256//") + ssh.hostKeySha256());
    form->edtPasta->setText(folder);
  }
};

// Every success says so: a first test, one on the open connection, one just
// after the protocol changed. Meanwhile the pointer is busy, the button
// disabled and panel 1 names the host; afterwards panel 1 is as it was, and
// the test file left nothing behind.
TEST_F(RemoteWindow, TestarSaysEverySuccessAndShowsWhatItDoes) {
  FtpTestServer::PyftpdOptions options;
  options.writable = true;
  const auto ftp = FtpTestServer::pyftpd(root.path(), options);
  ZELT_REQUIRE_SERVER(*ftp);
  const auto ssh = SshdServer::start();
  QDir().mkpath(root.file(QStringLiteral("backups")));
  aimFtp(ftp->port(), QStringLiteral("/backups"));
  QStringList during;
  auto shown = form->IdFTP1->onStatus;
  form->IdFTP1->onStatus = [&, shown](zelt::FtpStatus s, const QString& t) {
    shown(s, t);
    during << form->StatusBar1->panelText(1) + QStringLiteral(" busy=") +
                  QString::number(QApplication::overrideCursor() != nullptr) +
                  QStringLiteral(" button=") + QString::number(form->Button1->isEnabled());
  };
  form->StatusBar1->setPanelText(1, QStringLiteral("antes do teste"));

  form->Button1Click();
  EXPECT_EQ(dialogs.messages, QStringList{kSuccess}) << dialogs.errors.join("|").toStdString();
  form->Button1Click();  // the connection is open
  EXPECT_EQ(dialogs.messages, (QStringList{kSuccess, kSuccess}));
  ASSERT_FALSE(during.isEmpty());
  for (const QString& d : during)
    EXPECT_EQ(d, QStringLiteral("Testando conexão com 127.0.0.1… busy=1 button=0"));
  EXPECT_EQ(form->StatusBar1->panelText(1), QStringLiteral("antes do teste"));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(form->Button1->isEnabled());
  EXPECT_EQ(QDir(root.file(QStringLiteral("backups"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            QStringList{});

  if (!ssh->running()) GTEST_SKIP() << ssh->startError().toStdString();
  // The protocol just changed: a new login, and the same box.
  aimSftp(*ssh, ssh->folder());
  form->Button1Click();
  EXPECT_EQ(dialogs.messages, (QStringList{kSuccess, kSuccess, kSuccess})) << dialogs.errors.join("|").toStdString();
  EXPECT_TRUE(dialogs.errors.isEmpty()) << dialogs.errors.join("|").toStdString();
}

// Each check that fails is named: the login, the folder that is missing, the
// folder that cannot be written.
TEST_F(RemoteWindow, TestarNamesTheCheckThatFailed) {
  const auto ftp = FtpTestServer::pyftpd(root.path());  // read-only for the user
  ZELT_REQUIRE_SERVER(*ftp);
  QDir().mkpath(root.file(QStringLiteral("so-leitura")));
  struct Case {
    QString folder, password, says;
  } cases[] = {
      {QStringLiteral("/so-leitura"), QString::fromLatin1(FtpTestServer::kPassword),
       QStringLiteral("A pasta remota /so-leitura não permite gravar arquivos: ")},
      {QStringLiteral("/nao-existe"), QString::fromLatin1(FtpTestServer::kPassword),
       QStringLiteral("A pasta remota /nao-existe não existe ou não pode ser lida: ")},
      {QStringLiteral("/so-leitura"), QStringLiteral("errada"),
       QStringLiteral("Ocorreu um erro!\rO servidor recusou o usuário ou a senha. (")},
  };
  for (const Case& c : cases) {
    dialogs.errors.clear();
    aimFtp(ftp->port(), c.folder, QString::fromLatin1(FtpTestServer::kUser), c.password);
    form->Button1Click();
    ASSERT_EQ(dialogs.errors.size(), 1) << c.folder.toStdString();
    EXPECT_TRUE(dialogs.errors[0].startsWith(c.says)) << dialogs.errors[0].toStdString();
    EXPECT_TRUE(dialogs.messages.isEmpty());
  }
}

// A server that takes the connection and never answers ends the test with the
// time-out text after the test's limit (shortened here), not the transfers'.
TEST_F(RemoteWindow, TestarAgainstASilentServerEndsWithTheTimeOut) {
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
  QList<QTcpSocket*> kept;
  QObject::connect(&silent, &QTcpServer::newConnection, [&] { kept << silent.nextPendingConnection(); });
  aimFtp(silent.serverPort(), QStringLiteral("/"));
  TForm1Access::testTimeoutMs(*form) = 700;
  form->Button1Click();
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].contains(zelt::FtpTimeout::text())) << dialogs.errors[0].toStdString();
  EXPECT_EQ(form->IdFTP1->inactivityTimeout(), zelt::kDefaultInactivityTimeoutMs);
  EXPECT_TRUE(form->Button1->isEnabled());
}

// A reachable SFTP server answers "Testar" at once: with 2 s as the test's
// limit, a login, listing, write and removal that waited on anything (a
// name lookup, a banner, a host key callback) would end in the time-out.
TEST_F(RemoteWindow, SftpTestarAnswersWithinTwoSeconds) {
  const auto ssh = SshdServer::start();
  ZELT_REQUIRE_SERVER(*ssh);
  QDir().mkpath(ssh->folder());
  for (const QString& host : {QStringLiteral("127.0.0.1"), QStringLiteral("localhost")}) {
    dialogs.messages.clear();
    aimSftp(*ssh, ssh->folder());
    form->edthostname->setText(host);
    TForm1Access::testTimeoutMs(*form) = 2000;
    form->Button1Click();
    EXPECT_EQ(dialogs.messages, QStringList{kSuccess}) << host.toStdString() << ": "
                                                       << dialogs.errors.join("|").toStdString();
  }
}

// A pinned identity that changed: both fingerprints in the error box, and the
// question repeats the new one.
TEST_F(RemoteWindow, AChangedIdentityIsNotAFirstContact) {
  const auto ssh = SshdServer::start();
  ZELT_REQUIRE_SERVER(*ssh);
  aimSftp(*ssh, ssh->folder());
  const QString old = QStringLiteral("sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=");
  form->edtImpressao->setText(old);
  dialogs.answer = false;
  form->Button1Click();
  ASSERT_EQ(dialogs.errors.size(), 1);
  const QString box = dialogs.errors[0];
  EXPECT_TRUE(box.startsWith(QStringLiteral("A identidade do servidor mudou desde a última conexão.\n")))
      << box.toStdString();
  EXPECT_TRUE(box.contains(QStringLiteral("Impressão digital anterior:\n") + old + QLatin1Char('\n')));
  const QString now = box.section(QStringLiteral("Impressão digital atual:\n"), 1).section(QLatin1Char('\n'), 0, 0);
  EXPECT_TRUE(zelt::pinMatches(now, ssh->hostKeySha256())) << now.toStdString();
  EXPECT_EQ(dialogs.questions, QStringList{QStringLiteral("Confiar neste servidor?\nImpressão digital: ") + now});
  EXPECT_EQ(form->edtImpressao->text(), old);

  // A first contact keeps its own box.
  dialogs.errors.clear();
  form->edtImpressao->clear();
  form->Button1Click();
  ASSERT_EQ(dialogs.errors.size(), 1);
  EXPECT_TRUE(dialogs.errors[0].contains(QStringLiteral("identidade desconhecida")));
}

struct Uploads : ::testing::Test {
  TempDir dir;
  zelt::test::RecordingHost host;
  QString archive = dir.write(QStringLiteral("Quarta-0800.rar"), QByteArray(40000, 'z'));
  zelt::OffsiteOptions options;
  Uploads() { options.retryDelaysMs = {60, 60}; }
};

// A refused login, a folder the server forbids: one try, no wait. A refused
// connection: tried three times, and panel 1 says why it waits.
TEST_F(Uploads, PermanentFailuresAreNotRetriedTransientOnesSayTheyWait) {
  TempDir root;
  const auto ftp = FtpTestServer::pyftpd(root.path());  // read-only for the user
  ZELT_REQUIRE_SERVER(*ftp);
  RemoteEndpoint e;
  e.host = QStringLiteral("127.0.0.1");
  e.port = ftp->port();
  e.user = QString::fromLatin1(FtpTestServer::kUser);
  e.password = QStringLiteral("errada");
  QString error = zelt::sendArchiveOffsite(host, e, QStringLiteral("/"), QStringLiteral("Mar2020"), archive, options);
  EXPECT_TRUE(error.startsWith(QStringLiteral("O servidor recusou o usuário ou a senha. ("))) << error.toStdString();
  EXPECT_EQ(ftp->log().count(QStringLiteral("PASS")), 1) << ftp->log().toStdString();
  EXPECT_FALSE(host.statusLog.join("\n").contains(QStringLiteral("Nova tentativa")));

  e.password = QString::fromLatin1(FtpTestServer::kPassword);
  error = zelt::sendArchiveOffsite(host, e, QStringLiteral("/"), QStringLiteral("Mar2020"), archive, options);
  EXPECT_TRUE(error.startsWith(QStringLiteral("Permissão negada pelo servidor. (")) ||
              error.startsWith(QStringLiteral("Arquivo ou pasta não encontrado no servidor. (")))
      << error.toStdString();
  EXPECT_EQ(ftp->log().count(QStringLiteral("PASS")), 2);

  // Nobody listens: transient, retried after each wait, which panel 1 announces.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost));
  e.port = closed.serverPort();
  closed.close();
  host.statusLog.clear();
  error = zelt::sendArchiveOffsite(host, e, QStringLiteral("/"), QStringLiteral("Mar2020"), archive, options);
  EXPECT_TRUE(error.startsWith(QStringLiteral("Não foi possível conectar a 127.0.0.1"))) << error.toStdString();
  EXPECT_EQ(host.statusLog.filter(QStringLiteral("1:Falha no envio: Não foi possível conectar a 127.0.0.1")).size(), 2)
      << host.statusLog.join("\n").toStdString();
  EXPECT_TRUE(host.statusLog.filter(QStringLiteral("Nova tentativa em 1 s…")).size() == 2);
}

// Files sent are the owner's only: SFTP creates them 0600; an FTP server that
// knows SITE CHMOD is asked, one that refuses it still gets the file.
TEST_F(Uploads, FilesSentAreOwnerOnly) {
  const auto ssh = SshdServer::start();
  if (ssh->running()) {
    RemoteEndpoint e;
    e.protocol = RemoteProtocol::Sftp;
    e.host = QStringLiteral("127.0.0.1");
    e.port = ssh->port();
    e.user = ssh->user();
    e.keyFile = ssh->privateKeyPath();
    e.pin = QStringLiteral("sha256//") + ssh->hostKeySha256();
    EXPECT_EQ(zelt::sendArchiveOffsite(host, e, ssh->folder(), QStringLiteral("Mar2020"), archive, options), QString());
    const QFileInfo sent(QDir(ssh->folder()).filePath(QStringLiteral("Mar2020/Quarta-0800.rar")));
    ASSERT_TRUE(sent.exists());
    EXPECT_EQ(sent.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  } else {
    std::printf("SFTP part skipped: %s\n", qPrintable(ssh->startError()));
  }

  TempDir root;
  FtpTestServer::PyftpdOptions writable;
  writable.writable = true;
  const auto ftp = FtpTestServer::pyftpd(root.path(), writable);
  ZELT_REQUIRE_SERVER(*ftp);
  RemoteEndpoint e;
  e.host = QStringLiteral("127.0.0.1");
  e.port = ftp->port();
  e.user = QString::fromLatin1(FtpTestServer::kUser);
  e.password = QString::fromLatin1(FtpTestServer::kPassword);
  EXPECT_EQ(zelt::sendArchiveOffsite(host, e, QStringLiteral("/"), QStringLiteral("Mar2020"), archive, options), QString());
  const QFileInfo sent(root.file(QStringLiteral("Mar2020/Quarta-0800.rar")));
  ASSERT_TRUE(sent.exists());
  EXPECT_EQ(sent.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
  EXPECT_TRUE(ftp->log().contains(QStringLiteral("SITE CHMOD 600"))) << ftp->log().toStdString();

  // vsftpd with chmod refused to anonymous users: the file arrives all the same.
  const auto vs = zelt::test::VsftpdServer::start();
  if (!vs->running()) GTEST_SKIP() << vs->startError().toStdString();
  e.port = vs->port();
  e.user = zelt::test::VsftpdServer::user();
  e.password = zelt::test::VsftpdServer::password();
  EXPECT_EQ(zelt::sendArchiveOffsite(host, e, QStringLiteral("/") + QString::fromLatin1(zelt::test::VsftpdServer::kWritable),
                                     QStringLiteral("Mar2020"), archive, options),
            QString());
  EXPECT_TRUE(QFileInfo::exists(vs->root() + QStringLiteral("/incoming/Mar2020/Quarta-0800.rar")));
}

}  // namespace
