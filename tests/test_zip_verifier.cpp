// Reading an archive back before the database file it holds is deleted: every
// whole archive passes, whoever wrote it, and every kind of damage is caught.
#include <gtest/gtest.h>

#include <QFile>

#include "archive/zip_archiver.h"
#include "archive/zip_verifier.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

using namespace zelt;

namespace {

// Four inputs: a 3 MiB .bak that deflates, a 70,000-byte run that is stored, an empty file, and a
// 30,000-byte text file with a non-ASCII name.
struct Verifier : ::testing::Test {
  test::TempDir dir;
  QStringList files;

  void SetUp() override {
    files << dir.write(QStringLiteral("in/banco.bak"), test::structuredRows(3 << 20))
          << dir.write(QStringLiteral("in/foto.png"), QByteArray(70000, 'p'))  // stored
          << dir.write(QStringLiteral("in/vazio.txt"), QByteArray())
          << dir.write(QStringLiteral("in/notas ç.txt"), QByteArray("linha\n").repeated(5000));
  }

  QString ours(const QString& name = QStringLiteral("ours.zip")) {
    ZipArchiver zip(nullptr);
    zip.setActive(true);
    zip.setZipFileName(dir.file(name));
    zip.fSpecArgs() = files;
    EXPECT_EQ(zip.add(), 0);
    return dir.file(name);
  }
};

TEST_F(Verifier, WholeArchivesPassWhoeverWroteThem) {
  const QString mine = ours();
  ZipCheck c = verifyZipArchive(mine);
  EXPECT_TRUE(c.ok) << c.error.toStdString();
  EXPECT_EQ(c.names(), (QStringList{"banco.bak", "foto.png", "vazio.txt", "notas ç.txt"}));
  // 3,145,728 + 70,000 + 0 + 30,000 = 3,245,728, the sum of the uncompressed sizes.
  EXPECT_EQ(c.bytes, quint64((3 << 20) + 70000 + 30000));
  // The run deletes the .bak only when the archive holds it by name and size.
  EXPECT_EQ(c.entries[0], (ZipCheckEntry{QStringLiteral("banco.bak"), 3u << 20}));
  EXPECT_TRUE(c.holds(QStringLiteral("banco.bak"), 3u << 20));
  EXPECT_TRUE(c.holds(QStringLiteral("vazio.txt"), 0));
  // holds() needs the exact size and the exact, case-sensitive name: one byte short, a capitalised
  // name, or an unknown name with size 0 all fail.
  EXPECT_FALSE(c.holds(QStringLiteral("banco.bak"), (3u << 20) - 1));
  EXPECT_FALSE(c.holds(QStringLiteral("BANCO.bak"), 3u << 20));
  EXPECT_FALSE(c.holds(QStringLiteral("outro.bak"), 0));

  // Info-ZIP's zip, stored and deflated entries.
  const QString infoZip = dir.file(QStringLiteral("infozip.zip"));
  // -n .png keeps PNG files uncompressed, so this archive mixes stored and deflated entries.
  ASSERT_EQ(
      test::runTool(QStringLiteral("zip"), QStringList{"-q", "-j", "-n", ".png", infoZip} + files).exitCode,
      0);
  c = verifyZipArchive(infoZip);
  EXPECT_TRUE(c.ok) << c.error.toStdString();
  EXPECT_EQ(c.entries.size(), 4);

  // Python's zipfile with ZIP64 headers on every entry and a ZIP64 end of
  // directory (more than 65,535 entries).
  const QString py = dir.file(QStringLiteral("py64.zip"));
  // 'abc' * 100000 is 300,000 bytes; with the 65,536 small entries that makes 65,537.
  const QString script = QStringLiteral(
      "import sys, zipfile\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    with z.open('grande.bak', 'w', force_zip64=True) as f: f.write(b'abc' * 100000)\n"
      "    for i in range(65536): z.writestr('f%d.txt' % i, b'x' * (i % 7))\n");
  ASSERT_EQ(test::runTool(QStringLiteral(ZELT_PYTHON), {"-c", script, py}).exitCode, 0);
  c = verifyZipArchive(py);
  EXPECT_TRUE(c.ok) << c.error.toStdString();
  EXPECT_EQ(c.entries.size(), 65537);
  EXPECT_TRUE(c.holds(QStringLiteral("grande.bak"), 300000));  // its size from the ZIP64 field
}

TEST_F(Verifier, EveryKindOfDamageIsCaught) {
  const QString good = ours();
  const QByteArray bytes = test::TempDir::read(good);
  ASSERT_TRUE(verifyZipArchive(good).ok);
  // cd is the last central header (notas ç.txt) and firstCd the first (banco.bak); +16 is the CRC
  // field and +24 the uncompressed size.
  const qsizetype cd = bytes.lastIndexOf(QByteArray("PK\x01\x02", 4), bytes.size() - 1);
  const qsizetype firstCd = bytes.indexOf(QByteArray("PK\x01\x02", 4));
  // png is where a run of 1,000 'p' bytes is found in the stored foto.png data, so png + 500 is
  // still inside it.
  const qsizetype png = bytes.indexOf(QByteArray(1000, 'p'));  // inside the stored entry
  ASSERT_GT(png, 0);

  auto flip = [&](qsizetype at) {
    QByteArray b = bytes;
    b[at] = static_cast<char>(b[at] ^ 0x5A);
    return b;
  };
  // Offset 30 is just past a local header's 30-byte fixed part, the first byte of the first
  // entry's name.
  const struct {
    const char* what;
    QByteArray content;
  } cases[] = {
      {"a byte inside the deflated data", flip(4000)},
      {"a byte inside the stored data", flip(png + 500)},
      {"the CRC in the central directory", flip(firstCd + 16)},
      {"the size in the central directory", flip(cd + 24)},
      {"a local header's name", flip(30)},
      {"the last byte cut off", bytes.left(bytes.size() - 1)},
      {"cut in the middle", bytes.left(bytes.size() / 2)},
      {"the central directory missing", bytes.left(firstCd)},
      {"not an archive", QByteArray("isto não é um arquivo zip").repeated(10)},
      {"empty", QByteArray()},
  };
  for (const auto& c : cases) {
    const QString path = dir.write(QStringLiteral("bad.zip"), c.content);
    const ZipCheck check = verifyZipArchive(path);
    EXPECT_FALSE(check.ok) << c.what;
    EXPECT_FALSE(check.error.isEmpty()) << c.what;
    // A failed check must hold nothing, so a damaged archive can never allow the .bak to be
    // deleted.
    EXPECT_FALSE(check.holds(QStringLiteral("banco.bak"), 3u << 20)) << c.what;  // nothing counts as held
  }
  // A path that does not exist fails like a damaged file.
  EXPECT_FALSE(verifyZipArchive(dir.file(QStringLiteral("missing.zip"))).ok);
}

}  // namespace
