#include "remote/ftp_data.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <vector>

#include "platform/host.h"

namespace zelt {

namespace {
constexpr int kSliceMs = 20;
// Bytes read in one go; Qt buffers at most this much more, so memory stays
// the same whatever the file's size.
constexpr qint64 kBlockSize = 1024 * 1024;
}  // namespace

QString portArgument(const QHostAddress& address, quint16 port) {
  const quint32 ip = address.toIPv4Address();
  return QStringLiteral("%1,%2,%3,%4,%5,%6")
      .arg((ip >> 24) & 0xFF)
      .arg((ip >> 16) & 0xFF)
      .arg((ip >> 8) & 0xFF)
      .arg(ip & 0xFF)
      .arg(port >> 8)
      .arg(port & 0xFF);
}

FtpDataChannel::FtpDataChannel(Host& host, int inactivityTimeoutMs)
    : host_(host), inactivityTimeoutMs_(inactivityTimeoutMs) {}

FtpDataChannel::~FtpDataChannel() { close(); }

quint16 FtpDataChannel::listen(const QHostAddress& local) {
  server_ = std::make_unique<QTcpServer>();
  server_->setMaxPendingConnections(4);
  if (local.protocol() != QAbstractSocket::IPv4Protocol || !server_->listen(local, 0))
    throw FtpError(QStringLiteral("Cannot listen for the data connection: ") + server_->errorString());
  return server_->serverPort();
}

void FtpDataChannel::accept(const QHostAddress& peer, int timeoutMs) {
  QElapsedTimer waited;
  waited.start();
  for (;;) {
    while (server_->hasPendingConnections()) {
      std::unique_ptr<QTcpSocket> candidate(server_->nextPendingConnection());
      candidate->setParent(nullptr);
      // A connection the server already reset (an empty file sent at once)
      // has no peer to check and brings no byte: it ends the transfer empty,
      // and the server's final reply decides.
      const bool alreadyClosed = candidate->state() != QAbstractSocket::ConnectedState;
      if (alreadyClosed || candidate->peerAddress().isEqual(peer, QHostAddress::ConvertV4MappedToIPv4)) {
        socket_ = std::move(candidate);
        socket_->setReadBufferSize(kBlockSize);
        server_->close();
        return;
      }
      candidate->abort();
    }
    host_.processEvents();
    const qint64 left = timeoutMs - waited.elapsed();
    if (left <= 0) throw FtpError(QStringLiteral("The server did not open the data connection in time."));
    server_->waitForNewConnection(static_cast<int>(qMin<qint64>(left, kSliceMs)));
  }
}

qint64 FtpDataChannel::receive(const std::function<void(const char*, qint64)>& sink) {
  std::vector<char> block(kBlockSize);
  qint64 total = 0;
  for (;;) {
    const qint64 n = socket_->read(block.data(), kBlockSize);
    if (n > 0) {
      total += n;
      sink(block.data(), n);
      continue;
    }
    if (n < 0 && socket_->state() == QAbstractSocket::ConnectedState) throw FtpError(socket_->errorString());
    if (!waitForBytes(host_, *socket_, inactivityTimeoutMs_)) break;
  }
  return total;
}

void FtpDataChannel::close() {
  if (socket_) socket_->abort();
  socket_.reset();
  if (server_) server_->close();
  server_.reset();
}

}  // namespace zelt
