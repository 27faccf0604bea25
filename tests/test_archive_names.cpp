// Entry names of the archive: archives without name clashes stay as they
// always were, clashing names are renamed, folder trees and file names that
// are not UTF-8.

#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTime>
#include <QTimeZone>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <utility>
#include <vector>

#ifndef Q_OS_WIN
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "archive/file_lister.h"
#include "archive/zip_archiver.h"
#include "backup/archive_step.h"
#include "platform/native_files.h"
#include "platform/paths.h"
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

// Unpacks an archive with Info-ZIP's unzip into a fresh folder; every file
// found there, by its path below that folder.
QMap<QString, QByteArray> unpackWithUnzip(const QString& archive, const QString& into, QString* output) {
  QMap<QString, QByteArray> files;
  const auto x =
      test::runTool(QStringLiteral("unzip"), {QStringLiteral("-q"), archive, QStringLiteral("-d"), into});
  if (output) *output = x.output;
  if (x.exitCode != 0) return files;
  QDirIterator it(into, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    files.insert(QDir(into).relativeFilePath(path), TempDir::read(path));
  }
  return files;
}

#ifndef Q_OS_WIN
// A file made by its exact bytes (names that are not UTF-8).
bool writeRaw(const QByteArray& path, const QByteArray& data) {
  const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data.constData(), static_cast<size_t>(data.size())) == data.size();
  return ::close(fd) == 0 && ok;
}
#endif

#ifndef Q_OS_WIN
// The tests' temporary folders go whole, names that are not UTF-8 included.
TEST(TestTempDir, NamesThatAreNotUtf8GoWithTheFolder) {
  QByteArray root;
  {
    TempDir dir;
    root = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkdir((root + "/Pe\xe7"
                              "as")
                          .constData(),
                      0755),
              0);
    ASSERT_TRUE(writeRaw(root + "/Pe\xe7"
                                "as/relat\xf3rio.txt",
                         "x"));
    ASSERT_TRUE(writeRaw(root + "/ruim\x81.txt", "y"));
  }
  struct stat st;
  EXPECT_NE(::lstat(root.constData(), &st), 0) << root.toStdString() << " was left behind";
}
#endif

class ArchiveNamesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QDir().mkpath(dir.file(QStringLiteral("out")));
    bindZipMaster1ItemProgress(zip, host, ativa);
  }
  QString p(const QString& rel) const { return QDir::toNativeSeparators(dir.file(rel)); }
  QString archive() const { return p(QStringLiteral("out/Terca-1430.rar")); }
  int run(const QString& arquivoZip, const QStringList& lista) {
    return runArchiveStep(host, zip, lister, archive(), arquivoZip, lista, ativa);
  }
  // unzip and Python's zipfile read every entry and agree on its CRC (the
  // other readers have tests of their own, skipped where not installed).
  void expectReadersAgree() {
    const auto t = test::unzipTest(archive());
    EXPECT_EQ(t.exitCode, 0) << t.output.toStdString();
    const auto py = test::pythonRead(archive());
    ASSERT_TRUE(py.opened) << py.error.toStdString();
    EXPECT_EQ(py.badFile, QString());
  }

  TempDir dir;
  test::RecordingHost host;
  ZipArchiver zip{&host};
  FileLister lister;
  bool ativa = false;
};

}  // namespace

// Names from the system's bytes: the bytes come back exactly; a name that is
// not UTF-8 reads as Windows-1252, unless a byte has no such reading.
TEST(NativeNames, BytesComeBackAndNamesReadAsWindowsShowsThem) {
  struct Case {
    QByteArray bytes;
    const char* windows;  // UTF-8; null: no Windows reading
  } cases[] = {
      {"nota.txt", "nota.txt"},
      {"relat\xc3\xb3rio.txt", "relatório.txt"},                    // UTF-8 stays UTF-8
      {"relat\xf3rio.txt", "relatório.txt"},                        // Latin-1
      {"pre\xe7o \x80 \x9c.txt", "preço € œ.txt"},                  // Windows-1252's own range
      {"\xf0\x9f\x93\x81 \xf1\xbe\x82\xa9", "📁 \xf1\xbe\x82\xa9"},  // beyond U+FFFF, still UTF-8
      {"ruim\x81.txt", nullptr},                                    // undefined in Windows-1252
      {"c\xe7\x01.txt", nullptr},                                   // a control character
      {"\xed\xa0\x80", "í\xc2\xa0€"},                               // an encoded surrogate is not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.toHex().toStdString());
    const QString name = native::decodeName(c.bytes);
#ifndef Q_OS_WIN
    EXPECT_EQ(native::encodePath(QStringLiteral("/pasta/") + name), QByteArray("/pasta/") + c.bytes);
#endif
    EXPECT_EQ(native::windowsName(name), c.windows ? QString::fromUtf8(c.windows) : QString());
    EXPECT_FALSE(native::hasStrayBytes(native::displayPath(name)));
  }
}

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

// A name already in the archive (case ignored) gets the folder above it as a
// prefix, or else a counter; the first file keeps its own name and the run
// goes on.
TEST_F(ArchiveNamesTest, ClashingNamesAreRenamedAndTheFirstKeepsItsName) {
  using Pairs = std::vector<std::pair<const char*, const char*>>;
  struct Case {
    const char* what;
    const char* bak;  // the database file, or empty
    Pairs files;      // path below the case's folder, content
    std::vector<const char*> entries;
    Pairs archived;  // entry name, content, in archive order
    Pairs renamed;   // path, entry name
  } cases[] = {
      {"two files of one name",
       "",
       {{"a/config.ini", "um"}, {"b/config.ini", "dois"}},
       {"a/config.ini", "b/config.ini"},
       {{"config.ini", "um"}, {"b/config.ini", "dois"}},
       {{"b/config.ini", "b/config.ini"}}},
      {"three clashes: the folder above, then a counter",
       "",
       {{"x/leia.txt", "1"}, {"y/leia.txt", "2"}, {"z/y/leia.txt", "3"}, {"w/y/leia.txt", "4"}},
       {"x/leia.txt", "y/leia.txt", "z/y/leia.txt", "w/y/leia.txt"},
       {{"leia.txt", "1"}, {"y/leia.txt", "2"}, {"leia (2).txt", "3"}, {"leia (3).txt", "4"}},
       {{"y/leia.txt", "y/leia.txt"}, {"z/y/leia.txt", "leia (2).txt"}, {"w/y/leia.txt", "leia (3).txt"}}},
      {"letter case only",
       "",
       {{"a/Notas.TXT", "A"}, {"b/notas.txt", "B"}},
       {"a/Notas.TXT", "b/notas.txt"},
       {{"Notas.TXT", "A"}, {"b/notas.txt", "B"}},
       {{"b/notas.txt", "b/notas.txt"}}},
      {"the .bkp copy of a .GDB",
       "",
       {{"a/dados.gdb", "gdb"}, {"b/DADOS.bkp", "outro"}},
       {"a/dados.gdb", "b/DADOS.bkp"},
       {{"DADOS.bkp", "gdb"}, {"b/DADOS.bkp", "outro"}},
       {{"b/DADOS.bkp", "b/DADOS.bkp"}}},
      {"the database file keeps its name",
       "Mar2020/Terca-1430.bak",
       {{"Mar2020/Terca-1430.bak", "banco"}, {"velho/Terca-1430.bak", "antigo"}},
       {"velho/Terca-1430.bak"},
       {{"Terca-1430.bak", "banco"}, {"velho/Terca-1430.bak", "antigo"}},
       {{"velho/Terca-1430.bak", "velho/Terca-1430.bak"}}},
      {"a pattern, names without extension",
       "",
       {{"a/LEIAME", "1"}, {"b/LEIAME", "2"}, {"c/b/LEIAME", "3"}},
       {"a/*", "b/LEIAME", "c/b/LEIAME"},
       {{"LEIAME", "1"}, {"b/LEIAME", "2"}, {"LEIAME (2)", "3"}},
       {{"b/LEIAME", "b/LEIAME"}, {"c/b/LEIAME", "LEIAME (2)"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const QString base = QStringLiteral("caso%1/").arg(++n);
    for (const auto& [rel, content] : c.files) dir.write(base + QString::fromUtf8(rel), content);
    QStringList lista;
    for (const char* e : c.entries) lista << p(base + QString::fromUtf8(e));
    const QString bak = *c.bak ? p(base + QString::fromUtf8(c.bak)) : QString();
    QFile::remove(archive());
    ASSERT_EQ(run(bak, lista), ZipArchiver::Ok) << host.messages.join(QLatin1Char(' ')).toStdString();
    EXPECT_TRUE(zip.skipped().isEmpty());

    const auto py = test::pythonRead(archive());
    ASSERT_TRUE(py.opened) << py.error.toStdString();
    EXPECT_EQ(py.badFile, QString());
    ASSERT_EQ(py.entries.size(), c.archived.size()) << py.names().join(QLatin1Char(',')).toStdString();
    for (size_t i = 0; i < c.archived.size(); ++i) {
      EXPECT_EQ(py.entries[i].name, QString::fromUtf8(c.archived[i].first));
      EXPECT_EQ(py.entries[i].sha, test::sha256(c.archived[i].second)) << c.archived[i].first;
    }
    ASSERT_EQ(static_cast<size_t>(zip.renamed().size()), c.renamed.size());
    for (size_t i = 0; i < c.renamed.size(); ++i) {
      EXPECT_EQ(zip.renamed()[i].path, p(base + QString::fromUtf8(c.renamed[i].first)));
      EXPECT_EQ(zip.renamed()[i].name, QString::fromUtf8(c.renamed[i].second));
    }
    EXPECT_EQ(test::unzipTest(archive()).exitCode, 0);
  }
}

// "<folder>/**" takes every visible file below the folder at any depth, as
// "<folder name>/<path below it>": hidden files and folders stay out, links
// to folders are not followed (a loop ends), a .GDB is packed as its .bkp
// copy, empty folders leave nothing. 10,000 files come back byte for byte.
TEST_F(ArchiveNamesTest, AFolderTreeIsPackedWholeAndUnpacksByteForByte) {
  std::map<QString, QByteArray> expected;  // entry name -> content
  auto put = [&](const QString& rel, const QByteArray& content, bool packed = true) {
    dir.write(QStringLiteral("loja/Documentos/") + rel, content);
    if (packed) expected[QStringLiteral("Documentos/") + rel] = content;
  };
  put(QStringLiteral("raiz.txt"), "na raiz\n");
  put(QStringLiteral("2026/nota.pdf"), test::structuredRows(70000, 21));  // more than one block
  put(QStringLiteral("2026/jan/a.txt"), "janeiro\n");
  put(QStringLiteral("2026/jan/vazio.txt"), QByteArray());
  put(QStringLiteral("relatório/março.txt"), "acentos\n");
  put(QStringLiteral(".oculto.txt"), "hidden", false);
  put(QStringLiteral(".pasta/dentro.txt"), "in a hidden folder", false);
  put(QStringLiteral("2026/jan/.rascunho"), "hidden", false);
  put(QStringLiteral("base/dados.gdb"), "conteudo do gdb");
  put(QStringLiteral("base/DADOS.bkp"), "copia antiga", false);  // replaced by the fresh copy
  expected.erase(QStringLiteral("Documentos/base/dados.gdb"));
  expected[QStringLiteral("Documentos/base/DADOS.bkp")] = "conteudo do gdb";
  QDir().mkpath(dir.file(QStringLiteral("loja/Documentos/vazia/sub")));
  dir.write(QStringLiteral("loja/fora/segredo.txt"), "outside the tree");
#ifndef Q_OS_WIN
  ASSERT_EQ(::symlink("..", dir.file(QStringLiteral("loja/Documentos/2026/volta")).toLocal8Bit().constData()),
            0);
  ASSERT_EQ(::symlink("../fora",
                      dir.file(QStringLiteral("loja/Documentos/atalho-pasta")).toLocal8Bit().constData()),
            0);
  ASSERT_EQ(::symlink("../fora/segredo.txt",
                      dir.file(QStringLiteral("loja/Documentos/atalho.txt")).toLocal8Bit().constData()),
            0);
  expected[QStringLiteral("Documentos/atalho.txt")] = "outside the tree";  // a link to a file is taken
#endif
  for (int i = 0; i < 10000; ++i)
    put(QStringLiteral("muitos/d%1/e%2/f%3.txt").arg(i / 1000).arg(i / 100 % 10).arg(i),
        QByteArray("arquivo ") + QByteArray::number(i) + '\n' + QByteArray(i % 97, 'x'));

  ASSERT_EQ(run(QString(), {p(QStringLiteral("loja/Documentos")) + pathSeparator() + QStringLiteral("**")}),
            ZipArchiver::Ok)
      << host.messages.join(QLatin1Char(' ')).toStdString();
  EXPECT_TRUE(zip.skipped().isEmpty());
  EXPECT_TRUE(zip.renamed().isEmpty());
  EXPECT_EQ(TempDir::read(dir.file(QStringLiteral("loja/Documentos/base/DADOS.bkp"))),
            QByteArray("conteudo do gdb"));

  // Listed: exactly the expected names, each folder's files before its subfolders.
  const auto py = test::pythonRead(archive(), false);
  ASSERT_TRUE(py.opened) << py.error.toStdString();
  QStringList names = py.names();
  QStringList wanted;
  for (const auto& [name, content] : expected) wanted << name;
  const int rootFiles = static_cast<int>(names.indexOf(QStringLiteral("Documentos/raiz.txt")));
  EXPECT_LT(rootFiles, names.indexOf(QStringLiteral("Documentos/2026/nota.pdf")));
  names.sort();
  wanted.sort();
  EXPECT_EQ(names, wanted);

  // Unpacked by unzip into a fresh folder: the same files, byte for byte.
  QString output;
  const QMap<QString, QByteArray> unpacked =
      unpackWithUnzip(archive(), dir.file(QStringLiteral("fresh")), &output);
  ASSERT_EQ(static_cast<size_t>(unpacked.size()), expected.size()) << output.left(2000).toStdString();
  int differing = 0;
  for (const auto& [name, content] : expected)
    if (unpacked.value(name) != content && ++differing < 5) ADD_FAILURE() << name.toStdString() << " differs";
  EXPECT_EQ(differing, 0);
  expectReadersAgree();
}

#ifndef Q_OS_WIN
// A name that is not UTF-8 (Latin-1 "relat\xf3rio.txt") is found by a pattern
// and a tree, opened by its bytes and stored as Windows shows it; a name that
// has no Windows-1252 reading is named among the files left out.
TEST_F(ArchiveNamesTest, NamesThatAreNotUtf8AreArchivedAsWindowsReadsThem) {
  const QByteArray folder = QFile::encodeName(dir.file(QStringLiteral("latin")));
  ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("latin/sub"))));
  const QByteArray report = test::structuredRows(20000, 8);
  ASSERT_TRUE(writeRaw(folder + "/relat\xf3rio.txt", report));
  ASSERT_TRUE(writeRaw(folder + "/normal.txt", "normal\n"));
  ASSERT_TRUE(writeRaw(folder + "/outro.dat", "not matched\n"));
  ASSERT_TRUE(writeRaw(folder + "/ruim\x81.txt", "no Windows-1252 reading\n"));
  ASSERT_TRUE(::mkdir((folder + "/Pe\xe7"
                                "as")
                          .constData(),
                      0755) == 0);
  ASSERT_TRUE(writeRaw(folder + "/Pe\xe7"
                                "as/pre\xe7"
                                "o.txt",
                       "preco\n"));

  ASSERT_EQ(run(QString(), {p(QStringLiteral("latin/*.txt"))}), ZipArchiver::Ok);
  const auto py = test::pythonRead(archive());
  ASSERT_TRUE(py.opened) << py.error.toStdString();
  EXPECT_EQ(py.names(), (QStringList{QStringLiteral("normal.txt"), QStringLiteral("relatório.txt")}));
  ASSERT_EQ(zip.skipped().size(), 1);
  EXPECT_EQ(zip.skipped()[0].path,
            p(QStringLiteral("latin/ruim\u0081.txt")).replace(QChar(0x81), QChar(0xFFFD)));

  QString output;
  QMap<QString, QByteArray> unpacked =
      unpackWithUnzip(archive(), dir.file(QStringLiteral("fresh1")), &output);
  EXPECT_EQ(unpacked.value(QStringLiteral("relatório.txt")), report) << output.toStdString();
  EXPECT_EQ(unpacked.value(QStringLiteral("normal.txt")), QByteArray("normal\n"));
  expectReadersAgree();

  // Inside a tree, folders too.
  QFile::remove(archive());
  ASSERT_EQ(run(QString(), {p(QStringLiteral("latin/**"))}), ZipArchiver::Ok);
  unpacked = unpackWithUnzip(archive(), dir.file(QStringLiteral("fresh2")), &output);
  EXPECT_EQ(unpacked.value(QStringLiteral("latin/Peças/preço.txt")), QByteArray("preco\n"))
      << output.toStdString();
  EXPECT_EQ(unpacked.value(QStringLiteral("latin/relatório.txt")), report);
  EXPECT_EQ(unpacked.value(QStringLiteral("latin/outro.dat")), QByteArray("not matched\n"));
  EXPECT_EQ(unpacked.size(), 4);
  EXPECT_EQ(zip.skipped().size(), 1);
}

// An archive of names that were not UTF-8 on disk, in a folder too.
void writeLatinArchive(const TempDir& dir, const std::function<int()>& archiveIt) {
  const QByteArray folder = QFile::encodeName(dir.file(QStringLiteral("latin")));
  ASSERT_TRUE(QDir().mkpath(dir.file(QStringLiteral("latin"))));
  ASSERT_TRUE(writeRaw(folder + "/relat\xf3rio.txt", test::structuredRows(20000, 8)));
  ASSERT_EQ(::mkdir((folder + "/Pe\xe7"
                              "as")
                        .constData(),
                    0755),
            0);
  ASSERT_TRUE(writeRaw(folder + "/Pe\xe7"
                                "as/pre\xe7"
                                "o.txt",
                       "preco\n"));
  ASSERT_EQ(archiveIt(), ZipArchiver::Ok);
}

// libarchive reads every entry of it and agrees on every CRC.
TEST_F(ArchiveNamesTest, LibarchiveReadsNamesThatWereNotUtf8) {
  if (!test::hasProgram("bsdtar")) GTEST_SKIP() << "bsdtar is not installed (Debian's libarchive-tools)";
  ASSERT_NO_FATAL_FAILURE(
      writeLatinArchive(dir, [&] { return run(QString(), {p(QStringLiteral("latin/**"))}); }));
  const auto b = test::bsdtarTest(archive());
  EXPECT_EQ(b.exitCode, 0) << b.output.toStdString();
}

// So does 7-Zip.
TEST_F(ArchiveNamesTest, SevenZipReadsNamesThatWereNotUtf8) {
  if (!test::hasProgram("7zz")) GTEST_SKIP() << "7zz is not installed (Debian's 7zip)";
  ASSERT_NO_FATAL_FAILURE(
      writeLatinArchive(dir, [&] { return run(QString(), {p(QStringLiteral("latin/**"))}); }));
  const auto z = test::sevenZipTest(archive());
  EXPECT_EQ(z.exitCode, 0) << z.output.left(2000).toStdString();
  EXPECT_TRUE(z.output.contains(QStringLiteral("Everything is Ok"))) << z.output.left(2000).toStdString();
}
#endif

#ifndef Q_OS_WIN
// A listed file that is missing, a FIFO or a device named directly is named
// among the files left out (the run then ends with a warning); the run never
// waits on the FIFO.
TEST_F(ArchiveNamesTest, ListedFilesThatAreNotRegularFilesAreNamed) {
  const QString fifo = p(QStringLiteral("esp/fila"));
  QDir().mkpath(dir.file(QStringLiteral("esp")));
  ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0644), 0);
  const QString fine = dir.write(QStringLiteral("esp/bom.txt"), "fine");
  const QString missing = p(QStringLiteral("esp/sumiu.txt"));
  ASSERT_EQ(run(QString(), {fine, fifo, missing, QStringLiteral("/dev/null")}), ZipArchiver::Ok);
  const auto py = test::pythonRead(archive());
  EXPECT_EQ(py.names(), QStringList{QStringLiteral("bom.txt")});
  ASSERT_EQ(zip.skipped().size(), 3);
  EXPECT_EQ(zip.skipped()[0].path, fifo);
  EXPECT_EQ(zip.skipped()[0].reason, QStringLiteral("não é um arquivo comum"));
  EXPECT_EQ(zip.skipped()[1].path, missing);
  EXPECT_EQ(zip.skipped()[1].reason, QStringLiteral("não encontrado"));
  EXPECT_EQ(zip.skipped()[2].path, QStringLiteral("/dev/null"));
  EXPECT_EQ(zip.skipped()[2].reason, QStringLiteral("não é um arquivo comum"));

  // Matched by a pattern, a FIFO stays out quietly as before; so in a tree.
  for (const QString& entry : {p(QStringLiteral("esp/*")), p(QStringLiteral("esp/**"))}) {
    QFile::remove(archive());
    ASSERT_EQ(run(QString(), {entry}), ZipArchiver::Ok);
    EXPECT_EQ(test::pythonRead(archive()).names().size(), 1) << entry.toStdString();
    EXPECT_TRUE(zip.skipped().isEmpty()) << entry.toStdString();
  }
}
#endif
