// One program per installation folder: the lock beside Parametros.ini, the
// local socket a later start asks through, and the real executables started
// together on one folder (one scheduler, one BACKUP per listed minute, one
// log line; a killed holder never blocks the next start).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <atomic>
#include <thread>

#include "app/single_instance.h"
#include "platform/ini_file.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace {

using zelt::SingleInstance;
using zelt::test::TempDir;
using zelt::test::waitUntil;

// Runs `ask` on a thread of its own while this thread serves the socket.
bool askWhileServing(const std::function<bool()>& ask) {
  std::atomic<bool> done{false};
  bool answer = false;
  std::thread client([&] {
    answer = ask();
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  client.join();
  return answer;
}

TEST(SingleInstance, TheFirstHoldsTheFolderAndALaterStartReachesIt) {
  TempDir dir;
  const QString ini = dir.file(QStringLiteral("Parametros.ini"));
  SingleInstance first(ini);
  ASSERT_TRUE(first.acquire());
  EXPECT_TRUE(QFile::exists(ini + QStringLiteral(".lock")));

  SingleInstance second(ini);
  EXPECT_FALSE(second.acquire());
  EXPECT_EQ(second.holderPid(), QCoreApplication::applicationPid());
  // Nobody listens yet: asked again until the time is up, then no answer.
  std::atomic<int> attempts{0};
  EXPECT_FALSE(second.askToShow(300, &attempts));
  EXPECT_GT(attempts, 1);

  int shown = 0;
  bool canShow = true;
  ASSERT_TRUE(first.listen([&] {
    ++shown;
    return canShow;
  }));
  EXPECT_TRUE(askWhileServing([&] { return second.askToShow(5000); }));
  EXPECT_EQ(shown, 1);
  // A holder without a display has no window to show.
  canShow = false;
  EXPECT_FALSE(askWhileServing([&] { return second.askToShow(5000); }));
  EXPECT_EQ(shown, 2);

  // Another folder is another program.
  TempDir other;
  SingleInstance elsewhere(other.file(QStringLiteral("Parametros.ini")));
  EXPECT_TRUE(elsewhere.acquire());
  EXPECT_NE(SingleInstance::serverName(ini), SingleInstance::serverName(other.file(QStringLiteral("x"))));
  EXPECT_EQ(zelt::alreadyRunningText(42),
            QStringLiteral("Zelt Backup já está em execução nesta pasta (processo 42)."));
}

// A later start that comes while the holder has taken the lock but does not
// listen yet still reaches it: it asks again until its deadline.
TEST(SingleInstance, ALaterStartBetweenTheLockAndTheListeningStillReachesTheFirst) {
  TempDir dir;
  const QString ini = dir.file(QStringLiteral("Parametros.ini"));
  SingleInstance first(ini);
  ASSERT_TRUE(first.acquire());
  SingleInstance second(ini);
  ASSERT_FALSE(second.acquire());

  std::atomic<int> attempts{0};
  std::atomic<bool> done{false};
  bool answer = false;
  std::thread client([&] {
    answer = second.askToShow(10000, &attempts);
    done = true;
  });
  // Listens only once the later start has found nobody there.
  while (attempts == 0 && !done) std::this_thread::yield();
  int shown = 0;
  EXPECT_TRUE(first.listen([&] {
    ++shown;
    return true;
  }));
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  client.join();
  EXPECT_GE(attempts, 1);
  EXPECT_TRUE(answer);
  EXPECT_EQ(shown, 1);
}

#ifndef _WIN32
using zelt::test::ProgramUnderFakeClock;

// The program's own process under a faketime wrapper.
qint64 programPid(qint64 wrapper) {
  QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(wrapper));
  if (!children.open(QIODevice::ReadOnly)) return 0;
  return children.readAll().trimmed().split(' ').value(0).toLongLong();
}

TEST(SingleInstanceUnderFakeClock, TwoStartsOnOneFolderRunOneSchedulerAndAKilledOneBlocksNothing) {
  if (QStandardPaths::findExecutable(QStringLiteral("faketime")).isEmpty())
    GTEST_FAIL() << "faketime is missing: scripts/install-deps.sh installs it";
  zelt::test::SimServer sim{zelt::test::simDefinition(
      QStringLiteral("LOJA"), {{QStringLiteral("LOJA_Data"), QStringLiteral("C:\\d\\L.mdf")}})};
  TempDir install;
  const QString exe = install.file(QStringLiteral("zelt-backup"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZELT_APP_EXE), exe));
  const QString udl = sim.writeUdl(QStringLiteral("sa"), QStringLiteral("Segredo1"), QStringLiteral("LOJA"));
  const QString notes = install.write(QStringLiteral("dados/notas.txt"), "nota fiscal\n");
  const QString save = install.file(QStringLiteral("salva"));
  install.write(QStringLiteral("Parametros.ini"),
                QStringLiteral("[Parametros]\nSalvar=%1/\nedtSql=%2\nRgBackups=0\n"
                               "[Agendamento]\nHora0=14:30\nHora1=14:31\n[Backup]\nArquivo0=%3\n")
                    .arg(save, udl, notes)
                    .toUtf8());
  const zelt::IniFile settings(install.file(QStringLiteral("Parametros.ini")));
  // A killed program leaves its socket file; the test takes it away.
  const auto removeSocket = qScopeGuard([&] {
    QLocalServer::removeServer(SingleInstance::serverName(install.file(QStringLiteral("Parametros.ini"))));
  });
  auto stamp = [&] {
    return settings.readString(QStringLiteral("Parametros"), QStringLiteral("DataHoraBkp"), QString());
  };
  auto backups = [&](const QString& bak) {
    return sim.statements().count(QStringLiteral("BACKUP DATABASE [LOJA] TO DISK = '") + save +
                                  QStringLiteral("/Mar2020/") + bak + QLatin1Char('\''));
  };
  auto logLines = [&] {
    return QString::fromUtf8(TempDir::read(install.file(QStringLiteral("Backup.log"))))
        .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
  };

  const QString errA = install.file(QStringLiteral("a.txt")), errB = install.file(QStringLiteral("b.txt"));
  auto a = std::make_unique<ProgramUnderFakeClock>(exe, QStringLiteral("2020-03-10 14:29:57"), errA);
  auto b = std::make_unique<ProgramUnderFakeClock>(exe, QStringLiteral("2020-03-10 14:29:57"), errB);
  ASSERT_TRUE(a->started() && b->started());
  // exitCode() looks at the process: running() alone is only updated by events.
  ASSERT_TRUE(waitUntil([&] { return a->exitCode(10) != -1 || b->exitCode(10) != -1; }, 30))
      << TempDir::read(errA).toStdString() << TempDir::read(errB).toStdString();
  const bool aEnded = !a->running();
  ProgramUnderFakeClock& loser = aEnded ? *a : *b;
  ProgramUnderFakeClock& winner = aEnded ? *b : *a;
  EXPECT_EQ(loser.exitCode(5000), 1);
  const QString said = QString::fromUtf8(TempDir::read(aEnded ? errA : errB));
  const QRegularExpression line(
      QStringLiteral("^Zelt Backup já está em execução nesta pasta \\(processo (\\d+)\\)\\.$"),
      QRegularExpression::MultilineOption);
  const QRegularExpressionMatch m = line.match(said);
  ASSERT_TRUE(m.hasMatch()) << said.toStdString();
  EXPECT_EQ(said.count(QStringLiteral("já está em execução")), 1);
  EXPECT_EQ(m.captured(1).toLongLong(), programPid(winner.processId()));

  ASSERT_TRUE(waitUntil([&] { return stamp() == QLatin1String("100320201430"); }, 30))
      << "stamp: " << stamp().toStdString() << "\n"
      << TempDir::read(aEnded ? errB : errA).toStdString();
  EXPECT_EQ(backups(QStringLiteral("Terca-1430.bak")), 1);
  EXPECT_EQ(logLines().size(), 1);
  EXPECT_TRUE(winner.running());

  // A crash leaves the lock file and the socket behind: the next start runs anyway.
  winner.killHard();
  EXPECT_FALSE(winner.running());
  EXPECT_TRUE(QFile::exists(install.file(QStringLiteral("Parametros.ini.lock"))));
  const QString errC = install.file(QStringLiteral("c.txt"));
  ProgramUnderFakeClock c(exe, QStringLiteral("2020-03-10 14:30:50"), errC);
  ASSERT_TRUE(c.started());
  ASSERT_TRUE(waitUntil([&] { return stamp() == QLatin1String("100320201431"); }, 60))
      << "stamp: " << stamp().toStdString() << "\n"
      << TempDir::read(errC).toStdString();
  EXPECT_TRUE(c.running());
  EXPECT_EQ(backups(QStringLiteral("Terca-1430.bak")), 1);
  EXPECT_EQ(backups(QStringLiteral("Terca-1431.bak")), 1);
  EXPECT_EQ(logLines().size(), 2);
  EXPECT_FALSE(TempDir::read(errC).contains("já está em execução"));
}

// On a display, a later start shows the running program's window and ends
// with 0: the way to the window where there is no notification area.
TEST(SingleInstanceOnADisplay, ALaterStartShowsTheWindowOfTheRunningOne) {
  const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
  const QString xdotool = QStandardPaths::findExecutable(QStringLiteral("xdotool"));
  if (xvfb.isEmpty() || xdotool.isEmpty()) GTEST_SKIP() << "Xvfb or xdotool is not installed";
  // A free display number: nothing listens on its X port.
  int number = 0;
  for (int n = 150; n < 200 && !number; ++n) {
    QTcpServer probe;
    if (!QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) &&
        probe.listen(QHostAddress::LocalHost, static_cast<quint16>(6000 + n)))
      number = n;
  }
  if (!number) GTEST_SKIP() << "no free X display number";
  const QString display = QStringLiteral(":%1").arg(number);
  QProcess server;
  server.start(xvfb, {display, QStringLiteral("-screen"), QStringLiteral("0"), QStringLiteral("1024x768x24"),
                      QStringLiteral("-nolisten"), QStringLiteral("tcp")});
  ASSERT_TRUE(server.waitForStarted(5000));
  const auto stopServer = qScopeGuard([&] {
    server.terminate();
    server.waitForFinished(5000);
  });
  if (!waitUntil([&] { return QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(number)); }, 10))
    GTEST_SKIP() << "Xvfb did not start";

  TempDir install;
  const QString exe = install.file(QStringLiteral("zelt-backup"));
  ASSERT_TRUE(QFile::copy(QStringLiteral(ZELT_APP_EXE), exe));
  const auto removeSocket = qScopeGuard([&] {
    QLocalServer::removeServer(SingleInstance::serverName(install.file(QStringLiteral("Parametros.ini"))));
  });
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.insert(QStringLiteral("DISPLAY"), display);
  auto windowShown = [&] {
    QProcess search;
    search.setProcessEnvironment(env);
    search.start(xdotool, {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                           QStringLiteral("--name"), QStringLiteral("Zelt-Admin")});
    search.waitForFinished(5000);
    return !search.readAllStandardOutput().trimmed().isEmpty();
  };
  QProcess first;
  first.setProcessEnvironment(env);
  first.start(exe, {});
  ASSERT_TRUE(first.waitForStarted(5000));
  const auto stopFirst = qScopeGuard([&] {
    first.kill();
    first.waitForFinished(5000);
  });
  // It starts hidden; wait until it holds the folder.
  ASSERT_TRUE(
      waitUntil([&] { return QFile::exists(install.file(QStringLiteral("Parametros.ini.lock"))); }, 20));
  // A request it does not know gets an answer once its event loop runs,
  // after whatever its start-up queued: by then a window shown at start
  // would be on the screen.
  const QString socketName = SingleInstance::serverName(install.file(QStringLiteral("Parametros.ini")));
  ASSERT_TRUE(waitUntil(
      [&] {
        QLocalSocket probe;
        probe.connectToServer(socketName);
        if (!probe.waitForConnected(1000)) return false;
        probe.write("ping\n");
        while (!probe.canReadLine())
          if (!probe.waitForReadyRead(2000)) return false;
        return probe.readLine() == "no-window\n";
      },
      20));
  EXPECT_FALSE(windowShown());

  QProcess second;
  second.setProcessEnvironment(env);
  second.start(exe, {});
  ASSERT_TRUE(second.waitForFinished(15000));
  EXPECT_EQ(second.exitCode(), 0) << second.readAllStandardError().toStdString();
  EXPECT_TRUE(waitUntil(windowShown, 10));
  EXPECT_EQ(first.state(), QProcess::Running);
}
#endif

}  // namespace
