#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

namespace zelt {

// How the connection to the mail server is protected.
enum class MailSecurity {
  None = 0,      // plain SMTP; no password is ever sent over it
  StartTls = 1,  // plain connection upgraded by STARTTLS, which the server must offer
  Tls = 2,       // TLS from the first byte (smtps)
};

struct MailServer {
  QString host;
  int port = 587;
  MailSecurity security = MailSecurity::StartTls;
  QString user;
  QString password;
};

struct MailMessage {
  QString from;     // "address" or "Name <address>"
  QStringList to;   // addresses, each "address" or "Name <address>"
  QString subject;  // any text: encoded for the header as needed
  QString body;     // plain text; "\n" or "\r\n" line ends
};

struct MailResult {
  bool ok = false;
  QString error;  // why it was not sent, with the server's last reply when there was one
};

// The whole time a send may take, connection included.
inline constexpr int kMailTimeoutSeconds = 60;

// Recipients typed as one text: split on ";" and ",", blanks around each
// dropped, empty pieces skipped.
QStringList splitRecipients(const QString& text);

// The bare address of "Name <address>" or "address"; empty when it is no
// usable address (no "@", blanks, control characters or angle brackets inside).
QString mailAddress(const QString& text);

// A header value as RFC 2047 encoded words (UTF-8, base64) when it holds
// anything but printable ASCII or is too long for one line; folded so that no
// line exceeds 78 characters counting `nameLength` (the header name and ": ").
QByteArray encodeHeaderText(const QString& text, int nameLength);

// The body as quoted-printable: CRLF line ends, no line longer than 76 characters.
QByteArray encodeQuotedPrintable(const QString& text);

// "Sun, 13 Dec 2026 07:08:36 +0000".
QByteArray rfc5322Date(const QDateTime& when);

// A fresh "<random.time@domain>" for the Message-ID header.
QString newMessageId(const QString& fromAddress, const QDateTime& when);

// The message as it goes over the wire: Date, Message-ID, From, To, Subject,
// MIME-Version, Content-Type text/plain; charset=UTF-8,
// Content-Transfer-Encoding quoted-printable, then the body. CR and LF inside
// the header fields are replaced by blanks, so no field can add a header.
QByteArray buildMailMessage(const MailMessage& message, const QDateTime& date, const QString& messageId);

// Sends one message through libcurl, blocking the calling thread for at most
// `timeoutSeconds`. The server's certificate is verified against the system's
// CA store, or against CURL_CA_BUNDLE / SSL_CERT_FILE (and SSL_CERT_DIR) when
// set. STARTTLS is required when chosen. The password never appears in the
// result's text.
MailResult sendMail(const MailServer& server, const MailMessage& message,
                    int timeoutSeconds = kMailTimeoutSeconds);

// sendMail on a thread of its own; `done` then runs on the thread of `context`
// (not at all when `context` is gone by then).
void sendMailInBackground(QObject* context, const MailServer& server, const MailMessage& message,
                          int timeoutSeconds, std::function<void(const MailResult&)> done);

// sendMail on a thread of its own while the calling thread keeps processing
// its events (a local event loop) until the send is over.
MailResult sendMailProcessingEvents(const MailServer& server, const MailMessage& message,
                                    int timeoutSeconds = kMailTimeoutSeconds);

}  // namespace zelt
