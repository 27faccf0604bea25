#pragma once

#include <QLockFile>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>

class QLocalServer;

namespace zelt {

// One program per installation folder. The lock file beside the settings file
// ("Parametros.ini.lock") is held for the whole life of the program; the
// system releases it when the process ends, however it ends, and a lock left
// by a dead process is taken over. The program that holds it listens on a
// local socket named after the folder, so that a later start can ask it to
// show its window.
class SingleInstance {
 public:
  explicit SingleInstance(const QString& settingsPath);
  ~SingleInstance();

  // True when this program is now the only one for the folder.
  bool acquire();
  // The process that holds the lock (0 when unknown).
  qint64 holderPid() const;

  // For the holder: answers later starts. `show` opens the window and returns
  // false when there is no window to show (no display).
  bool listen(std::function<bool()> show);

  // For a later start: asks the holder to show its window; true only when it
  // answered, within `timeoutMs`, that it did. A holder that has taken the
  // lock but does not listen yet is asked again until the time is up;
  // `attempts`, when given, counts the attempts that found nobody listening.
  bool askToShow(int timeoutMs, std::atomic<int>* attempts = nullptr) const;

  // The local socket's name: the program's and a digest of the folder.
  static QString serverName(const QString& settingsPath);
  QString lockPath() const { return lockPath_; }

 private:
  QString settingsPath_;
  QString lockPath_;
  QLockFile lock_;
  std::unique_ptr<QLocalServer> server_;
};

// The line a later start writes on stderr before it ends with status 1.
QString alreadyRunningText(qint64 pid);

}  // namespace zelt
