// The real program, installed in a folder of its own with its settings file
// beside it, left alone under a fake wall clock (libfaketime): at each listed
// minute exactly one scheduled backup runs, with the simulated SQL Server
// behind the data link file.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include "platform/ini_file.h"
#include "sqlserver_sim/sim_server.h"
#include "support/fake_clock.h"
#include "zip_readers.h"

namespace {

using zelt::test::TempDir;

#ifndef _WIN32
using zelt::test::ProgramUnderFakeClock;
using zelt::test::waitUntil;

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
  // Ten times faster than the real clock: two listed minutes in a few seconds.
  ProgramUnderFakeClock program(exe, QStringLiteral("2020-03-10 14:29:57"), errLog,
                                ProgramUnderFakeClock::offscreenEnvironment(), QString(), 10);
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
  ASSERT_TRUE(waitUntil([&] { return stamp() == QLatin1String("100320201431"); }, 30))
      << "stamp: " << stamp().toStdString() << "\n"
      << TempDir::read(errLog).toStdString();
  EXPECT_TRUE(zelt::test::pythonRead(save + QStringLiteral("/Mar2020/Terca-1431.rar")).opened);
  EXPECT_EQ(backups(QStringLiteral("Terca-1430.bak")), 1);
  EXPECT_EQ(backups(QStringLiteral("Terca-1431.bak")), 1);
  EXPECT_TRUE(program.running());
}
#endif

}  // namespace
