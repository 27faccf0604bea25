// Entry names of the archive: archives without name clashes stay as they
// always were, clashing names are renamed, folder trees and file names that
// are not UTF-8.

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTime>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>

#include "archive/zip_archiver.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

using namespace zelt;
using test::TempDir;

namespace {

// Writes a file with a fixed modification time.
QString writeStamped(const TempDir& dir, const QString& name, const QByteArray& data, const QDateTime& when) {
  const QString path = dir.write(name, data);
  QFile f(path);
  if (f.open(QIODevice::ReadWrite)) f.setFileTime(when, QFileDevice::FileModificationTime);
  return path;
}

// The fixed input of the reference archive: a database file of several
// blocks, a name that is not ASCII, a stored kind, an empty file and a pattern.
QStringList referenceInput(const TempDir& dir) {
  const QDateTime base(QDate(2026, 3, 10), QTime(14, 30, 8), QTimeZone::utc());
  QStringList specs;
  specs << writeStamped(dir, QStringLiteral("in/Terca-1430.bak"), test::structuredRows(300000, 3), base);
  specs << writeStamped(dir, QStringLiteral("in/relatório.txt"), "Relatório de vendas\r\nmarço\r\n",
                        base.addSecs(-86400 * 40 + 7));
  QByteArray png(3000, '\0');
  quint32 x = 11;
  for (char& c : png) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  specs << writeStamped(dir, QStringLiteral("in/foto.png"), png, base.addSecs(-3601));
  specs << writeStamped(dir, QStringLiteral("in/vazio.ini"), QByteArray(), base.addSecs(-59));
  writeStamped(dir, QStringLiteral("docs/b.txt"), test::structuredRows(5000, 4), base.addSecs(-400));
  writeStamped(dir, QStringLiteral("docs/A.txt"), "primeiro\n", base.addSecs(-30000));
  writeStamped(dir, QStringLiteral("docs/.oculto.txt"), "hidden\n", base);
  specs << dir.file(QStringLiteral("docs/*.txt"));
  return specs;
}

// DOS times in the archive are local times: the reference was made in UTC.
void useUtc() {
  qputenv("TZ", "UTC0");
  tzset();
}

}  // namespace

// An archive without clashing names is byte for byte what earlier versions
// wrote for the same files and times (tests/data/no_clash_reference.zip).
// ZELT_WRITE_REFERENCE=<path> writes the archive there instead of comparing.
TEST(ArchiveNames, WithoutClashesTheArchiveIsByteForByteAsBefore) {
  useUtc();
  TempDir dir;
  test::RecordingHost host;
  ZipArchiver zip(&host);
  zip.setActive(true);
  zip.setBlockSize(64 << 10);
  zip.setThreadCount(2);
  const QString out = dir.file(QStringLiteral("Terca-1430.rar"));
  zip.setZipFileName(out);
  zip.fSpecArgs() = referenceInput(dir);
  ASSERT_EQ(zip.add(), ZipArchiver::Ok) << host.messages.join(QLatin1Char(' ')).toStdString();
  const QByteArray written = TempDir::read(out);
  const QByteArray target = qgetenv("ZELT_WRITE_REFERENCE");
  if (!target.isEmpty()) {
    QFile f(QString::fromLocal8Bit(target));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(written);
    GTEST_SKIP() << "reference written to " << target.constData();
  }
  const QByteArray reference =
      TempDir::read(QStringLiteral(ZELT_TESTS_DIR) + QStringLiteral("/data/no_clash_reference.zip"));
  ASSERT_FALSE(reference.isEmpty());
  EXPECT_EQ(written.size(), reference.size());
  EXPECT_TRUE(written == reference);
  EXPECT_EQ(test::unzipTest(out).exitCode, 0);
}
