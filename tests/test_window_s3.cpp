// "Salvar no FTP" with "S3 (compatível)" through the window, against the local
// S3 server: a scheduled run sends its archive to the bucket and logs
// "s3 OK", then prunes the bucket's old months; a wrong secret makes the run
// "ERRO" with "s3: …" and leaves the bucket as it was; "Baixar Arquivos"
// lists the bucket's month folders and downloads an archive.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>

#include "app/controls.h"
#include "app/guard.h"
#include "app/uPrincipal.h"
#include "remote/remote_file_table.h"
#include "remote/s3_client.h"
#include "settings/settings.h"
#include "support/fake_dialogs.h"
#include "support/recording_host.h"
#include "support/s3_test_server.h"
#include "support/temp_dir.h"

// Returns references to TForm1's clock_ and offsiteOptions_, so the fixture can replace the form's
// clock and its retry delays in place after the form is built.
struct TForm1Access {
  static std::function<QDateTime()>& clock(TForm1& f) { return f.clock_; }
  static zelt::OffsiteOptions& offsite(TForm1& f) { return f.offsiteOptions_; }
};

namespace {

using zelt::test::S3TestServer;
using zelt::test::TempDir;

// Members are destroyed in reverse order: server goes first, then form, and dir goes last. The
// temporary folder therefore outlives the form that writes Parametros.ini, Backup.log and the
// archives into it.
struct WindowS3 : ::testing::Test {
  TempDir dir;
  zelt::test::FakeDialogs dialogs;
  zelt::test::RecordingHost host;
  // Tuesday 10 March 2020 at 14:30:05. The minute matches the "14:30" entry added to ListaHoras,
  // so a tick makes a scheduled run. The tests then look for Terca-1430.rar under Mar2020.
  QDateTime clock{QDate(2020, 3, 10), QTime(14, 30, 5)};
  std::unique_ptr<TForm1> form;
  std::unique_ptr<S3TestServer> server;

  void SetUp() override {
    // The local server starts with the single bucket "backups", which every put() and object()
    // call addresses.
    server = std::make_unique<S3TestServer>(QStringList{QStringLiteral("backups")});
    ZELT_REQUIRE_SERVER(*server);
    form = std::make_unique<TForm1>(dir.file(QStringLiteral("Parametros.ini")));
    // With the timer stopped, runs happen only when a test calls tick(); nothing fires on its own
    // while a test is checking results.
    form->Timer1->stop();
    // The lambda reads the fixture's clock on each call, so a test could move the time after
    // SetUp.
    TForm1Access::clock(*form) = [this] { return clock; };
    // One retry delay of 0 ms, so the failing upload in the wrong-secret test does not wait
    // between attempts.
    TForm1Access::offsite(*form).retryDelaysMs = {0};
    form->edtSalva->setText(dir.file(QStringLiteral("salva")));
    form->edtCopia->setText(dir.file(QStringLiteral("copia")));
    form->ListaHoras->addItem(QStringLiteral("14:30"));
    form->ListaArq->addItem(dir.write(QStringLiteral("dados/notas.txt"), QByteArray(40000, 'n')));
    form->CheckBox1->setChecked(true);
    form->cbProtocolo->setCurrentIndex(zelt::ini::kProtocoloFtpS3);
    form->edthostname->setText(QStringLiteral("http://127.0.0.1"));
    form->edtPorta->setText(QString::number(server->port()));
    form->edtusername->setText(QString::fromLatin1(S3TestServer::kAccessKey));
    form->edtpassord->setText(QString::fromLatin1(S3TestServer::kSecret));
    // The first segment is the bucket and the rest is the key prefix. This is why the tests put
    // and read keys starting with "loja/".
    form->edtPasta->setText(QStringLiteral("backups/loja"));
    form->edtRegiao->setText(QStringLiteral("us-east-1"));
  }
  // Runs the scheduled handler the way the window would, inside zelt::guarded. It then stops
  // Timer1 again in case the handler restarted it.
  void tick() {
    zelt::guarded(form.get(), [this] { form->Timer1Timer(); });
    form->Timer1->stop();
  }
  // Takes the last non-empty line of Backup.log, split on tabs. When there is no line it returns
  // an empty list, so ASSERT_EQ(size, 9) fails before any field is indexed.
  QStringList lastLogLine() const {
    const QStringList lines = QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Backup.log"))))
                                  .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return lines.isEmpty() ? QStringList() : lines.last().split(QLatin1Char('\t'));
  }
  // Reads an object through a fresh S3Client. A missing key throws FtpError and comes back as the
  // marker "(none)", which the tests compare against.
  QByteArray object(const QString& key) {
    zelt::S3Client client(host, server->endpoint());
    QByteArray bytes;
    QString sinkError;
    try {
      client.download(
          QStringLiteral("backups"), key,
          [&](const char* d, qint64 n) {
            bytes.append(d, n);
            return true;
          },
          -1, sinkError);
    } catch (const zelt::FtpError&) {
      return QByteArray("(none)");
    }
    return bytes;
  }
  // Each call overwrites put.bin in the temporary folder and uploads the whole of it, from offset
  // 0 through bytes.size(), with its digests.
  void put(const QString& key, const QByteArray& bytes) {
    zelt::S3Client client(host, server->endpoint());
    const QString file = dir.write(QStringLiteral("put.bin"), bytes);
    client.putObject(QStringLiteral("backups"), key, file, 0, bytes.size(),
                     zelt::s3Digests(bytes.constData(), bytes.size()));
  }
};

// The bucket holds Fev2020 and Jan2020 before the run. The Jan2020 archive is pruned, but the
// folder stays because leia-me.txt in it is not one of ours.
TEST_F(WindowS3, ScheduledRunSendsToTheBucketLogsS3OkAndPrunesOldMonths) {
  put(QStringLiteral("loja/Fev2020/Terca-1430.rar"), "recent");  // with this run's, the two newest kept
  put(QStringLiteral("loja/Jan2020/Terca-1430.rar"), "old");
  put(QStringLiteral("loja/Jan2020/leia-me.txt"), "not ours");
  form->spnMeses->setValue(1);
  tick();
  const QStringList f = lastLogLine();
  // Nine tab-separated fields: f[2] is the status, f[7] the retention summary and f[8] the S3
  // result.
  ASSERT_EQ(f.size(), 9);
  // The month kept for a file that is not ours is a warning, as on any store.
  EXPECT_EQ(f[2], QStringLiteral("AVISO")) << f.join(QLatin1Char('|')).toStdString();
  EXPECT_TRUE(f[7].contains(QStringLiteral("removidos: 1 arquivo(s)"))) << f[7].toStdString();
  EXPECT_TRUE(
      f[7].contains(QStringLiteral("mantidos: http://127.0.0.1:%1/backups/loja/Jan2020").arg(server->port())))
      << f[7].toStdString();
  EXPECT_EQ(f[8], QStringLiteral("s3 OK"));
  const QByteArray local = TempDir::read(dir.file(QStringLiteral("salva/Mar2020/Terca-1430.rar")));
  ASSERT_FALSE(local.isEmpty());
  EXPECT_TRUE(object(QStringLiteral("loja/Mar2020/Terca-1430.rar")) == local);
  // The old month on the bucket: our archive gone (journalled first), the other file kept.
  EXPECT_EQ(object(QStringLiteral("loja/Jan2020/Terca-1430.rar")), QByteArray("(none)"));
  EXPECT_EQ(object(QStringLiteral("loja/Jan2020/leia-me.txt")), QByteArray("not ours"));
  const QString journal = QString::fromUtf8(TempDir::read(dir.file(QStringLiteral("Retencao.log"))));
  // The journal line holds the folder, the name and the size. The size is 3 because the pruned
  // object held the three bytes "old".
  EXPECT_TRUE(journal.contains(QStringLiteral("/backups/loja/Jan2020\tTerca-1430.rar\t3")))
      << journal.toStdString();
  // A scheduled run reports through the log only, so no dialog may appear.
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QLatin1Char('|')).toStdString();
}

// The local archive is still written (checked last), but the upload is refused with HTTP 403 and
// the existing object keeps its bytes.
TEST_F(WindowS3, WrongSecretMakesTheRunErroAndLeavesTheBucket) {
  put(QStringLiteral("loja/Mar2020/Terca-1430.rar"), "last week");
  form->edtpassord->setText(QStringLiteral("errada"));
  tick();
  const QStringList f = lastLogLine();
  ASSERT_EQ(f.size(), 9);
  EXPECT_EQ(f[2], QStringLiteral("ERRO"));
  EXPECT_TRUE(f[8].startsWith(QStringLiteral("s3: "))) << f[8].toStdString();
  EXPECT_TRUE(f[8].contains(QStringLiteral("403"))) << f[8].toStdString();
  // No field of the log line may echo the wrong secret.
  EXPECT_FALSE(f.join(QLatin1Char('|')).contains(QStringLiteral("errada")));
  EXPECT_EQ(object(QStringLiteral("loja/Mar2020/Terca-1430.rar")), QByteArray("last week"));
  EXPECT_TRUE(QFile::exists(dir.file(QStringLiteral("salva/Mar2020/Terca-1430.rar"))));
}

// The first listing is of the prefix "loja", which shows one month folder. Pointing edtPasta into
// that folder then lists the archive with its 5000-byte size.
TEST_F(WindowS3, DownloadPageListsTheBucketAndReceivesAFile) {
  put(QStringLiteral("loja/Mar2020/Terca-1430.rar"), QByteArray(5000, 'z'));
  form->Btn_Carregar->click();
  ASSERT_EQ(form->rxArquivos->count(), 1) << dialogs.messages.join(QLatin1Char('|')).toStdString();
  EXPECT_EQ(form->rxArquivos->row(0).arquivo, QStringLiteral("Mar2020"));
  form->edtPasta->setText(QStringLiteral("backups/loja/Mar2020"));
  form->Btn_Carregar->click();
  ASSERT_EQ(form->rxArquivos->count(), 1);
  EXPECT_EQ(form->rxArquivos->row(0).arquivo, QStringLiteral("Terca-1430.rar"));
  EXPECT_EQ(form->rxArquivos->row(0).bytes, 5000);
  EXPECT_TRUE(form->Btn_Download->isEnabled());
  // The row must be marked before Btn_Download has anything to fetch into edtCaminhoLocal.
  form->rxArquivos->setOk(0, true);
  form->edtCaminhoLocal->setText(dir.file(QStringLiteral("recebidos")));
  form->Btn_Download->click();
  EXPECT_EQ(TempDir::read(dir.file(QStringLiteral("recebidos/Terca-1430.rar"))), QByteArray(5000, 'z'));
  EXPECT_TRUE(dialogs.messages.isEmpty()) << dialogs.messages.join(QLatin1Char('|')).toStdString();
}

}  // namespace
