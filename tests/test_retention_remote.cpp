// Old month folders leave the server too, through the window with a fake
// clock against a real FTP server: only after this run's archive reached it,
// only our own files, never the current month; a server that cannot be
// reached or read is a note on the run, never its failure.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QTcpServer>
#include <QTimer>

#include "app/controls.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "backup/retention.h"
#include "remote/ftp_status.h"
#include "remote/remote_store.h"
#include "support/fake_dialogs.h"
#include "support/ftp_test_server.h"
#include "support/temp_dir.h"

struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
  static zelt::OffsiteOptions& offsite(TForm1& f) { return f.offsiteOptions_; }
};

namespace {

using zelt::test::FtpTestServer;
using zelt::test::TempDir;

constexpr int kQuarterMiB = 256 * 1024;
const QStringList kOldMonths{QStringLiteral("Dez2019"), QStringLiteral("Jan2020"), QStringLiteral("Fev2020"),
                             QStringLiteral("Mar2020")};

QString password() { return QString::fromLatin1(FtpTestServer::kPassword); }

struct RemoteRetention : ::testing::Test {
  TempDir dir;
  TempDir remote;
  zelt::test::FakeDialogs dialogs;
  // Tuesday 10 March 2020, a listed minute.
  QDateTime clock{QDate(2020, 3, 10), QTime(14, 30, 5)};
  std::unique_ptr<TForm1> form;

  void SetUp() override {
    form = std::make_unique<TForm1>(dir.file(QStringLiteral("Parametros.ini")));
    form->Timer1->stop();
    TForm1Access::clock(*form) = [this] { return clock; };
    TForm1Access::offsite(*form).retryDelaysMs = {0, 0};
    form->edtSalva->setText(dir.file(QStringLiteral("salva")));
    form->edtCopia->setText(dir.file(QStringLiteral("copia")));
    form->ListaHoras->addItem(QStringLiteral("14:30"));
    form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), "nota"));
    form->spnMeses->setValue(1);
    // On the server: the month folders of earlier runs, a foreign file in
    // one of them and a folder that is not ours.
    for (const QString& m : kOldMonths)
      for (const QString& name : {QStringLiteral("Segunda-0800.rar"), QStringLiteral("Segunda-0800.bak")})
        remote.write(QStringLiteral("backups/%1/%2").arg(m, name), QByteArray(kQuarterMiB, 'r'));
    remote.write(QStringLiteral("backups/Jan2020/leia-me.txt"), "do cliente");
    remote.write(QStringLiteral("backups/Fotos2019/Segunda-0800.rar"), "foto");
    // And one old month in the save folder, older than the two newest that
    // hold a good archive (the run's own and Fev2020), which always stay.
    dir.write(QStringLiteral("salva/Dez2019/Segunda-0800.rar"), QByteArray(kQuarterMiB, 'l'));
    dir.write(QStringLiteral("salva/Fev2020/Segunda-0800.rar"), QByteArray(kQuarterMiB, 'l'));
  }
  void aim(const FtpTestServer& server) {
    ASSERT_TRUE(server.running()) << server.startError().toStdString();
    form->CheckBox1->setChecked(true);
    form->edthostname->setText(QStringLiteral("127.0.0.1"));
    form->edtusername->setText(QString::fromLatin1(FtpTestServer::kUser));
    form->edtpassord->setText(password());
    form->edtPorta->setText(QString::number(server.port()));
    form->edtPasta->setText(QStringLiteral("/backups"));
  }
  void tick() {
    zelt::guarded(form.get(), [this] { form->Timer1Timer(); });
    form->Timer1->stop();
  }
  QStringList lastLogLine() const {
    const QStringList lines = QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QStringList() : lines.last().split(QLatin1Char('\t'));
  }
  QString journal() const {
    return QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Retencao.log"))));
  }
  QStringList remoteFolders() const {
    return QDir(remote.file(QStringLiteral("backups")))
        .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
  }
  QStringList remoteFiles(const QString& month) const {
    return QDir(remote.file(QStringLiteral("backups/") + month)).entryList(QDir::Files, QDir::Name);
  }
};

// Over MLSD and over a LIST-only server (the other parser of its listings).
struct RemoteRetentionListings : RemoteRetention, ::testing::WithParamInterface<bool> {};

TEST_P(RemoteRetentionListings, OldMonthsGoOnTheServerAfterAGoodUploadAndForeignFilesStay) {
  const bool mlst = GetParam();
  FtpTestServer::PyftpdOptions options;
  options.writable = true;
  options.mlst = mlst;
  const auto server = FtpTestServer::pyftpd(remote.path(), options);
  aim(*server);
  tick();

  const QString where = QStringLiteral("ftp://127.0.0.1:%1/backups/").arg(server->port());
  const QStringList f = lastLogLine();
  ASSERT_EQ(f.size(), 9);
  EXPECT_EQ(f[8], QStringLiteral("ftp OK"));
  EXPECT_EQ(f[2], QStringLiteral("AVISO"));
  // Dez2019 here and there, Jan2020's two archives on the server.
  EXPECT_EQ(f[7], QStringLiteral("removidos: 5 arquivo(s), 1,3 MB; mantidos: %1Jan2020 "
                                 "(arquivos que não são backups)")
                      .arg(where));
  EXPECT_EQ(remoteFolders(), (QStringList{QStringLiteral("Fev2020"), QStringLiteral("Fotos2019"),
                                          QStringLiteral("Jan2020"), QStringLiteral("Mar2020")}));
  EXPECT_EQ(remoteFiles(QStringLiteral("Jan2020")), QStringList{QStringLiteral("leia-me.txt")});
  EXPECT_EQ(remoteFiles(QStringLiteral("Fev2020")).size(), 2);
  EXPECT_EQ(remoteFiles(QStringLiteral("Mar2020")),
            (QStringList{QStringLiteral("Segunda-0800.bak"), QStringLiteral("Segunda-0800.rar"),
                         QStringLiteral("Terca-1430.rar")}));
  EXPECT_TRUE(QFile::exists(remote.file(QStringLiteral("backups/Fotos2019/Segunda-0800.rar"))));
  EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("salva/Dez2019"))));
  // Each remote deletion was written down with the server's place, never its login.
  const QString j = journal();
  EXPECT_TRUE(j.contains(
      QStringLiteral("remover\tarquivo\t%1Dez2019\tSegunda-0800.rar\t%2").arg(where).arg(kQuarterMiB)))
      << j.toStdString();
  EXPECT_TRUE(j.contains(QStringLiteral("remover\tpasta\t%1Dez2019\n").arg(where))) << j.toStdString();
  EXPECT_FALSE(j.contains(QStringLiteral("%1Jan2020\n").arg(where))) << j.toStdString();
  EXPECT_FALSE((j + f.join(QLatin1Char('\t'))).contains(password()));
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QLatin1Char('|')).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Listings, RemoteRetentionListings, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Mlsd" : "List"; });

// The server is left alone when this run did not put its archive there: a
// failed upload (the run fails, so nothing goes anywhere) or the offsite copy
// switched off (the local folders are pruned, the server's settings unused).
TEST_F(RemoteRetention, NothingGoesOnTheServerWithoutThisRunsUpload) {
  const auto server = FtpTestServer::faulty(remote.path(), QStringLiteral("readonly"));
  aim(*server);
  tick();
  EXPECT_EQ(lastLogLine().value(2), QStringLiteral("ERRO"));
  EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("salva/Dez2019/Segunda-0800.rar"))));

  form->CheckBox1->setChecked(false);
  clock = clock.addSecs(60);
  form->ListaHoras->addItem(QStringLiteral("14:31"));
  const QString before = server->log();
  tick();
  const QStringList f = lastLogLine();
  EXPECT_EQ(f.value(8), QStringLiteral("sem ftp"));
  EXPECT_EQ(f.value(2), QStringLiteral("OK"));
  EXPECT_EQ(f.value(7), QStringLiteral("removidos: 1 arquivo(s), 0,3 MB"));
  EXPECT_FALSE(QFile::exists(dir.file(QStringLiteral("salva/Dez2019"))));
  EXPECT_EQ(server->log(), before);  // not even a login
  for (const QString& m : kOldMonths) EXPECT_EQ(remoteFiles(m).size(), m == QLatin1String("Jan2020") ? 3 : 2);
  EXPECT_FALSE(journal().contains(QStringLiteral("ftp://")));
}

// A server that cannot be reached (or has no such folder) leaves a note and a
// warning on the run, as a local folder that cannot be read does; the note
// never shows the password.
TEST_F(RemoteRetention, AServerThatCannotBeReadIsANoteNotAFailure) {
  quint16 closed = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    closed = probe.serverPort();
  }
  FtpTestServer::PyftpdOptions options;
  options.writable = true;
  const auto server = FtpTestServer::pyftpd(remote.path(), options);
  ASSERT_TRUE(server->running()) << server->startError().toStdString();
  struct Case {
    quint16 port;
    QString folder;
  } cases[] = {{closed, QStringLiteral("/backups")}, {server->port(), QStringLiteral("/nao-existe")}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    zelt::RemoteEndpoint e;
    e.host = QStringLiteral("127.0.0.1");
    e.port = c.port;
    e.user = QString::fromLatin1(FtpTestServer::kUser);
    e.password = password();
    zelt::RemoteBackupStore store(*form, e, c.folder, zelt::TransferLimits());
    zelt::FileRetentionJournal journal(
        dir.path(), [this] { return clock; }, false);
    const zelt::RetentionOutcome out = zelt::pruneBackups({&store}, 1, clock.date(), {}, journal);
    ASSERT_EQ(out.failures.size(), 1);
    const QString prefix = QStringLiteral("ftp://127.0.0.1:%1%2 (").arg(c.port).arg(c.folder);
    EXPECT_TRUE(out.failures[0].startsWith(prefix) && out.failures[0].size() > prefix.size() + 1)
        << out.failures[0].toStdString();
    zelt::RunRecord record;
    record.outcome = QStringLiteral("OK");
    zelt::noteRetention(record, out);
    EXPECT_EQ(record.outcome, QStringLiteral("AVISO"));
    EXPECT_EQ(record.details, QStringList{QStringLiteral("não removidos: ") + out.failures[0]});
    EXPECT_FALSE(record.details.join(QString()).contains(password()));
  }
  for (const QString& m : kOldMonths) EXPECT_EQ(remoteFiles(m).size(), m == QLatin1String("Jan2020") ? 3 : 2);
}

// A server that goes silent costs one wait: the later calls fail at once with
// the same reason instead of waiting again for each folder and file.
TEST_F(RemoteRetention, ASilentServerIsGivenUpAfterOneWait) {
  const auto server = FtpTestServer::scripted(QStringLiteral("mute"));
  ASSERT_TRUE(server->running()) << server->startError().toStdString();
  zelt::RemoteEndpoint e;
  e.host = QStringLiteral("127.0.0.1");
  e.port = server->port();
  e.user = QString::fromLatin1(FtpTestServer::kUser);
  e.password = password();
  zelt::TransferLimits limits;
  limits.inactivityMs = 1000;
  zelt::RemoteBackupStore store(*form, e, QStringLiteral("/backups"), limits);
  QList<zelt::StoreEntry> entries;
  QString first, second, third;
  EXPECT_FALSE(store.list(QString(), entries, first));
  EXPECT_EQ(first, zelt::FtpTimeout::text());
  EXPECT_FALSE(store.list(QStringLiteral("Dez2019"), entries, second));
  EXPECT_FALSE(store.removeFile(QStringLiteral("Dez2019"), QStringLiteral("Segunda-0800.rar"), third));
  EXPECT_EQ(second, first);
  EXPECT_EQ(third, first);
  EXPECT_EQ(server->log().count(QStringLiteral("CWD")), 1) << server->log().toStdString();
  EXPECT_EQ(server->log().count(QStringLiteral("USER")), 1) << server->log().toStdString();
}

// Retention's journal, kept in memory.
struct MemoryJournal : zelt::RetentionJournal {
  QStringList lines;
  bool record(const QString& line, QString&) override {
    lines << line;
    return true;
  }
};

zelt::RemoteEndpoint endpointOf(const FtpTestServer& server) {
  zelt::RemoteEndpoint e;
  e.host = QStringLiteral("127.0.0.1");
  e.port = server.port();
  e.user = QString::fromLatin1(FtpTestServer::kUser);
  e.password = password();
  return e;
}

TEST(RemoteRetentionNames, TheOffsiteCopysOwnNamesAreOurs) {
  const struct {
    const char* name;
    bool ours;
  } cases[] = {
      {"Terca-1430.rar.parcial", true},
      {"Terca-1430.rar.anterior", true},
      {"Backup-100320-1430.bak.parcial", true},
      {"Terca-1430.rar.parcial.parcial", false},
      {"Terca-1430.rar.anterior.parcial", false},
      {"notas.txt.parcial", false},
      {".parcial", false},
      {"Terca-2530.rar.anterior", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zelt::isBackupFileName(QString::fromLatin1(c.name)), c.ours) << c.name;
}

// What a cut upload or replacement leaves on the server (".parcial",
// ".anterior" of our names) goes with its month; a month that also holds a
// ".parcial" of a name not ours stays. The listings are MLSD, as offered.
TEST_F(RemoteRetention, LeftoversOfTheOffsiteCopyGoWithTheirMonth) {
  TempDir server;
  server.write(QStringLiteral("backups/Dez2019/Segunda-0800.rar.parcial"), QByteArray(1000, 'p'));
  server.write(QStringLiteral("backups/Dez2019/Segunda-0800.rar.anterior"), QByteArray(2000, 'a'));
  server.write(QStringLiteral("backups/Jan2020/Segunda-0800.rar"), QByteArray(3000, 'r'));
  server.write(QStringLiteral("backups/Jan2020/notas.txt.parcial"), "do cliente");
  // The two newest months that hold a good archive always stay.
  server.write(QStringLiteral("backups/Fev2020/Segunda-0800.rar"), QByteArray(10, 'f'));
  server.write(QStringLiteral("backups/Mar2020/Segunda-0800.rar"), QByteArray(10, 'm'));
  FtpTestServer::PyftpdOptions options;
  options.writable = true;
  const auto ftp = FtpTestServer::pyftpd(server.path(), options);
  ASSERT_TRUE(ftp->running()) << ftp->startError().toStdString();
  zelt::RemoteBackupStore store(*form, endpointOf(*ftp), QStringLiteral("/backups"), zelt::TransferLimits());
  MemoryJournal journal;
  const zelt::RetentionOutcome out = zelt::pruneBackups({&store}, 1, clock.date(), {}, journal);
  EXPECT_TRUE(out.failures.isEmpty()) << out.failures.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(out.filesRemoved, 3);
  EXPECT_EQ(out.bytesRemoved, 6000);
  EXPECT_FALSE(QDir(server.file(QStringLiteral("backups/Dez2019"))).exists());
  EXPECT_EQ(QDir(server.file(QStringLiteral("backups/Jan2020"))).entryList(QDir::Files),
            QStringList{QStringLiteral("notas.txt.parcial")});
  EXPECT_EQ(out.foldersKept,
            QStringList{QStringLiteral("ftp://127.0.0.1:%1/backups/Jan2020").arg(ftp->port())});
  const QString log = ftp->log();
  EXPECT_TRUE(log.contains(QStringLiteral("<- MLSD"))) << log.toStdString();
  EXPECT_FALSE(log.contains(QStringLiteral("<- LIST"))) << log.toStdString();
}

// A listing line no parser knows may be a file that is there: retention
// leaves that folder alone and says why, over MLSD and over LIST.
TEST_F(RemoteRetention, AListingLineThatDoesNotParseStopsThatFolder) {
  for (const bool mlsd : {true, false}) {
    SCOPED_TRACE(mlsd ? "MLSD" : "LIST");
    TempDir server;
    server.write(QStringLiteral("backups/Dez2019/Segunda-0800.rar"), QByteArray(3000, 'r'));
    server.write(QStringLiteral("backups/Dez2019/leia-me.txt"), "12345");
    server.write(QStringLiteral("backups/Jan2020/Segunda-0800.rar"), QByteArray(3000, 'r'));
    // The two newest months that hold a good archive always stay.
    server.write(QStringLiteral("backups/Fev2020/Segunda-0800.rar"), QByteArray(10, 'f'));
    server.write(QStringLiteral("backups/Mar2020/Segunda-0800.rar"), QByteArray(10, 'm'));
    FtpTestServer::StoreOptions options;
    options.faults << QStringLiteral("badlist");
    if (!mlsd) options.faults << QStringLiteral("nosize");
    const auto ftp = FtpTestServer::store(server.path(), options);
    ASSERT_TRUE(ftp->running()) << ftp->startError().toStdString();
    zelt::RemoteBackupStore store(*form, endpointOf(*ftp), QStringLiteral("/backups"),
                                  zelt::TransferLimits());
    MemoryJournal journal;
    const zelt::RetentionOutcome out = zelt::pruneBackups({&store}, 1, clock.date(), {}, journal);
    EXPECT_EQ(
        out.failures,
        QStringList{QStringLiteral("ftp://127.0.0.1:%1/backups/Dez2019 (linha da listagem não reconhecida: "
                                   "leia-me.txt, 5 bytes, do cliente)")
                        .arg(ftp->port())});
    EXPECT_TRUE(QFile::exists(server.file(QStringLiteral("backups/Dez2019/Segunda-0800.rar"))));
    // The other month is read as usual.
    EXPECT_FALSE(QDir(server.file(QStringLiteral("backups/Jan2020"))).exists());
    EXPECT_EQ(ftp->log().contains(QStringLiteral("MLSD")), mlsd);
  }
}

// The run reads the archive back before it takes its name on the server;
// ConferirEnvio=0 leaves that to the size.
TEST_F(RemoteRetention, ConferirEnvioChoosesTheCheckOfTheUpload) {
  FtpTestServer::PyftpdOptions options;
  options.writable = true;
  const auto server = FtpTestServer::pyftpd(remote.path(), options);
  aim(*server);
  form->spnMeses->setValue(0);
  tick();
  EXPECT_EQ(lastLogLine().value(8), QStringLiteral("ftp OK"));
  EXPECT_EQ(server->log().count(QStringLiteral("<- RETR Terca-1430.rar.parcial")), 1)
      << server->log().toStdString();

  QFile ini(dir.file(QStringLiteral("Parametros.ini")));
  ASSERT_TRUE(ini.open(QIODevice::Append));
  ini.write("[Parametros]\nConferirEnvio=0\n");
  ini.close();
  clock = clock.addSecs(60);
  form->ListaHoras->addItem(QStringLiteral("14:31"));
  tick();
  EXPECT_EQ(lastLogLine().value(8), QStringLiteral("ftp OK"));
  EXPECT_EQ(server->log().count(QStringLiteral("<- RETR ")), 1);
  EXPECT_EQ(server->log().count(QStringLiteral("<- STOR ")), 2);
}

}  // namespace
