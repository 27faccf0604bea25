// scripts/install-deps.sh beside another apt-get: it waits for the package
// manager's lock instead of failing at once, and says that it waits. apt-get,
// dpkg-query and odbcinst are stand-ins that record what they were asked; the
// lock is a file of the test's own, held through fcntl as apt holds its locks.
#include <gtest/gtest.h>

#ifdef __linux__

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include "support/temp_dir.h"

namespace {

using zelt::test::TempDir;

struct InstallDeps : ::testing::Test {
  TempDir dir;
  QString log = dir.file(QStringLiteral("apt-get.log"));
  QString lock = dir.write(QStringLiteral("lock-frontend"), QByteArray());

  void SetUp() override {
    tool(QStringLiteral("apt-get"), "printf '%s\\n' \"$*\" >> \"$ZELT_APT_LOG\"\n");
    tool(QStringLiteral("dpkg-query"), "exit 1\n");  // every package missing
    tool(QStringLiteral("odbcinst"), "echo '[FreeTDS]'\n");
    tool(QStringLiteral("sudo"), "\"$@\"\n");
  }

  void tool(const QString& name, const QByteArray& body) {
    const QString path = dir.write(QStringLiteral("bin/") + name, "#!/bin/sh\n" + body);
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  // Runs the script; its standard output.
  QString run() {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PATH"),
               dir.file(QStringLiteral("bin")) + QLatin1Char(':') + env.value("PATH"));
    env.insert(QStringLiteral("ZELT_APT_LOCKS"), lock);
    env.insert(QStringLiteral("ZELT_APT_LOG"), log);
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QStringLiteral("bash"), {QStringLiteral(ZELT_TESTS_DIR "/../scripts/install-deps.sh")});
    EXPECT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0);
    return QString::fromUtf8(p.readAllStandardOutput());
  }
};

TEST_F(InstallDeps, WaitsForAHeldPackageLockAndSaysSo) {
  // Another package manager holds the lock.
  QProcess holder;
  holder.start(QStringLiteral(ZELT_PYTHON), {QStringLiteral("-c"),
                                             QStringLiteral("import fcntl, sys\n"
                                                            "f = open(sys.argv[1], 'w')\n"
                                                            "fcntl.lockf(f, fcntl.LOCK_EX)\n"
                                                            "print('locked', flush=True)\n"
                                                            "sys.stdin.read()\n"),
                                             lock});
  ASSERT_TRUE(holder.waitForReadyRead(10000));
  ASSERT_EQ(holder.readAllStandardOutput().trimmed(), QByteArray("locked"));
  const QString held = run();
  holder.closeWriteChannel();
  ASSERT_TRUE(holder.waitForFinished(10000));

  const QString waiting = QStringLiteral(
      "Waiting for the package manager: another apt-get or dpkg holds its lock (up to 10 minutes)...");
  EXPECT_EQ(held.count(waiting), 2) << held.toStdString();  // before the update and the install
  const QStringList calls =
      QString::fromUtf8(TempDir::read(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  ASSERT_EQ(calls.size(), 2);
  EXPECT_EQ(calls[0], QStringLiteral("-o DPkg::Lock::Timeout=600 update -qq"));
  EXPECT_TRUE(calls[1].startsWith(QStringLiteral("-o DPkg::Lock::Timeout=600 install -y -qq")))
      << calls[1].toStdString();

  // Nobody holds it: no word of waiting, the same patience all the same.
  QFile::remove(log);
  const QString free = run();
  EXPECT_FALSE(free.contains(QStringLiteral("Waiting"))) << free.toStdString();
  EXPECT_TRUE(free.startsWith(QStringLiteral("Installing: "))) << free.toStdString();
  EXPECT_TRUE(TempDir::read(log).startsWith("-o DPkg::Lock::Timeout=600 update"));
}

}  // namespace

#endif
