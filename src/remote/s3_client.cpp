/*
 * Implements an S3 client over libcurl. Each public operation fills a Request and calls send,
 * which checks the names and the base URL. sendOnce then drives one transfer on a multi handle,
 * pumping the host's event loop and enforcing inactivity and minimum-rate limits. Impl holds the
 * curl handles and per-transfer state; its static callbacks read the body from memory or a file,
 * keep headers and a capped answer, or stream a successful answer to a sink. TLS first trusts the
 * system CA store and falls back to the endpoint's pin. Failures become FtpError, FtpTimeout,
 * FtpIdentityError or S3RequestError.
 */
#include "remote/s3_client.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslKey>
#include <QUrl>
#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/host.h"

namespace zelt {

namespace {

// Upper bound on each curl_multi_poll wait, so host events are processed at least this often
// during a transfer.
constexpr int kPollMs = 10;
// Progress callbacks come at most once per this many milliseconds, plus a final one after the
// transfer.
constexpr int kProgressIntervalMs = 100;
// Used for both the download and the upload buffer of libcurl.
constexpr long kBufferSize = 512 * 1024;
// A pin that no key has: asks the TLS layer for the server's key without trusting it.
constexpr const char* kNoPin = "sha256//AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=";
// The answers this client keeps in memory (listings, errors) are cut here.
constexpr qint64 kAnswerCap = qint64(16) << 20;
// The SHA-256 of nothing: the body of a GET, HEAD or DELETE.
constexpr const char* kEmptySha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// curl_global_init runs once per process, from the first S3Client constructed, guarded by
// std::call_once.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The URI unreserved set in ASCII only: accented letters fail because their code units lie outside
// the tested ranges.
bool unreserved(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '-' || u == '_' ||
         u == '.' || u == '~';
}

bool isLoopback(const QString& host) {
  if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  const QHostAddress a(host);
  return !a.isNull() && a.isLoopback();
}

// A query value as SigV4 wants it: everything but the unreserved characters
// percent-encoded with upper-case hex.
QByteArray queryValue(const QString& v) { return v.toUtf8().toPercentEncoding(); }

// Escapes &, <, > and quotes, so an ETag can go into the completion XML as text.
QString xmlEscaped(const QString& s) { return s.toHtmlEscaped(); }

// Fallback words that refused() adds when the server sent no parseable error body; any other
// status gives an empty string and adds nothing.
QString statusWords(long status) {
  switch (status) {
    case 400:
      return QStringLiteral("pedido inválido");
    case 403:
      return QStringLiteral("acesso negado");
    case 404:
      return QStringLiteral("não encontrado");
    case 409:
      return QStringLiteral("conflito");
    case 500:
    case 502:
    case 503:
      return QStringLiteral("erro no servidor");
    default:
      return QString();
  }
}

}  // namespace

// Empty prefix and empty parts are skipped, so no leading or doubled slash appears; e.g. prefix
// "a/b" and parts ("m1", "", "f") give "a/b/m1/f".
QString S3Target::key(const QStringList& parts) const {
  QStringList all;
  if (!prefix.isEmpty()) all << prefix;
  for (const QString& p : parts)
    if (!p.isEmpty()) all << p;
  return all.join(QLatin1Char('/'));
}

// A key passes when every segment is non-empty, not "." or "..", and made only of unreserved
// characters; "a/b/" passes, while "a//b", "/a" and "" fail.
bool isS3SafeKey(const QString& key) {
  // A "folder" object ends in "/": that one slash is allowed.
  const QString k = key.endsWith(QLatin1Char('/')) ? key.chopped(1) : key;
  if (k.isEmpty()) return false;
  for (const QString& segment : k.split(QLatin1Char('/'))) {
    if (segment.isEmpty() || segment == QLatin1String(".") || segment == QLatin1String("..")) return false;
    for (const QChar c : segment)
      if (!unreserved(c)) return false;
  }
  return true;
}

bool parseS3Folder(const QString& folder, S3Target& target, QString& error) {
  // Leading and trailing slashes are dropped, so "/bkt/x/" and "bkt/x" parse alike.
  QString f = folder.trimmed();
  while (f.startsWith(QLatin1Char('/'))) f.remove(0, 1);
  while (f.endsWith(QLatin1Char('/'))) f.chop(1);
  // The first slash splits bucket from prefix: "bkt/a/b" gives bucket "bkt" and prefix "a/b";
  // "bkt" alone gives an empty prefix.
  const qsizetype slash = f.indexOf(QLatin1Char('/'));
  target.bucket = slash < 0 ? f : f.left(slash);
  target.prefix = slash < 0 ? QString() : f.mid(slash + 1);
  if (target.bucket.isEmpty()) {
    error = QStringLiteral("Informe o bucket em \"Bucket/pasta\" (bucket ou bucket/pasta).");
    return false;
  }
  // The bucket must also be free of "~", which the key rule otherwise allows.
  if (!isS3SafeKey(target.bucket) || target.bucket.contains(QLatin1Char('~')) ||
      (!target.prefix.isEmpty() && !isS3SafeKey(target.prefix))) {
    error = QStringLiteral(
                "\"Bucket/pasta\" (%1) só pode ter letras sem acento, números, \"-\", \"_\", \".\", \"~\" e "
                "\"/\" "
                "entre os nomes.")
                .arg(folder);
    return false;
  }
  return true;
}

bool s3BaseUrl(const RemoteEndpoint& endpoint, QByteArray& url, QString& error) {
  QString host = endpoint.host.trimmed();
  bool plain = false;
  if (host.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) {
    host.remove(0, 8);
  } else if (host.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)) {
    host.remove(0, 7);
    plain = true;
  }
  while (host.endsWith(QLatin1Char('/'))) host.chop(1);
  // Brackets around an IPv6 literal are removed here and put back when the URL is built below.
  if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
    host = host.mid(1, host.size() - 2);
  if (host.isEmpty()) {
    error = QStringLiteral("A Host is required");
    return false;
  }
  // Anything beyond a bare host name is refused: a path, user info or a space.
  if (host.contains(QLatin1Char('/')) || host.contains(QLatin1Char('@')) || host.contains(QLatin1Char(' '))) {
    error = QStringLiteral("Endereço S3 inválido: %1 (só o nome do servidor; a porta vai em \"Porta\").")
                .arg(endpoint.host);
    return false;
  }
  if (endpoint.port == 0) {
    error = QStringLiteral("A Port is required");
    return false;
  }
  // An empty region passes here; sendOnce then signs for us-east-1.
  for (const QChar c : endpoint.region.trimmed()) {
    if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != QLatin1Char('-')) {
      error = QStringLiteral("Região S3 inválida: %1 (letras, números e \"-\", como us-east-1).")
                  .arg(endpoint.region);
      return false;
    }
  }
  // Plain HTTP is refused for any host but a loopback one.
  if (plain && !isLoopback(host)) {
    error =
        QStringLiteral(
            "O S3 sem HTTPS (http://) só é aceito para este computador (127.0.0.1, ::1 ou localhost): %1.")
            .arg(endpoint.host);
    return false;
  }
  url = plain ? "http://" : "https://";
  // Other names go through IDNA, so a non-ASCII host name reaches libcurl in its ASCII form.
  url += QHostAddress(host).protocol() == QAbstractSocket::IPv6Protocol ? "[" + host.toUtf8() + "]"
                                                                        : QUrl::toAce(host);
  url += ':' + QByteArray::number(endpoint.port);
  return true;
}

// Computes both digests of a body: MD5 goes out base64 in Content-MD5, SHA-256 goes out hex in
// x-amz-content-sha256. Both are filled even for size 0.
S3Digests s3Digests(const char* data, qint64 size) {
  S3Digests d;
  d.md5.resize(16);
  d.sha256.resize(32);
  unsigned int n = 0;
  EVP_Digest(data, size_t(size), reinterpret_cast<unsigned char*>(d.md5.data()), &n, EVP_md5(), nullptr);
  EVP_Digest(data, size_t(size), reinterpret_cast<unsigned char*>(d.sha256.data()), &n, EVP_sha256(),
             nullptr);
  return d;
}

// One S3 call as sendOnce reads it; query values must already be percent-encoded, since they are
// put on the URL and signed as given.
struct S3Client::Request {
  QByteArray method = "GET";
  QString bucket;
  QString key;
  QList<QPair<QByteArray, QByteArray>> query;  // name, encoded value
  QByteArray contentType;
  // Memory bodies are read from data, File bodies from file starting at offset; size is the body
  // length in both cases.
  enum class Body { None, Memory, File } body = Body::None;
  const char* data = nullptr;
  qint64 size = 0;
  QString file;
  qint64 offset = 0;
  S3Digests digests;  // of the body; empty: no body
  // The answer: kept in memory (capped), or handed to a sink.
  const std::function<bool(const char*, qint64)>* sink = nullptr;
  QString* sinkError = nullptr;
  // With a sink, at most this many answer bytes are accepted; -1 means no cap.
  qint64 maxBytes = -1;
};

// Per-client transfer state shared with libcurl's callbacks through their user pointer; request
// and response point at sendOnce's arguments while a transfer runs.
struct S3Client::Impl {
  S3Client* owner = nullptr;
  CURL* easy = nullptr;
  CURLM* multi = nullptr;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  // Set by the first successful send, so onStatus reports Connecting and Connected once per
  // connection; close clears it.
  bool connectedOnce = false;

  QElapsedTimer clock;
  // lastActivityMs drives the inactivity limit; windowStartMs and windowBytes measure the bytes
  // moved in the current rate window.
  qint64 lastActivityMs = 0;
  qint64 windowStartMs = 0;
  qint64 windowBytes = 0;
  QString abortReason;

  Request* request = nullptr;
  Response* response = nullptr;
  QFile file;
  qint64 sent = 0;      // body bytes handed to libcurl
  qint64 received = 0;  // answer bytes taken

  // Every callback that sees data calls this: it restarts the inactivity clock and adds to the
  // rate window.
  void activity(qint64 bytes) {
    lastActivityMs = clock.elapsed();
    windowBytes += bytes;
  }
  // Only the first reason is kept, so a later failure during the same transfer does not hide the
  // cause.
  void abort(const QString& why) {
    if (abortReason.isEmpty()) abortReason = why;
  }

  // Called once per header line; returning n tells libcurl that every byte was taken.
  static size_t header(char* data, size_t, size_t n, void* user) {
    auto* d = static_cast<Impl*>(user);
    d->activity(qint64(n));
    const QByteArray line = QByteArray(data, qsizetype(n)).trimmed();
    if (line.startsWith("HTTP/")) {
      // A new answer (after "100 Continue" or a redirect): its own headers.
      d->response->etag.clear();
      d->response->contentLength = -1;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
      const QByteArray name = line.left(colon).trimmed().toLower();
      const QByteArray value = line.mid(colon + 1).trimmed();
      if (name == "etag") d->response->etag = value;
      // A value that is not a number leaves contentLength at -1, as for a missing header.
      if (name == "content-length") {
        bool ok = false;
        const qint64 v = value.toLongLong(&ok);
        d->response->contentLength = ok ? v : -1;
      }
    }
    return n;
  }

  // A 2xx answer with a sink is streamed to it; anything else, including the error body of a
  // download, is kept in response->body up to kAnswerCap so refused() can parse it. Returning 0
  // makes libcurl fail the transfer, and the recorded abort reason then decides in sendOnce.
  static size_t write(char* data, size_t, size_t n, void* user) {
    auto* d = static_cast<Impl*>(user);
    d->activity(qint64(n));
    long status = 0;
    curl_easy_getinfo(d->easy, CURLINFO_RESPONSE_CODE, &status);
    Request& r = *d->request;
    if (r.sink && status >= 200 && status < 300) {
      // E.g. maxBytes 100 with 90 already taken rejects a 20-byte chunk as a whole.
      if (r.maxBytes >= 0 && d->received + qint64(n) > r.maxBytes) {
        d->abort(QStringLiteral("O servidor enviou mais que o tamanho listado (%1 bytes).").arg(r.maxBytes));
        return 0;
      }
      if (!(*r.sink)(data, qint64(n))) {
        d->abort(r.sinkError && !r.sinkError->isEmpty()
                     ? *r.sinkError
                     : QStringLiteral("O arquivo local não pôde ser gravado."));
        return 0;
      }
      d->received += qint64(n);
      return n;
    }
    if (d->response->body.size() + qint64(n) > kAnswerCap) {
      d->abort(QStringLiteral("A resposta do servidor S3 passou do limite de 16 MiB."));
      return 0;
    }
    d->response->body.append(data, qsizetype(n));
    d->received += qint64(n);
    return n;
  }

  // Hands libcurl at most the rest of the body, size - sent; returning 0 ends the upload.
  static size_t read(char* buffer, size_t size, size_t n, void* user) {
    auto* d = static_cast<Impl*>(user);
    Request& r = *d->request;
    const qint64 want = std::min<qint64>(qint64(size * n), r.size - d->sent);
    if (want <= 0) return 0;
    qint64 got = 0;
    if (r.body == Request::Body::Memory) {
      std::memcpy(buffer, r.data + d->sent, size_t(want));
      got = want;
    } else {
      // File reads continue from the file's current position, which sendOnce sets to offset and
      // seek moves.
      got = d->file.read(buffer, want);
      if (got <= 0) {
        d->abort(QStringLiteral("O arquivo local não pôde ser lido: ") + d->file.errorString());
        return CURL_READFUNC_ABORT;
      }
    }
    d->sent += got;
    d->activity(got);
    return size_t(got);
  }

  // Lets libcurl rewind the body to resend it; only absolute offsets within the body are accepted,
  // and for a file they count from the request's offset.
  static int seek(void* user, curl_off_t offset, int origin) {
    auto* d = static_cast<Impl*>(user);
    Request& r = *d->request;
    if (origin != SEEK_SET || offset < 0 || offset > r.size) return CURL_SEEKFUNC_FAIL;
    if (r.body == Request::Body::File && !d->file.seek(r.offset + qint64(offset))) return CURL_SEEKFUNC_FAIL;
    d->sent = qint64(offset);
    return CURL_SEEKFUNC_OK;
  }

  // CURLOPT_VERBOSE routes all libcurl output here; lines are printed to stderr only when
  // ZELT_FTP_TRACE is set, which is read once per process.
  static int debug(CURL*, curl_infotype type, char* data, size_t size, void* user) {
    auto* d = static_cast<Impl*>(user);
    static const bool trace = qEnvironmentVariableIsSet("ZELT_FTP_TRACE");
    if (trace && (type == CURLINFO_TEXT || type == CURLINFO_HEADER_IN || type == CURLINFO_HEADER_OUT)) {
      QByteArray text(data, qsizetype(size));
      // The signature is no secret, but the trace has no need of it.
      const qsizetype auth = text.indexOf("Authorization:");
      // Everything after the Authorization header in that chunk is cut as well.
      if (auth >= 0) text = text.left(auth) + "Authorization: ***\n";
      std::fprintf(stderr, "%c %s",
                   type == CURLINFO_TEXT        ? '*'
                   : type == CURLINFO_HEADER_IN ? '<'
                                                : '>',
                   text.constData());
    }
    // Incoming TLS data counts as activity with no bytes, so TLS exchanges that move no body do
    // not trip the inactivity limit.
    if (type == CURLINFO_SSL_DATA_IN) d->activity(0);
    return 0;
  }

  // Replaces both handles with fresh ones and drops any open connection; the constructor and close
  // use it.
  void reset() {
    if (easy) curl_easy_cleanup(easy);
    if (multi) curl_multi_cleanup(multi);
    easy = curl_easy_init();
    multi = curl_multi_init();
  }
};

// The base URL is checked once here; on failure base_ stays empty and every send throws
// baseError_.
S3Client::S3Client(Host& host, const RemoteEndpoint& endpoint)
    : host_(host), d_(std::make_unique<Impl>()), endpoint_(endpoint) {
  globalInit();
  d_->owner = this;
  d_->reset();
  d_->clock.start();
  limits.inactivityMs = kDefaultInactivityTimeoutMs;
  if (!s3BaseUrl(endpoint_, base_, baseError_)) base_.clear();
}

// Callbacks are cleared first so teardown reports nothing; close() makes new handles, which are
// then freed here.
S3Client::~S3Client() {
  onStatus = nullptr;
  onProgress = nullptr;
  close();
  if (d_->easy) curl_easy_cleanup(d_->easy);
  if (d_->multi) curl_multi_cleanup(d_->multi);
}

void S3Client::close() noexcept {
  d_->reset();
  d_->connectedOnce = false;
}

// Display form of a request's URL for messages: base_, bucket and key, without the query.
QString S3Client::urlText(const QString& bucket, const QString& key) const {
  QString text = QString::fromLatin1(base_) + QLatin1Char('/') + bucket;
  if (!key.isEmpty()) text += QLatin1Char('/') + key;
  return text;
}

// Only a password of 3 or more characters is masked; a shorter one leaves the text unchanged.
QString S3Client::scrub(QString text) const {
  if (endpoint_.password.size() >= 3) text.replace(endpoint_.password, QStringLiteral("***"));
  return text;
}

// Runs one transfer and returns its CURLcode, or -1 when a callback, a limit or the file open
// aborted it, with the reason in abortReason. pinned swaps CA verification for the endpoint's pin.
int S3Client::sendOnce(Request& r, Response& out, bool pinned) {
  CURL* e = d_->easy;
  // The easy handle is reused across requests; the reset clears every option of the previous one,
  // so each is set again below.
  curl_easy_reset(e);
  out = Response();
  d_->errorBuffer[0] = 0;
  d_->abortReason.clear();
  d_->request = &r;
  d_->response = &out;
  d_->sent = 0;
  d_->received = 0;

  QByteArray url = base_ + '/' + r.bucket.toUtf8();
  if (!r.key.isEmpty()) url += '/' + r.key.toUtf8();
  // The query goes out already in its signed form: sorted names, encoded values.
  std::sort(r.query.begin(), r.query.end());
  QByteArrayList pairs;
  for (const auto& q : r.query) pairs << q.first + '=' + q.second;
  if (!pairs.isEmpty()) url += '?' + pairs.join('&');

  // An empty region signs for us-east-1.
  const QString region =
      endpoint_.region.trimmed().isEmpty() ? QStringLiteral("us-east-1") : endpoint_.region.trimmed();
  const QByteArray provider = "aws:amz:" + region.toUtf8() + ":s3";
  const QByteArray user = endpoint_.user.toUtf8();
  const QByteArray secret = endpoint_.password.toUtf8();
  curl_easy_setopt(e, CURLOPT_URL, url.constData());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, d_->errorBuffer);
  curl_easy_setopt(e, CURLOPT_VERBOSE, 1L);
  curl_easy_setopt(e, CURLOPT_DEBUGFUNCTION, &Impl::debug);
  curl_easy_setopt(e, CURLOPT_DEBUGDATA, d_.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, d_.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::write);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, d_.get());
  curl_easy_setopt(e, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // The connect timeout follows the inactivity limit, with a floor of one second.
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(qMax(1000, limits.inactivityMs)));
  curl_easy_setopt(e, CURLOPT_USERNAME, user.constData());
  curl_easy_setopt(e, CURLOPT_PASSWORD, secret.constData());
  // libcurl computes the SigV4 signature from user and password under the provider
  // "aws:amz:<region>:s3".
  curl_easy_setopt(e, CURLOPT_AWS_SIGV4, provider.constData());
  // TLS against the system's CA store; a server it does not know only with its pin.
  curl_easy_setopt(e, CURLOPT_CERTINFO, 1L);
  curl_easy_setopt(e, CURLOPT_SSLVERSION, long(CURL_SSLVERSION_TLSv1_2));
  QByteArray pin;
  if (pinned) {
    // When pinned, the CA and host-name checks are off and only the public key must match. A pin
    // not in "sha256//" form is replaced by kNoPin, so the key is not trusted but its fingerprint
    // is still read.
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
    pin = endpoint_.pin.trimmed().toLatin1();
    curl_easy_setopt(e, CURLOPT_PINNEDPUBLICKEY, pin.startsWith("sha256//") ? pin.constData() : kNoPin);
  }

  // Every header given here is signed with the request (libcurl signs the
  // headers it is handed); the body's SHA-256 always goes with it, since the
  // signer would otherwise take the hash of an empty body.
  curl_slist* headers = nullptr;
  const auto freeHeaders = qScopeGuard([&] { curl_slist_free_all(headers); });
  QByteArrayList lines;
  // The Host header is the base URL without its scheme, port included.
  const QByteArray hostPort = base_.mid(base_.indexOf("://") + 3);
  lines << "Host: " + hostPort;
  lines << "x-amz-content-sha256: " +
               (r.digests.sha256.isEmpty() ? QByteArray(kEmptySha256) : r.digests.sha256.toHex());
  if (!r.digests.md5.isEmpty()) lines << "Content-MD5: " + r.digests.md5.toBase64();
  if (!r.contentType.isEmpty()) lines << "Content-Type: " + r.contentType;
  for (const QByteArray& l : lines) headers = curl_slist_append(headers, l.constData());
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);

  if (r.body == Request::Body::File) {
    d_->file.setFileName(r.file);
    // A file that cannot be opened or positioned ends the call before the handle joins the multi
    // handle.
    if (!d_->file.open(QIODevice::ReadOnly) || !d_->file.seek(r.offset)) {
      d_->abort(QStringLiteral("O arquivo local não pôde ser lido: ") + d_->file.errorString());
      d_->file.close();
      return -1;
    }
  }
  // Closes the file on every return path from here on.
  const auto closeFile = qScopeGuard([this] { d_->file.close(); });

  if (r.method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else if (r.method == "PUT") {
    curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(e, CURLOPT_READFUNCTION, &Impl::read);
    curl_easy_setopt(e, CURLOPT_READDATA, d_.get());
    curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Impl::seek);
    curl_easy_setopt(e, CURLOPT_SEEKDATA, d_.get());
    curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(r.size));
  } else if (r.method == "POST") {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.size));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.size > 0 ? r.data : "");
  } else if (r.method != "GET") {
    curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.constData());
  }

  // Both limits are measured from the start of this transfer.
  d_->lastActivityMs = d_->windowStartMs = d_->clock.elapsed();
  d_->windowBytes = 0;
  qint64 reported = 0;
  qint64 lastReportMs = d_->clock.elapsed();
  // Progress counts upload bytes when there is a body, otherwise answer bytes.
  const auto moved = [&] { return r.body != Request::Body::None ? d_->sent : d_->received; };
  curl_multi_add_handle(d_->multi, e);
  int running = 1;
  CURLcode result = CURLE_OK;
  // Each turn drives libcurl, waits up to kPollMs for sockets, lets the host process events, then
  // reports progress and checks both limits.
  for (;;) {
    curl_multi_perform(d_->multi, &running);
    if (!running || !d_->abortReason.isEmpty()) break;
    int ready = 0;
    curl_multi_poll(d_->multi, nullptr, 0, kPollMs, &ready);
    const qint64 beforeEvents = d_->clock.elapsed();
    host_.processEvents();
    qint64 now = d_->clock.elapsed();
    // An event pass longer than a second restarts both clocks, so time spent in the host's own
    // handlers is not charged to the server.
    if (now - beforeEvents > 1000) d_->lastActivityMs = d_->windowStartMs = now, d_->windowBytes = 0;
    if (moved() != reported && now - lastReportMs >= kProgressIntervalMs) {
      reported = moved();
      lastReportMs = now;
      if (onProgress) onProgress(reported);
      now = d_->clock.elapsed();
    }
    if (now - d_->lastActivityMs >= limits.inactivityMs) {
      d_->abort(QStringLiteral("Tempo esgotado aguardando o servidor S3."));
      break;
    }
    // E.g. with minBytesPerSecond 1000 and a 30000 ms window, fewer than 30000 bytes in the window
    // aborts; both sides are multiplied, so no division is needed.
    if (now - d_->windowStartMs >= limits.rateWindowMs) {
      if (d_->windowBytes * 1000 < limits.minBytesPerSecond * (now - d_->windowStartMs)) {
        d_->abort(QStringLiteral("O servidor S3 transferiu menos de %1 bytes/s por %2 s.")
                      .arg(limits.minBytesPerSecond)
                      .arg(limits.rateWindowMs / 1000));
        break;
      }
      d_->windowStartMs = now;
      d_->windowBytes = 0;
    }
  }
  // The result is read only when the transfer finished; after an abort it stays CURLE_OK and
  // abortReason decides.
  if (!running) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(d_->multi, &left))
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == e) result = msg->data.result;
  }
  curl_multi_remove_handle(d_->multi, e);
  if (moved() != reported && onProgress) onProgress(moved());
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &out.status);

  curl_certinfo* info = nullptr;
  // Fingerprints the public key of the first certificate in the chain, the server's own;
  // fingerprint_ keeps it for identity errors.
  if (curl_easy_getinfo(e, CURLINFO_CERTINFO, &info) == CURLE_OK && info && info->num_of_certs > 0) {
    for (curl_slist* s = info->certinfo[0]; s; s = s->next) {
      const QByteArray item(s->data);
      if (!item.startsWith("Cert:")) continue;
      const QSslCertificate cert(item.mid(5), QSsl::Pem);
      if (!cert.isNull()) fingerprint_ = fingerprintOf(cert.publicKey().toDer());
    }
  }
  if (!d_->abortReason.isEmpty()) return -1;
  return int(result);
}

// Checks the request, sends it, retries once with the pin when CA verification fails, and maps
// each failure to an exception; only a 2xx answer is returned.
S3Client::Response S3Client::send(Request& r) {
  if (base_.isEmpty()) throw FtpError(baseError_);
  // Names are signed as they go on the wire: nothing that needs encoding.
  if (!isS3SafeKey(r.bucket) || (!r.key.isEmpty() && !isS3SafeKey(r.key)))
    throw FtpError(
        QStringLiteral("Nome que não pode ir ao servidor S3: %1.").arg(r.key.isEmpty() ? r.bucket : r.key));
  if (!d_->connectedOnce && onStatus) onStatus(FtpStatus::Connecting);
  Response out;
  int code = sendOnce(r, out, usePin_);
  if (code == CURLE_PEER_FAILED_VERIFICATION && !usePin_) {
    // Not known to the CA store: the pin decides (and shows the key when it differs).
    code = sendOnce(r, out, true);
    // Once the pinned form works, the client stays pinned for later requests.
    if (code == CURLE_OK) usePin_ = true;
  }
  if (code < 0) {
    const QString why = d_->abortReason;
    // The inactivity abort is recognized by its message text; it drops the connection and becomes
    // FtpTimeout, while any other abort becomes FtpError.
    if (why.startsWith(QLatin1String("Tempo esgotado"))) {
      close();
      throw FtpTimeout();
    }
    throw FtpError(scrub(why));
  }
  const auto c = CURLcode(code);
  // A key mismatch or an unknown CA becomes an identity error carrying the fingerprint read; with
  // no fingerprint it falls through to the generic error below.
  if (c == CURLE_SSL_PINNEDPUBKEYNOTMATCH || c == CURLE_PEER_FAILED_VERIFICATION) {
    if (!fingerprint_.isEmpty()) throw FtpIdentityError(fingerprint_);
  }
  if (c == CURLE_OPERATION_TIMEDOUT) throw FtpTimeout();
  if (c == CURLE_COULDNT_CONNECT)
    throw FtpError(
        QStringLiteral("Não foi possível conectar a %1 porta %2.").arg(endpoint_.host).arg(endpoint_.port));
  if (c == CURLE_COULDNT_RESOLVE_HOST)
    throw FtpError(QStringLiteral("Servidor não encontrado: %1.").arg(endpoint_.host));
  if (c != CURLE_OK) {
    QString text = QString::fromUtf8(d_->errorBuffer).trimmed();
    if (text.isEmpty()) text = QString::fromUtf8(curl_easy_strerror(c));
    throw FtpError(scrub(text));
  }
  if (!d_->connectedOnce) {
    d_->connectedOnce = true;
    if (onStatus) onStatus(FtpStatus::Connected);
  }
  if (out.status < 200 || out.status >= 300) refused(out, r);
  return out;
}

// Builds the message from method, URL and status, adding the server's error code and message (cut
// at 300 characters) or the fallback words; always throws S3RequestError with status and code.
void S3Client::refused(const Response& response, const Request& r) {
  const std::optional<S3ErrorReply> e = parseS3Error(response.body);
  QString text = QStringLiteral("O servidor S3 recusou %1 %2: %3")
                     .arg(QString::fromLatin1(r.method), urlText(r.bucket, r.key))
                     .arg(response.status);
  const QString words = statusWords(response.status);
  if (e) {
    text += QLatin1Char(' ') + e->code;
    if (!e->message.isEmpty()) text += QStringLiteral(" (") + e->message.left(300) + QLatin1Char(')');
  } else if (!words.isEmpty()) {
    text += QLatin1Char(' ') + words;
  }
  text += QLatin1Char('.');
  throw S3RequestError(int(response.status), e ? e->code : QString(), scrub(text));
}

// A 404 yields a default Head instead of an error; size comes from Content-Length and is -1 when
// it is absent.
S3Client::Head S3Client::head(const QString& bucket, const QString& key) {
  Request r;
  r.method = "HEAD";
  r.bucket = bucket;
  r.key = key;
  Head h;
  try {
    const Response out = send(r);
    h.size = out.contentLength;
    h.etag = bareEtag(QString::fromLatin1(out.etag));
  } catch (const S3RequestError& e) {
    if (e.status() != 404) throw;
  }
  return h;
}

// Uploads length bytes of file from offset as one object; the digests must be of exactly that
// range.
QString S3Client::putObject(const QString& bucket, const QString& key, const QString& file, qint64 offset,
                            qint64 length, const S3Digests& digests) {
  Request r;
  r.method = "PUT";
  r.bucket = bucket;
  r.key = key;
  r.body = Request::Body::File;
  r.file = file;
  r.offset = offset;
  r.size = length;
  r.digests = digests;
  r.contentType = "application/octet-stream";
  return bareEtag(QString::fromLatin1(send(r).etag));
}

QString S3Client::createMultipartUpload(const QString& bucket, const QString& key) {
  Request r;
  r.method = "POST";
  r.bucket = bucket;
  r.key = key;
  // The query "uploads=" asks the server to start a multipart upload.
  r.query << qMakePair(QByteArray("uploads"), QByteArray());
  r.contentType = "application/octet-stream";
  const Response out = send(r);
  const std::optional<QString> id = parseInitiateMultipartUpload(out.body);
  if (!id) throw FtpError(QStringLiteral("O servidor S3 não informou o identificador do envio em partes."));
  return *id;
}

// data is read in place by the read callback, so it must stay valid until the call returns.
QString S3Client::uploadPart(const QString& bucket, const QString& key, const QString& uploadId, int number,
                             const char* data, qint64 size, const S3Digests& digests) {
  Request r;
  r.method = "PUT";
  r.bucket = bucket;
  r.key = key;
  r.query << qMakePair(QByteArray("partNumber"), QByteArray::number(number))
          << qMakePair(QByteArray("uploadId"), queryValue(uploadId));
  r.body = Request::Body::Memory;
  r.data = data;
  r.size = size;
  r.digests = digests;
  return bareEtag(QString::fromLatin1(send(r).etag));
}

// Follows part-number markers until a page is not truncated; a marker that does not grow ends the
// loop with an error.
QList<S3Part> S3Client::listParts(const QString& bucket, const QString& key, const QString& uploadId) {
  QList<S3Part> all;
  int marker = 0;
  for (;;) {
    Request r;
    r.bucket = bucket;
    r.key = key;
    r.query << qMakePair(QByteArray("uploadId"), queryValue(uploadId));
    if (marker > 0) r.query << qMakePair(QByteArray("part-number-marker"), QByteArray::number(marker));
    const Response out = send(r);
    const std::optional<S3PartListing> page = parseListParts(out.body);
    if (!page) throw FtpError(QStringLiteral("O servidor S3 enviou uma lista de partes ilegível."));
    all << page->parts;
    if (!page->truncated) break;
    if (page->nextPartNumberMarker <= marker)
      throw FtpError(QStringLiteral("O servidor S3 repetiu a mesma página da lista de partes."));
    marker = page->nextPartNumberMarker;
  }
  return all;
}

QString S3Client::completeMultipartUpload(const QString& bucket, const QString& key, const QString& uploadId,
                                          const QList<S3Part>& parts) {
  // Parts go in the order given, each ETag quoted and escaped.
  QString xml = QStringLiteral("<CompleteMultipartUpload>");
  for (const S3Part& p : parts)
    xml += QStringLiteral("<Part><PartNumber>%1</PartNumber><ETag>\"%2\"</ETag></Part>")
               .arg(p.number)
               .arg(xmlEscaped(p.etag));
  xml += QStringLiteral("</CompleteMultipartUpload>");
  const QByteArray body = xml.toUtf8();
  Request r;
  r.method = "POST";
  r.bucket = bucket;
  r.key = key;
  r.query << qMakePair(QByteArray("uploadId"), queryValue(uploadId));
  r.body = Request::Body::Memory;
  r.data = body.constData();
  r.size = body.size();
  // The body is in memory, so its digests are computed here.
  r.digests = s3Digests(body.constData(), body.size());
  r.contentType = "application/xml";
  const Response out = send(r);
  // The server may answer 200 and still report an error in the body.
  if (const std::optional<S3ErrorReply> e = parseS3Error(out.body))
    throw S3RequestError(200, e->code,
                         QStringLiteral("O servidor S3 não juntou as partes de %1: %2 (%3).")
                             .arg(urlText(bucket, key), e->code, e->message.left(300)));
  const std::optional<QString> etag = parseCompleteMultipartUpload(out.body);
  if (!etag)
    throw FtpError(
        QStringLiteral("O servidor S3 não confirmou a junção das partes de %1.").arg(urlText(bucket, key)));
  return *etag;
}

void S3Client::abortMultipartUpload(const QString& bucket, const QString& key, const QString& uploadId) {
  Request r;
  r.method = "DELETE";
  r.bucket = bucket;
  r.key = key;
  r.query << qMakePair(QByteArray("uploadId"), queryValue(uploadId));
  send(r);
}

// Pages through ListObjectsV2 with continuation tokens. With maxKeys > 0 only the first page is
// fetched, and truncated tells whether more exist. The running total is checked against
// listingCapEntries after each page.
S3Listing S3Client::list(const QString& bucket, const QString& prefix, const QString& delimiter,
                         int maxKeys) {
  S3Listing all;
  QString token;
  for (;;) {
    Request r;
    r.bucket = bucket;
    r.query << qMakePair(QByteArray("list-type"), QByteArray("2"))
            << qMakePair(QByteArray("prefix"), queryValue(prefix));
    if (!delimiter.isEmpty()) r.query << qMakePair(QByteArray("delimiter"), queryValue(delimiter));
    if (maxKeys > 0) r.query << qMakePair(QByteArray("max-keys"), QByteArray::number(maxKeys));
    if (!token.isEmpty()) r.query << qMakePair(QByteArray("continuation-token"), queryValue(token));
    const Response out = send(r);
    const std::optional<S3Listing> page = parseListObjectsV2(out.body);
    if (!page) throw FtpError(QStringLiteral("O servidor S3 enviou uma listagem ilegível."));
    all.objects << page->objects;
    all.prefixes << page->prefixes;
    if (all.objects.size() + all.prefixes.size() > limits.listingCapEntries)
      throw FtpError(QStringLiteral("A listagem do servidor passou do limite de %1 entradas.")
                         .arg(limits.listingCapEntries));
    if (!page->truncated || maxKeys > 0) {
      all.truncated = page->truncated;
      break;
    }
    // An unchanged token would fetch the same page again without end.
    if (page->nextContinuationToken == token)
      throw FtpError(QStringLiteral("O servidor S3 repetiu a mesma página da listagem."));
    token = page->nextContinuationToken;
  }
  return all;
}

// Reads a single page; no marker is followed.
QList<S3PendingUpload> S3Client::listMultipartUploads(const QString& bucket) {
  Request r;
  r.bucket = bucket;
  r.query << qMakePair(QByteArray("uploads"), QByteArray());
  const Response out = send(r);
  const auto uploads = parseListMultipartUploads(out.body);
  if (!uploads) throw FtpError(QStringLiteral("O servidor S3 enviou uma lista de envios ilegível."));
  return *uploads;
}

void S3Client::deleteObject(const QString& bucket, const QString& key) {
  Request r;
  r.method = "DELETE";
  r.bucket = bucket;
  r.key = key;
  send(r);
}

// The 2xx body goes to sink, at most maxBytes of it; sinkError lets the sink supply the message
// when it returns false.
void S3Client::download(const QString& bucket, const QString& key,
                        const std::function<bool(const char*, qint64)>& sink, qint64 maxBytes,
                        QString& sinkError) {
  Request r;
  r.bucket = bucket;
  r.key = key;
  r.sink = &sink;
  r.sinkError = &sinkError;
  r.maxBytes = maxBytes;
  send(r);
}

}  // namespace zelt
