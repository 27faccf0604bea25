/*
 * Checks the path helpers: joinPath and withTrailingSeparator against tables of folder and name
 * cases, then copyFile, forceDirectories and the existence checks against real files in a
 * test::TempDir. Failures come back through the optional reason string. The tests expect that
 * string to start with the failing path and ": ", and on non-Windows systems to end with the
 * system's error text. The last test caps the process's file size so a copy fails part-way. It
 * then checks that the old target survives, that a leftover temporary in the copy's own naming is
 * removed and that a similar user file stays.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#ifndef _WIN32
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#endif

#include "archive/temporary_output.h"
#include "platform/paths.h"
#include "support/temp_dir.h"

using namespace zelt;

// Each row pairs a folder and a name with the joined result. An empty folder gives the name alone,
// and a folder already ending in the separator gets no second one, e.g. "a"+s with "b" gives
// "a"+s+"b".
TEST(Paths, JoinPutsExactlyOneSeparator) {
  const QString s = pathSeparator();
  struct Case {
    QString folder, name, expected;
  } cases[] = {
      {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a") + s + QStringLiteral("b")},
      {QStringLiteral("a") + s, QStringLiteral("b"), QStringLiteral("a") + s + QStringLiteral("b")},
      {QString(), QStringLiteral("b"), QStringLiteral("b")},
      {s, QStringLiteral("b"), s + QStringLiteral("b")},
  };
  // The streamed folder text identifies the failing row in gtest output, since the loop reports no
  // index.
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.folder, c.name), c.expected) << c.folder.toStdString();
}

// An empty folder becomes a lone separator rather than staying empty, and a folder that is only a
// separator is left as it is.
TEST(Paths, TrailingSeparatorIsAppendedOnce) {
  const QString s = pathSeparator();
  const QString backups = QStringLiteral("backups");
  struct Case {
    QString folder, expected;
  } cases[] = {
      {backups, backups + s},
      {backups + s, backups + s},
      {QString(), s},
      {s, s},
      // Only the last character counts.
      {s + backups + s + QStringLiteral("x"), s + backups + s + QStringLiteral("x") + s},
  };
  for (const auto& c : cases)
    EXPECT_EQ(withTrailingSeparator(c.folder), c.expected) << c.folder.toStdString();
#ifdef Q_OS_WIN
  // A forward slash already separates folders on Windows.
  EXPECT_EQ(withTrailingSeparator(QStringLiteral("C:/Backups/")), QStringLiteral("C:/Backups/"));
#endif
}

// The copy overwrites an existing target. A missing source fails, leaves the target as the earlier
// copy made it and fills the reason with the not-found wording.
TEST(Paths, CopyReplacesTargetAndFailsForMissingSource) {
  test::TempDir dir;
  const QString src = dir.write(QStringLiteral("src.txt"), "new content");
  const QString dst = dir.write(QStringLiteral("dst.txt"), "old");
  EXPECT_TRUE(copyFile(src, dst));
  EXPECT_EQ(test::TempDir::read(dst), QByteArray("new content"));
  QString why;
  EXPECT_FALSE(copyFile(dir.file(QStringLiteral("missing")), dst, &why));
  EXPECT_TRUE(why.contains(QStringLiteral("não encontrado"))) << why.toStdString();
  EXPECT_EQ(test::TempDir::read(dst), QByteArray("new content"));
  // All three levels are created in one call, and the result must read as a folder and not as a
  // file.
  EXPECT_TRUE(forceDirectories(dir.file(QStringLiteral("x/y/z"))));
  EXPECT_TRUE(directoryExists(dir.file(QStringLiteral("x/y/z"))));
  EXPECT_FALSE(fileExists(dir.file(QStringLiteral("x/y/z"))));
  // A folder that cannot be made gives the system's reason.
  why.clear();
  // src.txt is a regular file, so a folder beneath it cannot be made, and the reason starts with
  // the requested path and a colon-space.
  EXPECT_FALSE(forceDirectories(dir.file(QStringLiteral("src.txt/sub")), &why));
  EXPECT_TRUE(why.startsWith(dir.file(QStringLiteral("src.txt/sub")) + QStringLiteral(": ")))
      << why.toStdString();
#ifndef _WIN32
  // On POSIX the failure is ENOTDIR because a path component is a file, and copyFile into a path
  // under that file reports the same error text.
  EXPECT_TRUE(why.endsWith(qt_error_string(ENOTDIR))) << why.toStdString();
  why.clear();
  EXPECT_FALSE(copyFile(src, dir.file(QStringLiteral("src.txt/sub/dst.txt")), &why));
  EXPECT_TRUE(why.endsWith(qt_error_string(ENOTDIR))) << why.toStdString();
#endif
}

namespace {

// Lists files only, including hidden and system ones, sorted by name, so stray temporaries show up
// and the comparison does not depend on filesystem order.
QStringList listing(const QString& folder) {
  return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
}

}  // namespace

// The second copy of a backup: replaces the old copy only when whole, and
// clears what a killed copy left in the folder.
TEST(Paths, CopyClearsLeftoversOfKilledCopiesAndKeepsTheOldTargetOnFailure) {
  test::TempDir dir;
  // A 1 MiB source is four times the 256 KiB size limit set below, so the copy must fail part-way
  // through the write.
  const QByteArray big(1 << 20, 'b');
  const QString src = dir.write(QStringLiteral("salva/Terca-1430.rar"), big);
  const QString dst = dir.write(QStringLiteral("copia/Terca-1430.rar"), "last week");
  // The first file is in the naming the copy treats as its own leftover and must vanish, while the
  // similarly named second one must survive both copies.
  dir.write(QStringLiteral("copia/~zelt-0123abcd.tmp"), "left by a killed copy");
  dir.write(QStringLiteral("copia/~zelt-notours.tmp"), "a user's file");
#ifndef _WIN32
  // A disk that fills up part-way: the old copy stays whole, nothing else is left.
  struct rlimit saved {};
  // RLIMIT_FSIZE makes writes past the limit fail with EFBIG. SIGXFSZ is ignored because its
  // default action would terminate the test process instead.
  getrlimit(RLIMIT_FSIZE, &saved);
  auto* previous = signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = saved;
  small.rlim_cur = 256 * 1024;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  QString why;
  const bool copied = copyFile(src, dst, &why);
  // The limit and the handler are restored right after the call, so the second copy below runs
  // without the cap.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, previous);
  EXPECT_FALSE(copied);
  // The reason names the target path followed by the EFBIG text.
  EXPECT_EQ(why, dst + QStringLiteral(": ") + qt_error_string(EFBIG));
  EXPECT_EQ(test::TempDir::read(dst), QByteArray("last week"));
  EXPECT_EQ(listing(dir.file(QStringLiteral("copia"))),
            (QStringList{QStringLiteral("Terca-1430.rar"), QStringLiteral("~zelt-notours.tmp")}));
#endif
  // Without the cap the same copy succeeds and replaces the target whole, and the folder again
  // holds just the target and the user's file.
  EXPECT_TRUE(copyFile(src, dst));
  EXPECT_EQ(test::TempDir::read(dst), big);
  EXPECT_EQ(listing(dir.file(QStringLiteral("copia"))),
            (QStringList{QStringLiteral("Terca-1430.rar"), QStringLiteral("~zelt-notours.tmp")}));
}
