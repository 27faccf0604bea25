// The libcurl transport and the offsite copy: uploads to a local pyftpdlib
// (passive and active), a cut upload that resumes, a server that reports a
// wrong size, a folder without permission, a silent server; and the limits
// that keep hostile servers from holding an operation or the memory.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include "remote/curl_session.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_client.h"
#include "remote/offsite_upload.h"
#include "remote/remote_file_table.h"
#include "support/ftp_test_server.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"

namespace {

using zelt::test::FtpTestServer;

QByteArray archiveBytes(int size) {
  QByteArray b(size, Qt::Uninitialized);
  quint32 s = 0x12345678u;
  for (int i = 0; i < size; ++i) {
    s = s * 1664525u + 1013904223u;
    b[i] = static_cast<char>(s >> 24);
  }
  return b;
}

struct OffsiteTest : ::testing::Test {
  zelt::test::TempDir dir;
  zelt::test::TempDir root;
  zelt::test::RecordingHost host;
  zelt::OffsiteOptions options;

  void SetUp() override {
    options.retryDelaysMs = {0, 0};
    options.limits.inactivityMs = 5000;
  }
  zelt::RemoteEndpoint endpoint(const FtpTestServer& server, bool passive = true) const {
    zelt::RemoteEndpoint e;
    e.host = QStringLiteral("127.0.0.1");
    e.port = server.port();
    e.user = QString::fromLatin1(FtpTestServer::kUser);
    e.password = QString::fromLatin1(FtpTestServer::kPassword);
    e.passive = passive;
    return e;
  }
  QString archive(int size, const QString& name = QStringLiteral("Terca-1430.rar")) {
    dir.write(name, archiveBytes(size));
    return dir.file(name);
  }
  QStringList remoteFiles(const QString& folder) const {
    return QDir(root.file(folder)).entryList(QDir::Files | QDir::Hidden);
  }
  void noPasswordShown() const {
    for (const QString& m : host.messages + host.statusLog)
      EXPECT_FALSE(m.contains(QString::fromLatin1(FtpTestServer::kPassword))) << m.toStdString();
  }
};

// The archive lands byte for byte in <Remoto>/<MonYYYY>/, in passive and in
// active mode, replacing last week's file of the same name; the progress
// texts count up to 100 %; no temporary name is left behind.
TEST_F(OffsiteTest, UploadsByteIdenticalInPassiveAndActiveMode) {
  const auto server = FtpTestServer::faulty(root.path(), QStringLiteral("none"));
  ASSERT_TRUE(server->running()) << server->startError().toStdString();
  root.write(QStringLiteral("backups/Mar2020/Terca-1430.rar"), QByteArray("last week"));
  for (const bool passive : {true, false}) {
    SCOPED_TRACE(passive ? "passive" : "active");
    const QString local = archive(passive ? 3 * 1024 * 1024 + 17 : 700 * 1024);
    host.statusLog.clear();
    const QString error =
        zelt::sendArchiveOffsite(host, endpoint(*server, passive), QStringLiteral("/backups"),
                                 QStringLiteral("Mar2020"), local, options);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    QProcess cmp;
    cmp.start(QStringLiteral("cmp"), {local, root.file(QStringLiteral("backups/Mar2020/Terca-1430.rar"))});
    ASSERT_TRUE(cmp.waitForFinished(10000));
    EXPECT_EQ(cmp.exitCode(), 0) << cmp.readAllStandardOutput().toStdString();
    EXPECT_EQ(remoteFiles(QStringLiteral("backups/Mar2020")), QStringList{"Terca-1430.rar"});
    // Sent, then read back and compared before it took the archive's name.
    EXPECT_TRUE(host.statusLog.contains(QStringLiteral("1:Enviando Terca-1430.rar para o servidor… 100%")));
    EXPECT_EQ(host.statusLog.last(), QStringLiteral("1:Conferindo Terca-1430.rar no servidor… 100%"));
    EXPECT_EQ(host.progressLog.last(), 100);
  }
  const QString log = server->log();
  EXPECT_TRUE(log.contains(QStringLiteral("EPSV"))) << log.toStdString();
  EXPECT_TRUE(log.contains(QStringLiteral("EPRT")) || log.contains(QStringLiteral("PORT ")));
  EXPECT_TRUE(log.contains(QStringLiteral("RNTO /backups/Mar2020/Terca-1430.rar")));
  noPasswordShown();
}

// A server that cuts the first upload half-way: the retry continues from the
// size the server holds (APPE) and the file ends whole.
TEST_F(OffsiteTest, ACutUploadResumesAndEndsWhole) {
  const auto server = FtpTestServer::faulty(root.path(), QStringLiteral("cut"));
  ASSERT_TRUE(server->running()) << server->startError().toStdString();
  const QString local = archive(2 * 1024 * 1024 + 5);
  const QString error = zelt::sendArchiveOffsite(host, endpoint(*server), QStringLiteral("/"),
                                                 QStringLiteral("Abr2026"), local, options);
  EXPECT_TRUE(error.isEmpty()) << error.toStdString();
  EXPECT_EQ(zelt::test::TempDir::read(root.file(QStringLiteral("Abr2026/Terca-1430.rar"))),
            zelt::test::TempDir::read(local));
  const QString log = server->log();
  EXPECT_EQ(log.count(QStringLiteral("<- STOR ")), 1) << log.toStdString();
  EXPECT_EQ(log.count(QStringLiteral("<- APPE ")), 1);
  EXPECT_TRUE(log.contains(QStringLiteral("<- MKD Abr2026")));  // the month folder was missing
}

// Failed uploads: a size the server reports wrong (never renamed: last
// week's archive stays; tried three times), a folder without write
// permission (permanent: one try, the server's own text kept after the
// Portuguese one), a server that stays silent (the time-out, the window's
// events processed meanwhile; tried three times).
TEST_F(OffsiteTest, FailedUploadsLeaveLastWeeksArchiveAndSayWhy) {
  const struct {
    const char* what;
    QString fault;
    QString errorHas;
    int tries;  // STOR commands the server saw
  } cases[] = {
      {"wrong size", QStringLiteral("badsize"), QStringLiteral("esperados"), 3},
      {"no permission", QStringLiteral("readonly"),
       QStringLiteral("Permissão negada pelo servidor. (Not enough privileges"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    zelt::test::TempDir serverRoot;
    serverRoot.write(QStringLiteral("Mar2020/Terca-1430.rar"), QByteArray("last week"));
    const auto server = FtpTestServer::faulty(serverRoot.path(), c.fault);
    ASSERT_TRUE(server->running()) << server->startError().toStdString();
    const QString local = archive(100 * 1024);
    const QString error = zelt::sendArchiveOffsite(host, endpoint(*server), QStringLiteral("/"),
                                                   QStringLiteral("Mar2020"), local, options);
    EXPECT_TRUE(error.contains(c.errorHas)) << error.toStdString();
    EXPECT_EQ(zelt::test::TempDir::read(serverRoot.file(QStringLiteral("Mar2020/Terca-1430.rar"))),
              QByteArray("last week"));
    const QString log = server->log();
    EXPECT_EQ(log.count(QStringLiteral("<- RNFR")), 0);
    EXPECT_EQ(log.count(QStringLiteral("<- STOR ")) + log.count(QStringLiteral("<- APPE ")), c.tries)
        << log.toStdString();
  }

  const auto mute = FtpTestServer::scripted(QStringLiteral("mute"));
  ASSERT_TRUE(mute->running()) << mute->startError().toStdString();
  options.limits.inactivityMs = 700;
  const int eventsBefore = host.processEventsCalls;
  const QString error = zelt::sendArchiveOffsite(host, endpoint(*mute), QStringLiteral("/backups"),
                                                 QStringLiteral("Mar2020"), archive(1000), options);
  EXPECT_EQ(error, zelt::FtpTimeout::text());
  EXPECT_GE(host.processEventsCalls - eventsBefore, 1);  // the window's events kept flowing
  EXPECT_EQ(mute->log().count(QStringLiteral("USER")), 3);
}

// The transport's own operations that the retention of old archives uses:
// list a folder, delete a file, remove a folder; sizes of present and missing
// files.
TEST_F(OffsiteTest, SessionListsDeletesAndRemovesRemoteFolders) {
  const auto server = FtpTestServer::faulty(root.path(), QStringLiteral("none"));
  ASSERT_TRUE(server->running()) << server->startError().toStdString();
  root.write(QStringLiteral("velho/Jan2020/Segunda-0800.rar"), QByteArray(1234, 'v'));
  zelt::CurlSession session(host);
  session.setEndpoint(endpoint(*server));
  session.open(QStringLiteral("/velho"));
  EXPECT_TRUE(session.isOpen());
  EXPECT_TRUE(session.hasMlsd());
  bool mlsd = false;
  const QByteArray listing = session.list(QStringLiteral("/velho/Jan2020"), mlsd);
  EXPECT_TRUE(mlsd);
  const QList<zelt::FtpEntry> entries = zelt::parseMlsdReply(listing);
  ASSERT_EQ(entries.size(), 1);
  EXPECT_EQ(entries[0].name, QStringLiteral("Segunda-0800.rar"));
  EXPECT_EQ(entries[0].size, 1234);
  const QList<zelt::FtpEntry> parsed = session.listEntries(QStringLiteral("/velho"));
  ASSERT_EQ(parsed.size(), 1);
  EXPECT_EQ(parsed[0].name, QStringLiteral("Jan2020"));
  EXPECT_TRUE(parsed[0].isDir);
  EXPECT_EQ(session.remoteSize(QStringLiteral("/velho/Jan2020/Segunda-0800.rar")), 1234);
  EXPECT_EQ(session.remoteSize(QStringLiteral("/velho/Jan2020/nada.rar")), -1);
  EXPECT_THROW(session.removeFolder(QStringLiteral("/velho/Jan2020")), zelt::FtpError);  // not empty
  session.remove(QStringLiteral("/velho/Jan2020/Segunda-0800.rar"));
  session.removeFolder(QStringLiteral("/velho/Jan2020"));
  EXPECT_FALSE(QDir(root.file(QStringLiteral("velho/Jan2020"))).exists());
  session.makeFolder(QStringLiteral("/velho/Fev2020"));
  EXPECT_TRUE(QDir(root.file(QStringLiteral("velho/Fev2020"))).exists());
  // A name that would carry a second command is refused before it is sent.
  EXPECT_THROW(session.remove(QStringLiteral("/velho/a\r\nDELE b")), zelt::FtpError);
  session.close();
  EXPECT_FALSE(session.isOpen());
  EXPECT_FALSE(server->log().contains(QStringLiteral("DELE b")));
}

// Hostile servers: an endless reply, an endless listing (by bytes and by
// entries), a trickle that never goes silent, a file larger than listed. Each
// ends its operation with its own message, in bounded time and memory.
TEST_F(OffsiteTest, HostileServersAreCutOffByTheLimits) {
  const auto connectTo = [&](zelt::FtpClient& ftp, const FtpTestServer& server) {
    ASSERT_TRUE(server.running()) << server.startError().toStdString();
    ftp.host = QStringLiteral("127.0.0.1");
    ftp.port = server.port();
    ftp.username = QString::fromLatin1(FtpTestServer::kUser);
    ftp.password = QString::fromLatin1(FtpTestServer::kPassword);
  };
  {
    const auto server = FtpTestServer::scripted(QStringLiteral("chatty"));
    zelt::FtpClient ftp(host);
    connectTo(ftp, *server);
    ftp.limits().replyCap = 256 * 1024;
    try {
      ftp.Connect();
      ADD_FAILURE() << "an endless reply was taken";
    } catch (const zelt::FtpError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("O servidor FTP enviou uma resposta longa demais."));
    }
    EXPECT_FALSE(ftp.Connected());
  }
  for (const bool byEntries : {false, true}) {
    SCOPED_TRACE(byEntries ? "entries" : "bytes");
    const auto server = FtpTestServer::scripted(QStringLiteral("flood"));
    zelt::FtpClient ftp(host);
    connectTo(ftp, *server);
    if (byEntries)
      ftp.limits().listingCapEntries = 50000;
    else
      ftp.limits().listingCapBytes = 2 * 1024 * 1024;
    ftp.Connect();
    ftp.ChangeDir(QStringLiteral("/"));
    try {
      ftp.List();
      ADD_FAILURE() << "an endless listing was taken";
    } catch (const zelt::FtpError& e) {
      EXPECT_EQ(e.message(),
                byEntries ? QStringLiteral("A listagem do servidor passou do limite de 50.000 entradas.")
                          : QStringLiteral("A listagem do servidor passou do limite de 2 MiB."));
    }
  }
  {
    const auto server = FtpTestServer::scripted(QStringLiteral("trickle"));
    zelt::FtpClient ftp(host);
    connectTo(ftp, *server);
    ftp.limits().inactivityMs = 1500;  // each byte comes well inside it
    ftp.limits().minBytesPerSecond = 1024;
    ftp.limits().rateWindowMs = 2000;
    ftp.Connect();
    try {
      ftp.Get(QStringLiteral("/slow.bin"), dir.file(QStringLiteral("slow.bin")));
      ADD_FAILURE() << "a trickle held the download";
    } catch (const zelt::FtpError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("O servidor FTP transferiu menos de 1024 bytes/s por 2 s."));
    }
    EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("slow.bin"))));
  }
  {
    const auto server = FtpTestServer::scripted(QStringLiteral("oversize"));
    zelt::FtpClient ftp(host);
    connectTo(ftp, *server);
    ftp.Connect();
    dir.write(QStringLiteral("big.bin"), QByteArray("good"));
    try {
      ftp.Get(QStringLiteral("/big.bin"), dir.file(QStringLiteral("big.bin")), 5);
      ADD_FAILURE() << "more than the listed size was written";
    } catch (const zelt::FtpError& e) {
      EXPECT_EQ(e.message(), QStringLiteral("O servidor enviou mais que o tamanho listado (5 bytes)."));
    }
    // The older local file stays as it was.
    EXPECT_EQ(zelt::test::TempDir::read(dir.file(QStringLiteral("big.bin"))), QByteArray("good"));
    // Without a listed size the whole file comes.
    ftp.Get(QStringLiteral("/big.bin"), dir.file(QStringLiteral("big.bin")), -1);
    EXPECT_EQ(QFileInfo(dir.file(QStringLiteral("big.bin"))).size(), 50000);
  }
}

// A listing of 300,000 entries: every row arrives, and the window gets its
// events between slices of the parsing and of the table's filling.
TEST_F(OffsiteTest, ALongListingNeverHoldsTheWindow) {
  const auto server = FtpTestServer::scripted(QStringLiteral("many"));
  ASSERT_TRUE(server->running()) << server->startError().toStdString();
  zelt::FtpClient ftp(host);
  ftp.host = QStringLiteral("127.0.0.1");
  ftp.port = server->port();
  ftp.username = QString::fromLatin1(FtpTestServer::kUser);
  ftp.password = QString::fromLatin1(FtpTestServer::kPassword);
  ftp.Connect();
  zelt::RemoteFileTable table;
  int eventsWhileParsing = 0;
  bool listed = false;
  host.onProcessEvents = [&] {
    if (listed) ++eventsWhileParsing;
  };
  ftp.ChangeDir(QStringLiteral("/"));
  EXPECT_EQ(ftp.List().size(), 300000);
  listed = true;
  const QList<zelt::FtpEntry> entries = ftp.DirectoryListing();
  ASSERT_EQ(entries.size(), 300000);
  EXPECT_EQ(entries.last().name, QStringLiteral("f299999.txt"));
  EXPECT_GE(eventsWhileParsing, 300000 / 4096);
  eventsWhileParsing = 0;
  zelt::loadRemoteFolder(host, ftp, table, QStringLiteral("/"));
  EXPECT_EQ(table.count(), 300000);
  EXPECT_GE(eventsWhileParsing, 3 * (300000 / 4096));  // listing, parsing and the table
}

TEST(OffsiteNames, RemotePathsAndUrls) {
  EXPECT_EQ(zelt::remoteJoin(QStringLiteral("/backups/"), QStringLiteral("Mar2020")),
            QStringLiteral("/backups/Mar2020"));
  EXPECT_EQ(zelt::remoteJoin(QStringLiteral("/"), QStringLiteral("Mar2020")), QStringLiteral("/Mar2020"));
  EXPECT_EQ(zelt::remoteJoin(QString(), QStringLiteral("Mar2020")), QStringLiteral("Mar2020"));
  EXPECT_EQ(zelt::uploadProgressText(QStringLiteral("a.rar"), 42),
            QStringLiteral("Enviando a.rar para o servidor… 42%"));
  zelt::test::RecordingHost host;
  zelt::CurlSession s(host);
  zelt::RemoteEndpoint e;
  e.host = QStringLiteral("ftp.example.com");
  e.port = 2121;
  s.setEndpoint(e);
  EXPECT_EQ(s.urlFor("/a b/c#d.rar", false), QByteArray("ftp://ftp.example.com:2121/%2Fa%20b/c%23d.rar"));
  EXPECT_EQ(s.urlFor("rel/dir", true), QByteArray("ftp://ftp.example.com:2121/rel/dir/"));
  EXPECT_EQ(s.pathBytes(QStringLiteral("/relatório")), QByteArray("/relat\xf3rio"));
  e.protocol = zelt::RemoteProtocol::Sftp;
  s.setEndpoint(e);
  EXPECT_EQ(s.urlFor("/srv/x", true), QByteArray("sftp://ftp.example.com:2121/srv/x/"));
  EXPECT_EQ(s.urlFor("x", false), QByteArray("sftp://ftp.example.com:2121/~/x"));
  EXPECT_EQ(s.pathBytes(QStringLiteral("/relatório")), QByteArray("/relat\xc3\xb3rio"));
  EXPECT_TRUE(zelt::pinMatches(QStringLiteral("sha256//abc="), QStringLiteral("sha256//abc")));
  EXPECT_FALSE(zelt::pinMatches(QString(), QStringLiteral("sha256//abc")));
  EXPECT_FALSE(zelt::pinMatches(QStringLiteral("sha256//abd"), QStringLiteral("sha256//abc")));
}

}  // namespace
