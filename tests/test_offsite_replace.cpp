// How the offsite copy takes the archive's place on servers as they are: a
// server that resets after renaming, one that cuts the upload and lies about
// its size, one without SIZE or FEAT, one that runs out of space half-way, a
// login folder that is not "/", IPv6, and the control connection's options.
// Against tests/ftp/store_server.py over a real folder (IPv6: pyftpdlib).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "remote/curl_session.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_client.h"
#include "remote/offsite_upload.h"
#include "remote/remote_file_table.h"
#include "remote/remote_store.h"
#include "support/ftp_test_server.h"
#include "support/recording_host.h"
#include "support/server_tools.h"
#include "support/temp_dir.h"

namespace {

using zelt::test::FtpTestServer;
using zelt::test::TempDir;

QByteArray archiveBytes(int size, quint32 seed) {
  QByteArray b(size, Qt::Uninitialized);
  for (int i = 0; i < size; ++i) {
    seed = seed * 1664525u + 1013904223u;
    b[i] = static_cast<char>(seed >> 24);
  }
  return b;
}

const QByteArray kLastWeek = archiveBytes(40 * 1024, 7);

struct OffsiteReplace : ::testing::Test {
  TempDir dir;
  TempDir root;
  zelt::test::RecordingHost host;
  zelt::OffsiteOptions options;

  void SetUp() override {
    options.retryDelaysMs = {0, 0};
    options.limits.inactivityMs = 5000;
  }
  std::unique_ptr<FtpTestServer> start(const FtpTestServer::StoreOptions& o) {
    auto s = FtpTestServer::store(root.path(), o);
    EXPECT_TRUE(s->running()) << s->startError().toStdString();
    return s;
  }
  zelt::RemoteEndpoint endpoint(const FtpTestServer& server,
                                const QString& host = QStringLiteral("127.0.0.1")) {
    zelt::RemoteEndpoint e;
    e.host = host;
    e.port = server.port();
    e.user = QString::fromLatin1(FtpTestServer::kUser);
    e.password = QString::fromLatin1(FtpTestServer::kPassword);
    return e;
  }
  QString archive(int size, quint32 seed = 1) {
    return dir.write(QStringLiteral("Terca-1430.rar"), archiveBytes(size, seed));
  }
  QString send(const FtpTestServer& server, const QString& folder, const QString& local) {
    return zelt::sendArchiveOffsite(host, endpoint(server), folder, QStringLiteral("Mar2020"), local,
                                    options);
  }
  QStringList files(const QString& folder) const {
    return QDir(root.file(folder)).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }
};

// The older archive is never deleted before the new one holds its name: a
// server that renames and then resets the connection without its reply ends
// with the new archive in place, whatever the month folder held before
// (last week's archive, the ".anterior" of a run cut before the new one took
// the name, both, nothing). A server that refuses the second rename gets the
// older archive back under its name; one that refuses deletions still gets
// the new archive.
TEST_F(OffsiteReplace, TheOlderArchiveIsNeverDeletedBeforeTheNewOneHoldsItsName) {
  const struct {
    const char* what;
    bool target, previous;
    QStringList faults;
  } cases[] = {
      {"reset after each rename", true, false, {QStringLiteral("reset-rename")}},
      {"a cut run left only .anterior", false, true, {QStringLiteral("reset-rename")}},
      {"a cut run left both names", true, true, {}},
      {"first upload of the month", false, false, {}},
  };
  quint32 seed = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QDir(root.file(QStringLiteral("backups/Mar2020"))).removeRecursively();
    if (c.target) root.write(QStringLiteral("backups/Mar2020/Terca-1430.rar"), kLastWeek);
    if (c.previous) root.write(QStringLiteral("backups/Mar2020/Terca-1430.rar.anterior"), kLastWeek);
    FtpTestServer::StoreOptions o;
    o.faults = c.faults;
    const auto server = start(o);
    const QString local = archive(300 * 1024 + 5, ++seed);
    EXPECT_EQ(send(*server, QStringLiteral("/backups"), local), QString());
    EXPECT_EQ(TempDir::read(root.file(QStringLiteral("backups/Mar2020/Terca-1430.rar"))),
              TempDir::read(local));
    EXPECT_EQ(files(QStringLiteral("backups/Mar2020")), QStringList{QStringLiteral("Terca-1430.rar")});
    // The old name went aside before the new one came; nothing was deleted blind.
    const QString log = server->log();
    if (c.target && !c.previous) {
      EXPECT_LT(log.indexOf(QStringLiteral("RNTO /backups/Mar2020/Terca-1430.rar.anterior")),
                log.indexOf(QStringLiteral("RNTO /backups/Mar2020/Terca-1430.rar\n")))
          << log.toStdString();
    }
    EXPECT_FALSE(log.contains(QStringLiteral("DELE /backups/Mar2020/Terca-1430.rar\n"))) << log.toStdString();
  }

  // A server that will not give the new file the name: last week's archive
  // is put back under its name, and the temporary file goes.
  {
    FtpTestServer::StoreOptions refusing;
    refusing.faults << QStringLiteral("noplace");
    const auto server = start(refusing);
    root.write(QStringLiteral("backups/Mar2020/Terca-1430.rar"), kLastWeek);
    const QString error = send(*server, QStringLiteral("/backups"), archive(50 * 1024));
    // A refusal is not retried.
    EXPECT_EQ(error, QStringLiteral("Permissão negada pelo servidor. (Requested action not taken.)"));
    EXPECT_EQ(TempDir::read(root.file(QStringLiteral("backups/Mar2020/Terca-1430.rar"))), kLastWeek);
    EXPECT_EQ(files(QStringLiteral("backups/Mar2020")), QStringList{QStringLiteral("Terca-1430.rar")});
    EXPECT_EQ(server->log().count(QStringLiteral("RNTO /backups/Mar2020/Terca-1430.rar.anterior")), 1);
  }

  // A server that refuses every deletion (renames over a file allowed): the
  // new archive still takes the name each week; the one before stays as
  // ".anterior", for retention.
  FtpTestServer::StoreOptions o;
  o.faults << QStringLiteral("nodele");
  const auto server = start(o);
  QByteArray before = TempDir::read(root.file(QStringLiteral("backups/Mar2020/Terca-1430.rar")));
  for (const quint32 week : {1u, 2u}) {
    const QString local = archive(100 * 1024 + int(week), 500 + week);
    EXPECT_EQ(send(*server, QStringLiteral("/backups"), local), QString());
    EXPECT_EQ(TempDir::read(root.file(QStringLiteral("backups/Mar2020/Terca-1430.rar"))),
              TempDir::read(local));
    EXPECT_EQ(TempDir::read(root.file(QStringLiteral("backups/Mar2020/Terca-1430.rar.anterior"))), before);
    before = TempDir::read(local);
  }
}

// Before the rename the file on the server is compared with the archive by
// content: a server that keeps all but the last bytes, answers 226 and
// reports the size it received is caught by its own digest command (each
// kind) or by reading the file back; the older archive stays, no temporary
// file is left, each try starts over. An honest server passes through the
// same check: by its digest (never read back) or by reading back.
TEST_F(OffsiteReplace, AnUploadIsComparedByContentBeforeItTakesTheName) {
  for (const QString& hash : {QStringLiteral("none"), QStringLiteral("HASH"), QStringLiteral("XSHA256"),
                              QStringLiteral("XSHA1"), QStringLiteral("XMD5"), QStringLiteral("XCRC")}) {
    SCOPED_TRACE(hash.toStdString());
    for (const bool truncating : {true, false}) {
      SCOPED_TRACE(truncating ? "truncating" : "honest");
      QDir(root.file(QStringLiteral("Mar2020"))).removeRecursively();
      root.write(QStringLiteral("Mar2020/Terca-1430.rar"), kLastWeek);
      FtpTestServer::StoreOptions o;
      o.hash = hash;
      if (truncating) o.faults << QStringLiteral("truncate");
      const auto server = start(o);
      const QString local = archive(200 * 1024 + 3);
      const QString error = send(*server, QStringLiteral("/"), local);
      const QString log = server->log();
      const QString verb = hash == QLatin1String("none") ? QStringLiteral("RETR ") : hash + QLatin1Char(' ');
      EXPECT_TRUE(log.contains(verb)) << log.toStdString();
      if (hash != QLatin1String("none")) {
        EXPECT_FALSE(log.contains(QStringLiteral("RETR "))) << log.toStdString();
      }
      if (truncating) {
        EXPECT_TRUE(error.contains(QStringLiteral("difere do arquivo local"))) << error.toStdString();
        EXPECT_EQ(TempDir::read(root.file(QStringLiteral("Mar2020/Terca-1430.rar"))), kLastWeek);
        EXPECT_EQ(files(QStringLiteral("Mar2020")), QStringList{QStringLiteral("Terca-1430.rar")});
        EXPECT_EQ(log.count(QStringLiteral("STOR ")), 3) << log.toStdString();
        EXPECT_EQ(log.count(QStringLiteral("APPE ")), 0);
        EXPECT_EQ(log.count(QStringLiteral("RNFR ")), 0);
      } else {
        EXPECT_EQ(error, QString());
        EXPECT_EQ(TempDir::read(root.file(QStringLiteral("Mar2020/Terca-1430.rar"))), TempDir::read(local));
      }
    }
  }
}

// A server without SIZE (nor MLST) still receives the copy: its size comes
// from the listing and its content is read back. With ConferirEnvio=0 the
// size alone decides (nothing is read back).
TEST_F(OffsiteReplace, AServerWithoutSizeStillReceivesTheCopy) {
  FtpTestServer::StoreOptions o;
  o.faults << QStringLiteral("nosize");
  const auto server = start(o);
  const QString local = archive(150 * 1024);
  EXPECT_EQ(send(*server, QStringLiteral("/b"), local), QString());
  EXPECT_EQ(TempDir::read(root.file(QStringLiteral("b/Mar2020/Terca-1430.rar"))), TempDir::read(local));
  EXPECT_EQ(server->log().count(QStringLiteral("RETR ")), 1) << server->log().toStdString();

  options.verifyContent = false;
  const QString second = archive(99 * 1024, 9);
  EXPECT_EQ(send(*server, QStringLiteral("/b"), second), QString());
  EXPECT_EQ(TempDir::read(root.file(QStringLiteral("b/Mar2020/Terca-1430.rar"))), TempDir::read(second));
  EXPECT_EQ(server->log().count(QStringLiteral("RETR ")), 1);
}

// A server that runs out of space half-way: the reason is its own reply, the
// temporary file it kept goes; where it refuses to delete it, the reason says
// the file stayed.
TEST_F(OffsiteReplace, AFullServerIsReportedInItsOwnWordsAndItsTemporaryFileGoes) {
  for (const bool refusesDelete : {false, true}) {
    SCOPED_TRACE(refusesDelete ? "DELE refused" : "DELE allowed");
    FtpTestServer::StoreOptions o;
    o.faults << QStringLiteral("full");
    if (refusesDelete) o.faults << QStringLiteral("nodele");
    const auto server = start(o);
    root.write(QStringLiteral("Mar2020/Terca-1430.rar"), kLastWeek);
    const QString error = send(*server, QStringLiteral("/"), archive(1024 * 1024));
    EXPECT_TRUE(error.startsWith(QStringLiteral("Insufficient storage space"))) << error.toStdString();
    EXPECT_EQ(TempDir::read(root.file(QStringLiteral("Mar2020/Terca-1430.rar"))), kLastWeek);
    if (refusesDelete) {
      EXPECT_TRUE(
          error.endsWith(QStringLiteral("; o arquivo temporário /Mar2020/Terca-1430.rar.parcial não pôde "
                                        "ser removido do servidor (Permissão negada pelo servidor. (Permission denied.))")))
          << error.toStdString();
      EXPECT_TRUE(QFile::exists(root.file(QStringLiteral("Mar2020/Terca-1430.rar.parcial"))));
    } else {
      EXPECT_EQ(files(QStringLiteral("Mar2020")), QStringList{QStringLiteral("Terca-1430.rar")});
    }
  }
}

// A server that refuses FEAT: "Testar", "Carregar" and the offsite copy work
// as with any server without features. (The host typed with blanks around it.)
TEST_F(OffsiteReplace, ARefusedFeatIsNoError) {
  FtpTestServer::StoreOptions o;
  o.faults << QStringLiteral("nofeat");
  const auto server = start(o);
  root.write(QStringLiteral("pasta/leia.txt"), "ola");
  zelt::FtpClient ftp(host);
  zelt::FtpSettings s;
  s.host = QStringLiteral(" 127.0.0.1  ");
  s.port = QString::number(server->port());
  s.user = QString::fromLatin1(FtpTestServer::kUser);
  s.password = QString::fromLatin1(FtpTestServer::kPassword);
  s.folder = QStringLiteral("/pasta");
  ASSERT_TRUE(zelt::conectaFtp(host, ftp, s).connected) << host.messages.join(QLatin1Char('|')).toStdString();
  zelt::RemoteFileTable table;
  zelt::loadRemoteFolder(host, ftp, table, s.folder);
  ASSERT_EQ(table.count(), 1);
  EXPECT_EQ(table.row(0).arquivo, QStringLiteral("leia.txt"));
  // The same settings again: the open connection serves them.
  EXPECT_TRUE(zelt::conectaFtp(host, ftp, s).connected);
  EXPECT_EQ(server->log().count(QStringLiteral("USER ")), 1) << server->log().toStdString();
  const QString local = archive(70 * 1024);
  EXPECT_EQ(send(*server, QStringLiteral("/pasta"), local), QString());
  EXPECT_EQ(TempDir::read(root.file(QStringLiteral("pasta/Mar2020/Terca-1430.rar"))), TempDir::read(local));
  EXPECT_TRUE(host.messages.isEmpty()) << host.messages.join(QLatin1Char('|')).toStdString();
}

// A relative or empty remote folder starts at the login folder the server
// names (PWD), for the upload and for retention, whose places show it.
TEST_F(OffsiteReplace, RelativeFoldersStartAtTheLoginFolder) {
  FtpTestServer::StoreOptions o;
  o.home = QStringLiteral("/home/loja");
  const auto server = start(o);
  for (const QString& folder : {QStringLiteral("backups"), QString()}) {
    SCOPED_TRACE(folder.toStdString());
    const QString month =
        folder.isEmpty() ? QStringLiteral("home/loja/Mar2020") : QStringLiteral("home/loja/backups/Mar2020");
    for (const quint32 seed : {1u, 2u}) {  // the second replaces the first
      const QString local = archive(120 * 1024 + int(seed), seed);
      EXPECT_EQ(send(*server, folder, local), QString());
      EXPECT_EQ(TempDir::read(root.file(month + QStringLiteral("/Terca-1430.rar"))), TempDir::read(local));
    }
    EXPECT_EQ(files(month), QStringList{QStringLiteral("Terca-1430.rar")});

    root.write(month.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/Dez2019/Segunda-0800.rar"), "velho");
    zelt::RemoteBackupStore store(host, endpoint(*server), folder, options.limits);
    QList<zelt::StoreEntry> entries;
    QString why;
    ASSERT_TRUE(store.list(QStringLiteral("Dez2019"), entries, why)) << why.toStdString();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_TRUE(store.removeFile(QStringLiteral("Dez2019"), QStringLiteral("Segunda-0800.rar"), why))
        << why.toStdString();
    EXPECT_TRUE(store.removeFolder(QStringLiteral("Dez2019"), why)) << why.toStdString();
    EXPECT_EQ(store.location(QStringLiteral("Dez2019")),
              QStringLiteral("ftp://127.0.0.1:%1/home/loja/%2Dez2019")
                  .arg(server->port())
                  .arg(folder.isEmpty() ? QString() : folder + QLatin1Char('/')));
    EXPECT_FALSE(
        QDir(root.file(month.section(QLatin1Char('/'), 0, -2) + QStringLiteral("/Dez2019"))).exists());
  }
}

// IPv6: the copy and the browser reach pyftpdlib on ::1 (where the machine
// has it); blanks around the host are no part of its name.
TEST_F(OffsiteReplace, ReachesAnIpv6ServerAndTrimsTheHost) {
  const auto v4 = start({});
  zelt::RemoteEndpoint blanks = endpoint(*v4, QStringLiteral("  127.0.0.1 "));
  const QString local = archive(64 * 1024);
  EXPECT_EQ(zelt::sendArchiveOffsite(host, blanks, QStringLiteral("/v4"), QStringLiteral("Mar2020"), local,
                                     options),
            QString());
  EXPECT_TRUE(QFile::exists(root.file(QStringLiteral("v4/Mar2020/Terca-1430.rar"))));

  FtpTestServer::PyftpdOptions o;
  o.writable = true;
  o.host = QStringLiteral("::1");
  const auto v6 = FtpTestServer::pyftpd(root.path(), o);
  if (!v6->running()) GTEST_SKIP() << "no IPv6 loopback here: " << v6->startError().toStdString();
  const zelt::RemoteEndpoint e = endpoint(*v6, QStringLiteral("::1"));
  EXPECT_EQ(
      zelt::sendArchiveOffsite(host, e, QStringLiteral("/v6"), QStringLiteral("Mar2020"), local, options),
      QString());
  EXPECT_EQ(TempDir::read(root.file(QStringLiteral("v6/Mar2020/Terca-1430.rar"))), TempDir::read(local));
  zelt::FtpClient ftp(host);
  zelt::FtpSettings s;
  s.host = QStringLiteral("::1");
  s.port = QString::number(v6->port());
  s.user = e.user;
  s.password = e.password;
  s.folder = QStringLiteral("/v6/Mar2020");
  ASSERT_TRUE(zelt::conectaFtp(host, ftp, s).connected) << host.messages.join(QLatin1Char('|')).toStdString();
  zelt::RemoteFileTable table;
  zelt::loadRemoteFolder(host, ftp, table, s.folder);
  ASSERT_EQ(table.count(), 1);
  EXPECT_EQ(table.row(0).arquivo, QStringLiteral("Terca-1430.rar"));
}

// The control connection has TCP keep-alive on (a router that forgets idle
// connections during a long upload); seen by the system's `ss` on the open
// connection.
TEST_F(OffsiteReplace, TheControlConnectionKeepsAlive) {
  const QString ss = zelt::test::findProgram(QStringLiteral("ss"));
  if (ss.isEmpty()) GTEST_SKIP() << "the tool ss (Debian package iproute2) is not installed";
  const auto server = start({});
  zelt::CurlSession session(host);
  session.setEndpoint(endpoint(*server));
  session.open(QStringLiteral("/"));
  ASSERT_TRUE(session.isOpen());
  const zelt::test::ToolResult r = zelt::test::runTool(
      ss, {QStringLiteral("-tnoH"), QStringLiteral("dport = :%1").arg(server->port())}, {}, 10000);
  ASSERT_TRUE(r.ok()) << r.describe();
  EXPECT_TRUE(r.out.contains("keepalive")) << r.out.toStdString();
  session.close();
}

}  // namespace
