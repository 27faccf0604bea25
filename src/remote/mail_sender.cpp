/*
 * Builds a plain-text mail message and sends it over SMTP through libcurl. sendMail checks the
 * host, port, sender and recipients, then builds the message with buildMailMessage: header fields
 * become RFC 2047 encoded words when needed, and the body is quoted-printable. The message goes to
 * libcurl through readBody, while watchReplies records the server's last 4xx or 5xx reply. For the
 * most common failure codes, a Portuguese sentence and libcurl's text go together through
 * withOriginal, and the password is masked in every error. sendMailInBackground and
 * sendMailProcessingEvents run sendMail on another thread: the first calls back on a context's
 * thread, the second blocks while its caller's events keep running.
 */
#include "remote/mail_sender.h"

#include "remote/transfer_errors.h"

#include <curl/curl.h>

#include <QEventLoop>
#include <QLocale>
#include <QPointer>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>
#include <cstring>
#include <memory>
#include <mutex>

namespace zelt {

namespace {

// RFC 5322 asks for lines of at most 78 characters; an encoded word is at most 75.
constexpr int kHeaderLine = 78;
constexpr int kEncodedWordMax = 75;
// A quoted-printable line holds at most 76 characters, and a soft break "=" takes the last of
// them.
constexpr int kQpLine = 76;

// Printable ASCII only, and no "=?", which a reader would take as the start of an encoded word; an
// empty text passes.
bool isPlainHeaderText(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() > 0x7E) return false;
  return !text.contains(QLatin1String("=?"));
}

// CR, LF and the other control characters of a header field become blanks.
QString headerSafe(QString text) {
  // A CR or LF left in a value would end the field and start a new header line, so every control
  // character becomes a space.
  for (QChar& c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) c = QLatin1Char(' ');
  return text;
}

// A host name, an IPv4 address, or an IPv6 address with or without brackets.
bool validHost(const QString& host) {
  // 253 is the longest DNS name. Only the character set is checked, after stripping one pair of
  // brackets; "[]" leaves nothing and is refused.
  if (host.isEmpty() || host.size() > 253) return false;
  QString h = host;
  if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
  for (const QChar c : h) {
    const char16_t u = c.unicode();
    const bool ok = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
                    u == '-' || u == '_' || u == ':';
    if (!ok) return false;
  }
  return !h.isEmpty();
}

// An IPv6 literal needs brackets inside a URL so its colons are not read as the port separator;
// for example "::1" becomes "[::1]".
QString urlHost(const QString& host) {
  if (host.contains(QLatin1Char(':')) && !host.startsWith(QLatin1Char('[')))
    return QLatin1Char('[') + host + QLatin1Char(']');
  return host;
}

// The name this machine gives in EHLO: letters, digits, "-" and "." only.
QByteArray ehloName() {
  // Characters outside Latin-1 turn into '?' in toLatin1 and are then dropped with everything else
  // outside the allowed set. libcurl takes the path of an smtp URL as the EHLO name, so an empty
  // result falls back to "localhost".
  QByteArray name;
  for (const char c : QSysInfo::machineHostName().toLatin1())
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.')
      name += c;
  return name.isEmpty() ? QByteArrayLiteral("localhost") : name;
}

// Declared ahead because displayName needs it and its definition comes later.
QByteArray encodedWords(const QString& text, int nameLength);

// A display name as an atom phrase when it is one, a quoted string when it is
// plain ASCII with specials (never folded: a long one makes a long line, well
// within the limit of 998), encoded words otherwise.
QByteArray displayName(const QString& name) {
  // 6 is the length of "From: ". Names over 900 characters are encoded so that a quoted form can
  // never approach the 998-character line limit.
  if (!isPlainHeaderText(name) || name.size() > 900) return encodedWords(name, 6);
  bool specials = false;
  for (const QChar c : name) specials = specials || QStringLiteral("()<>[]:;@\\,.\"").contains(c);
  // No specials means the name is an atom phrase and goes out as it is.
  if (!specials) return name.toLatin1();
  QByteArray quoted = "\"";
  for (const QChar c : name) {
    // Inside a quoted string, only '"' and '\' need a backslash.
    if (c == QLatin1Char('"') || c == QLatin1Char('\\')) quoted += '\\';
    quoted += c.toLatin1();
  }
  return quoted + "\"";
}

// The finished message and how much of it libcurl has already taken.
struct Upload {
  QByteArray data;
  qsizetype pos = 0;
};

// Read callback called repeatedly during the upload. It copies as much as fits in libcurl's
// buffer, and a return of 0 marks the end of the message. Example: a 1000-byte message with a
// 16384-byte buffer returns 1000, then 0.
size_t readBody(char* buffer, size_t size, size_t count, void* user) {
  auto* up = static_cast<Upload*>(user);
  const qsizetype left = up->data.size() - up->pos;
  const qsizetype n = qMin<qsizetype>(left, static_cast<qsizetype>(size * count));
  if (n > 0) {
    memcpy(buffer, up->data.constData() + up->pos, static_cast<size_t>(n));
    up->pos += n;
  }
  return static_cast<size_t>(n);
}

// Keeps the server's last refusal (a 4xx or 5xx reply); what we send is never kept.
int watchReplies(CURL*, curl_infotype type, char* data, size_t size, void* user) {
  // For SMTP, HEADER_IN carries the server's reply lines, while commands such as AUTH travel as
  // HEADER_OUT and are ignored. Each 4xx or 5xx line overwrites the last, cut to 300 characters.
  // The callback must return 0.
  if (type != CURLINFO_HEADER_IN) return 0;
  const QByteArray line = QByteArray(data, static_cast<qsizetype>(size)).trimmed();
  if (!line.isEmpty() && (line[0] == '4' || line[0] == '5'))
    *static_cast<QString*>(user) = QString::fromUtf8(line).left(300);
  return 0;
}

// Owns the easy handle and the recipient list, freeing both on every return from sendMail; the
// handle is null when curl_easy_init fails.
struct CurlEasy {
  CURL* handle = curl_easy_init();
  curl_slist* recipients = nullptr;
  ~CurlEasy() {
    curl_slist_free_all(recipients);
    if (handle) curl_easy_cleanup(handle);
  }
};

// curl_global_init must run before any easy handle and is not thread-safe, so std::call_once runs
// it once even when mail goes out from several threads.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

// Both ';' and ',' separate addresses. A ';' is appended so the last piece is flushed too, and
// empty pieces are dropped: "a@x; ,b@y" gives "a@x" and "b@y".
QStringList splitRecipients(const QString& text) {
  QStringList out;
  QString piece;
  for (const QChar c : text + QLatin1Char(';')) {
    if (c == QLatin1Char(';') || c == QLatin1Char(',')) {
      piece = piece.trimmed();
      if (!piece.isEmpty()) out << piece;
      piece.clear();
    } else {
      piece += c;
    }
  }
  return out;
}

QString mailAddress(const QString& text) {
  for (const QChar c : text)
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) return {};
  QString a = text.trimmed();
  const qsizetype open = a.lastIndexOf(QLatin1Char('<'));
  if (open >= 0) {
    if (!a.endsWith(QLatin1Char('>'))) return {};
    // Takes the characters between '<' and the final '>', leaving both brackets out.
    a = a.mid(open + 1, a.size() - open - 2).trimmed();
  }
  const qsizetype at = a.lastIndexOf(QLatin1Char('@'));
  // The last '@' must have something on both sides.
  if (at <= 0 || at == a.size() - 1) return {};
  for (const QChar c : a)
    if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c == QLatin1Char('<') || c == QLatin1Char('>') ||
        c == QLatin1Char('"') || c == QLatin1Char('\\'))
      return {};
  return a;
}

QByteArray encodeHeaderText(const QString& text, int nameLength) {
  // The text goes out unchanged only when it is plain and fits on the first line beside its field
  // name; nameLength counts the name, so 9 for "Subject: ".
  if (isPlainHeaderText(text) && nameLength + text.size() <= kHeaderLine) return text.toLatin1();
  return encodedWords(text, nameLength);
}

namespace {

// Splits the text into base64 encoded words joined by CRLF plus a space. Each folded line starts
// with one blank, so every word after the first is sized for a line start of 1.
QByteArray encodedWords(const QString& text, int nameLength) {
  QByteArray out;
  QByteArray chunk;
  int lineStart = nameLength;  // characters already on the current line
  auto rawLimit = [&](int start) {
    // Raw bytes that fit one word: the room left after 12 characters of wrapping, rounded down to
    // whole base64 groups. Example: at start 9, min(75, 69) - 12 = 57, then 57 / 4 * 3 = 42 bytes,
    // which become 56 base64 characters, a 68-character word and a 77-character line. The floor of
    // 3 covers a very long field name.
    const int room = qMin(kEncodedWordMax, kHeaderLine - start) - 12;  // "=?UTF-8?B?" + "?="
    return qMax(3, room / 4 * 3);
  };
  auto flush = [&] {
    if (chunk.isEmpty()) return;
    if (!out.isEmpty()) {
      out += "\r\n ";
      lineStart = 1;
    }
    // Folding: CRLF and a space end the previous word's line.
    out += "=?UTF-8?B?" + chunk.toBase64() + "?=";
    chunk.clear();
  };
  const QString safe = headerSafe(text);
  for (qsizetype i = 0; i < safe.size();) {
    // One whole character: a surrogate pair stays together.
    const qsizetype len = safe[i].isHighSurrogate() && i + 1 < safe.size() ? 2 : 1;
    // A character's UTF-8 bytes are kept in one word, so no word splits a multibyte sequence.
    const QByteArray bytes = safe.mid(i, len).toUtf8();
    const int limit = rawLimit(out.isEmpty() ? lineStart : 1);
    // The word is closed before a character that would push it past the limit; the character then
    // starts the next word.
    if (chunk.size() + bytes.size() > limit) flush();
    chunk += bytes;
    i += len;
  }
  flush();
  return out;
}

}  // namespace

// Treats CRLF, CR and LF all as one line break and encodes each line separately. Hard breaks
// become CRLF, and a line longer than 76 characters gets soft breaks "=" CRLF. '=' becomes "=3D",
// and each byte of a non-ASCII character is written as its hex escape, such as "=C3".
QByteArray encodeQuotedPrintable(const QString& text) {
  static const char hex[] = "0123456789ABCDEF";
  QByteArray out;
  QString normal = text;
  normal.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  normal.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  const QList<QByteArray> lines = normal.toUtf8().split('\n');
  for (qsizetype l = 0; l < lines.size(); ++l) {
    const QByteArray& line = lines[l];
    QByteArray current;
    for (qsizetype i = 0; i < line.size(); ++i) {
      const auto b = static_cast<unsigned char>(line[i]);
      const bool last = i == line.size() - 1;
      QByteArray piece;
      // Blanks are kept except at the end of a line, where transport may drop them.
      if ((b >= 33 && b <= 126 && b != '=') || ((b == ' ' || b == '\t') && !last))
        piece = QByteArray(1, static_cast<char>(b));
      else
        piece = QByteArray{"="} + hex[b >> 4] + hex[b & 15];
      // Room for a soft break "=" at the end of a full line.
      if (current.size() + piece.size() > kQpLine - 1) {
        // current never exceeds 75 characters, so the line with its soft break stays at 76.
        out += current + "=\r\n";
        current.clear();
      }
      current += piece;
    }
    out += current;
    if (l + 1 < lines.size()) out += "\r\n";
  }
  // The body always ends with CRLF; an empty body becomes just CRLF.
  if (!out.endsWith("\r\n")) out += "\r\n";
  return out;
}

// The C locale gives the English day and month names the format requires. The offset is turned
// from seconds into minutes and then ±HHMM: -10800 s becomes -180 min and "-0300".
QByteArray rfc5322Date(const QDateTime& when) {
  const QLocale c = QLocale::c();
  const int offset = when.offsetFromUtc() / 60;
  const int a = qAbs(offset);
  return (c.toString(when, QStringLiteral("ddd, d MMM yyyy HH:mm:ss ")) +
          (offset < 0 ? QLatin1Char('-') : QLatin1Char('+')) +
          QStringLiteral("%1%2").arg(a / 60, 2, 10, QLatin1Char('0')).arg(a % 60, 2, 10, QLatin1Char('0')))
      .toLatin1();
}

// The domain is the text after the last '@', kept only as letters, digits, '.' and '-'. Without an
// '@', lastIndexOf gives -1 and the whole text is taken, so the check below replaces it. The left
// part is 64 random bits as 16 hex digits, then the time in milliseconds in base 36.
QString newMessageId(const QString& fromAddress, const QDateTime& when) {
  QString domain = fromAddress.mid(fromAddress.lastIndexOf(QLatin1Char('@')) + 1);
  QString clean;
  for (const QChar c : domain)
    if (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-')) clean += c;
  if (!fromAddress.contains(QLatin1Char('@')) || clean.isEmpty())
    clean = QStringLiteral("zelt-backup.invalid");
  const quint64 r = QRandomGenerator::system()->generate64();
  return QStringLiteral("<%1.%2@%3>")
      .arg(r, 16, 16, QLatin1Char('0'))
      .arg(when.toMSecsSinceEpoch(), 0, 36)
      .arg(clean);
}

QByteArray buildMailMessage(const MailMessage& message, const QDateTime& date, const QString& messageId) {
  QByteArray m;
  m += "Date: " + rfc5322Date(date) + "\r\n";
  m += "Message-ID: " + headerSafe(messageId).toLatin1() + "\r\n";
  // From: the name encoded on its own, the address as it stands.
  const QString from = message.from.trimmed();
  const QString fromAddress = mailAddress(from);
  // A display name exists only when text precedes the '<'. Its surrounding quotes are removed so
  // displayName can quote it again, escaping as needed.
  const qsizetype open = from.lastIndexOf(QLatin1Char('<'));
  QString fromName = open > 0 ? from.left(open).trimmed() : QString();
  if (fromName.size() >= 2 && fromName.startsWith(QLatin1Char('"')) && fromName.endsWith(QLatin1Char('"')))
    fromName = fromName.mid(1, fromName.size() - 2);
  m += "From: ";
  if (!fromName.isEmpty()) m += displayName(fromName) + " ";
  // Without a display name, the bare address is written, or the sender text itself, made
  // header-safe, when it does not parse.
  m += (fromName.isEmpty() ? headerSafe(fromAddress.isEmpty() ? from : fromAddress).toUtf8()
                           : "<" + headerSafe(fromAddress).toUtf8() + ">") +
       "\r\n";
  // Recipients that do not parse are skipped here; sendMail has already refused them before
  // building. Each further address goes on its own folded line.
  QByteArray to;
  for (const QString& r : message.to) {
    const QString a = mailAddress(r);
    if (a.isEmpty()) continue;
    if (!to.isEmpty()) to += ",\r\n ";
    to += a.toUtf8();
  }
  m += "To: " + to + "\r\n";
  // 9 is the length of "Subject: ".
  m += "Subject: " + encodeHeaderText(message.subject, 9) + "\r\n";
  m += "MIME-Version: 1.0\r\n";
  m += "Content-Type: text/plain; charset=UTF-8\r\n";
  m += "Content-Transfer-Encoding: quoted-printable\r\n";
  // The blank line ends the header; the body follows.
  m += "\r\n";
  m += encodeQuotedPrintable(message.body);
  return m;
}

// Every check runs before libcurl is touched, and any failure returns through fail with ok false.
MailResult sendMail(const MailServer& server, const MailMessage& message, int timeoutSeconds) {
  MailResult result;
  auto fail = [&](const QString& why) {
    result.ok = false;
    result.error = why;
    if (!server.password.isEmpty()) result.error.replace(server.password, QStringLiteral("****"));
    return result;
  };
  const QString host = server.host.trimmed();
  if (host.isEmpty()) return fail(QStringLiteral("o servidor SMTP não foi informado"));
  if (!validHost(host)) return fail(QStringLiteral("servidor SMTP inválido: ") + headerSafe(host));
  if (server.port < 1 || server.port > 65535)
    return fail(QStringLiteral("porta inválida: %1").arg(server.port));
  const QString from = mailAddress(message.from);
  if (from.isEmpty()) return fail(QStringLiteral("remetente inválido: ") + headerSafe(message.from));
  QStringList to;
  for (const QString& r : message.to) {
    const QString a = mailAddress(r);
    if (a.isEmpty()) return fail(QStringLiteral("destinatário inválido: ") + headerSafe(r));
    to << a;
  }
  if (to.isEmpty()) return fail(QStringLiteral("nenhum destinatário informado"));
  // With no encryption, a login is refused outright rather than sending the password in the clear.
  if (server.security == MailSecurity::None && !server.user.isEmpty())
    return fail(QStringLiteral("a senha não é enviada sem criptografia: escolha STARTTLS ou TLS direto"));

  initCurlOnce();
  CurlEasy curl;
  if (!curl.handle) return fail(QStringLiteral("a biblioteca de rede não pôde ser iniciada"));
  CURL* c = curl.handle;
  const QByteArray url =
      (server.security == MailSecurity::Tls ? QByteArrayLiteral("smtps://") : QByteArrayLiteral("smtp://")) +
      urlHost(host).toUtf8() + ':' + QByteArray::number(server.port) + '/' + ehloName();
  // The whole message is built once before sending, with Date and Message-ID taken from the
  // current time.
  Upload upload{buildMailMessage(message, QDateTime::currentDateTime(),
                                 newMessageId(from, QDateTime::currentDateTime())),
                0};
  QString lastRefusal;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  const QByteArray fromArg = '<' + from.toUtf8() + '>';
  for (const QString& a : to)
    curl.recipients = curl_slist_append(curl.recipients, ('<' + a.toUtf8() + '>').constData());
  const QByteArray user = server.user.toUtf8();
  const QByteArray password = server.password.toUtf8();
  // Seconds become milliseconds, with at least one second, and serve as both the connect limit and
  // the limit for the whole exchange.
  const long timeoutMs = static_cast<long>(qMax(1, timeoutSeconds)) * 1000;

  curl_easy_setopt(c, CURLOPT_URL, url.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_SMTP | CURLPROTO_SMTPS));
#endif
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  if (server.security != MailSecurity::None)
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // The CA file (or folder) OpenSSL's own tools would use, when one is named.
  const QByteArray caFile =
      qEnvironmentVariableIsEmpty("CURL_CA_BUNDLE") ? qgetenv("SSL_CERT_FILE") : qgetenv("CURL_CA_BUNDLE");
  if (!caFile.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
  const QByteArray caDir = qgetenv("SSL_CERT_DIR");
  if (!caDir.isEmpty()) curl_easy_setopt(c, CURLOPT_CAPATH, caDir.constData());
  // Credentials go to libcurl only when a user is given; a password with no user is never sent.
  if (!user.isEmpty()) {
    curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
  }
  curl_easy_setopt(c, CURLOPT_MAIL_FROM, fromArg.constData());
  curl_easy_setopt(c, CURLOPT_MAIL_RCPT, curl.recipients);
  curl_easy_setopt(c, CURLOPT_READFUNCTION, readBody);
  curl_easy_setopt(c, CURLOPT_READDATA, &upload);
  // Upload mode with a read callback is how libcurl sends the message as the SMTP DATA; the size
  // lets it know when the message ends.
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(upload.data.size()));
  curl_easy_setopt(c, CURLOPT_DEBUGFUNCTION, watchReplies);
  curl_easy_setopt(c, CURLOPT_DEBUGDATA, &lastRefusal);
  curl_easy_setopt(c, CURLOPT_VERBOSE, 1L);  // feeds watchReplies; nothing is printed

  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) {
    result.ok = true;
    return result;
  }
  QString why =
      errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed() : QString::fromUtf8(curl_easy_strerror(code));
  // The server's own refusal, when one came, is added in parentheses after libcurl's text.
  if (!lastRefusal.isEmpty()) why += QStringLiteral(" (servidor: ") + lastRefusal + QLatin1Char(')');
  // The failures met most, in Portuguese; the library's and the server's words stay.
  switch (code) {
    case CURLE_USE_SSL_FAILED:
      why = withOriginal(QStringLiteral("O servidor de e-mail não oferece STARTTLS."), why);
      break;
    case CURLE_LOGIN_DENIED:
      why = withOriginal(QStringLiteral("O servidor de e-mail recusou o usuário ou a senha."), why);
      break;
    case CURLE_COULDNT_CONNECT:
      why = withOriginal(QStringLiteral("Conexão recusada pelo servidor de e-mail."), why);
      break;
    case CURLE_OPERATION_TIMEDOUT:
      why = withOriginal(QStringLiteral("Tempo esgotado aguardando o servidor de e-mail."), why);
      break;
    default:
      break;
  }
  // fail masks the password, in case a library or server message echoes it.
  return fail(why);
}

// The server, message and timeout are copied into the thread's lambda. The result is shared
// between the thread and the finished handler, which Qt queues to context's thread and skips once
// context is destroyed. The thread deletes itself after finishing.
void sendMailInBackground(QObject* context, const MailServer& server, const MailMessage& message,
                          int timeoutSeconds, std::function<void(const MailResult&)> done) {
  auto result = std::make_shared<MailResult>();
  QThread* thread = QThread::create([=] { *result = sendMail(server, message, timeoutSeconds); });
  QObject::connect(thread, &QThread::finished, context, [result, done = std::move(done)] { done(*result); });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

// sendMail runs on a worker thread while this thread spins its own event loop. The queued
// connection delivers finished to this loop even if it fires before exec starts. The worker writes
// result through a reference, and result is read only after wait has confirmed the thread ended,
// which also comes before unique_ptr deletes the thread.
MailResult sendMailProcessingEvents(const MailServer& server, const MailMessage& message,
                                    int timeoutSeconds) {
  MailResult result;
  std::unique_ptr<QThread> thread(
      QThread::create([&] { result = sendMail(server, message, timeoutSeconds); }));
  QEventLoop loop;
  QObject::connect(thread.get(), &QThread::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
  thread->start();
  loop.exec();
  thread->wait();
  return result;
}

}  // namespace zelt
