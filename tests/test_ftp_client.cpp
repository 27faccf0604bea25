// The FTP client on the wire, against Debian's pyftpdlib and a scripted server.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include "remote/ftp_browser.h"
#include "remote/ftp_client.h"
#include "remote/ftp_data.h"
#include "support/ftp_test_server.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace {

using zelt::FtpClient;
using zelt::FtpStatus;
using zelt::test::FtpTestServer;

// The commands of a server log, in order, without pyftpdlib's decoration.
QStringList commands(const QString& log) {
  // Keeps what follows "<- " to the end of a line; lines without that marker are kept whole.
  static const QRegularExpression sent(QStringLiteral("<- (.*)$"));
  QStringList out;
  for (const QString& line : log.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch m = sent.match(line);
    out << (m.hasMatch() ? m.captured(1) : line);
  }
  return out;
}

struct FtpClientTest : ::testing::Test {
  // root is what the server serves; local receives downloads.
  zelt::test::TempDir root;
  zelt::test::TempDir local;
  zelt::test::RecordingHost host;
  QStringList statuses;
  std::unique_ptr<FtpClient> ftp = std::make_unique<FtpClient>(host);

  void SetUp() override {
    ftp->onStatus = [this](FtpStatus s, const QString&) {
      // Only the trimmed panel text of each status is kept, so comparisons ignore padding.
      statuses << zelt::statusPanelText(s, QString()).text.trimmed();
    };
  }
  void aim(const FtpTestServer& server, const char* password = FtpTestServer::kPassword) {
    // A fatal failure here returns only from aim; the calling test goes on unless it checks for
    // fatal failures itself.
    ASSERT_TRUE(server.running()) << server.startError().toStdString();
    ftp->host = QStringLiteral("127.0.0.1");
    ftp->username = QString::fromLatin1(FtpTestServer::kUser);
    ftp->password = QString::fromLatin1(password);
    ftp->port = server.port();
  }
};

// One session: login, listing in ASCII with a bare MLSD, download in binary,
// listing again back in ASCII, quit; with the statuses of each step.
TEST_F(FtpClientTest, SessionSendsTheLoginSequenceBareListingsAndBinaryDownloads) {
  QByteArray body;
  // Byte values cycle through 0 to 250, which includes 10 and 13, so an ASCII-mode transfer would
  // change the content.
  for (int i = 0; i < 70000; ++i) body += static_cast<char>(i % 251);
  body += "\r\n\n\r";  // line ends that an ASCII transfer could alter
  root.write(QStringLiteral("dados.bin"), body);
  const auto server = FtpTestServer::pyftpd(root.path());
  aim(*server);

  ftp->Connect();
  EXPECT_TRUE(ftp->Connected());
  EXPECT_TRUE(ftp->usesMlsd());
  EXPECT_EQ(statuses, (QStringList{"Conectando FTP", "Conectado FTP.", "Lendo Arquivos..."}));
  ftp->ChangeDir(QStringLiteral("/"));
  const QStringList lines = ftp->List();
  ASSERT_EQ(lines.size(), 1);
  EXPECT_TRUE(lines[0].endsWith(QStringLiteral("; dados.bin"))) << lines[0].toStdString();
  ASSERT_EQ(ftp->DirectoryListing().size(), 1);
  EXPECT_EQ(ftp->DirectoryListing()[0].size, body.size());

  qint64 lastWork = -1;
  int workEnds = 0;
  // Progress must grow strictly; the last figure must equal the file size and the end be reported
  // once.
  ftp->onWork = [&](qint64 n) {
    EXPECT_GT(n, lastWork);
    lastWork = n;
  };
  ftp->onWorkEnd = [&] { ++workEnds; };
  statuses.clear();
  ftp->Get(QStringLiteral("/dados.bin"), local.file(QStringLiteral("dados.bin")));
  EXPECT_EQ(zelt::test::TempDir::read(local.file(QStringLiteral("dados.bin"))), body);
  EXPECT_EQ(lastWork, body.size());
  EXPECT_EQ(workEnds, 1);
  EXPECT_EQ(statuses, (QStringList{"Transferindo Arquivo", "Lendo Arquivos..."}));

  ftp->List();
  ftp->Quit();
  EXPECT_FALSE(ftp->Connected());
  // Waiting for the server pumped the host's events at least once.
  EXPECT_GT(host.processEventsCalls, 0);

  const QStringList sent = commands(server->log());
  // PORT arguments vary per run, so they are collapsed to bare PORT; commands outside this list
  // are dropped, so only the order of listed ones is checked.
  const QStringList expected = {"USER zelt",       "PASS ******", "FEAT", "TYPE A", "SYST",
                                "CWD /",           "PORT",        "MLSD", "TYPE I", "PORT",
                                "RETR /dados.bin", "TYPE A",      "PORT", "MLSD",   "QUIT"};
  QStringList seen;
  for (const QString& c : sent)
    if (c.startsWith(QLatin1String("PORT ")))
      seen << QStringLiteral("PORT");
    else if (expected.contains(c))
      seen << c;
  EXPECT_EQ(seen, expected) << server->log().toStdString();
  // The password itself appears nowhere in the server's log.
  EXPECT_FALSE(server->log().contains(QLatin1String(FtpTestServer::kPassword)));
}

// Failures of Connect leave the client closed; the texts are the server's or
// the client's own, never the password.
TEST_F(FtpClientTest, ConnectFailuresCloseTheConnectionWithTheirTexts) {
  const auto server = FtpTestServer::pyftpd(root.path());
  aim(*server, "errada");
  try {
    ftp->Connect();
    FAIL() << "a wrong password logged in";
  } catch (const zelt::FtpError& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Authentication failed."));
  }
  EXPECT_FALSE(ftp->Connected());
  // After the failed login the client still sent QUIT and ended with the plain "FTP." status.
  EXPECT_EQ(statuses.back(), QStringLiteral("FTP."));
  EXPECT_TRUE(commands(server->log()).contains(QStringLiteral("QUIT")));

  const struct {
    QString host;
    quint16 port;
    QString error;
  } cases[] = {{QString(), 21, QStringLiteral("A Host is required")},
               {QStringLiteral("127.0.0.1"), 0, QStringLiteral("A Port is required")}};
  for (const auto& c : cases) {
    ftp->host = c.host;
    ftp->port = c.port;
    statuses.clear();
    try {
      ftp->Connect();
      ADD_FAILURE() << c.error.toStdString();
    } catch (const zelt::FtpError& e) {
      EXPECT_EQ(e.message(), c.error);
    }
    // Missing host or port is rejected before any status is reported, so nothing was attempted.
    EXPECT_TRUE(statuses.isEmpty());
  }
}

// A server that goes away is noticed by Connected, which reports the close.
TEST_F(FtpClientTest, ConnectedNoticesAConnectionTheServerClosed) {
  auto server = FtpTestServer::pyftpd(root.path());
  aim(*server);
  ftp->Connect();
  ASSERT_TRUE(ftp->Connected());
  server.reset();  // the server process ends, its sockets close
  QElapsedTimer waited;
  waited.start();
  while (ftp->Connected() && waited.elapsed() < 5000) QTest::qWait(20);
  EXPECT_FALSE(ftp->Connected());
  EXPECT_EQ(statuses.back(), QStringLiteral("FTP."));
}

// A server that stops answering ends the wait with the time-out text, and the
// window's events keep being processed meanwhile.
TEST_F(FtpClientTest, SilentServerTimesOutWhileEventsGoOn) {
  const auto server = FtpTestServer::scripted(QStringLiteral("mute"));
  aim(*server);
  ftp->setInactivityTimeout(400);
  ftp->Connect();
  int ticks = 0;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
  timer.start(50);
  QElapsedTimer took;
  took.start();
  try {
    ftp->ChangeDir(QStringLiteral("/"));
    FAIL() << "a silent server answered";
  } catch (const zelt::FtpTimeout& e) {
    EXPECT_EQ(e.message(), QStringLiteral("Tempo esgotado aguardando o servidor FTP."));
  }
  // 380 rather than 400 leaves room for timer granularity.
  EXPECT_GE(took.elapsed(), 380);
  // A 50 ms timer over a 400 ms wait gives about eight ticks; requiring four shows events ran
  // during the wait.
  EXPECT_GE(ticks, 4);
}

// The data connection is taken only from the control connection's peer.
TEST(FtpDataChannelPeer, ConnectionsFromAnotherAddressAreRefused) {
  zelt::test::RecordingHost host;
  const QHostAddress server(QStringLiteral("127.0.0.1"));
  {
    zelt::FtpDataChannel data(host, 1000);
    const quint16 port = data.listen(server);
    QTcpSocket stranger;
    // Another loopback address, so the connection's source differs from the expected peer.
    ASSERT_TRUE(stranger.bind(QHostAddress(QStringLiteral("127.0.0.2")), 0));
    stranger.connectToHost(server, port);
    EXPECT_THROW(data.accept(server, 300), zelt::FtpError);
  }
  zelt::FtpDataChannel data(host, 1000);
  const quint16 port = data.listen(server);
  QTcpSocket peer;
  peer.connectToHost(server, port);
  ASSERT_TRUE(peer.waitForConnected(2000));
  peer.write("abc");
  peer.waitForBytesWritten(1000);
  // The peer closes before accept; the three bytes stay queued and receive still returns them.
  peer.disconnectFromHost();
  data.accept(server, 2000);
  QByteArray got;
  EXPECT_EQ(data.receive([&](const char* b, qint64 n) { got.append(b, n); }), 3);
  EXPECT_EQ(got, QByteArray("abc"));
}

}  // namespace
