#pragma once

// The real program started under a fake wall clock (libfaketime's `faketime`),
// and a poll for what it does by itself.

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

#include "app/single_instance.h"

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace zelt::test {

#ifndef _WIN32
class ProgramUnderFakeClock {
 public:
  // The environment of the tests, on Qt's offscreen platform.
  static QProcessEnvironment offscreenEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.remove(QStringLiteral("TZ"));  // UTC unless a test names its zone
    return env;
  }

  // Starts `exe` with the clock at `start` ("2020-03-10 14:29:57", UTC unless
  // `env` names another TZ), its stderr going to `errLog`. With `speed` above
  // 1 the wall clock runs that many times faster than the real one (timers,
  // on the monotonic clock, keep the real pace).
  ProgramUnderFakeClock(const QString& exe, const QString& start, const QString& errLog,
                        QProcessEnvironment env = offscreenEnvironment(), const QString& workDir = QString(),
                        int speed = 1) {
    if (!env.contains(QStringLiteral("TZ"))) env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
    env.insert(QStringLiteral("FAKETIME_DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
    // libfaketime is preloaded ahead of a sanitized build's runtime.
    const QString asan = env.value(QStringLiteral("ASAN_OPTIONS"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), (asan.isEmpty() ? QString() : asan + QLatin1Char(':')) +
                                                   QStringLiteral("verify_asan_link_order=0"));
    process_.setProcessEnvironment(env);
    if (!workDir.isEmpty()) process_.setWorkingDirectory(workDir);
    process_.setStandardErrorFile(errLog);
    // faketime starts the program as a child: a group of their own ends both.
    process_.setChildProcessModifier([] { setpgid(0, 0); });
    const QString fakeTime =
        QLatin1Char('@') + start + (speed > 1 ? QStringLiteral(" x%1").arg(speed) : QString());
    process_.start(QStringLiteral("faketime"), {QStringLiteral("-f"), fakeTime, exe});
    socket_ = SingleInstance::serverName(QFileInfo(exe).absolutePath() + QStringLiteral("/Parametros.ini"));
    started_ = process_.waitForStarted(10000);
  }
  ~ProgramUnderFakeClock() { stop(); }
  void stop() {
    if (started_ && process_.state() != QProcess::NotRunning) {
      const qint64 wrapper = process_.processId();
      ::kill(-static_cast<pid_t>(wrapper), SIGTERM);
      if (!process_.waitForFinished(5000)) {
        ::kill(-static_cast<pid_t>(wrapper), SIGKILL);
        process_.waitForFinished(5000);
      }
      removeWrapperLeftovers(wrapper);
    }
    // The socket of a program ended by a signal.
    QLocalServer::removeServer(socket_);
  }
  // A wrapper ended by a signal leaves its shared clock state behind.
  static void removeWrapperLeftovers(qint64 wrapper) {
    QFile::remove(QStringLiteral("/dev/shm/faketime_shm_%1").arg(wrapper));
    QFile::remove(QStringLiteral("/dev/shm/sem.faketime_sem_%1").arg(wrapper));
  }
  bool started() const { return started_; }
  // The faketime wrapper's process; the program is its child.
  qint64 processId() const { return process_.processId(); }
  bool running() const { return process_.state() == QProcess::Running; }
  // Waits for the program to end by itself; its exit status then (-1 while it runs).
  int exitCode(int waitMs = 0) {
    if (process_.state() != QProcess::NotRunning) process_.waitForFinished(waitMs);
    return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit
               ? process_.exitCode()
               : -1;
  }
  // Ends the program (not the faketime wrapper, which then cleans up after
  // itself) the hard way, as a crash or the OOM killer would.
  void killHard() {
    if (!started_ || process_.state() == QProcess::NotRunning) return;
    const qint64 wrapper = process_.processId();
    QFile children(QStringLiteral("/proc/%1/task/%1/children").arg(wrapper));
    if (children.open(QIODevice::ReadOnly))
      for (const QByteArray& pid : children.readAll().split(' '))
        if (pid.trimmed().toLongLong() > 0) ::kill(static_cast<pid_t>(pid.trimmed().toLongLong()), SIGKILL);
    if (!process_.waitForFinished(5000)) stop();
    removeWrapperLeftovers(wrapper);
  }

 private:
  QProcess process_;
  bool started_ = false;
  QString socket_;
};
#endif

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

}  // namespace zelt::test
