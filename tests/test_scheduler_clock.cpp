// The real program, installed in a folder of its own with its settings file
// beside it, left alone under a fake wall clock (libfaketime): at each listed
// minute exactly one scheduled backup runs, with the simulated SQL Server
// behind the data link file.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "platform/ini_file.h"
#include "sqlserver_sim/sim_server.h"
#include "zip_readers.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace {

using zelt::test::TempDir;

#ifndef _WIN32
class ProgramUnderFakeClock {
 public:
  ProgramUnderFakeClock(const QString& exe, const QString& start, const QString& errLog) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    process_.setProcessEnvironment(env);
    process_.setStandardErrorFile(errLog);
    // faketime starts the program as a child: a group of their own ends both.
    process_.setChildProcessModifier([] { setpgid(0, 0); });
    process_.start(QStringLiteral("faketime"), {QStringLiteral("-f"), QLatin1Char('@') + start, exe});
    started_ = process_.waitForStarted(10000);
  }
  ~ProgramUnderFakeClock() {
    if (started_) {
      ::kill(-static_cast<pid_t>(process_.processId()), SIGTERM);
      if (!process_.waitForFinished(5000)) {
        ::kill(-static_cast<pid_t>(process_.processId()), SIGKILL);
        process_.waitForFinished(5000);
      }
    }
  }
  bool started() const { return started_; }
  bool running() const { return process_.state() == QProcess::Running; }

 private:
  QProcess process_;
  bool started_ = false;
};

// Polls until `done` holds or the time runs out.
template <class F>
bool waitUntil(F done, int seconds) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < seconds * 1000) {
    if (done()) return true;
    QThread::msleep(200);
  }
  return done();
}

TEST(SchedulerUnderFakeClock, EachListedMinuteGetsExactlyOneRun) {
  if (QStandardPaths::findExecutable(QStringLiteral("faketime")).isEmpty())
    GTEST_FAIL() << "faketime is missing: scripts/install-deps.sh installs it";

  zelt::test::SimServer sim{zelt::test::simDefinition(
      QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")}})};
  TempDir install;
  const QString exe = install.file(QStringLiteral("zelt-backup"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZELT_APP_EXE), exe));
  const QString udl = sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA"));
  const QString notes =
      install.write(QStringLiteral("dados/notas.txt"), QByteArray("nota fiscal\n").repeated(500));
  const QString save = install.file(QStringLiteral("salva"));
  install.write(QStringLiteral("Parametros.ini"),
                QStringLiteral("[Parametros]\nSalvar=%1/\nedtCopia=%2\nedtSql=%3\nRgBackups=0\n"
                               "[Agendamento]\nHora0=14:31\nHora1=14:30\n[Backup]\nArquivo0=%4\n")
                    .arg(save, install.file(QStringLiteral("copia")), udl, notes)
                    .toUtf8());
  const zelt::IniFile settings(install.file(QStringLiteral("Parametros.ini")));
  auto stamp = [&] {
    return settings.readString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"), QString());
  };
  auto backups = [&](const QString& bak) {
    return sim.statements().count(QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + save +
                                  QStringLiteral("/Mar2020/") + bak + QLatin1Char('\''));
  };

  const QString errLog = install.file(QStringLiteral("stderr.txt"));
  ProgramUnderFakeClock program(exe, QStringLiteral("2020-03-10 14:29:57"), errLog);
  ASSERT_TRUE(program.started());

  ASSERT_TRUE(waitUntil([&] { return stamp() == QLatin1String("100320201430"); }, 30))
      << "stamp: " << stamp().toStdString() << "\n"
      << TempDir::read(errLog).toStdString();
  const QString first = save + QStringLiteral("/Mar2020/Terca-1430.rar");
  const zelt::test::PyZip zip = zelt::test::pythonRead(first);
  ASSERT_TRUE(zip.opened) << zip.error.toStdString();
  EXPECT_EQ(zip.names(), (QStringList{QStringLiteral("Terca-1430.bak"), QStringLiteral("notas.txt")}));
  EXPECT_FALSE(QFile::exists(save + QStringLiteral("/Mar2020/Terca-1430.bak")));
  EXPECT_TRUE(QFile::exists(install.file(QStringLiteral("copia/Mar2020/Terca-1430.rar"))));

  // The next listed minute gets its own run; by then 14:30 is over, with one run.
  ASSERT_TRUE(waitUntil([&] { return stamp() == QLatin1String("100320201431"); }, 90))
      << "stamp: " << stamp().toStdString() << "\n"
      << TempDir::read(errLog).toStdString();
  EXPECT_TRUE(zelt::test::pythonRead(save + QStringLiteral("/Mar2020/Terca-1431.rar")).opened);
  EXPECT_EQ(backups(QStringLiteral("Terca-1430.bak")), 1);
  EXPECT_EQ(backups(QStringLiteral("Terca-1431.bak")), 1);
  EXPECT_TRUE(program.running());
}
#endif

}  // namespace
