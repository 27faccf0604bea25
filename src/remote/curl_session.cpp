#include "remote/curl_session.h"

#include <curl/curl.h>

#include <QCryptographicHash>
#include <QDate>
#include <QFile>
#include <QHostAddress>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslKey>
#include <QStringDecoder>
#include <QThread>
#include <QUrl>
#include <cstdio>
#include <mutex>

#include "platform/host.h"
#include "platform/sockets.h"
#include "remote/ftp_reply.h"
#include "remote/transfer_errors.h"

namespace zelt {

namespace {

constexpr int kPollMs = 10;
const QString kReplyTooLong = QStringLiteral("O servidor FTP enviou uma resposta longa demais.");
constexpr int kProgressIntervalMs = 100;
constexpr long kBufferSize = 512 * 1024;
// A pin that no key has: asks the TLS layer for the server's key without trusting it.
constexpr const char* kNoPin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";

// libcurl's one-time start; its result holds for every later operation.
CURLcode globalInit() {
  static std::once_flag once;
  static CURLcode result = CURLE_OK;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result;
}

// "64 MiB", "256 KiB"
QString mib(qint64 bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
    return QString::number(bytes / (1024 * 1024)) + QStringLiteral(" MiB");
  return QString::number(bytes / 1024) + QStringLiteral(" KiB");
}

// Dots between thousands: 1.000.000
QString thousands(qint64 n) {
  QString digits = QString::number(n);
  for (qsizetype i = digits.size() - 3; i > 0; i -= 3) digits.insert(i, QLatin1Char('.'));
  return digits;
}

QByteArray percentEncoded(const QByteArray& segment) { return segment.toPercentEncoding("/"); }

// A path argument of an SFTP quote command, in double quotes.
QByteArray sftpQuoted(const QByteArray& path) {
  QByteArray out("\"");
  for (char c : path) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

bool safeForCommand(const QByteArray& bytes) {
  return !bytes.contains('\r') && !bytes.contains('\n') && !bytes.contains('\0');
}

// libcurl's refusal of an option is a failure of the operation, never ignored.
template <class T>
void setOption(CURL* e, CURLoption option, T value) {
  const CURLcode c = curl_easy_setopt(e, option, value);
  if (c != CURLE_OK)
    throw FtpError(QStringLiteral("A biblioteca de transferência recusou a opção %1: %2")
                       .arg(int(option))
                       .arg(QString::fromUtf8(curl_easy_strerror(c))));
}

QString multiFailure(const char* call, CURLMcode c) {
  return QStringLiteral("A biblioteca de transferência falhou (%1): %2")
      .arg(QString::fromLatin1(call), QString::fromUtf8(curl_multi_strerror(c)));
}

// The first blank-separated word, in capitals.
QByteArray verbOf(const QByteArray& command) {
  QByteArray word = command.trimmed();
  if (word.startsWith('*')) word.remove(0, 1);
  const qsizetype blank = word.indexOf(' ');
  return (blank < 0 ? word : word.left(blank)).toUpper();
}

}  // namespace

QString fingerprintOf(const QByteArray& der) {
  return QStringLiteral("sha256//") +
         QString::fromLatin1(QCryptographicHash::hash(der, QCryptographicHash::Sha256).toBase64());
}

bool pinMatches(const QString& pin, const QString& fingerprint) {
  const auto bare = [](QString s) {
    s = s.trimmed();
    if (s.startsWith(QLatin1String("sha256//"), Qt::CaseInsensitive)) s = s.mid(8);
    while (s.endsWith(QLatin1Char('='))) s.chop(1);
    return s;
  };
  const QString a = bare(pin);
  return !a.isEmpty() && a == bare(fingerprint);
}

struct CurlSession::Impl {
  CurlSession* owner = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};

  // The control connection, as libcurl opens and closes its sockets.
  curl_socket_t controlSocket = CURL_SOCKET_BAD;
  bool connecting = false;
  std::deque<FtpStatus> pending;  // statuses waiting for the loop

  // Control replies of the current request, and the commands sent in it with
  // the number of replies complete before each.
  QByteArray replyBuffer;
  QList<FtpReply> replies;
  qint64 replyCount = 0;  // replies completed in this request, dropped ones included
  QList<QPair<QByteArray, qint64>> sent;

  // The watchdog.
  QElapsedTimer clock;
  qint64 lastActivityMs = 0;
  qint64 windowStartMs = 0;
  qint64 windowBytes = 0;
  QString abortReason;

  // The current transfer.
  Kind kind = Kind::Open;
  QByteArray listing;
  qint64 listingLines = 0;
  const std::function<bool(const char*, qint64)>* sink = nullptr;
  QString* sinkError = nullptr;
  qint64 maxBytes = -1;
  qint64 moved = 0;
  QFile upload;
  QByteArray uploadName;  // the uploaded file's name on the wire (its permissions)

  void activity(qint64 bytes) {
    lastActivityMs = clock.elapsed();
    windowBytes += bytes;
  }
  void abort(const QString& why) {
    if (abortReason.isEmpty()) abortReason = why;
  }

  void replyBytes(const char* data, size_t size) {
    replyBuffer.append(data, qsizetype(size));
    // libcurl hands over one line at a time: only a line that can end a reply
    // ("ddd text") makes framing the buffer worth it, so a long multi-line
    // reply costs no more than its length.
    const QByteArrayView chunk(data, qsizetype(size));
    const bool mayEnd = replyBuffer.size() == chunk.size() || (chunk.size() >= 4 && chunk[3] == ' ');
    for (; mayEnd;) {
      const ReplyScan scan = scanReply(replyBuffer);
      if (scan.state == ReplyScan::State::Complete) {
        replies << scan.reply;
        ++replyCount;
        if (replies.size() > 64) replies.removeFirst();
        replyBuffer.remove(0, scan.consumed);
        continue;
      }
      if (scan.state == ReplyScan::State::Malformed) {
        const qsizetype lf = replyBuffer.indexOf('\n');
        if (lf < 0) break;
        replyBuffer.remove(0, lf + 1);
        continue;
      }
      break;
    }
    if (replyBuffer.size() > owner->limits.replyCap) abort(kReplyTooLong);
  }

  static int debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* d = static_cast<Impl*>(user);
    // A trace of the conversation for whoever debugs a server (never the password).
    static const bool trace = qEnvironmentVariableIsSet("ZELT_FTP_TRACE");
    if (trace && (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT)) {
      const QByteArray line(data, qsizetype(size));
      std::fprintf(stderr, "%c %s",
                   type == CURLINFO_TEXT        ? '*'
                   : type == CURLINFO_HEADER_IN ? '<'
                                                : '>',
                   line.startsWith("PASS ") ? "PASS ***\n" : line.constData());
    }
    switch (type) {
      case CURLINFO_HEADER_IN:
        d->activity(qint64(size));
        if (d->owner->endpoint_.protocol != RemoteProtocol::Sftp) d->replyBytes(data, size);
        if (d->connecting) {
          d->connecting = false;
          d->pending.push_back(FtpStatus::Connected);
        }
        break;
      case CURLINFO_HEADER_OUT:
        if (d->owner->endpoint_.protocol != RemoteProtocol::Sftp && d->sent.size() < 256)
          d->sent.append({QByteArray(data, qsizetype(size)).trimmed(), d->replyCount});
        break;
      case CURLINFO_TEXT:
        if (d->connecting && d->owner->endpoint_.protocol == RemoteProtocol::Sftp &&
            QByteArrayView(data, qsizetype(size)).startsWith("Connected to")) {
          d->connecting = false;
          d->pending.push_back(FtpStatus::Connected);
        }
        break;
      case CURLINFO_SSL_DATA_IN:
        d->activity(0);
        break;
      default:
        break;
    }
    return 0;
  }

  static int resolverStart(void*, void*, void* user) {
    auto* d = static_cast<Impl*>(user);
    if (d->controlSocket == CURL_SOCKET_BAD && QHostAddress(d->owner->endpoint_.host).isNull())
      d->pending.push_back(FtpStatus::Resolving);
    return 0;
  }

  // Called for every socket libcurl opens to connect; the first one of a
  // session is the control connection.
  static int socketOpened(void* user, curl_socket_t s, curlsocktype purpose) {
    auto* d = static_cast<Impl*>(user);
    if (purpose == CURLSOCKTYPE_IPCXN && d->controlSocket == CURL_SOCKET_BAD) {
      d->controlSocket = s;
      d->connecting = true;
      d->pending.push_back(FtpStatus::Connecting);
    }
    return CURL_SOCKOPT_OK;
  }

  static int closeSocket(void* user, curl_socket_t s) {
    auto* d = static_cast<Impl*>(user);
    if (s == d->controlSocket) {
      // A server that refuses a transfer half-way ("452 Insufficient storage
      // space") answers on the control connection and resets the data one:
      // libcurl fails on the data connection and closes this one unread. Its
      // reply is kept, so the failure carries the server's words. Plain FTP
      // only: under TLS the bytes are not readable here.
      if ((d->kind == Kind::Upload || d->kind == Kind::Download) &&
          d->owner->endpoint_.protocol == RemoteProtocol::Ftp)
        d->drainControl(s);
      d->controlSocket = CURL_SOCKET_BAD;
      d->connecting = false;
      d->pending.push_back(FtpStatus::Disconnected);
    }
    return closeSocketHandle(qintptr(s));
  }

  static size_t write(char* data, size_t, size_t n, void* user) {
    auto* d = static_cast<Impl*>(user);
    d->activity(qint64(n));
    if (d->kind == Kind::List) {
      if (d->listing.size() + qint64(n) > d->owner->limits.listingCapBytes) {
        d->abort(QStringLiteral("A listagem do servidor passou do limite de %1.")
                     .arg(mib(d->owner->limits.listingCapBytes)));
        return 0;
      }
      d->listing.append(data, qsizetype(n));
      d->listingLines += QByteArrayView(data, qsizetype(n)).count('\n');
      if (d->listingLines > d->owner->limits.listingCapEntries) {
        d->abort(QStringLiteral("A listagem do servidor passou do limite de %1 entradas.")
                     .arg(thousands(d->owner->limits.listingCapEntries)));
        return 0;
      }
      return n;
    }
    if (d->kind != Kind::Download || !d->sink) return n;  // bodies of other requests are not kept
    if (d->maxBytes >= 0 && d->moved + qint64(n) > d->maxBytes) {
      d->abort(QStringLiteral("O servidor enviou mais que o tamanho listado (%1 bytes).").arg(d->maxBytes));
      return 0;
    }
    if (!(*d->sink)(data, qint64(n))) {
      d->abort(d->sinkError && !d->sinkError->isEmpty()
                   ? *d->sinkError
                   : QStringLiteral("O arquivo local não pôde ser gravado."));
      return 0;
    }
    d->moved += qint64(n);
    return n;
  }

  static size_t read(char* buffer, size_t size, size_t n, void* user) {
    auto* d = static_cast<Impl*>(user);
    const qint64 got = d->upload.read(buffer, qint64(size * n));
    if (got < 0) {
      d->abort(QStringLiteral("O arquivo local não pôde ser lido: ") + d->upload.errorString());
      return CURL_READFUNC_ABORT;
    }
    d->moved += got;
    d->activity(got);
    return size_t(got);
  }

  static int seek(void* user, curl_off_t offset, int origin) {
    auto* d = static_cast<Impl*>(user);
    if (origin != SEEK_SET || !d->upload.seek(qint64(offset))) return CURL_SEEKFUNC_FAIL;
    d->moved = qint64(offset);
    return CURL_SEEKFUNC_OK;
  }

  static int hostKey(void* user, int, const char* key, size_t length) {
    auto* d = static_cast<Impl*>(user);
    d->owner->fingerprint_ = fingerprintOf(QByteArray(key, qsizetype(length)));
    return pinMatches(d->owner->endpoint_.pin, d->owner->fingerprint_) ? CURLKHMATCH_OK
                                                                       : CURLKHMATCH_MISMATCH;
  }

  // What the server sent on the control connection and nobody read yet.
  void drainControl(curl_socket_t s) {
    char buffer[4096];
    for (int i = 0; i < 16; ++i) {
      const qint64 got = readPendingSocketBytes(qintptr(s), buffer, sizeof buffer, i == 0 ? 250 : 0);
      if (got <= 0) break;
      replyBytes(buffer, size_t(got));
    }
  }

  void reset() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    easy = curl_easy_init();
    multi = curl_multi_init();
  }
};

CurlSession::CurlSession(Host& host) : host_(host), d_(std::make_unique<Impl>()) {
  globalInit();
  d_->owner = this;
  d_->reset();
  d_->clock.start();
}

CurlSession::~CurlSession() {
  // Whoever listened may be gone already: the last statuses go nowhere.
  onStatus = nullptr;
  onProgress = nullptr;
  close();
  if (d_->easy) curl_easy_cleanup(d_->easy);
  if (d_->multi) curl_multi_cleanup(d_->multi);
}

void CurlSession::setEndpoint(const RemoteEndpoint& given) {
  // Blanks typed around the host are no part of its name.
  RemoteEndpoint endpoint = given;
  endpoint.host = endpoint.host.trimmed();
  if (open_ && !endpoint_.sameSession(endpoint)) close();
  if (!endpoint_.sameSession(endpoint)) usePin_ = false;
  endpoint_ = endpoint;
}

QByteArray CurlSession::pathBytes(const QString& path) const {
  if (endpoint_.protocol == RemoteProtocol::Sftp || utf8_) return path.toUtf8();
  // Names the server sent as UTF-8 come back as UTF-8; what 8-bit text can
  // hold goes as 8-bit text.
  for (const QChar c : path)
    if (c.unicode() > 0xFF) return path.toUtf8();
  return path.toLatin1();
}

QByteArray CurlSession::urlFor(const QByteArray& path, bool folder) const {
  QByteArray url = endpoint_.protocol == RemoteProtocol::Sftp ? "sftp://" : "ftp://";
  const QString host = endpoint_.host;
  url += QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol ? "[" + host.toUtf8() + "]"
                                                                        : QUrl::toAce(host);
  url += ':' + QByteArray::number(endpoint_.port) + '/';
  QByteArray rest = path;
  if (endpoint_.protocol == RemoteProtocol::Sftp) {
    // sftp://host/abs/path is absolute; "~/" is the login folder.
    if (rest.startsWith('/'))
      rest.remove(0, 1);
    else
      url += "~/";
  } else if (rest.startsWith('/')) {
    // ftp://host/%2Fabs: the root; ftp://host/rel: from the login folder.
    url += "%2F";
    rest.remove(0, 1);
  }
  url += percentEncoded(rest);
  if (folder && !url.endsWith('/')) url += '/';
  return url;
}

void CurlSession::emitStatus(FtpStatus s) {
  d_->pending.push_back(s);
  flushEvents();
}

void CurlSession::flushEvents() {
  while (!d_->pending.empty()) {
    const FtpStatus s = d_->pending.front();
    d_->pending.pop_front();
    if (s == FtpStatus::Disconnected) open_ = false;
    if (onStatus) onStatus(s);
  }
}

QString CurlSession::scrub(QString text) const {
  if (endpoint_.password.size() >= 3) text.replace(endpoint_.password, QStringLiteral("***"));
  return text;
}

void CurlSession::throwError(const QString& message) { throw FtpError(scrub(message)); }

int CurlSession::runOnce(Kind kind, const QByteArray& url, const QList<QByteArray>& quote, bool pinned) {
  if (const CURLcode c = globalInit(); c != CURLE_OK)
    throwError(QStringLiteral("A biblioteca de transferência não iniciou: ") +
               QString::fromUtf8(curl_easy_strerror(c)));
  if (!d_->easy || !d_->multi) throwError(QStringLiteral("A biblioteca de transferência não iniciou."));
  CURL* e = d_->easy;
  curl_easy_reset(e);
  d_->errorBuffer[0] = 0;
  d_->replies.clear();
  d_->replyCount = 0;
  d_->sent.clear();
  d_->replyBuffer.clear();
  d_->abortReason.clear();
  d_->kind = kind;
  d_->moved = 0;
  d_->listing.clear();
  d_->listingLines = 0;

  setOption(e, CURLOPT_URL, url.constData());
  setOption(e, CURLOPT_NOSIGNAL, 1L);
  setOption(e, CURLOPT_ERRORBUFFER, d_->errorBuffer);
  setOption(e, CURLOPT_VERBOSE, 1L);
  setOption(e, CURLOPT_DEBUGFUNCTION, &Impl::debug);
  setOption(e, CURLOPT_DEBUGDATA, d_.get());
  setOption(e, CURLOPT_RESOLVER_START_FUNCTION, &Impl::resolverStart);
  setOption(e, CURLOPT_RESOLVER_START_DATA, d_.get());
  setOption(e, CURLOPT_SOCKOPTFUNCTION, &Impl::socketOpened);
  setOption(e, CURLOPT_SOCKOPTDATA, d_.get());
  setOption(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::closeSocket);
  setOption(e, CURLOPT_CLOSESOCKETDATA, d_.get());
  setOption(e, CURLOPT_WRITEFUNCTION, &Impl::write);
  setOption(e, CURLOPT_WRITEDATA, d_.get());
  // IPv4 or IPv6, whichever the name has.
  setOption(e, CURLOPT_IPRESOLVE, long(CURL_IPRESOLVE_WHATEVER));
  // Only the protocol chosen, on every connection and any redirect.
  const char* protocols = endpoint_.protocol == RemoteProtocol::Sftp ? "sftp" : "ftp";
  setOption(e, CURLOPT_PROTOCOLS_STR, protocols);
  setOption(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  // A router that forgets an idle control connection during a long upload
  // would leave the end of the transfer unanswered.
  setOption(e, CURLOPT_TCP_KEEPALIVE, 1L);
  setOption(e, CURLOPT_TCP_KEEPIDLE, 60L);
  setOption(e, CURLOPT_TCP_KEEPINTVL, 30L);
  setOption(e, CURLOPT_BUFFERSIZE, kBufferSize);
  setOption(e, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
  setOption(e, CURLOPT_USERNAME, endpoint_.user.toUtf8().constData());
  setOption(e, CURLOPT_PASSWORD, endpoint_.password.toUtf8().constData());
  const long responseSeconds = qMax(1, (limits.inactivityMs + 999) / 1000);
  setOption(e, CURLOPT_SERVER_RESPONSE_TIMEOUT, responseSeconds);
  setOption(e, CURLOPT_ACCEPTTIMEOUT_MS, long(qMax(1000, limits.inactivityMs)));

  if (endpoint_.protocol == RemoteProtocol::Sftp) {
    const bool key = !endpoint_.keyFile.isEmpty();
    setOption(e, CURLOPT_SSH_AUTH_TYPES,
              key ? long(CURLSSH_AUTH_PUBLICKEY) : long(CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD));
    if (key) {
      setOption(e, CURLOPT_SSH_PRIVATE_KEYFILE, QFile::encodeName(endpoint_.keyFile).constData());
      setOption(e, CURLOPT_SSH_PUBLIC_KEYFILE, "");
      setOption(e, CURLOPT_KEYPASSWD, endpoint_.password.toUtf8().constData());
    }
    setOption(e, CURLOPT_SSH_HOSTKEYFUNCTION, &Impl::hostKey);
    setOption(e, CURLOPT_SSH_HOSTKEYDATA, d_.get());
  } else {
    setOption(e, CURLOPT_FTP_FILEMETHOD,
              kind == Kind::Upload ? long(CURLFTPMETHOD_MULTICWD) : long(CURLFTPMETHOD_SINGLECWD));
    setOption(e, CURLOPT_FTPPORT, endpoint_.passive ? nullptr : "-");
    setOption(e, CURLOPT_FTP_USE_EPSV, 1L);
    setOption(e, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    if (endpoint_.protocol == RemoteProtocol::Ftps) {
      setOption(e, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
      setOption(e, CURLOPT_FTPSSLAUTH, long(CURLFTPAUTH_TLS));
      // TLS 1.2 at most: under 1.3 a server sends session tickets on each data
      // connection after its handshake; an upload never reads them, so closing
      // it resets the connection and servers such as vsftpd then fail the file
      // ("426 Failure reading network stream").
      setOption(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2) | long(CURL_SSLVERSION_MAX_TLSv1_2));
      setOption(e, CURLOPT_CERTINFO, 1L);
      if (pinned) {
        // The CA store does not know this server: only its pinned key lets it in.
        setOption(e, CURLOPT_SSL_VERIFYPEER, 0L);
        setOption(e, CURLOPT_SSL_VERIFYHOST, 0L);
        const QByteArray pin = endpoint_.pin.trimmed().toLatin1();
        setOption(e, CURLOPT_PINNEDPUBLICKEY, pin.startsWith("sha256//") ? pin.constData() : kNoPin);
      }
    }
  }

  curl_slist* quoteList = nullptr;
  curl_slist* postQuote = nullptr;
  const auto freeQuote = qScopeGuard([&] {
    curl_slist_free_all(quoteList);
    curl_slist_free_all(postQuote);
  });
  for (const QByteArray& q : quote) {
    curl_slist* grown = curl_slist_append(quoteList, q.constData());
    if (!grown) throwError(QStringLiteral("Memória insuficiente para o comando do servidor."));
    quoteList = grown;
  }
  if (quoteList) setOption(e, CURLOPT_QUOTE, quoteList);

  switch (kind) {
    case Kind::Open:
    case Kind::Size:
    case Kind::Command:
      setOption(e, CURLOPT_NOBODY, 1L);
      break;
    case Kind::List:
      if (mlsd_ && endpoint_.protocol != RemoteProtocol::Sftp) setOption(e, CURLOPT_CUSTOMREQUEST, "MLSD");
      break;
    case Kind::Download:
      break;
    case Kind::Upload:
      setOption(e, CURLOPT_UPLOAD, 1L);
      setOption(e, CURLOPT_READFUNCTION, &Impl::read);
      setOption(e, CURLOPT_READDATA, d_.get());
      setOption(e, CURLOPT_SEEKFUNCTION, &Impl::seek);
      setOption(e, CURLOPT_SEEKDATA, d_.get());
      setOption(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(d_->upload.size()));
      setOption(e, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
      if (d_->upload.pos() > 0) setOption(e, CURLOPT_RESUME_FROM_LARGE, curl_off_t(d_->upload.pos()));
      // Our files are for our eyes only: SFTP creates them so; an FTP server
      // is asked afterwards, and one that refuses or lacks SITE CHMOD keeps
      // its own default ("*": a refusal does not fail the upload).
      if (endpoint_.protocol == RemoteProtocol::Sftp) {
        setOption(e, CURLOPT_NEW_FILE_PERMS, 0600L);
      } else if (!d_->uploadName.isEmpty() && safeForCommand(d_->uploadName)) {
        curl_slist* grown = curl_slist_append(postQuote, ("*SITE CHMOD 600 " + d_->uploadName).constData());
        if (!grown) throwError(QStringLiteral("Memória insuficiente para o comando do servidor."));
        postQuote = grown;
        setOption(e, CURLOPT_POSTQUOTE, postQuote);
      }
      break;
  }

  // The loop: libcurl's work, then the window's pending events.
  d_->lastActivityMs = d_->windowStartMs = d_->clock.elapsed();
  d_->windowBytes = 0;
  qint64 reported = 0;
  qint64 lastReportMs = d_->clock.elapsed();
  if (const CURLMcode m = curl_multi_add_handle(d_->multi, e); m != CURLM_OK)
    throwError(multiFailure("curl_multi_add_handle", m));
  int running = 1;
  CURLcode result = CURLE_OK;
  for (;;) {
    if (const CURLMcode m = curl_multi_perform(d_->multi, &running); m != CURLM_OK) {
      d_->abort(multiFailure("curl_multi_perform", m));
      break;
    }
    flushEvents();
    if (!running || !d_->abortReason.isEmpty()) break;
    int ready = 0;
    if (const CURLMcode m = curl_multi_poll(d_->multi, nullptr, 0, kPollMs, &ready); m != CURLM_OK) {
      d_->abort(multiFailure("curl_multi_poll", m));
      break;
    }
    const qint64 beforeEvents = d_->clock.elapsed();
    host_.processEvents();
    qint64 now = d_->clock.elapsed();
    // Work the window did meanwhile (a run started inside the wait) is not
    // the server's silence.
    if (now - beforeEvents > 1000) d_->lastActivityMs = d_->windowStartMs = now, d_->windowBytes = 0;
    if ((kind == Kind::Download || kind == Kind::Upload) && d_->moved != reported &&
        now - lastReportMs >= kProgressIntervalMs) {
      reported = d_->moved;
      lastReportMs = now;
      if (onProgress) onProgress(reported);
      now = d_->clock.elapsed();
    }
    if (now - d_->lastActivityMs >= limits.inactivityMs) {
      d_->abort(FtpTimeout::text());
      break;
    }
    if (now - d_->windowStartMs >= limits.rateWindowMs) {
      if (d_->windowBytes * 1000 < limits.minBytesPerSecond * (now - d_->windowStartMs)) {
        d_->abort(QStringLiteral("O servidor FTP transferiu menos de %1 bytes/s por %2 s.")
                      .arg(limits.minBytesPerSecond)
                      .arg(limits.rateWindowMs / 1000));
        break;
      }
      d_->windowStartMs = now;
      d_->windowBytes = 0;
    }
  }
  if (!running) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(d_->multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
  }
  if (const CURLMcode m = curl_multi_remove_handle(d_->multi, e); m != CURLM_OK)
    d_->abort(multiFailure("curl_multi_remove_handle", m));
  flushEvents();
  if ((kind == Kind::Download || kind == Kind::Upload) && d_->moved != reported && onProgress)
    onProgress(d_->moved);
  if (!d_->abortReason.isEmpty()) return -1;
  return int(result);
}

void CurlSession::run(Kind kind, const QByteArray& url, const QList<QByteArray>& quote) {
  for (const QByteArray& q : quote)
    if (!safeForCommand(q)) throwError(QStringLiteral("Nome inválido para o servidor."));
  int code = runOnce(kind, url, quote, usePin_);
  if (code == CURLE_PEER_FAILED_VERIFICATION && endpoint_.protocol == RemoteProtocol::Ftps && !usePin_) {
    // Not known to the CA store: the pin decides (and shows the key when it differs).
    code = runOnce(kind, url, quote, true);
    if (code == CURLE_OK) usePin_ = true;
  }
  if (endpoint_.protocol == RemoteProtocol::Ftps) {
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(d_->easy, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0) {
      for (curl_slist* s = info->certinfo[0]; s; s = s->next) {
        const QByteArray item(s->data);
        if (!item.startsWith("Cert:")) continue;
        const QSslCertificate cert(item.mid(5), QSsl::Pem);
        if (!cert.isNull()) fingerprint_ = fingerprintOf(cert.publicKey().toDer());
      }
    }
  }
  if (d_->controlSocket != CURL_SOCKET_BAD && code == CURLE_OK) open_ = true;
  if (code != CURLE_OK) failed(code, kind);
}

void CurlSession::failed(int code, Kind kind) {
  if (code < 0) {
    const QString why = d_->abortReason;
    if (why == FtpTimeout::text()) throw FtpTimeout();
    throwError(why);
  }
  const auto c = CURLcode(code);
  if (c == CURLE_SSL_PINNEDPUBKEYNOTMATCH || c == CURLE_PEER_FAILED_VERIFICATION) {
    if (!fingerprint_.isEmpty()) throw FtpIdentityError(fingerprint_);
  }
  // A wait that ran out is a time-out, whatever an earlier reply said (a
  // refused PWD before a CWD that never got its answer is not the reason).
  if (c == CURLE_OPERATION_TIMEDOUT) throw FtpTimeout();
  // libcurl's own cap on a reply's size came first.
  if (QByteArrayView(d_->errorBuffer).startsWith("Too large response")) throwError(kReplyTooLong);
  (void)kind;
  QString library = QString::fromUtf8(d_->errorBuffer).trimmed();
  if (library.isEmpty()) library = QString::fromUtf8(curl_easy_strerror(c));
  if (c == CURLE_COULDNT_CONNECT)
    throwError(withOriginal(
        QStringLiteral("Não foi possível conectar a %1 porta %2.").arg(endpoint_.host).arg(endpoint_.port),
        library));
  if (c == CURLE_COULDNT_RESOLVE_HOST)
    throwError(withOriginal(QStringLiteral("Servidor não encontrado: %1.").arg(endpoint_.host), library));
  // The server's own words where it refused something.
  int replyCode = 0;
  QString text;
  for (auto it = d_->replies.crbegin(); it != d_->replies.crend(); ++it) {
    if (it->code >= 400) {
      replyCode = it->code;
      text = it->text(utf8_).trimmed();
      break;
    }
  }
  if (text.isEmpty()) text = library;
  // What no retry mends leaves as such, in Portuguese with the original words.
  const TransferFault fault = classifyTransferFault(int(c), replyCode, !endpoint_.keyFile.isEmpty());
  if (isPermanentFault(fault)) throw FtpPermanentError(scrub(transferFaultText(fault, text)));
  throwError(transferFaultText(fault, text));
}

void CurlSession::ensureOpen() {
  if (open_) return;
  if (endpoint_.host.isEmpty()) throw FtpError(QStringLiteral("A Host is required"));
  if (endpoint_.port == 0) throw FtpError(QStringLiteral("A Port is required"));
  mlsd_ = utf8_ = false;
  loginFolder_.clear();
  hashes_.clear();
  digestCommands_.clear();
  const bool ftp = endpoint_.protocol != RemoteProtocol::Sftp;
  // A server that does not know FEAT simply has no features.
  run(Kind::Open, urlFor({}, true), ftp ? QList<QByteArray>{"*FEAT"} : QList<QByteArray>{});
  if (ftp) {
    if (const FtpReply* r = replyTo("FEAT")) {
      const FtpFeatures f = parseFeatures(*r);
      mlsd_ = f.mlsd;
      utf8_ = f.utf8;
      hashes_ = f.hashes;
      digestCommands_ = f.digestCommands;
    }
  }
  // The folder the login starts in: libcurl asks (PWD; the home folder over SFTP).
  char* entry = nullptr;
  if (curl_easy_getinfo(d_->easy, CURLINFO_FTP_ENTRY_PATH, &entry) == CURLE_OK && entry) loginFolder_ = entry;
  if (ftp && utf8_) run(Kind::Command, urlFor({}, true), {"*OPTS UTF8 ON"});
}

const FtpReply* CurlSession::replyTo(const QByteArray& verb) const {
  for (auto it = d_->sent.crbegin(); it != d_->sent.crend(); ++it) {
    if (verbOf(it->first) != verb) continue;
    const qint64 first = d_->replyCount - d_->replies.size();
    for (qint64 n = qMax(it->second, first); n < d_->replyCount; ++n) {
      const FtpReply& r = d_->replies[qsizetype(n - first)];
      if (!r.positivePreliminary()) return &r;
    }
    return nullptr;
  }
  return nullptr;
}

QString CurlSession::pathText(const QByteArray& bytes) {
  QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
  const QString text = utf8.decode(bytes);
  return utf8.hasError() ? QString::fromLatin1(bytes) : text;
}

QByteArray CurlSession::wirePath(const QString& path) {
  ensureOpen();
  if (path.startsWith(QLatin1Char('/'))) return pathBytes(path);
  if (loginFolder_.isEmpty())
    throwError(
        QStringLiteral("O servidor não informou a pasta inicial; use uma pasta remota que comece com /."));
  QByteArray base = loginFolder_;
  while (base.size() > 1 && base.endsWith('/')) base.chop(1);
  QByteArray rest = pathBytes(path);
  while (rest.startsWith("./")) rest.remove(0, 2);
  if (rest.isEmpty() || rest == ".") return base;
  return base.endsWith('/') ? base + rest : base + '/' + rest;
}

void CurlSession::open(const QString& folder) {
  ensureOpen();
  if (!folder.isEmpty()) run(Kind::Open, urlFor(wirePath(folder), true));
}

QByteArray CurlSession::list(const QString& folder, bool& mlsd) {
  const QByteArray url = urlFor(wirePath(folder), true);
  mlsd = mlsd_ && endpoint_.protocol != RemoteProtocol::Sftp;
  run(Kind::List, url);
  QByteArray out;
  out.swap(d_->listing);
  return out;
}

QList<FtpEntry> CurlSession::listEntries(const QString& folder, bool lenient) {
  bool mlsd = false;
  const QByteArray reply = list(folder, mlsd);
  const QDate today = QDate::currentDate();
  QList<FtpEntry> entries;
  // Every line is an entry or says why not: a line no parser knows may be a
  // file that is there, so the listing as a whole is not to be trusted.
  QByteArray unknown;
  forEachListingLine(reply, [&](QByteArrayView line) {
    if ((!unknown.isEmpty() && !lenient) || line.trimmed().isEmpty()) return;
    std::optional<FtpEntry> e;
    if (mlsd) {
      e = parseMlsdLine(line);
    } else {
      e = parseUnixListLine(line, today, utf8_);
      if (!e) e = parseDosListLine(line, utf8_);
      // "ls -l" starts with the blocks the folder takes.
      bool blocks = false;
      if (!e && line.startsWith("total ")) (void)line.sliced(6).trimmed().toLongLong(&blocks);
      if (blocks) return;
    }
    if (!e) {
      if (unknown.isEmpty()) unknown = line.toByteArray();
      return;
    }
    if (e->name != QLatin1String(".") && e->name != QLatin1String("..")) entries << std::move(*e);
  });
  if (!unknown.isEmpty() && !lenient)
    throwError(QStringLiteral("linha da listagem não reconhecida: ") + pathText(unknown.left(200)));
  return entries;
}

void CurlSession::download(const QByteArray& remotePathBytes,
                           const std::function<bool(const char*, qint64)>& sink, qint64 maxBytes,
                           QString& sinkError) {
  ensureOpen();
  d_->sink = &sink;
  d_->sinkError = &sinkError;
  d_->maxBytes = maxBytes;
  const auto clear = qScopeGuard([this] {
    d_->sink = nullptr;
    d_->sinkError = nullptr;
    d_->maxBytes = -1;
  });
  run(Kind::Download, urlFor(remotePathBytes, false));
}

void CurlSession::upload(const QString& localPath, const QString& remotePath, bool resume) {
  const QByteArray wire = wirePath(remotePath);
  d_->upload.setFileName(localPath);
  if (!d_->upload.open(QIODevice::ReadOnly))
    throwError(QStringLiteral("O arquivo local não pôde ser lido: ") + d_->upload.errorString());
  const auto closeFile = qScopeGuard([this] { d_->upload.close(); });
  if (resume) {
    const qint64 held = remoteSize(remotePath);
    if (held > 0 && held <= d_->upload.size()) d_->upload.seek(held);
  }
  d_->uploadName = wire.mid(wire.lastIndexOf('/') + 1);
  run(Kind::Upload, urlFor(wire, false));
}

qint64 CurlSession::remoteSize(const QString& remotePath) {
  const QByteArray url = urlFor(wirePath(remotePath), false);
  try {
    run(Kind::Size, url);
  } catch (const FtpTimeout&) {
    throw;
  } catch (const FtpIdentityError&) {
    throw;
  } catch (const FtpError&) {
    return -1;
  }
  curl_off_t size = -1;
  if (curl_easy_getinfo(d_->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) != CURLE_OK) return -1;
  return qint64(size);
}

void CurlSession::rename(const QString& from, const QString& to) {
  const QByteArray a = wirePath(from);
  const QByteArray b = wirePath(to);
  if (endpoint_.protocol == RemoteProtocol::Sftp)
    run(Kind::Command, urlFor("/", true), {"rename " + sftpQuoted(a) + ' ' + sftpQuoted(b)});
  else
    run(Kind::Command, urlFor({}, true), {"RNFR " + a, "RNTO " + b});
}

QByteArray CurlSession::serverDigest(const QString& remotePath, QString& algorithm) {
  const QByteArray wire = wirePath(remotePath);
  if (endpoint_.protocol == RemoteProtocol::Sftp) return {};
  // The strongest the server offers; HASH first, then the older commands.
  static const struct {
    const char* name;
    const char* command;
    int hexLength;  // 0: up to 8 (CRC32)
  } kinds[] = {{"SHA-256", "XSHA256", 64},
               {"SHA-512", "XSHA512", 128},
               {"SHA-1", "XSHA1", 40},
               {"MD5", "XMD5", 32},
               {"CRC32", "XCRC", 0}};
  for (const auto& k : kinds) {
    QList<QByteArray> quote;
    QByteArray verb;
    if (hashes_.contains(k.name)) {
      quote << QByteArray("*OPTS HASH ") + k.name << "*HASH " + wire;
      verb = "HASH";
    } else if (digestCommands_.contains(k.command)) {
      quote << QByteArray("*") + k.command + ' ' + wire;
      verb = k.command;
    } else {
      continue;
    }
    run(Kind::Command, urlFor({}, true), quote);
    algorithm = QString::fromLatin1(k.name);
    const FtpReply* r = replyTo(verb);
    return r ? digestInReply(*r, k.hexLength) : QByteArray();
  }
  return {};
}

void CurlSession::remove(const QString& remotePath) {
  const QByteArray p = wirePath(remotePath);
  if (endpoint_.protocol == RemoteProtocol::Sftp)
    run(Kind::Command, urlFor("/", true), {"rm " + sftpQuoted(p)});
  else
    run(Kind::Command, urlFor({}, true), {"DELE " + p});
}

void CurlSession::removeFolder(const QString& remotePath) {
  const QByteArray p = wirePath(remotePath);
  if (endpoint_.protocol == RemoteProtocol::Sftp)
    run(Kind::Command, urlFor("/", true), {"rmdir " + sftpQuoted(p)});
  else
    run(Kind::Command, urlFor({}, true), {"RMD " + p});
}

void CurlSession::makeFolder(const QString& remotePath) {
  const QByteArray p = wirePath(remotePath);
  if (endpoint_.protocol == RemoteProtocol::Sftp)
    run(Kind::Command, urlFor("/", true), {"mkdir " + sftpQuoted(p)});
  else
    run(Kind::Command, urlFor({}, true), {"MKD " + p});
}

void CurlSession::close() noexcept {
  try {
    const bool wasOpen = open_ || d_->controlSocket != CURL_SOCKET_BAD;
    if (wasOpen) emitStatus(FtpStatus::Disconnecting);
    // QUIT waits at most a second for its reply: libcurl's closing handle
    // takes the time-outs of the last handle added.
    curl_easy_reset(d_->easy);
    d_->kind = Kind::Command;
    // Without these the closing handle may wait longer, or not send QUIT:
    // nothing else to do about it while closing.
    if (curl_easy_setopt(d_->easy, CURLOPT_SERVER_RESPONSE_TIMEOUT, 1L) == CURLE_OK &&
        curl_easy_setopt(d_->easy, CURLOPT_TIMEOUT_MS, 1000L) == CURLE_OK &&
        curl_multi_add_handle(d_->multi, d_->easy) == CURLM_OK)
      (void)curl_multi_remove_handle(d_->multi, d_->easy);
    d_->reset();
    if (d_->controlSocket != CURL_SOCKET_BAD) {
      d_->controlSocket = CURL_SOCKET_BAD;
      d_->pending.push_back(FtpStatus::Disconnected);
    }
    d_->connecting = false;
    flushEvents();
    if (wasOpen && open_) {
      open_ = false;
      if (onStatus) onStatus(FtpStatus::Disconnected);
    }
    open_ = false;
  } catch (...) {
    open_ = false;
  }
}

}  // namespace zelt
