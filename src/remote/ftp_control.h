#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>

#include "remote/ftp_reply.h"
#include "remote/ftp_wait.h"

class QTcpSocket;

namespace zelt {

class Host;

// The control connection: opens the TCP connection, frames replies, sends
// commands and runs the login sequence. Waits process the host's events and
// end after the inactivity time-out. IPv4 only.
class FtpControl {
 public:
  explicit FtpControl(Host& host);
  ~FtpControl();
  FtpControl(const FtpControl&) = delete;
  FtpControl& operator=(const FtpControl&) = delete;

  std::function<void(FtpStatus)> onStatus;
  int inactivityTimeoutMs = kDefaultInactivityTimeoutMs;

  // Opens the TCP connection (statuses Resolving when `host` is not a numeric
  // address, Connecting, Connected). Throws FtpError with the socket's text.
  void open(const QString& host, quint16 port);

  // Reads the greeting, logs in (USER, PASS on 331), asks for the features
  // (FEAT), selects the ASCII type and sends SYST. A refused step throws
  // FtpError with the server's text; an account request (332) is refused.
  void login(const QString& user, const QString& password);

  // True while the TCP connection is open. Notices a connection that the
  // server has closed: closes ours and reports Disconnected.
  bool isOpen();

  // Sends one command line. A command holding CR or LF is refused before
  // anything is sent, so names and passwords can never add commands.
  void send(const QString& command);
  // The next reply, waiting for it; 1xx replies come back too.
  FtpReply readReply();
  // send() then readReply().
  FtpReply command(const QString& line);
  // The reply's text in the connection's encoding.
  QString text(const FtpReply& reply) const { return reply.text(utf8_); }

  // Selects the representation type ('A' or 'I') unless it is already in force.
  void selectType(char type);

  // Sends QUIT, waits up to 100 ms for a reply, closes (statuses Disconnecting,
  // Disconnected). Never throws; nothing happens when closed.
  void quit();
  // Closes at once, without QUIT (statuses Disconnecting, Disconnected).
  void drop();

  bool utf8() const { return utf8_; }
  bool hasFeature(const QByteArray& name) const { return features_.contains(name); }
  QHostAddress localAddress() const;
  QHostAddress peerAddress() const;

 private:
  void status(FtpStatus s) {
    if (onStatus) onStatus(s);
  }
  QByteArray encode(const QString& text) const;

  Host& host_;
  std::unique_ptr<QTcpSocket> socket_;
  QByteArray buffer_;
  QSet<QByteArray> features_;
  bool utf8_ = false;
  bool greeted_ = false;
  char type_ = 0;
};

}  // namespace zelt
