#pragma once

#include <QString>

#include "platform/errors.h"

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

// The server's identity (TLS public key or SSH host key) is not the one
// trusted: neither verified by the system's CA store nor equal to the pin.
class FtpIdentityError : public FtpError {
 public:
  explicit FtpIdentityError(const QString& fingerprint)
      : FtpError(text(fingerprint)), fingerprint_(fingerprint) {}
  static QString text(const QString& fingerprint) {
    return QStringLiteral("O servidor apresentou uma identidade desconhecida.\nImpressão digital: ") +
           fingerprint;
  }
  // "sha256//" + base64 of the SHA-256 of the public key (TLS) or host key (SSH).
  QString fingerprint() const { return fingerprint_; }

 private:
  QString fingerprint_;
};

}  // namespace zelt
