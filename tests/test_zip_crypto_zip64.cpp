// Encrypted archives past the 32-bit limits of the ZIP format: an entry over
// 4 GiB and 65,536 entries, opened by 7-Zip and bsdtar and read back by us.
// Slow (minutes, gigabytes of disk): labelled "slow" for ctest -LE slow.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStorageInfo>

#include "archive/zip_archiver.h"
#include "archive/zip_reading.h"
#include "archive/zip_verifier.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

using namespace zelt;

namespace {

const QByteArray kPassword = "Correto-Cavalo-Bateria 42";

// 7-Zip's test of every entry, waited for as long as it takes: it derives
// each entry's keys on one core, minutes for 65,536 entries on a busy machine.
test::ToolResult sevenTest(const QString& zip) {
  QProcess p;
  p.setProcessChannelMode(QProcess::MergedChannels);
  p.start(QStringLiteral("7zz"), {QStringLiteral("t"), QStringLiteral("-bd"),
                                  QStringLiteral("-p") + QString::fromLatin1(kPassword), zip});
  test::ToolResult r;
  if (!p.waitForStarted(10000) || !p.waitForFinished(-1)) return r;
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  r.output = QString::fromUtf8(p.readAll());
  return r;
}

bool haveReaders() { return test::hasProgram("7zz") && test::hasProgram("bsdtar"); }

QByteArray bsdtarBytes(const QString& zip, const QString& entry) {
  QProcess p;
  p.start(QStringLiteral("bsdtar"), {QStringLiteral("-xOf"), zip, QStringLiteral("--passphrase"),
                                     QString::fromLatin1(kPassword), entry});
  p.waitForFinished(-1);
  return p.exitCode() == 0 ? p.readAllStandardOutput() : QByteArray("<bsdtar failed>");
}

}  // namespace

TEST(EncryptedZip64, AnEntryOverFourGiB) {
  if (!haveReaders()) GTEST_SKIP() << "7zz (Debian 7zip) and bsdtar (Debian libarchive-tools) are needed";
  test::TempDir dir;
  const qint64 big = (qint64(4) << 30) + (1 << 20);
  if (QStorageInfo(dir.path()).bytesAvailable() < big + (qint64(2) << 30))
    GTEST_SKIP() << "not enough free disk for a 4 GiB encrypted archive";
  // A sparse file (stored by its name) with a little data at both ends; its
  // ciphertext is not sparse, the archive takes the whole 4 GiB.
  const QString sparse = dir.file(QStringLiteral("data/grande.gz"));
  QDir().mkpath(dir.file(QStringLiteral("data")));
  {
    QFile f(sparse);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("inicio");
    ASSERT_TRUE(f.resize(big));
    ASSERT_TRUE(f.seek(big - 3));
    f.write("fim");
  }
  const QString after = dir.write(QStringLiteral("data/depois.txt"), "entry after the 4 GiB mark");
  const QString archive = dir.file(QStringLiteral("grande.zip"));
  test::RecordingHost host;
  ZipArchiver zip(&host);
  zip.setActive(true);
  zip.setPassword(kPassword);
  zip.setZipFileName(archive);
  zip.fSpecArgs() << sparse << after;
  ASSERT_EQ(zip.add(), ZipArchiver::Ok) << host.messages.join(QLatin1Char('\n')).toStdString();
  QFile::remove(sparse);

  zipread::Reader in(archive);
  const auto entries = zipread::readDirectory(in, zipread::findDirectory(in));
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].usize, static_cast<quint64>(big));
  EXPECT_EQ(entries[0].csize, static_cast<quint64>(big) + 28);
  EXPECT_GT(entries[1].offset, quint64(0xFFFFFFFF));
  EXPECT_EQ(entries[1].aesVersion, 1);

  // 7-Zip decrypts and authenticates both; bsdtar gives out the one past 4 GiB.
  const auto t = sevenTest(archive);
  EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
  EXPECT_EQ(bsdtarBytes(archive, QStringLiteral("depois.txt")), QByteArray("entry after the 4 GiB mark"));
  const ZipCheck check = verifyZipArchive(archive, kPassword);
  EXPECT_TRUE(check.ok) << check.error.toStdString();
  EXPECT_TRUE(check.holds(QStringLiteral("grande.gz"), static_cast<quint64>(big)));
}

TEST(EncryptedZip64, SixtyFiveThousandFiveHundredAndThirtySixEntries) {
  if (!haveReaders()) GTEST_SKIP() << "7zz (Debian 7zip) and bsdtar (Debian libarchive-tools) are needed";
  test::TempDir dir;
  const QString folder = dir.file(QStringLiteral("many"));
  QDir().mkpath(folder);
  const int count = 65536;
  for (int i = 0; i < count; ++i) {
    QFile f(QDir(folder).filePath(QStringLiteral("f%1.txt").arg(i)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray::number(i).repeated(1 + i % 9));
  }
  const QString archive = dir.file(QStringLiteral("muitos.zip"));
  ZipArchiver zip(nullptr);
  zip.setActive(true);
  zip.setPassword(kPassword);
  zip.setZipFileName(archive);
  zip.fSpecArgs() << QDir(folder).filePath(QStringLiteral("*"));
  ASSERT_EQ(zip.add(), ZipArchiver::Ok) << zip.lastMessage().toStdString();

  const auto t = sevenTest(archive);
  EXPECT_EQ(t.exitCode, 0) << t.output.right(2000).toStdString();
  EXPECT_TRUE(t.output.contains(QStringLiteral("Files: 65536"))) << t.output.right(2000).toStdString();
  EXPECT_EQ(bsdtarBytes(archive, QStringLiteral("f65535.txt")), QByteArray("65535").repeated(1 + 65535 % 9));
  const ZipCheck check = verifyZipArchive(archive, kPassword);
  EXPECT_TRUE(check.ok) << check.error.toStdString();
  EXPECT_EQ(check.entries.size(), count);
}
