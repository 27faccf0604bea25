/*
 * Exercises ZipArchiver, which turns the files and patterns in fSpecArgs into one zip at the
 * chosen path. The archive is written to a temporary file that replaces the target only on
 * success. Outside readers (unzip, zipinfo, Python, bsdtar, 7zz) check the method of each entry:
 * stored for suffixes on the store list, deflated otherwise. They also check CRCs, timestamps,
 * UTF-8 names and ZIP64 records. Other tests cover identical output for any thread count, progress
 * reports, event processing during long blocks, refusal of a nested add, and failures that leave
 * the old archive and no temporary file. The fixture routes onItemProgress into reports and an
 * optional onReport hook, which lets a test act in the middle of add().
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStorageInfo>
#include <QTimer>
#include <random>

#include "archive/zip_archiver.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

using namespace zelt;
using test::TempDir;

namespace {

// One onItemProgress call. The operator== lets EXPECT_EQ compare report lists, and PrintTo lets
// gtest print them when they differ.
struct Report {
  QString item;
  quint32 size;
  int perCent;
  bool operator==(const Report& o) const { return item == o.item && size == o.size && perCent == o.perCent; }
};

void PrintTo(const Report& r, std::ostream* os) {
  *os << "{" << r.item.toStdString() << ", " << r.size << ", " << r.perCent << "}";
}

// The same seed always gives the same bytes. The low byte of each mt19937 draw makes data that
// deflate cannot shrink.
QByteArray randomBytes(int n, unsigned seed) {
  std::mt19937 gen(seed);
  QByteArray b(n, Qt::Uninitialized);
  for (int i = 0; i < n; ++i) b[i] = static_cast<char>(gen() & 0xFF);
  return b;
}

// zip is declared after host because it keeps &host; members are built in declaration order.
class ZipArchiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zip.setActive(true);
    zip.onItemProgress = [this](const QString& item, quint32 size, int perCent) {
      reports.push_back({item, size, perCent});
      if (onReport) onReport(item, perCent);
    };
    // The target folder has to exist. The failure test shows that a missing folder gives
    // CannotCreate.
    QDir().mkpath(dir.file(QStringLiteral("out")));
    zip.setZipFileName(archive());
  }
  QString archive() const { return dir.file(QStringLiteral("out/Terca-1430.rar")); }
  // Includes hidden files so that any leftover temporary file shows up in the listing.
  QStringList folderListing(const QString& folder) const {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
  }

  TempDir dir;
  test::RecordingHost host;
  ZipArchiver zip{&host};
  std::vector<Report> reports;
  std::function<void(const QString&, int)> onReport;
};

// Matching ignores case and looks at the last suffix after a dot. "x.tar.GZ" is stored, but
// "a.gz.txt", a bare "gz" and "a.zipx" are not.
TEST(ZipStoreList, SeventeenExtensionsStoredWithoutRegardToCase) {
  EXPECT_EQ(ZipArchiver::storeSuffixes().size(), 17);
  struct Case {
    const char* name;
    bool stored;
  } cases[] = {
      {"a.gif", true},  {"a.PNG", true}, {"a.z", true},       {"a.Zip", true},  {"a.zoo", true},
      {"a.arc", true},  {"a.lzh", true}, {"a.arj", true},     {"a.taz", true},  {"a.tgz", true},
      {"a.lha", true},  {"a.rar", true}, {"a.ace", true},     {"a.cab", true},  {"x.tar.GZ", true},
      {"a.gzip", true}, {"a.jar", true}, {"a.jpg", false},    {"a.exe", false}, {"a.mp3", false},
      {"a.7z", false},  {"gz", false},   {"a.gz.txt", false}, {"a.bak", false}, {"a.zipx", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ZipArchiver::isStoredName(QString::fromUtf8(c.name)), c.stored) << c.name;
}

// Files of every kind, as a backup archive holds them.
struct MixedFile {
  // rel is the path written under the temporary folder, entry is the expected name in the archive
  // (folders dropped), and method is 0 for stored or 8 for deflate.
  QString rel;
  QByteArray content;
  QString entry;
  int method;
};
// foto.jpg is deflated because jpg is not on the store list, while logo.PNG and fotos.tar.gz are
// stored. The list also covers an empty file, a non-ASCII name and a three-level-deep path.
std::vector<MixedFile> mixedFiles() {
  const QByteArray text = test::structuredRows(300000, 7);
  const QByteArray binary = randomBytes(200000, 3);
  return {
      {QStringLiteral("db/Terca-1430.bak"), text, QStringLiteral("Terca-1430.bak"), 8},
      {QStringLiteral("bin/programa.exe"), binary, QStringLiteral("programa.exe"), 8},
      {QStringLiteral("bin/vazio.txt"), QByteArray(), QStringLiteral("vazio.txt"), 8},
      {QStringLiteral("img/logo.PNG"), binary.left(5000), QStringLiteral("logo.PNG"), 0},
      {QStringLiteral("img/fotos.tar.gz"), binary.left(7000), QStringLiteral("fotos.tar.gz"), 0},
      {QStringLiteral("img/foto.jpg"), binary.left(9000), QStringLiteral("foto.jpg"), 8},
      {QStringLiteral("doc/relatório ção.txt"), text.left(1234), QStringLiteral("relatório ção.txt"), 8},
      {QStringLiteral("doc/sub/deep/nota.dat"), QByteArray("x"), QStringLiteral("nota.dat"), 8},
  };
}

class MixedArchiveTest : public ZipArchiverTest {
 protected:
  // Writes the files, dated 10/03/2021 14:30:12, and archives them in order.
  void writeArchive() {
    // An even number of seconds, because zip's DOS time keeps only two-second steps; 14:30:12
    // survives the round trip exactly.
    const QDateTime stamp(QDate(2021, 3, 10), QTime(14, 30, 12));
    for (const auto& f : files) {
      const QString p = dir.write(f.rel, f.content);
      QFile file(p);
      // The file is opened only so its modification time can be set; its content stays as written.
      ASSERT_TRUE(file.open(QIODevice::ReadWrite));
      ASSERT_TRUE(file.setFileTime(stamp, QFileDevice::FileModificationTime));
      // The order of fSpecArgs is the order of the entries, which
      // MixedFilesAreReadByOutsideReaders relies on.
      zip.fSpecArgs() << p;
    }
    // A fatal assertion in this helper only returns from the helper, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_EQ(zip.add(), ZipArchiver::Ok);
    EXPECT_TRUE(host.messages.isEmpty());
  }
  const std::vector<MixedFile> files = mixedFiles();
};

// libarchive reads every entry and agrees on its CRC.
TEST_F(MixedArchiveTest, LibarchiveReadsEveryEntry) {
  if (!test::hasProgram("bsdtar")) GTEST_SKIP() << "bsdtar is not installed (Debian's libarchive-tools)";
  ASSERT_NO_FATAL_FAILURE(writeArchive());
  const auto b = test::bsdtarTest(archive());
  EXPECT_EQ(b.exitCode, 0) << b.output.toStdString();
}

// 7-Zip tests every entry.
TEST_F(MixedArchiveTest, SevenZipReadsEveryEntry) {
  if (!test::hasProgram("7zz")) GTEST_SKIP() << "7zz is not installed (Debian's 7zip)";
  ASSERT_NO_FATAL_FAILURE(writeArchive());
  const auto z = test::sevenZipTest(archive());
  EXPECT_EQ(z.exitCode, 0) << z.output.toStdString();
  EXPECT_TRUE(z.output.contains(QStringLiteral("Everything is Ok"))) << z.output.toStdString();
}

TEST_F(MixedArchiveTest, MixedFilesAreReadByOutsideReaders) {
  ASSERT_NO_FATAL_FAILURE(writeArchive());
  const QByteArray text = files.front().content;

  const auto t = test::unzipTest(archive());
  EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
  EXPECT_TRUE(t.output.contains(QStringLiteral("No errors detected"))) << t.output.toStdString();

  const auto py = test::pythonRead(archive());
  ASSERT_TRUE(py.opened) << py.error.toStdString();
  // An empty badFile means every entry passed Python's CRC check.
  EXPECT_EQ(py.badFile, QString());
  ASSERT_EQ(py.entries.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const auto& f = files[i];
    const auto& e = py.entries[i];  // in the order of the list
    EXPECT_EQ(e.name, f.entry);
    EXPECT_EQ(e.method, f.method) << f.entry.toStdString();
    EXPECT_EQ(e.size, f.content.size());
    EXPECT_EQ(e.sha, test::sha256(f.content)) << f.entry.toStdString();
    // Bit 0x800 is the zip flag for a UTF-8 name. Only the one non-ASCII name may carry it.
    EXPECT_EQ(e.flags & 0x800, f.entry == QStringLiteral("relatório ção.txt") ? 0x800 : 0)
        << f.entry.toStdString();
    EXPECT_EQ(e.dateTime, (QList<int>{2021, 3, 10, 14, 30, 12})) << f.entry.toStdString();
  }
  // The 300000 bytes of structured text must compress to under 150000.
  EXPECT_LT(py.find(QStringLiteral("Terca-1430.bak"))->compressedSize, text.size() / 2);

  // zipinfo agrees on the methods.
  const auto info = test::zipinfo(archive());
  ASSERT_EQ(info.exitCode, 0) << info.output.toStdString();
  for (const QString& line : info.output.split(QLatin1Char('\n'))) {
    if (line.endsWith(QStringLiteral("logo.PNG")) || line.endsWith(QStringLiteral("fotos.tar.gz"))) {
      EXPECT_TRUE(line.contains(QStringLiteral(" stor "))) << line.toStdString();
    }
    if (line.endsWith(QStringLiteral("programa.exe")) || line.endsWith(QStringLiteral("foto.jpg"))) {
      // defX is zipinfo's mark for deflate at maximum compression.
      EXPECT_TRUE(line.contains(QStringLiteral(" defX "))) << line.toStdString();
    }
  }

  // Extracted by unzip, byte for byte the same.
  const QString extracted = dir.file(QStringLiteral("extracted"));
  const auto x = test::runTool(QStringLiteral("unzip"),
                               {QStringLiteral("-qo"), archive(), QStringLiteral("-d"), extracted});
  ASSERT_EQ(x.exitCode, 0) << x.output.toStdString();
  // Entries carry no folders, so each file lands directly in "extracted".
  for (const auto& f : files)
    EXPECT_EQ(TempDir::read(QDir(extracted).filePath(f.entry)), f.content) << f.entry.toStdString();
  // Only the archive is left in its folder: the temporary file was renamed.
  EXPECT_EQ(folderListing(dir.file(QStringLiteral("out"))), QStringList{QStringLiteral("Terca-1430.rar")});
}

// 3 MiB of rows cut into 128 KiB blocks gives 24 blocks. The test archives them with one thread
// and then with three, and compares the two archives.
TEST_F(ZipArchiverTest, MultiCoreOutputMatchesSingleThreadAndPlainDeflate) {
  const QByteArray rows = test::structuredRows(3 << 20, 11);
  const QString src = dir.write(QStringLiteral("data/base.bak"), rows);
  const QString small = dir.write(QStringLiteral("data/small.txt"), rows.left(1000));
  zip.setBlockSize(128 << 10);

  QByteArray archives[2];
  const int threads[2] = {1, 3};
  for (int i = 0; i < 2; ++i) {
    zip.setThreadCount(threads[i]);
    zip.fSpecArgs() = QStringList{src, small};
    // Each round starts with no archive at the path, so the bytes read back are that round's
    // output.
    QFile::remove(archive());
    ASSERT_EQ(zip.add(), ZipArchiver::Ok);
    archives[i] = TempDir::read(archive());
    const auto t = test::unzipTest(archive());
    EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
  }
  // Blocks are cut the same way whatever the thread count: the same bytes.
  EXPECT_EQ(archives[0], archives[1]);

  const auto py = test::pythonRead(archive());
  ASSERT_TRUE(py.opened) << py.error.toStdString();
  ASSERT_NE(py.find(QStringLiteral("base.bak")), nullptr);
  EXPECT_EQ(py.find(QStringLiteral("base.bak"))->sha, test::sha256(rows));

  // The joined stream stays within 1% of one single-threaded level 9 stream.
  z_stream zs{};
  // A negative windowBits gives a raw deflate stream, with no zlib header, to compare against the
  // entry's data.
  ASSERT_EQ(deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // deflateBound guarantees room for the whole output, so a single Z_FINISH call must return
  // Z_STREAM_END.
  QByteArray plain(static_cast<int>(deflateBound(&zs, rows.size())), Qt::Uninitialized);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(rows.constData()));
  zs.avail_in = rows.size();
  zs.next_out = reinterpret_cast<Bytef*>(plain.data());
  zs.avail_out = plain.size();
  ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  const double single = static_cast<double>(zs.total_out);
  deflateEnd(&zs);
  const double ours = static_cast<double>(py.find(QStringLiteral("base.bak"))->compressedSize);
  // For example, if single is 100000 bytes, ours may be at most 101000.
  EXPECT_LE(ours, single * 1.01) << "ours " << ours << " single " << single;
}

TEST_F(ZipArchiverTest, Zip64ForAnEntryOverFourGiB) {
  // 4 GiB plus 1 MiB, which is 4296015872 bytes: past what 32-bit size fields can hold. The test
  // also needs 2 GiB of free space beyond that.
  const qint64 big = (qint64(4) << 30) + (1 << 20);
  QStorageInfo storage(dir.path());
  if (storage.bytesAvailable() < big + (qint64(2) << 30))
    GTEST_SKIP() << "not enough free disk for a 4 GiB archive";

  // A sparse file with a little data at both ends; its name puts it on the store list.
  const QString sparse = dir.file(QStringLiteral("data/grande.gz"));
  QDir().mkpath(dir.file(QStringLiteral("data")));
  {
    QFile f(sparse);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("inicio");
    // resize leaves a hole, so the file takes little real disk. Only the bytes at both ends are
    // written.
    ASSERT_TRUE(f.resize(big));
    ASSERT_TRUE(f.seek(big - 3));
    f.write("fim");
  }
  const QString after = dir.write(QStringLiteral("data/depois.txt"), "entry after the 4 GiB mark");
  zip.fSpecArgs() << sparse << after;
  ASSERT_EQ(zip.add(), ZipArchiver::Ok) << host.messages.join(QLatin1Char('\n')).toStdString();
  // The source is deleted right after the add to free the space before the readers run.
  QFile::remove(sparse);

  // unzip finds the entry that lies past 4 GiB through the ZIP64 fields and
  // checks it (checking the 4 GiB one too would take it half a minute);
  // Python checks the CRC-32 of both.
  const auto t =
      test::runTool(QStringLiteral("unzip"), {QStringLiteral("-t"), archive(), QStringLiteral("depois.txt")});
  EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
  EXPECT_TRUE(t.output.contains(QStringLiteral("testing: depois.txt")) &&
              t.output.contains(QStringLiteral("OK")))
      << t.output.toStdString();
  const auto info = test::zipinfo(archive());
  EXPECT_EQ(info.exitCode, 0) << info.output.toStdString();
  // zipinfo prints the full 64-bit size, which it can only take from the ZIP64 fields.
  EXPECT_TRUE(info.output.contains(QString::number(big))) << info.output.toStdString();
  const auto py = test::pythonRead(archive(), true, 1 << 20);  // CRCs checked, the big one not hashed again
  ASSERT_TRUE(py.opened) << py.error.toStdString();
  EXPECT_EQ(py.badFile, QString());
  ASSERT_EQ(py.names(), (QStringList{QStringLiteral("grande.gz"), QStringLiteral("depois.txt")}));
  EXPECT_EQ(py.entries[0].size, big);
  EXPECT_EQ(py.entries[0].method, 0);
  EXPECT_EQ(py.entries[1].sha, test::sha256("entry after the 4 GiB mark"));
  QFile::remove(archive());
}

TEST_F(ZipArchiverTest, Zip64EndRecordForMoreThan65534Entries) {
  const QString folder = dir.file(QStringLiteral("many"));
  QDir().mkpath(folder);
  // 65536 entries is more than the 16-bit count in the classic end record can carry, so the ZIP64
  // end record must give the count.
  const int count = 65536;
  for (int i = 0; i < count; ++i) {
    QFile f(QDir(folder).filePath(QStringLiteral("f%1.txt").arg(i)));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  }
  // One "*" pattern expands to all 65536 empty files.
  zip.fSpecArgs() << QDir(folder).filePath(QStringLiteral("*"));
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);
  const auto t = test::unzipTest(archive());
  EXPECT_EQ(t.exitCode, 0) << t.output.right(2000).toStdString();
  const auto py = test::pythonRead(archive(), false);
  ASSERT_TRUE(py.opened) << py.error.toStdString();
  EXPECT_EQ(py.entries.size(), size_t(count));
}

TEST_F(ZipArchiverTest, FailuresShowOneMessageAndLeaveNoArchive) {
  const QString a1 = dir.write(QStringLiteral("x/dados.txt"), "one");
  const QString missing = dir.file(QStringLiteral("x/nao-existe.txt"));
  const QString noFolder = dir.file(QStringLiteral("sem-pasta/arq.rar"));
  struct Case {
    const char* what;
    QStringList specs;
    QString target;
    int code;
    QString named;  // the message names this
  } cases[] = {
      {"empty list", {}, archive(), ZipArchiver::NothingToDo, archive()},
      {"only missing files", {missing}, archive(), ZipArchiver::NothingToDo, archive()},
      {"pattern matching nothing",
       {dir.file(QStringLiteral("x/*.zzz"))},
       archive(),
       ZipArchiver::NothingToDo,
       archive()},
      {"archive folder missing", {a1}, noFolder, ZipArchiver::CannotCreate, noFolder},
  };
  for (const auto& c : cases) {
    host.messages.clear();
    // An older archive at the path stays as it was: nothing half-written replaces it.
    const bool hasOld = c.target == archive();
    if (hasOld) dir.write(QStringLiteral("out/Terca-1430.rar"), "old archive");
    const QStringList before = folderListing(dir.file(QStringLiteral("out")));
    zip.setZipFileName(c.target);
    zip.fSpecArgs() = c.specs;
    EXPECT_EQ(zip.add(), c.code) << c.what;
    ASSERT_EQ(host.messages.size(), 1) << c.what;
    EXPECT_TRUE(host.messages[0].contains(c.named)) << c.what << ": " << host.messages[0].toStdString();
    if (hasOld) {
      EXPECT_EQ(TempDir::read(archive()), QByteArray("old archive")) << c.what;
    }
    // The missing folder must not be created on the way to failing.
    EXPECT_FALSE(QFile::exists(noFolder)) << c.what;
    EXPECT_EQ(folderListing(dir.file(QStringLiteral("out"))), before) << c.what;  // no temporary file left
  }

  // Inactive: refused without a message.
  host.messages.clear();
  // An inactive archiver returns NotActive before looking at the list, and shows no message.
  zip.setActive(false);
  zip.setZipFileName(archive());
  zip.fSpecArgs() = QStringList{a1};
  EXPECT_EQ(zip.add(), ZipArchiver::NotActive);
  EXPECT_TRUE(host.messages.isEmpty());
}

TEST_F(ZipArchiverTest, PatternsTakeVisibleFilesOfOneFolderAndMissingFilesAreLeftOut) {
  dir.write(QStringLiteral("src/a.txt"), "a");
  dir.write(QStringLiteral("src/B.TXT"), "b");
  dir.write(QStringLiteral("src/.oculto.txt"), "hidden");
  dir.write(QStringLiteral("src/c.dat"), "c");
  dir.write(QStringLiteral("src/sub/d.txt"), "in a subfolder");
  dir.write(QStringLiteral("rel/r.log"), "relative");
  zip.setCurrentFolder(dir.file(QStringLiteral("rel")));
  // "*.txt" matches B.TXT regardless of case. It skips the hidden .oculto.txt and sub/d.txt in a
  // subfolder. The repeated a.txt gives one entry, the missing sumiu.txt is left out silently, and
  // "*.log" is resolved against setCurrentFolder.
  zip.fSpecArgs() << dir.file(QStringLiteral("src/*.txt")) << dir.file(QStringLiteral("src/a.txt"))  // once
                  << dir.file(QStringLiteral("src/sumiu.txt")) << QStringLiteral("*.log");
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);
  EXPECT_TRUE(host.messages.isEmpty());
  const auto py = test::pythonRead(archive());
  ASSERT_TRUE(py.opened) << py.error.toStdString();
  EXPECT_EQ(py.names(),
            (QStringList{QStringLiteral("a.txt"), QStringLiteral("B.TXT"), QStringLiteral("r.log")}));
}

TEST_F(ZipArchiverTest, FilesThatChangeOrVanishWhileReadAreLeftOut) {
  zip.setBlockSize(64 << 10);
  zip.setThreadCount(2);
  // 4 MiB in 64 KiB blocks is 64 blocks for two workers.
  const QByteArray rows = test::structuredRows(4 << 20, 5);  // far more than the blocks in flight
  const QString shrinks = dir.write(QStringLiteral("d/encolhe.bak"), rows);
  const QString grows = dir.write(QStringLiteral("d/cresce.bak"), rows);
  const QString vanishes = dir.write(QStringLiteral("d/some.txt"), "gone before it is opened");
  const QString stays = dir.write(QStringLiteral("d/fica.txt"), "stays");
  // The hook acts on the first report of each stage. An empty item at 0% is the start of the
  // batch, so some.txt disappears before it is opened. encolhe.bak is cut to 100000 bytes, and
  // cresce.bak grows by a line.
  onReport = [&](const QString& item, int perCent) {
    if (item.isEmpty() && perCent == 0) QFile::remove(vanishes);  // start of the batch
    if (item == QStringLiteral("encolhe.bak") && perCent == 0) QFile::resize(shrinks, 100000);
    if (item == QStringLiteral("cresce.bak") && perCent == 0) {
      QFile f(grows);
      if (f.open(QIODevice::Append)) f.write("more rows\r\n");
    }
  };
  zip.fSpecArgs() << shrinks << vanishes << grows << stays;
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);
  EXPECT_TRUE(host.messages.isEmpty());
  const auto t = test::unzipTest(archive());
  EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
  const auto py = test::pythonRead(archive());
  ASSERT_TRUE(py.opened) << py.error.toStdString();
  EXPECT_EQ(py.badFile, QString());
  // Only the untouched file remains, and the archive still tests clean with no trace of the other
  // three.
  EXPECT_EQ(py.names(), QStringList{QStringLiteral("fica.txt")});
  EXPECT_EQ(py.entries[0].sha, test::sha256("stays"));
}

TEST_F(ZipArchiverTest, ProgressReportsEachFileWithPercentages) {
  zip.setBlockSize(64 << 10);
  zip.setReportInterval(0);            // a report after every block
  // 4 × 65536 + 10 = 262154 bytes.
  const qint64 size = 4 * 65536 + 10;  // five blocks, the last of 10 bytes
  const QString big = dir.write(QStringLiteral("p/grande.bak"), test::structuredRows(size, 9));
  const QString empty = dir.write(QStringLiteral("p/vazio.txt"), QByteArray());
  zip.fSpecArgs() << big << empty;
  const int before = host.processEventsCalls;
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);

  const quint32 total = static_cast<quint32>(size);
  const QString g = QStringLiteral("grande.bak");
  // The batch starts before the walk knows its size; it ends with the total.
  const std::vector<Report> expected = {
      {QString(), 0, 0},
      {g, total, 0},
      {g, total, 24},  // whole percents, rounded down: 65536 of 262154 bytes
      {g, total, 49},
      {g, total, 74},
      {g, total, 99},
      {g, total, 100},
      {QStringLiteral("vazio.txt"), 0, 0},
      {QStringLiteral("vazio.txt"), 0, 0},
      {QString(), total, 0},
  };
  // Waiting for a slow block may repeat the last report; leave repeats aside.
  std::vector<Report> distinct;
  // Zero-percent reports are always kept, since vazio.txt legitimately reports 0 twice.
  for (const auto& r : reports)
    if (distinct.empty() || !(distinct.back() == r) || r.perCent == 0) distinct.push_back(r);
  EXPECT_EQ(distinct, expected);
  // At least one processEvents call per report, so the window is serviced as often as progress is
  // shown.
  EXPECT_GE(host.processEventsCalls - before, int(reports.size()));
}

TEST_F(ZipArchiverTest, WindowStaysAliveWhileOneLongBlockIsCompressed) {
  // At 64 MiB the block is larger than the 8 MiB file, so compression is one long block on one
  // worker.
  zip.setBlockSize(64 << 20);  // the whole file in one block on one worker
  zip.setReportInterval(20);
  const QString big = dir.write(QStringLiteral("h/base.bak"), test::structuredRows(8 << 20, 13));
  zip.fSpecArgs() << big;
  int ticks = 0;
  // A QTimer timeout is only delivered when this thread processes events, so any tick proves
  // events ran during add().
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [&ticks] { ++ticks; });
  heartbeat.start(10);
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);
  heartbeat.stop();
  // The timer fired while the worker compressed: events were processed on this thread.
  EXPECT_GE(ticks, 1);
  EXPECT_GE(host.processEventsCalls, 1);
}

TEST_F(ZipArchiverTest, SecondAddWhileOneRunsIsRefusedAtOnce) {
  const QString f = dir.write(QStringLiteral("r/a.txt"), test::structuredRows(100000, 2));
  zip.fSpecArgs() << f;
  std::vector<int> inner;
  // Only the first report tries a nested add. It must see busy() and get Busy back at once, with
  // no message.
  onReport = [&](const QString&, int) {
    if (inner.empty()) {
      EXPECT_TRUE(zip.busy());
      inner.push_back(zip.add());
    }
  };
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);
  EXPECT_EQ(inner, std::vector<int>{ZipArchiver::Busy});
  EXPECT_TRUE(host.messages.isEmpty());
  // After the outer add finishes, busy() is false again and the archive it wrote is intact.
  EXPECT_FALSE(zip.busy());
  EXPECT_EQ(test::unzipTest(archive()).exitCode, 0);
}

#ifdef Q_OS_LINUX
TEST_F(ZipArchiverTest, ReadErrorStopsTheWholeOperation) {
  // The kernel answers a read of this process's memory at address 0 with EIO.
  const QString ok = dir.write(QStringLiteral("e/antes.txt"), "before");
  // antes.txt is added first, so the failure comes after data has already been written. The whole
  // operation must still be discarded.
  zip.fSpecArgs() << ok << QStringLiteral("/proc/self/mem");
  EXPECT_EQ(zip.add(), ZipArchiver::ReadError);
  ASSERT_EQ(host.messages.size(), 1);
  EXPECT_TRUE(host.messages[0].contains(QStringLiteral("/proc/self/mem"))) << host.messages[0].toStdString();
  // The message ends with a newline followed by the system's text for EIO.
  EXPECT_TRUE(host.messages[0].endsWith(QStringLiteral("\n") + qt_error_string(EIO)))
      << host.messages[0].toStdString();
  EXPECT_FALSE(QFile::exists(archive()));
  EXPECT_TRUE(folderListing(dir.file(QStringLiteral("out"))).isEmpty());
}
#endif

}  // namespace

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QRegularExpression>
#include <cerrno>

namespace {

// A write that fails names the system's reason, whichever temporary file the
// writer used; nothing of the failed run stays in the folder.
TEST_F(ZipArchiverTest, AFailedWriteNamesTheSystemsReason) {
  // 3 MiB of random bytes cannot compress, so the archive must pass the 256 KiB limit.
  zip.fSpecArgs() << dir.write(QStringLiteral("dados.bak"), randomBytes(3 << 20, 11));
  for (const bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    host.messages.clear();
    zip.setUnnamedTemporaryFiles(unnamed);
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, a write past the limit fails with EFBIG instead of killing the
    // process.
    auto* previous = signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = saved;
    small.rlim_cur = 256 * 1024;  // the file grows past this: the write fails with EFBIG
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const int result = zip.add();
    // The limit and the signal are restored before any assertion. A failing ASSERT would return
    // with them still in force, and later writes would break.
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);

    EXPECT_EQ(result, ZipArchiver::WriteError);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_EQ(host.messages[0],
              QStringLiteral("Erro ao gravar o arquivo %1:\n%2").arg(archive(), qt_error_string(EFBIG)));
    EXPECT_TRUE(folderListing(dir.file(QStringLiteral("out"))).isEmpty());
  }
}

// Where no unnamed temporary file can be had, the archive is written under a
// name of the writer's own; what a killed run left under such a name goes at
// the next write in the folder, unless a running writer still holds it.
TEST_F(ZipArchiverTest, TemporaryFilesLeftByKilledRunsAreRemoved) {
  zip.fSpecArgs() << dir.write(QStringLiteral("dados.txt"), QByteArray(200000, 'a'));
  const QString out = dir.file(QStringLiteral("out"));
  // These names do not match the writer's pattern: a different name, uppercase hex, or letters
  // that are not hex. They must survive.
  const QStringList kept{QStringLiteral("Terca-1430.rar"), QStringLiteral("relatorio.tmp"),
                         QStringLiteral("~zelt-0123ABCD.tmp"), QStringLiteral("~zelt-notas.tmp")};
  for (const bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    zip.setUnnamedTemporaryFiles(unnamed);
    // Stale files with the writer's own pattern, lowercase hex, which the next write in the folder
    // removes.
    for (const char* name : {"~zelt-0123abcd.tmp", "~zelt-ffffffff.tmp"})
      dir.write(QStringLiteral("out/") + QLatin1String(name), QByteArray(90000, 'x'));
    for (const QString& name : kept) dir.write(QStringLiteral("out/") + name, "not the writer's");
    // One that another writer is working on right now.
    const QString busy = dir.write(QStringLiteral("out/~zelt-89abcdef.tmp"), "in use");
    const int busyFd = ::open(QFile::encodeName(busy).constData(), O_RDWR);
    ASSERT_GE(busyFd, 0);
    // flock locks belong to an open file description, so the writer's own flock on this file
    // conflicts even within this process. That conflict marks the file as in use.
    ASSERT_EQ(::flock(busyFd, LOCK_EX), 0);

    QStringList during;
    onReport = [&](const QString&, int) {
      // The listing is taken at the first report, when the stale files are already gone and the
      // writer's file exists.
      if (during.isEmpty()) during = folderListing(out);
    };
    ASSERT_EQ(zip.add(), ZipArchiver::Ok);
    ::close(busyFd);

    QStringList expected = kept;
    expected << QStringLiteral("~zelt-89abcdef.tmp");
    expected.sort();
    QStringList after = folderListing(out);
    after.sort();
    EXPECT_EQ(after, expected);
    const auto t = test::unzipTest(archive());
    EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
    // While it was written, the writer's own file was there only without unnamed files.
    const QStringList ours = during.filter(QRegularExpression(QStringLiteral("^~zelt-[0-9a-f]{8}\\.tmp$")));
    if (!unnamed) {
      // Only the writer's file and the locked one match here; the two stale files have already
      // been removed.
      ASSERT_EQ(ours.size(), 2) << during.join(QLatin1Char(' ')).toStdString();  // its own and the busy one
    }
    // Removing the locked file lets the second round set up the same folder from scratch.
    QFile::remove(busy);
  }
}

// A disk that fills up while the archive is written: the process may write no
// more than a few kilobytes per file, so the archive's data runs out of room.
// The add fails with its box, the old archive at the path stays whole and no
// temporary file is left behind.
TEST_F(ZipArchiverTest, AFullDiskNeverLeavesAPartialArchive) {
  const QByteArray old("an archive from last week");
  dir.write(QStringLiteral("out/Terca-1430.rar"), old);
  zip.fSpecArgs() << dir.write(QStringLiteral("dados.bak"), randomBytes(3 << 20, 7));

  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  // Ignoring SIGXFSZ turns a write past the limit into an ordinary error.
  auto* previous = signal(SIGXFSZ, SIG_IGN);  // a failed write, not a killed process
  struct rlimit small = saved;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const int result = zip.add();
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);

  // Any error code will do here; the point is that the old archive and the folder are untouched.
  EXPECT_NE(result, 0);
  EXPECT_EQ(host.messages.size(), 1);
  EXPECT_EQ(TempDir::read(archive()), old);
  // Only the old archive remains, byte for byte, with no temporary file beside it.
  EXPECT_EQ(folderListing(dir.file(QStringLiteral("out"))), QStringList{QStringLiteral("Terca-1430.rar")});
}

}  // namespace
#endif
