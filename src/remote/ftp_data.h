#pragma once

#include <QHostAddress>
#include <QString>
#include <functional>
#include <memory>

#include "remote/ftp_wait.h"

class QTcpServer;
class QTcpSocket;

namespace zelt {

class Host;

// The argument of "PORT" for an IPv4 address and port: "h1,h2,h3,h4,p1,p2".
QString portArgument(const QHostAddress& address, quint16 port);

// One active-mode data connection: we listen, the server connects to us and
// sends the data, closing the connection at its end. Only a connection from
// the control connection's peer is taken; any other is closed unread.
class FtpDataChannel {
 public:
  FtpDataChannel(Host& host, int inactivityTimeoutMs);
  ~FtpDataChannel();
  FtpDataChannel(const FtpDataChannel&) = delete;
  FtpDataChannel& operator=(const FtpDataChannel&) = delete;

  // Listens on `local` (any free port); returns the port. Throws FtpError.
  quint16 listen(const QHostAddress& local);
  // Waits up to `timeoutMs` for the server's connection from `peer`.
  void accept(const QHostAddress& peer, int timeoutMs);
  // Reads until the server closes the connection, handing every block to
  // `sink`; returns the byte count. A silent server ends in FtpTimeout.
  qint64 receive(const std::function<void(const char* data, qint64 size)>& sink);
  void close();

 private:
  Host& host_;
  int inactivityTimeoutMs_;
  std::unique_ptr<QTcpServer> server_;
  std::unique_ptr<QTcpSocket> socket_;
};

}  // namespace zelt
