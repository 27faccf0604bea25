// The real program, started as a user would start it.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>

#include "app/single_instance.h"

namespace {

// Without any display the program starts offscreen, says so once on stderr,
// shows nothing and keeps running (its timer goes on) until it is stopped.
TEST(Startup, RunsOffscreenWithoutADisplayAndSaysSoOnce) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove(QStringLiteral("DISPLAY"));
  env.remove(QStringLiteral("WAYLAND_DISPLAY"));
  env.remove(QStringLiteral("QT_QPA_PLATFORM"));
  QProcess program;
  program.setProcessEnvironment(env);
  program.start(QStringLiteral(ZELT_APP_EXE), {});
  ASSERT_TRUE(program.waitForStarted(10000));
  // Still running after a few timer ticks: it neither crashed nor quit.
  EXPECT_FALSE(program.waitForFinished(5000));
  EXPECT_EQ(program.state(), QProcess::Running);
  program.kill();
  program.waitForFinished(10000);
  QLocalServer::removeServer(zelt::SingleInstance::serverName(
      QFileInfo(QStringLiteral(ZELT_APP_EXE)).absolutePath() + QStringLiteral("/Parametros.ini")));
  const QString err = QString::fromUtf8(program.readAllStandardError());
  EXPECT_EQ(err.count(QStringLiteral("no display found")), 1) << err.toStdString();
  EXPECT_EQ(err.count(QStringLiteral("without the tray icon")), 1) << err.toStdString();
  // Qt's own texts found their Portuguese translation.
  EXPECT_FALSE(err.contains(QStringLiteral("translation was not found"))) << err.toStdString();
}

}  // namespace
