/*
 * Tests the folder lister: a static wildcard matcher for * and ? ignoring case, and a FileLister
 * that holds a current folder and a mask of patterns separated by ';'. items() returns the visible
 * regular files matching any pattern, each once, sorted without regard to case. setDirectory turns
 * its argument into an absolute native path without a final separator except at the root, resolves
 * relative paths against the lister's own folder, and raises IoError while keeping the old folder
 * when the target is missing or is a file. The listing is cached and read again only when the
 * folder or mask changes.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <QDir>

#include "archive/file_lister.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

using namespace zelt;
using test::TempDir;

namespace {

TEST(Wildcards, StarAndQuestionMarkWithoutRegardToCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {
      {"*.gdb", "BASE1.GDB", true},
      {"base?.gdb", "base1.gdb", true},
      {"base?.gdb", "base12.gdb", false},
      {"base?.gdb", "base.gdb", false},
      {"*", "anything", true},
      {"*.*", "semponto", true},
      {"*.*", "a.b", true},
      {"a*.*", "abc", true},
      {"a*.*", "xbc", false},
      {"*.txt", "a.txt.bak", false},
      {"*.t?t", "nota.TXT", true},
      {"dados.gdb", "DADOS.GDB", true},
      {"dados.gdb", "dados.gdb.gdb", false},
      {"*a*b*", "xxaxxbxx", true},
      {"*a*b", "xxaxxbxxc", false},
      {"Relatório*", "relatório final.txt", true},
  };
  // The cases show that * may match nothing, ? exactly one character, *.* also matches a name
  // without a dot, and the pattern must reach the end of the name, so *.txt rejects a.txt.bak.
  for (const auto& c : cases)
    EXPECT_EQ(FileLister::wildcardMatch(QString::fromUtf8(c.pattern), QString::fromUtf8(c.name)), c.match)
        << c.pattern << " vs " << c.name;
}

class FileListerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"a.txt", "B.TXT", "c.dat", "noext", ".oculto.txt", "base1.gdb", "BASE2.GDB"})
      dir.write(QString::fromUtf8(name), "x");
    // A folder whose name matches *.txt, used both to show folders are skipped and as a relative
    // target later.
    QDir().mkpath(dir.file(QStringLiteral("pasta.txt")));  // a folder that matches "*.txt"
    dir.write(QStringLiteral("pasta.txt/dentro.txt"), "x");
    lister.setDirectory(dir.path());
  }
  QStringList itemsFor(const QString& mask) {
    lister.setMask(mask);
    return lister.items();
  }
  TempDir dir;
  FileLister lister;
};

TEST_F(FileListerTest, MaskSelectsVisibleFilesSortedWithoutRegardToCase) {
  struct Case {
    const char* mask;
    QStringList expected;
  } cases[] = {
      {"*.txt", {"a.txt", "B.TXT"}},
      {"*.TXT;*.dat", {"a.txt", "B.TXT", "c.dat"}},
      {"a*;*.txt", {"a.txt", "B.TXT"}},  // a file matching two patterns is listed once
      {"*.*", {"a.txt", "B.TXT", "base1.gdb", "BASE2.GDB", "c.dat", "noext"}},
      {"base?.gdb", {"base1.gdb", "BASE2.GDB"}},
      {"B.txt", {"B.TXT"}},
      {".oculto.txt", {}},  // hidden files stay out even by name
      {"pasta.txt", {}},    // folders are never listed
      {"", {}},
      {";", {}},
      {"sub/a.txt", {}},  // not a valid name
      {"nada.zzz", {}},
  };
  // Cases show ';' joins patterns, an empty pattern or a name with a separator selects nothing,
  // and hidden files stay out even when named exactly.
  for (const auto& c : cases) EXPECT_EQ(itemsFor(QString::fromUtf8(c.mask)), c.expected) << c.mask;
}

TEST_F(FileListerTest, DirectoryIsAbsoluteWithoutFinalSeparatorExceptRoot) {
  const QString processFolder = QDir::currentPath();
  EXPECT_EQ(lister.directory(), QDir::toNativeSeparators(dir.path()));
  lister.setDirectory(dir.path() + pathSeparator());
  EXPECT_EQ(lister.directory(), QDir::toNativeSeparators(dir.path()));
  // Resolved against the lister's folder, not the process's, as the final check of this test
  // confirms.
  lister.setDirectory(QStringLiteral("pasta.txt"));  // relative to the current folder
  EXPECT_EQ(lister.directory(), QDir::toNativeSeparators(dir.file(QStringLiteral("pasta.txt"))));
  EXPECT_EQ(itemsFor(QStringLiteral("*")), QStringList{QStringLiteral("dentro.txt")});
  lister.setDirectory(QStringLiteral(".."));
  EXPECT_EQ(lister.directory(), QDir::toNativeSeparators(dir.path()));
  const QString root = QDir::toNativeSeparators(QDir::rootPath());
  lister.setDirectory(root);
  EXPECT_EQ(lister.directory(), root);
  // At the root the separator is kept, since removing it would leave no folder name.
  EXPECT_TRUE(endsWithSeparator(lister.directory()));
  // The process's own current folder is never moved.
  EXPECT_EQ(QDir::currentPath(), processFolder);
}

TEST_F(FileListerTest, MissingFolderRaisesInputOutputErrorAndKeepsTheFolder) {
  const QString before = lister.directory();
  EXPECT_THROW(lister.setDirectory(dir.file(QStringLiteral("nao-existe"))), IoError);
  EXPECT_THROW(lister.setDirectory(dir.file(QStringLiteral("a.txt"))), IoError);  // a file is no folder
  EXPECT_EQ(lister.directory(), before);
  // Empty text: nothing changes, nothing raised.
  EXPECT_NO_THROW(lister.setDirectory(QString()));
  EXPECT_EQ(lister.directory(), before);
}

TEST_F(FileListerTest, AFolderThatCannotBeEnteredIsExplainedInTheSystemsWords) {
  struct Case {
    const char* what;
    QString folder;
    int reason;
  };
  for (const Case& c : {Case{"missing", dir.file(QStringLiteral("nao-existe")), ENOENT},
                        Case{"a file", dir.file(QStringLiteral("a.txt")), ENOTDIR}}) {
    SCOPED_TRACE(c.what);
    try {
      lister.setDirectory(c.folder);
      ADD_FAILURE() << "entered";
    } catch (const IoError& e) {
      // The message names the folder exactly as given and appends the system's text for the errno:
      // ENOENT when missing, ENOTDIR for a file.
      EXPECT_EQ(e.message(), QStringLiteral("Erro de entrada/saída: não foi possível entrar na pasta ") +
                                 c.folder + QStringLiteral(": ") + qt_error_string(c.reason));
    }
  }
}

TEST_F(FileListerTest, ListIsReadAgainOnlyWhenFolderOrMaskChange) {
  EXPECT_EQ(itemsFor(QStringLiteral("novo*")), QStringList());
  dir.write(QStringLiteral("novo.txt"), "x");
  // Entering the same folder again (with a final separator) does not read it again.
  lister.setDirectory(dir.path() + pathSeparator());
  EXPECT_EQ(lister.items(), QStringList());
  EXPECT_EQ(itemsFor(QStringLiteral("novo.*")), QStringList{QStringLiteral("novo.txt")});
}

TEST_F(FileListerTest, AbsolutePathResolvesAgainstTheCurrentFolder) {
  // A relative name joins the lister's folder; an absolute path is returned unchanged.
  EXPECT_EQ(lister.absolutePath(QStringLiteral("x.log")),
            QDir::toNativeSeparators(dir.file(QStringLiteral("x.log"))));
  const QString abs = QDir::toNativeSeparators(QDir::rootPath() + QStringLiteral("tmp/y.log"));
  EXPECT_EQ(lister.absolutePath(abs), abs);
}

}  // namespace
