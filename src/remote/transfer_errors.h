#pragma once

#include <QString>

#include "remote/ftp_status.h"

namespace zelt {

// What went wrong with a remote server, as far as the operator needs to know:
// whether trying again later can help, and a Portuguese text followed by the
// server's or the library's own words in parentheses.
enum class TransferFault {
  Other,              // anything else: tried again
  LoginRefused,       // user or password refused (FTP 530, SSH password)
  KeyRefused,         // the SSH key was refused, or its passphrase is wrong
  NotFound,           // the file or folder does not exist on the server
  PermissionDenied,   // the server forbids it
  TlsNotOffered,      // the server does not offer TLS (AUTH TLS / STARTTLS)
  ConnectionRefused,  // nobody listens at the host and port
  HostNotFound,       // the host name does not resolve
  TimedOut,           // the server stopped answering
};

// A failure that trying again cannot mend: the login, the folder, the
// permissions or the trust have to change first.
class FtpPermanentError : public FtpError {
 public:
  using FtpError::FtpError;
};

// Whether a fault is retried by an upload.
bool isPermanentFault(TransferFault fault);

// The fault behind a libcurl result: `curlCode` (CURLE_*), the last refusing
// reply of an FTP server (0 when none) and `usesKey` (SFTP login by key).
TransferFault classifyTransferFault(int curlCode, int replyCode, bool usesKey);

// The Portuguese text of a fault, with `original` (the server's reply or the
// library's message) kept in parentheses; `Other` gives `original` alone.
QString transferFaultText(TransferFault fault, const QString& original);

// "texto (original)"; the text alone when the original is empty or says the same.
QString withOriginal(const QString& text, const QString& original);

}  // namespace zelt
