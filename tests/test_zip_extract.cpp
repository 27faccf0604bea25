// Taking one entry out of an archive, as the restore does with the .bak:
// archives of any maker, ZIP64, the data checked before the file gets its
// name, and nothing left behind when the entry is damaged or the disk is full.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "archive/zip_archiver.h"
#include "archive/zip_extract.h"
#include "archive/zip_verifier.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

#ifndef _WIN32
#include <sys/resource.h>

#include <csignal>
#endif

using namespace zelt;

namespace {

// Members initialize in declaration order, so dir must stay first and bak must come before
// bakFile, which writes it: each test gets a fresh folder with a 3 MiB .bak of table rows and a
// 30,000-byte text file beside it.
struct Extract : ::testing::Test {
  test::TempDir dir;
  QByteArray bak = test::structuredRows(3 << 20);
  QString bakFile = dir.write(QStringLiteral("in/LOJA.bak"), bak);
  QString notes = dir.write(QStringLiteral("in/notas.txt"), QByteArray("linha\n").repeated(5000));

  // Writes the given files with our archiver, with no host and no password, to dir/ours.rar and
  // returns that path; the .rar name does not stop it being read as a ZIP.
  QString ours(const QStringList& files) {
    ZipArchiver zip(nullptr);
    zip.setActive(true);
    zip.setZipFileName(dir.file(QStringLiteral("ours.rar")));
    zip.fSpecArgs() = files;
    EXPECT_EQ(zip.add(), 0);
    return dir.file(QStringLiteral("ours.rar"));
  }
  // The body runs after the import line with sys.argv[1] set to dir/name and sys.argv[2] to the
  // .bak's path, so each script writes its archive at the returned path and can copy the .bak into
  // it.
  QString python(const QString& name, const QString& body) {
    const QString path = dir.file(name);
    const QString script = QStringLiteral("import sys, zipfile\n") + body;
    const test::ToolResult r = test::runTool(QStringLiteral(ZELT_PYTHON), {"-c", script, path, bakFile});
    EXPECT_EQ(r.exitCode, 0) << r.output.toStdString();
    return path;
  }
  // Files in the output folder: only what the test expects, never a temporary one.
  QStringList outFiles() const {
    // QDir::Hidden makes dot-named files show too, so a temporary file left under any name breaks
    // the comparison with an empty or one-name list.
    return QDir(dir.file(QStringLiteral("out"))).entryList(QDir::Files | QDir::Hidden, QDir::Name);
  }
  // The output folder must exist before any extraction targets it and before outFiles() lists it.
  void SetUp() override { QDir().mkpath(dir.file(QStringLiteral("out"))); }
};

TEST_F(Extract, TheEntryComesOutWholeFromArchivesOfEveryMaker) {
  const QString infoZip = dir.file(QStringLiteral("infozip.zip"));
  ASSERT_EQ(test::runTool(QStringLiteral("zip"), {"-q", "-j", infoZip, notes, bakFile}).exitCode, 0);
  const QString infoZipStored = dir.file(QStringLiteral("infozip0.zip"));
  ASSERT_EQ(test::runTool(QStringLiteral("zip"), {"-q", "-j", "-0", infoZipStored, bakFile}).exitCode, 0);
  // Each case is an archive holding LOJA.bak made by a different writer; the Info-ZIP runs use -j
  // so the entry is stored under its bare name rather than its path under in/.
  const struct {
    const char* maker;
    QString archive;
  } cases[] = {
      {"our writer", ours({notes, bakFile})},
      {"Info-ZIP deflated", infoZip},
      {"Info-ZIP stored", infoZipStored},
      {"Python deflated",
       python(QStringLiteral("py.zip"),
              QStringLiteral("with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    z.write(sys.argv[2], 'LOJA.bak')\n"))},
      // ZIP64 headers on the entry and a ZIP64 end of directory (more than
      // 65,535 entries), the .bak last.
      {"Python ZIP64",
       python(QStringLiteral("py64.zip"),
              QStringLiteral("with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                             "    for i in range(65536): z.writestr('f%d.txt' % i, b'x' * (i % 7))\n"
                             "    with z.open('LOJA.bak', 'w', force_zip64=True) as f:\n"
                             "        f.write(open(sys.argv[2], 'rb').read())\n"))},
  };
  // Every case extracts to the same target, so the file is removed at the end of each pass;
  // otherwise the next case would be refused because the file already exists.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maker);
    EXPECT_TRUE(isZipArchive(c.archive));
    const ZipListing listing = listZipArchive(c.archive);
    ASSERT_TRUE(listing.ok) << listing.error.toStdString();
    EXPECT_TRUE(listing.entries.contains(QStringLiteral("LOJA.bak")));

    const QString target = dir.file(QStringLiteral("out/LOJA.bak"));
    QList<int> progress;
    const ZipExtraction x =
        extractZipEntry(c.archive, QStringLiteral("LOJA.bak"), target, [&](int p) { progress << p; });
    ASSERT_TRUE(x.ok) << x.error.toStdString();
    EXPECT_EQ(x.bytes, quint64(bak.size()));
    EXPECT_EQ(test::sha256(test::TempDir::read(target)), test::sha256(bak));
    EXPECT_EQ(outFiles(), QStringList{QStringLiteral("LOJA.bak")});
    // Progress must start at 0, end at 100 and never go back: 0, 33, 67, 100 passes, while 0, 50,
    // 40, 100 fails.
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_EQ(progress.first(), 0);
    EXPECT_EQ(progress.last(), 100);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    QFile::remove(target);
  }
}

TEST_F(Extract, AnArchiveIsKnownByItsContentNotItsName) {
  const QString zip = ours({bakFile});
  const QString disguised = dir.file(QStringLiteral("copia.bak"));
  ASSERT_TRUE(QFile::copy(zip, disguised));
  EXPECT_TRUE(isZipArchive(disguised));
  // An archive with no entries is only an end-of-directory record, and it still counts as ZIP
  // whatever its name.
  EXPECT_TRUE(isZipArchive(
      python(QStringLiteral("vazio.rar"), QStringLiteral("zipfile.ZipFile(sys.argv[1], 'w').close()\n"))));
  EXPECT_FALSE(isZipArchive(bakFile));
  EXPECT_FALSE(isZipArchive(dir.write(QStringLiteral("x.rar"), "Rar!\x1a\x07\x00")));
  // Two bytes are too few to be taken for an archive, and a path that does not exist gives false.
  EXPECT_FALSE(isZipArchive(dir.write(QStringLiteral("curto.zip"), "PK")));
  EXPECT_FALSE(isZipArchive(dir.file(QStringLiteral("nao-existe.zip"))));
}

// Another maker's deflate ends its input while inflate still holds output:
// zlib at level 9 on zero-filled files of 1 MiB + r bytes (the reader's
// buffers are 1 MiB). Each such archive reads back and comes out whole; a
// stream cut short is still refused.
TEST_F(Extract, ZeroFilledFilesDeflatedAtLevel9ReadBackWholeForEverySize) {
  // Sizes run from exactly 1 MiB (r = 0) to 1 MiB + 299 bytes, so every length just past the
  // reader's buffer size up to 299 bytes is tried.
  constexpr int kSizes = 300;
  python(QStringLiteral("z"),
         QStringLiteral("import os\n"
                        "os.mkdir(sys.argv[1])\n"
                        "for r in range(%1):\n"
                        "    with zipfile.ZipFile(os.path.join(sys.argv[1], '%d.zip' % r), 'w',\n"
                        "                         zipfile.ZIP_DEFLATED, compresslevel=9) as z:\n"
                        "        z.writestr('LOJA.bak', bytes((1 << 20) + r))\n")
             .arg(kSizes));
  const QByteArray zeros(1 << 20, '\0');
  for (int r = 0; r < kSizes; ++r) {
    SCOPED_TRACE("1 MiB + " + std::to_string(r) + " bytes");
    const QString archive = dir.file(QStringLiteral("z/%1.zip").arg(r));
    const ZipCheck check = verifyZipArchive(archive);
    ASSERT_TRUE(check.ok) << check.error.toStdString();
    // For example, r = 5 expects an entry of 1,048,581 bytes.
    EXPECT_TRUE(check.holds(QStringLiteral("LOJA.bak"), (1u << 20) + r));
    // The restore's own path, for a share of the sizes (each writes a file).
    if (r % 10 != 3) continue;
    const QString target = dir.file(QStringLiteral("out/LOJA.bak"));
    const ZipExtraction x = extractZipEntry(archive, QStringLiteral("LOJA.bak"), target);
    ASSERT_TRUE(x.ok) << x.error.toStdString();
    EXPECT_EQ(x.bytes, quint64((1 << 20) + r));
    // The extracted file must be zeros of the exact length, compared byte for byte.
    EXPECT_EQ(test::TempDir::read(target), zeros + QByteArray(r, '\0'));
    QFile::remove(target);
  }

  // The same stream without its last bytes can make no progress: refused.
  const QString cut =
      python(QStringLiteral("curto.zip"),
             QStringLiteral("import struct, zlib\n"
                            "data = bytes((1 << 20) + 7)\n"
                            "co = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
                            "c = (co.compress(data) + co.flush())[:-4]\n"
                            "with zipfile.ZipFile(sys.argv[1], 'w') as z: z.writestr('LOJA.bak', c)\n"
                            "b = bytearray(open(sys.argv[1], 'rb').read())\n"
                            "cd = b.find(b'PK\\x01\\x02')\n"
                            "for at in (0, cd + 2):\n"
                            "    struct.pack_into('<H', b, at + 8, 8)\n"
                            "    struct.pack_into('<I', b, at + 14, zlib.crc32(data))\n"
                            "    struct.pack_into('<I', b, at + 22, len(data))\n"
                            "open(sys.argv[1], 'wb').write(b)\n"));
  // The script stored raw deflate output without its last 4 bytes, then patched the local header
  // at 0 and the central header from cd + 2, so the same +8, +14 and +22 offsets hit each one's
  // method, CRC and size fields, to say deflated with the CRC and size of all 1,048,583 bytes;
  // only the compressed stream is short.
  const ZipCheck shortCheck = verifyZipArchive(cut);
  EXPECT_FALSE(shortCheck.ok);
  EXPECT_EQ(shortCheck.error, QStringLiteral("dados compactados incompletos: LOJA.bak"));
  const ZipExtraction x =
      extractZipEntry(cut, QStringLiteral("LOJA.bak"), dir.file(QStringLiteral("out/c.bak")));
  EXPECT_FALSE(x.ok);
  // Neither c.bak nor any temporary file may remain after the refusal.
  EXPECT_TRUE(outFiles().isEmpty());
}

// Whatever is wrong, the target never appears and no temporary file stays.
TEST_F(Extract, ADamagedEntryLeavesNothingBehind) {
  const QString zip = ours({bakFile, notes});
  const QByteArray bytes = test::TempDir::read(zip);
  // The first central header belongs to LOJA.bak, the first file added; +16 is its CRC field and
  // +24 its uncompressed size.
  const qsizetype firstCd = bytes.indexOf(QByteArray("PK\x01\x02", 4));
  // XOR with the nonzero mask 0x5A always changes the byte, so each copy differs from the good
  // archive at exactly that offset.
  auto flip = [&](qsizetype at) {
    QByteArray b = bytes;
    b[at] = static_cast<char>(b[at] ^ 0x5A);
    return b;
  };
  const struct {
    const char* what;
    QByteArray content;
    const char* reason;  // part of the error text
  } cases[] = {
      {"a byte inside the deflated data", flip(bytes.size() / 4), "LOJA.bak"},
      {"the CRC in the central directory", flip(firstCd + 16), "CRC divergente: LOJA.bak"},
      {"the size in the central directory", flip(firstCd + 24), "LOJA.bak"},
      {"cut in the middle", bytes.left(bytes.size() / 2), "fim do diretório central não encontrado"},
  };
  // Each case overwrites bad.zip in the test folder, outside out/, so only the extraction can put
  // files in out/.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString path = dir.write(QStringLiteral("bad.zip"), c.content);
    const ZipExtraction x =
        extractZipEntry(path, QStringLiteral("LOJA.bak"), dir.file(QStringLiteral("out/LOJA.bak")));
    EXPECT_FALSE(x.ok);
    // Only a substring is checked, so an error that adds the entry name or other context still
    // matches.
    EXPECT_TRUE(x.error.contains(QString::fromUtf8(c.reason))) << x.error.toStdString();
    EXPECT_TRUE(outFiles().isEmpty()) << outFiles().join(QLatin1Char(' ')).toStdString();
  }
}

TEST_F(Extract, AnExistingFileIsNeverReplaced) {
  const QString zip = ours({bakFile});
  // The target exists before the call, so extraction must fail and leave its content untouched.
  const QString target = dir.write(QStringLiteral("out/LOJA.bak"), "a file of the operator");
  const ZipExtraction x = extractZipEntry(zip, QStringLiteral("LOJA.bak"), target);
  EXPECT_FALSE(x.ok);
  EXPECT_TRUE(x.error.contains(QStringLiteral("já existe"))) << x.error.toStdString();
  EXPECT_EQ(test::TempDir::read(target), QByteArray("a file of the operator"));
  EXPECT_EQ(outFiles(), QStringList{QStringLiteral("LOJA.bak")});

  // An entry name the archive lacks is refused too.
  EXPECT_FALSE(
      extractZipEntry(zip, QStringLiteral("outro.bak"), dir.file(QStringLiteral("out/outro.bak"))).ok);
}

#ifndef _WIN32
// A disk that fills up: the write fails (here at a file size limit, which the
// system reports the same way as a full disk to this writer).
TEST_F(Extract, ADiskThatFillsUpEndsTheExtractionWithItsReason) {
  // The archive is written before the limit is lowered, so only the extraction runs under it.
  const QString zip = ours({bakFile});
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  // With SIGXFSZ ignored, a write past RLIMIT_FSIZE returns an error instead of the signal ending
  // the test process.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // 1 MiB is below the 3 MiB .bak, so the write fails partway through the entry.
  small.rlim_cur = 1 << 20;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ZipExtraction x =
      extractZipEntry(zip, QStringLiteral("LOJA.bak"), dir.file(QStringLiteral("out/LOJA.bak")));
  // Limit and handler are put back right after the call, before the checks, so the limit covers
  // only the extraction and not later tests.
  setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(x.ok);
  EXPECT_TRUE(x.error.startsWith(QStringLiteral("erro ao gravar o arquivo extraído: ")))
      << x.error.toStdString();
  // The partly written output must be removed as well.
  EXPECT_TRUE(outFiles().isEmpty()) << outFiles().join(QLatin1Char(' ')).toStdString();
}
#endif

}  // namespace
