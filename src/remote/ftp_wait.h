#pragma once

#include <QString>

#include "platform/errors.h"

class QAbstractSocket;

namespace zelt {

class Host;

// The client's status events, in the order a session meets them.
enum class FtpStatus {
  Resolving,      // the host name is about to be looked up
  Connecting,     // the TCP connection is about to be opened
  Connected,      // the TCP connection is open
  Disconnecting,  // the connection is being closed
  Disconnected,   // the connection is closed (also when the server closed it)
  StatusText,     // free text (not raised by this client)
  Transfer,       // a data transfer starts
  Ready,          // logged in; or a transfer ended and its command was accepted
  Aborted,        // a transfer was abandoned: the server refused one of its commands
};

// Every failure of the FTP client: a socket error's text, a server's reply
// text or one of the client's own texts.
class FtpError : public Error {
 public:
  using Error::Error;
};

// Nothing came from the server for the whole inactivity time-out.
class FtpTimeout : public FtpError {
 public:
  FtpTimeout() : FtpError(text()) {}
  static QString text() { return QStringLiteral("Tempo esgotado aguardando o servidor FTP."); }
};

// How long the client waits without a byte from the server.
inline constexpr int kDefaultInactivityTimeoutMs = 60000;

// Waits until `socket` has bytes to read, processing the host's pending events
// meanwhile (at least every few milliseconds), so the window and its timer
// keep running. Returns false once the socket is closed with nothing left to
// read. Throws FtpTimeout after `inactivityMs` without a byte.
bool waitForBytes(Host& host, QAbstractSocket& socket, int inactivityMs);

}  // namespace zelt
