#pragma once

// The real program started under a fake wall clock (libfaketime's `faketime`),
// and a poll for what it does by itself.

#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QThread>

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
    return env;
  }

  // Starts `exe` with the clock at `start` ("2020-03-10 14:29:57", UTC), its
  // stderr going to `errLog`.
  ProgramUnderFakeClock(const QString& exe, const QString& start, const QString& errLog,
                        QProcessEnvironment env = offscreenEnvironment(),
                        const QString& workDir = QString()) {
    env.insert(QStringLiteral("TZ"), QStringLiteral("UTC"));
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
    process_.start(QStringLiteral("faketime"), {QStringLiteral("-f"), QLatin1Char('@') + start, exe});
    started_ = process_.waitForStarted(10000);
  }
  ~ProgramUnderFakeClock() { stop(); }
  void stop() {
    if (started_ && process_.state() != QProcess::NotRunning) {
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
