#include <gtest/gtest.h>

#include "platform/paths.h"
#include "support/temp_dir.h"

using namespace zelt;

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
  for (const auto& c : cases) EXPECT_EQ(joinPath(c.folder, c.name), c.expected) << c.folder.toStdString();
}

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

TEST(Paths, CopyReplacesTargetAndFailsForMissingSource) {
  test::TempDir dir;
  const QString src = dir.write(QStringLiteral("src.txt"), "new content");
  const QString dst = dir.write(QStringLiteral("dst.txt"), "old");
  EXPECT_TRUE(copyFile(src, dst));
  EXPECT_EQ(test::TempDir::read(dst), QByteArray("new content"));
  EXPECT_FALSE(copyFile(dir.file(QStringLiteral("missing")), dst));
  EXPECT_EQ(test::TempDir::read(dst), QByteArray("new content"));
  EXPECT_TRUE(forceDirectories(dir.file(QStringLiteral("x/y/z"))));
  EXPECT_TRUE(directoryExists(dir.file(QStringLiteral("x/y/z"))));
  EXPECT_FALSE(fileExists(dir.file(QStringLiteral("x/y/z"))));
}
