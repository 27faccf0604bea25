/*
 * These tests cover the archive step. runArchiveStep expands each listed entry with FileLister,
 * copies the .gdb files that a "?" entry or a plain entry matches to their gdbCopyName, and hands
 * the resulting paths to ZipArchiver to write the archive. A RecordingHost records the status
 * texts, progress values, message boxes and event pumps along the way. Archives are read back with
 * pythonRead and unzipTest, so the entry names and contents are checked independently of the
 * writer.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "archive/file_lister.h"
#include "archive/zip_archiver.h"
#include "backup/archive_step.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "support/recording_host.h"
#include "support/temp_dir.h"
#include "zip_readers.h"

using namespace zelt;
using test::TempDir;

namespace {

class ArchiveStepTest : public ::testing::Test {
 protected:
  // The archive path points into Mar2020, so that folder is made before any run. Binding item
  // progress to ativa here means every test's archiver reports its progress through that flag.
  void SetUp() override {
    QDir().mkpath(dir.file(QStringLiteral("Mar2020")));
    bindZipMaster1ItemProgress(zip, host, ativa);
    // Each pump stores how many status texts have been shown so far. For example, a stored 3 means
    // events ran after the text at index 2 and before the next one.
    host.onProcessEvents = [this] { pumpedAt << host.statusLog.size(); };
  }
  // Entries and expected texts use native separators, so every path a test builds goes through
  // here.
  QString p(const QString& rel) const { return QDir::toNativeSeparators(dir.file(rel)); }
  QString archive() const { return p(QStringLiteral("Mar2020/Terca-1430.rar")); }
  // Every run writes to the same archive() path. ativa is passed in and read back afterwards,
  // because the step sets it while writing.
  int run(const QString& arquivoZip, const QStringList& lista) {
    return runArchiveStep(host, zip, lister, archive(), arquivoZip, lista, ativa);
  }
  // Whether pending events were processed right after the i-th status text
  // (before the next one was shown).
  bool pumpedAfter(int i) const { return pumpedAt.contains(i + 1); }

  TempDir dir;
  test::RecordingHost host;
  ZipArchiver zip{&host};
  FileLister lister;
  bool ativa = false;
  QList<qsizetype> pumpedAt;
};

// Every "gdb" in any letter case becomes lowercase "bkp", and only ASCII letters are upper-cased.
// So "ação.gdb" gives "AçãO.bkp", and "arq.gdbx" gives "ARQ.bkpX" because the trailing x is still
// upper-cased.
TEST(GdbCopyName, UpperCasesLettersAndReplacesEveryGdb) {
  struct Case {
    const char* name;
    const char* copy;
  } cases[] = {
      {"base1.gdb", "BASE1.bkp"}, {"x.gdb.gdb", "X.bkp.bkp"}, {"Dados.Gdb", "DADOS.bkp"},
      {"ação.gdb", "AçãO.bkp"},   {"arq.gdbx", "ARQ.bkpX"},   {"semext", "SEMEXT"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gdbCopyName(QString::fromUtf8(c.name)), QString::fromUtf8(c.copy)) << c.name;
}

TEST(ItemProgress, ProgressBarFollowsOnlyWhileTheArchiveIsWritten) {
  test::RecordingHost host;
  // While the archive is active the percentage passes through; when it is inactive the bar is set
  // to 0, so the calls log 42, 0, 100.
  zipMaster1ItemProgress(host, true, 42);
  zipMaster1ItemProgress(host, false, 42);
  zipMaster1ItemProgress(host, true, 100);
  EXPECT_EQ(host.progressLog, (QList<int>{42, 0, 100}));
}

TEST_F(ArchiveStepTest, CollectsTheFilesShowsEachTextAndWritesTheArchive) {
  const QString bak = dir.write(QStringLiteral("Mar2020/Terca-1430.bak"), test::structuredRows(200000, 1));
  dir.write(QStringLiteral("gdb/loja.gdb"), "loja");
  dir.write(QStringLiteral("gdb/LOJA2.GDB"), "loja2");
  dir.write(QStringLiteral("dados/base1.gdb"), "base1");
  dir.write(QStringLiteral("dados/base2.GDB"), "base2");
  // "base?" matches exactly one character, so base10.gdb stays out of the archive.
  dir.write(QStringLiteral("dados/base10.gdb"), "not matched by base?");
  dir.write(QStringLiteral("dados/x.gdb.gdb"), "double");
  // This leftover copy must be overwritten by the fresh copy of base1.gdb, which the check on
  // BASE1.bkp's content confirms.
  dir.write(QStringLiteral("dados/BASE1.bkp"), "copy of an earlier run");
  dir.write(QStringLiteral("dados/notas.txt"), "notes");
  const QStringList lista = {p(QStringLiteral("gdb/*.GDB")), p(QStringLiteral("dados/base?.gdb")),
                             p(QStringLiteral("dados/x.gdb.gdb")), p(QStringLiteral("dados/notas.txt"))};

  ASSERT_EQ(run(QDir::toNativeSeparators(bak), lista), ZipArchiver::Ok);
  EXPECT_TRUE(host.messages.isEmpty());
  EXPECT_TRUE(ativa);

  const QString copying = QStringLiteral("1:Copiando arquivo para Backup...");
  // The "?" entry matches base1 and base2, which gives two copying texts. The plain x.gdb.gdb
  // entry gives one more. The "*" entry and notas.txt give none.
  const QStringList expectedTexts = {
      QStringLiteral("1:Gravando arquivo ") + QDir::toNativeSeparators(bak),
      QStringLiteral("1:Gravando Arquivo ") + lista[0],
      QStringLiteral("1:Gravando Arquivo ") + lista[1],
      copying,
      copying,
      QStringLiteral("1:Gravando Arquivo ") + lista[2],
      copying,
      QStringLiteral("1:Gravando Arquivo ") + lista[3],
      QStringLiteral("1:Executando Backup..."),
  };
  EXPECT_EQ(host.statusLog, expectedTexts);
  // Events run after each "Gravando" text and after "Executando Backup...", never right after a copy.
  for (int i = 0; i < expectedTexts.size(); ++i)
    EXPECT_EQ(pumpedAfter(i), expectedTexts[i] != copying) << expectedTexts[i].toStdString();

  const QString dados = p(QStringLiteral("dados"));
  const QChar s = pathSeparator();
  // The .bak comes first. The "*" entry is passed unexpanded, each copied .gdb appears as its .bkp
  // path, and plain non-.gdb files pass through unchanged.
  EXPECT_EQ(zip.fSpecArgs(),
            (QStringList{QDir::toNativeSeparators(bak), lista[0], dados + s + QStringLiteral("BASE1.bkp"),
                         dados + s + QStringLiteral("BASE2.bkp"), dados + s + QStringLiteral("X.bkp.bkp"),
                         lista[3]}));
  EXPECT_EQ(TempDir::read(p(QStringLiteral("dados/BASE1.bkp"))), QByteArray("base1"));  // replaced
  EXPECT_EQ(TempDir::read(p(QStringLiteral("dados/X.bkp.bkp"))), QByteArray("double"));
  EXPECT_FALSE(QFile::exists(p(QStringLiteral("gdb/LOJA.bkp"))));  // "*" entries are archived directly

  // Entry names are checked in the order the paths were handed over, with folders stripped.
  const auto py = test::pythonRead(archive());
  ASSERT_TRUE(py.opened) << py.error.toStdString();
  EXPECT_EQ(py.names(), (QStringList{QStringLiteral("Terca-1430.bak"), QStringLiteral("loja.gdb"),
                                     QStringLiteral("LOJA2.GDB"), QStringLiteral("BASE1.bkp"),
                                     QStringLiteral("BASE2.bkp"), QStringLiteral("X.bkp.bkp"),
                                     QStringLiteral("notas.txt")}));
  EXPECT_EQ(py.find(QStringLiteral("BASE2.bkp"))->sha, test::sha256("base2"));
  EXPECT_EQ(test::unzipTest(archive()).exitCode, 0);

  // The bar followed the files while ativa was true.
  ASSERT_FALSE(host.progressLog.isEmpty());
  EXPECT_EQ(host.progressLog.back(), 100);
  EXPECT_TRUE(std::all_of(host.progressLog.begin(), host.progressLog.end(),
                          [](int v) { return v >= 0 && v <= 100; }));
}

TEST_F(ArchiveStepTest, ProgressBarStaysAtZeroWhileAtivaIsFalse) {
  // This drives add() directly while ativa keeps its default false, so progress is logged but
  // every value is zero.
  zip.setActive(true);
  zip.setZipFileName(archive());
  zip.fSpecArgs() << dir.write(QStringLiteral("dados/notas.txt"), test::structuredRows(50000, 4));
  ASSERT_EQ(zip.add(), ZipArchiver::Ok);
  ASSERT_FALSE(host.progressLog.isEmpty());
  EXPECT_TRUE(std::all_of(host.progressLog.begin(), host.progressLog.end(), [](int v) { return v == 0; }));
}

// Every case below ends in NothingToDo with exactly one message and no archive. Only a plain
// missing file stays in fSpecArgs and is reported as skipped; the other entries are dropped
// silently.
TEST_F(ArchiveStepTest, EntriesThatNameNoVisibleFileAddNothing) {
  dir.write(QStringLiteral("dados/.oculto.txt"), "hidden");
  dir.write(QStringLiteral("dados/sub/dentro.txt"), "in a folder");
  const QString longName = QString(120, QLatin1Char('n')) + QStringLiteral(".txt");
  dir.write(QStringLiteral("dados/") + longName, "long name");
  struct Case {
    const char* what;
    QString entry;
    QString mask;
    const char* leftOut;  // the reason the file is named among those left out; null: not named
  } cases[] = {
      {"hidden file", p(QStringLiteral("dados/.oculto.txt")), QStringLiteral(".oculto.txt"), nullptr},
      {"folder", p(QStringLiteral("dados/sub")), QStringLiteral("sub"), nullptr},
      {"folder with separator", p(QStringLiteral("dados/sub")) + pathSeparator(), QString(), nullptr},
      {"name over 100 characters", p(QStringLiteral("dados/")) + longName, longName.left(100), nullptr},
      {"no such file", p(QStringLiteral("dados/nada.txt")), QStringLiteral("nada.txt"), "não encontrado"},
      {"wildcard matching nothing", p(QStringLiteral("dados/nad?.txt")), QStringLiteral("nad?.txt"), nullptr},
  };
  for (const auto& c : cases) {
    // Cleared per case so the size check counts only this case's message.
    host.messages.clear();
    EXPECT_EQ(run(QString(), {c.entry}), ZipArchiver::NothingToDo) << c.what;
    if (c.leftOut) {
      EXPECT_EQ(zip.fSpecArgs(), QStringList{c.entry}) << c.what;
      ASSERT_EQ(zip.skipped().size(), 1) << c.what;
      EXPECT_EQ(zip.skipped()[0].path, c.entry) << c.what;
      EXPECT_EQ(zip.skipped()[0].reason, QString::fromUtf8(c.leftOut)) << c.what;
    } else {
      EXPECT_TRUE(zip.fSpecArgs().isEmpty()) << c.what;
      EXPECT_TRUE(zip.skipped().isEmpty()) << c.what;
    }
    // The mask is the text after the last separator. A trailing separator leaves it empty, and a
    // 124-character name is cut to its first 100 characters.
    EXPECT_EQ(lister.mask(), c.mask) << c.what;
    EXPECT_EQ(host.messages.size(), 1) << c.what;
    EXPECT_FALSE(QFile::exists(archive())) << c.what;
  }
}

// The file part "a.txt;b.txt" is split into two masks in the same folder, so c.txt stays out.
TEST_F(ArchiveStepTest, SemicolonInTheFilePartSearchesTwoMasks) {
  dir.write(QStringLiteral("dados/a.txt"), "a");
  dir.write(QStringLiteral("dados/b.txt"), "b");
  dir.write(QStringLiteral("dados/c.txt"), "c");
  ASSERT_EQ(run(QString(), {p(QStringLiteral("dados/a.txt;b.txt"))}), ZipArchiver::Ok);
  const auto py = test::pythonRead(archive());
  EXPECT_EQ(py.names(), (QStringList{QStringLiteral("a.txt"), QStringLiteral("b.txt")}));
}

// The missing folder throws while its entry is being expanded. The status log therefore ends on
// that entry, ativa stays false, and Mar2020 holds no file, not even a partial one.
TEST_F(ArchiveStepTest, MissingFolderRaisesBeforeAnythingIsWritten) {
  dir.write(QStringLiteral("dados/notas.txt"), "notes");
  const QString missing = p(QStringLiteral("nao-existe/arq.txt"));
  EXPECT_THROW(
      run(QString(), {p(QStringLiteral("dados/notas.txt")), missing, p(QStringLiteral("dados/notas.txt"))}),
      IoError);
  EXPECT_EQ(host.statusLog.back(), QStringLiteral("1:Gravando Arquivo ") + missing);
  EXPECT_FALSE(ativa);
  EXPECT_FALSE(QFile::exists(archive()));
  EXPECT_TRUE(host.messages.isEmpty());
  EXPECT_EQ(QDir(p(QStringLiteral("Mar2020"))).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

// The .bak path does not exist, yet it is still listed first and announced without a message box.
// The archive holds only the file that exists.
TEST_F(ArchiveStepTest, StaleDatabaseFileIsListedAndLeftOut) {
  const QString stale = p(QStringLiteral("Mar2020/Segunda-0800.bak"));
  dir.write(QStringLiteral("dados/notas.txt"), "notes");
  ASSERT_EQ(run(stale, {p(QStringLiteral("dados/notas.txt"))}), ZipArchiver::Ok);
  EXPECT_EQ(zip.fSpecArgs().value(0), stale);
  EXPECT_EQ(host.statusLog.value(0), QStringLiteral("1:Gravando arquivo ") + stale);
  EXPECT_TRUE(host.messages.isEmpty());
  EXPECT_EQ(test::pythonRead(archive()).names(), QStringList{QStringLiteral("notas.txt")});
}

// "*.log" has no folder part, so it is searched in dados, the folder of the previous plain entry.
// The process's current directory must be unchanged afterwards.
TEST_F(ArchiveStepTest, BarePatternResolvesAgainstTheLastPlainEntrysFolder) {
  dir.write(QStringLiteral("dados/notas.txt"), "notes");
  dir.write(QStringLiteral("dados/app.log"), "log");
  const QString processFolder = QDir::currentPath();
  ASSERT_EQ(run(QString(), {p(QStringLiteral("dados/notas.txt")), QStringLiteral("*.log")}), ZipArchiver::Ok);
  EXPECT_EQ(test::pythonRead(archive()).names(),
            (QStringList{QStringLiteral("notas.txt"), QStringLiteral("app.log")}));
  EXPECT_EQ(QDir::currentPath(), processFolder);
}

// For an entry directly under the root, the directory keeps its separator and the mask is the
// whole name. The name is unlikely to exist there, so the run has nothing to do.
TEST_F(ArchiveStepTest, EntryInTheRootTakesTheWholeNameAsMask) {
  const QString name = QStringLiteral("zelt-nao-existe-7f3a.txt");
  const QString root = QDir::toNativeSeparators(QDir::rootPath());
  EXPECT_EQ(run(QString(), {root + name}), ZipArchiver::NothingToDo);
  EXPECT_EQ(lister.directory(), root);
  EXPECT_EQ(lister.mask(), name);
}

}  // namespace
