#include "app/single_instance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

namespace zelt {

namespace {

const QByteArray kShow = "show\n";
const QByteArray kShown = "shown\n";
const QByteArray kNoWindow = "no-window\n";

}  // namespace

SingleInstance::SingleInstance(const QString& settingsPath)
    : settingsPath_(QFileInfo(settingsPath).absoluteFilePath()),
      lockPath_(settingsPath_ + QStringLiteral(".lock")),
      lock_(lockPath_) {
  // The lock is held for as long as the program runs: never stale by age,
  // only when its process is gone.
  lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::acquire() { return lock_.tryLock(0); }

qint64 SingleInstance::holderPid() const {
  // The holder creates its lock file first and writes its process number into
  // it right after: a start that comes in between reads an empty file, so it
  // looks again for a moment.
  QDeadlineTimer deadline(1000);
  for (;;) {
    qint64 pid = 0;
    QString host, app;
    if (lock_.getLockInfo(&pid, &host, &app) && pid > 0) return pid;
    if (deadline.hasExpired()) return 0;
    QThread::msleep(20);
  }
}

QString SingleInstance::serverName(const QString& settingsPath) {
  QString folder = QFileInfo(QFileInfo(settingsPath).absolutePath()).canonicalFilePath();
  if (folder.isEmpty()) folder = QFileInfo(settingsPath).absolutePath();
  const QByteArray digest = QCryptographicHash::hash(folder.toUtf8(), QCryptographicHash::Sha256).toHex();
  return QStringLiteral("zelt-backup-") + QString::fromLatin1(digest.left(24));
}

bool SingleInstance::listen(std::function<bool()> show) {
  const QString name = serverName(settingsPath_);
  server_ = std::make_unique<QLocalServer>();
  // Only the same user may ask.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  // A socket left by a killed holder: the lock says nobody else uses it.
  QLocalServer::removeServer(name);
  if (!server_->listen(name)) return false;
  QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this, show] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, show] {
        if (!peer->canReadLine()) {
          if (peer->bytesAvailable() > 64) peer->abort();  // not one of ours
          return;
        }
        const QByteArray request = peer->readLine(64);
        peer->write(request == kShow && show() ? kShown : kNoWindow);
        peer->flush();
        peer->disconnectFromServer();
      });
    }
  });
  return true;
}

bool SingleInstance::askToShow(int timeoutMs, std::atomic<int>* attempts) const {
  QDeadlineTimer deadline(timeoutMs);
  QLocalSocket socket;
  for (;;) {
    socket.connectToServer(serverName(settingsPath_));
    if (socket.waitForConnected(static_cast<int>(deadline.remainingTime()))) break;
    if (attempts) ++*attempts;
    if (deadline.hasExpired()) return false;
    // The holder may be between taking the lock and listening: ask again soon.
    socket.abort();
    QThread::msleep(static_cast<unsigned long>(qBound(qint64(1), deadline.remainingTime(), qint64(50))));
  }
  socket.write(kShow);
  if (!socket.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
  while (!socket.canReadLine()) {
    if (deadline.hasExpired() || !socket.waitForReadyRead(static_cast<int>(deadline.remainingTime())))
      return false;
  }
  return socket.readLine(64) == kShown;
}

QString alreadyRunningText(qint64 pid) {
  return QStringLiteral("Zelt Backup já está em execução nesta pasta (processo %1).").arg(pid);
}

}  // namespace zelt
