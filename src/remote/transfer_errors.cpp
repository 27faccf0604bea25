/*
 * Turns a libcurl result code and an FTP server's last refusing reply into a TransferFault, tells
 * whether that fault is worth another attempt, and renders it as a Portuguese sentence with the
 * server's or library's own words appended. classifyTransferFault first maps the libcurl codes
 * that are unambiguous on their own, and consults the reply code only for codes meaning a command
 * was refused. transferFaultText and withOriginal build the text the operator sees.
 */
#include "remote/transfer_errors.h"

#include <curl/curl.h>

namespace zelt {

// Permanent faults need the login, path, permissions or TLS support to change before a retry can
// succeed; Other and the network-level faults are retried.
bool isPermanentFault(TransferFault fault) {
  switch (fault) {
    case TransferFault::LoginRefused:
    case TransferFault::KeyRefused:
    case TransferFault::NotFound:
    case TransferFault::PermissionDenied:
    case TransferFault::TlsNotOffered:
      return true;
    case TransferFault::Other:
    case TransferFault::ConnectionRefused:
    case TransferFault::HostNotFound:
    case TransferFault::TimedOut:
      return false;
  }
  // Reached only for a value outside the enumerators, which is then treated as retryable.
  return false;
}

// Example: CURLE_LOGIN_DENIED with usesKey true gives KeyRefused whatever replyCode is;
// CURLE_UPLOAD_FAILED with reply 550 gives PermissionDenied.
TransferFault classifyTransferFault(int curlCode, int replyCode, bool usesKey) {
  switch (CURLcode(curlCode)) {
    case CURLE_LOGIN_DENIED:
      return usesKey ? TransferFault::KeyRefused : TransferFault::LoginRefused;
    case CURLE_REMOTE_FILE_NOT_FOUND:
      return TransferFault::NotFound;
    case CURLE_USE_SSL_FAILED:
      return TransferFault::TlsNotOffered;
    case CURLE_COULDNT_CONNECT:
      return TransferFault::ConnectionRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
      return TransferFault::HostNotFound;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
      return TransferFault::TimedOut;
    default:
      break;
  }
  // The server's own code counts only where libcurl says a command was
  // refused: after a cut transfer the last refusal may be an old one (the
  // 550 of a CWD before its MKD).
  switch (CURLcode(curlCode)) {
    // These codes mean libcurl saw a refused command, so replyCode is read only for them; any
    // other unmatched code ends as Other even when replyCode is set.
    case CURLE_REMOTE_ACCESS_DENIED:
    case CURLE_UPLOAD_FAILED:
    case CURLE_QUOTE_ERROR:
    case CURLE_FTP_COULDNT_RETR_FILE:
    case CURLE_FTP_COULDNT_SET_TYPE:
    case CURLE_FTP_WEIRD_PASS_REPLY:
      break;
    default:
      return TransferFault::Other;
  }
  // A refused login anywhere, a missing or forbidden name (550 is both; 553
  // a name the server does not allow here).
  if (replyCode == 530) return TransferFault::LoginRefused;
  if (replyCode == 550) {
    // A 550 after an access denial means the path is missing; after a failed upload, quote, RETR
    // or TYPE it is read as forbidden.
    return CURLcode(curlCode) == CURLE_REMOTE_ACCESS_DENIED ? TransferFault::NotFound
                                                            : TransferFault::PermissionDenied;
  }
  if (replyCode == 553) return TransferFault::PermissionDenied;
  // An access denial with no recognised reply code still counts as a permission problem.
  if (CURLcode(curlCode) == CURLE_REMOTE_ACCESS_DENIED) return TransferFault::PermissionDenied;
  return TransferFault::Other;
}

// Trimming first keeps a trailing newline of a server reply out of the text and out of the
// duplicate check: text "X." with original " X. " gives "X." alone.
QString withOriginal(const QString& text, const QString& original) {
  const QString o = original.trimmed();
  if (o.isEmpty() || o == text) return text;
  return text + QStringLiteral(" (") + o + QLatin1Char(')');
}

QString transferFaultText(TransferFault fault, const QString& original) {
  switch (fault) {
    case TransferFault::LoginRefused:
      return withOriginal(QStringLiteral("O servidor recusou o usuário ou a senha."), original);
    case TransferFault::KeyRefused:
      return withOriginal(QStringLiteral("O servidor recusou a chave SFTP, ou a frase da chave não confere."),
                          original);
    case TransferFault::NotFound:
      return withOriginal(QStringLiteral("Arquivo ou pasta não encontrado no servidor."), original);
    case TransferFault::PermissionDenied:
      return withOriginal(QStringLiteral("Permissão negada pelo servidor."), original);
    case TransferFault::TlsNotOffered:
      return withOriginal(QStringLiteral("O servidor não oferece conexão criptografada (TLS)."), original);
    case TransferFault::ConnectionRefused:
      return withOriginal(QStringLiteral("Conexão recusada pelo servidor."), original);
    case TransferFault::HostNotFound:
      return withOriginal(QStringLiteral("Servidor não encontrado."), original);
    case TransferFault::TimedOut:
      return withOriginal(QStringLiteral("Tempo esgotado aguardando o servidor."), original);
    case TransferFault::Other:
      break;
  }
  // Other has no sentence of its own, so the original message comes back unchanged, possibly
  // empty.
  return original;
}

}  // namespace zelt
