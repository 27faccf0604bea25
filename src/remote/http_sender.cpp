/*
 * Sends reports to web services over libcurl and keeps secrets out of every error text. sendHttp
 * checks the address with urlProblem, then makes up to kHttpTries attempts through tryOnce. Each
 * attempt uses a fresh curl handle and gets only what is left of one overall deadline. The last
 * attempt becomes an HttpResult whose error has passed through scrub. HttpQueue feeds requests to
 * sendHttp one at a time on a worker thread and records each outcome in a shared HttpSend, whose
 * wakers let waitForSends sleep in an event loop until a finish wakes it.
 */
#include "remote/http_sender.h"

#include <curl/curl.h>

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <chrono>

namespace zelt {

namespace {

// Bytes of an answer body kept per attempt; the rest is read and dropped.
constexpr qsizetype kAnswerCap = 64 * 1024;
constexpr int kPauseMs = 1000;

// curl_global_init must run before any easy handle and is not thread-safe, so std::call_once runs
// it once even when sends start on several threads.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Write callback: it appends up to kAnswerCap bytes in total but always reports the whole chunk as
// taken, because a smaller return makes libcurl abort the transfer with a write error. Example:
// with 60 KiB already kept, a 10 KiB chunk adds only its first 4 KiB.
size_t keepAnswer(char* data, size_t size, size_t count, void* user) {
  auto* answer = static_cast<QByteArray*>(user);
  const qsizetype n = static_cast<qsizetype>(size * count);
  if (answer->size() < kAnswerCap) answer->append(data, qMin(n, kAnswerCap - answer->size()));
  return size * count;
}

// Progress callback: a nonzero return makes libcurl abort the transfer, so setting the flag ends a
// send during its connect or transfer. Without a flag it never aborts.
int watchCancel(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto* cancel = static_cast<const std::atomic<bool>*>(user);
  return cancel && cancel->load() ? 1 : 0;
}

// Owns one attempt's easy handle and header list, freeing both on every return path; the handle is
// null when curl_easy_init fails, which tryOnce checks.
struct CurlHandle {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  ~CurlHandle() {
    curl_slist_free_all(headers);
    if (handle) curl_easy_cleanup(handle);
  }
};

// The parts of a request that are never shown, longest first.
QStringList hiddenParts(const HttpRequest& request) {
  QStringList parts = request.secrets;
  const QUrl url(request.url.trimmed());
  parts << request.url.trimmed() << QString::fromUtf8(url.toEncoded());
  const QString path = url.path(QUrl::FullyEncoded) +
                       (url.hasQuery() ? QLatin1Char('?') + url.query(QUrl::FullyEncoded) : QString());
  // A path of just "/" is skipped. Both the encoded and decoded spellings of the path are listed,
  // so a text with either one is covered.
  if (path.size() > 1) parts << path << url.path(QUrl::FullyDecoded);
  if (!url.password().isEmpty()) parts << url.password();
  if (!url.userName().isEmpty()) parts << url.userName();
  parts.removeAll(QString());
  // Longest first, so a whole URL is replaced before a shorter piece inside it, such as its path,
  // can split it and leave the rest readable.
  std::sort(parts.begin(), parts.end(),
            [](const QString& a, const QString& b) { return a.size() > b.size(); });
  return parts;
}

// Every occurrence of each hidden part becomes "…". Single-character parts are skipped, so a
// one-letter user name does not blank that letter throughout the text.
QString scrub(QString text, const QStringList& hidden) {
  for (const QString& h : hidden)
    if (h.size() > 1) text.replace(h, QStringLiteral("…"));
  return text;
}

// Transport failures that may pass on their own: no connection, no name resolution, a time-out, a
// broken send or receive, or an empty or cut-short answer. Any other code, such as a certificate
// refusal, ends sending at once.
bool retryable(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    default:
      return false;
  }
}

// One attempt's outcome. status is 0 when no answer came, and answer holds the kept body.
struct Try {
  CURLcode code = CURLE_OK;
  long status = 0;
  QString curlText;
  QByteArray answer;
};

// Runs one attempt on a fresh handle, with timeoutMs as both the connect limit and the total
// limit; sendHttp passes the share of its deadline that is left.
Try tryOnce(const HttpRequest& request, const QByteArray& url, bool https, long timeoutMs,
            const std::atomic<bool>* cancel) {
  Try t;
  CurlHandle curl;
  if (!curl.handle) {
    t.code = CURLE_FAILED_INIT;
    return t;
  }
  CURL* c = curl.handle;
  // libcurl writes its detailed message here during perform. The buffer starts zeroed, so an
  // untouched buffer shows as empty.
  char errorBuffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
#if LIBCURL_VERSION_NUM >= 0x075500
  // An https address may only be fetched over https. Redirect targets are limited to https too,
  // although FOLLOWLOCATION below keeps redirects from being followed.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, https ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
#else
  curl_easy_setopt(c, CURLOPT_PROTOCOLS,
                   https ? long(CURLPROTO_HTTPS) : long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTPS));
#endif
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // Stops libcurl from using signals for its time-outs, which multithreaded use requires.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeoutMs);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
  // The peer's certificate must chain to a trusted CA, and its name must match the host (value 2).
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  // CURL_CA_BUNDLE takes precedence over SSL_CERT_FILE; when neither is set, libcurl keeps its
  // default CA store.
  const QByteArray caFile =
      qEnvironmentVariableIsEmpty("CURL_CA_BUNDLE") ? qgetenv("SSL_CERT_FILE") : qgetenv("CURL_CA_BUNDLE");
  if (!caFile.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
  const QByteArray caDir = qgetenv("SSL_CERT_DIR");
  if (!caDir.isEmpty()) curl_easy_setopt(c, CURLOPT_CAPATH, caDir.constData());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Zelt Backup");
  // A body is sent at once, never after a "100 Continue" that may not come.
  curl.headers = curl_slist_append(curl.headers, "Expect:");
  if (!request.contentType.isEmpty())
    curl.headers = curl_slist_append(curl.headers, ("Content-Type: " + request.contentType).constData());
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, curl.headers);
  // Any method other than "GET" is sent as a POST with the body. libcurl reads POSTFIELDS in
  // place, and request.body stays alive through perform.
  if (request.method == "GET") {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  } else {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.constData());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  }
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, keepAnswer);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t.answer);
  // Progress calls are off by default; turning them on is what makes libcurl call watchCancel.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, watchCancel);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, cancel);

  t.code = curl_easy_perform(c);
  // The status stays 0 when no response arrived, as after a failed connect.
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &t.status);
  // The buffer's specific message is preferred; otherwise the generic text for the code is used.
  t.curlText = errorBuffer[0] ? QString::fromUtf8(errorBuffer).trimmed()
                              : QString::fromUtf8(curl_easy_strerror(t.code));
  return t;
}

}  // namespace

bool isLoopbackHost(const QString& host) {
  QString h = host.trimmed();
  if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']'))) h = h.mid(1, h.size() - 2);
  if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0) return true;
  QHostAddress address;
  return address.setAddress(h) && address.isLoopback();
}

// Checks in order: empty, unparsable or not http(s), no host, then plain http to a host that is
// not loopback. Only that last message carries the address, and only as shownUrl renders it.
QString urlProblem(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("endereço não informado");
  const QUrl url(trimmed, QUrl::StrictMode);
  const QString scheme = url.scheme().toLower();
  if (!url.isValid() || (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
    return QStringLiteral("endereço inválido: use https://");
  if (url.host().isEmpty()) return QStringLiteral("endereço sem servidor");
  if (scheme == QLatin1String("http") && !isLoopbackHost(url.host()))
    return QStringLiteral("endereço sem https recusado (http só para um servidor local): ") +
           shownUrl(trimmed);
  return QString();
}

QString shownUrl(const QString& text) {
  const QUrl url(text.trimmed());
  if (!url.isValid() || url.host().isEmpty()) return QStringLiteral("(endereço inválido)");
  QString host = url.host(QUrl::FullyEncoded);
  // QUrl::host drops an IPv6 literal's brackets; they are put back so the port stays
  // distinguishable.
  if (host.contains(QLatin1Char(':'))) host = QLatin1Char('[') + host + QLatin1Char(']');
  QString shown = url.scheme().toLower() + QStringLiteral("://") + host;
  if (url.port() > 0) shown += QLatin1Char(':') + QString::number(url.port());
  const QString path = url.path();
  if ((!path.isEmpty() && path != QLatin1String("/")) || url.hasQuery() || url.hasFragment())
    shown += QStringLiteral("/…");
  return shown;
}

HttpResult sendHttp(const HttpRequest& request, int timeoutSeconds, const std::atomic<bool>* cancel) {
  HttpResult result;
  const QStringList hidden = hiddenParts(request);
  const QString shown = shownUrl(request.url);
  // Each later failure text starts with the shown address and is scrubbed.
  auto fail = [&](const QString& why) {
    result.ok = false;
    result.error = scrub(shown + QStringLiteral(": ") + why, hidden);
    return result;
  };
  // The reason of a refused address names what may be shown of it.
  const QString problem = urlProblem(request.url);
  // A refused address returns before any attempt, with tries left at 0.
  if (!problem.isEmpty()) {
    result.error = scrub(problem, hidden);
    return result;
  }
  const QUrl url(request.url.trimmed());
  const bool https = url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;
  const QByteArray encoded = url.toEncoded();

  initCurlOnce();
  // One deadline spans every try and the pause between them, with at least 1 s.
  QDeadlineTimer deadline(std::chrono::seconds(qMax(1, timeoutSeconds)));
  Try t;
  for (int attempt = 1; attempt <= kHttpTries; ++attempt) {
    result.tries = attempt;
    // Each try gets what remains of the deadline, at least 1 ms, so a second try is always shorter
    // than the budget.
    t = tryOnce(request, encoded, https, static_cast<long>(qMax<qint64>(1, deadline.remainingTime())),
                cancel);
    result.status = t.status;
    // After the loop, the result holds the last attempt's status and body.
    result.answer = t.answer;
    if (t.code == CURLE_OK && t.status >= 200 && t.status < 300) {
      result.ok = true;
      return result;
    }
    if (cancel && cancel->load()) break;
    // When an HTTP answer came, only 408, 429 and 5xx are retried; without one, retryable decides.
    const bool again =
        t.code == CURLE_OK ? (t.status == 408 || t.status == 429 || t.status >= 500) : retryable(t.code);
    // A second try only when it has time to be worth one.
    if (!again || attempt == kHttpTries || deadline.remainingTime() < kPauseMs + 1000) break;
    // The pause sleeps in 50 ms steps, so a cancel ends it within one step.
    const QDeadlineTimer pause(kPauseMs);
    while (!pause.hasExpired() && !(cancel && cancel->load()))
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A cancel is reported as such, whatever the last attempt returned.
  if (cancel && cancel->load()) return fail(QStringLiteral("envio cancelado"));
  if (t.code == CURLE_OK) return fail(QStringLiteral("o servidor respondeu HTTP %1").arg(t.status));
  switch (t.code) {
    case CURLE_OPERATION_TIMEDOUT:
      // Names the whole budget, not the last try's share.
      return fail(QStringLiteral("sem resposta em %1 s (tempo esgotado)").arg(qMax(1, timeoutSeconds)));
    // In newer libcurl CURLE_SSL_CACERT has the same value as this code, so it gets its own case
    // only in older versions where the two differ.
    case CURLE_PEER_FAILED_VERIFICATION:
#if LIBCURL_VERSION_NUM < 0x073e00
    case CURLE_SSL_CACERT:
#endif
      return fail(QStringLiteral("certificado do servidor não confiável: ") + t.curlText);
    case CURLE_COULDNT_CONNECT:
      return fail(QStringLiteral("não foi possível conectar: ") + t.curlText);
    case CURLE_COULDNT_RESOLVE_HOST:
      return fail(QStringLiteral("servidor não encontrado: ") + t.curlText);
    default:
      return fail(t.curlText);
  }
}

// Reads under the send's mutex, because finish writes these fields from the queue's worker thread.
bool HttpSend::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

HttpResult HttpSend::result() const {
  std::lock_guard lock(mutex_);
  return result_;
}

void HttpSend::finish(const HttpResult& result) {
  std::lock_guard lock(mutex_);
  result_ = result;
  done_ = true;
  // Called with the lock held: a waiter removes its waker under it before it goes.
  for (const auto& waker : wakers_) waker.second();
}

bool waitForSends(const std::vector<HttpSendPtr>& sends, int maxMs) {
  auto allDone = [&] {
    for (const auto& s : sends)
      if (s && !s->done()) return false;
    return true;
  };
  // Nothing to wait for: no loop or waker is set up.
  if (allDone()) return true;
  QEventLoop loop;
  std::vector<std::pair<HttpSend*, int>> registered;
  for (const auto& s : sends) {
    if (!s) continue;
    std::lock_guard lock(s->mutex_);
    // done_ is checked and the waker added under the lock that finish takes, so each send either
    // counts as done here or will call this waker when it finishes.
    if (s->done_) continue;
    const int id = ++s->nextWaker_;
    // The waker only queues a quit to this thread's loop, so running it on the worker thread under
    // the send's lock is brief.
    s->wakers_.emplace_back(id, [&loop] { QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection); });
    registered.emplace_back(s.get(), id);
  }
  // A negative maxMs counts as 0, so the loop below does not run and only the current state is
  // returned.
  const QDeadlineTimer deadline(qMax(0, maxMs));
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  while (!allDone() && !deadline.hasExpired()) {
    // The single-shot timer limits each exec to the time left, so the wait ends at the deadline
    // even without a wake. A wake and the timer both lead back to the allDone check.
    timer.start(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
    loop.exec();
  }
  // Each waker holds a reference to this function's local loop, so all are removed before
  // returning; a later finish then has nothing to post to.
  for (const auto& [send, id] : registered) {
    std::lock_guard lock(send->mutex_);
    std::erase_if(send->wakers_, [id = id](const auto& w) { return w.first == id; });
  }
  return allDone();
}

// stop_ ends run's wait, and because run passes it to sendHttp as the cancel flag, it also cuts
// short the send under way. Cleared jobs never reach finish, so their HttpSend stays not done.
HttpQueue::~HttpQueue() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
    jobs_.clear();
  }
  wake_.notify_all();
  // Waits for the worker to see stop_ and return.
  if (worker_.joinable()) worker_.join();
}

// The timeout is read when the job is posted, so setTimeout affects only later posts. The worker
// starts on the first post, under the lock, so two posts cannot both start one.
HttpSendPtr HttpQueue::post(HttpRequest request, QObject* context,
                            std::function<void(const HttpResult&)> done) {
  auto send = std::make_shared<HttpSend>();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(Job{std::move(request), timeout_.load(), send, context, std::move(done)});
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
  }
  wake_.notify_one();
  return send;
}

void HttpQueue::run() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      // Wakes for a job or a stop; a stop wins even with jobs still queued.
      wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // stop_ doubles as the cancel flag, so the destructor cuts this send short.
    const HttpResult result = sendHttp(job.request, job.timeout, &stop_);
    // finish comes first, so done() is already true when the callback runs. After a stop, no
    // callback is queued.
    job.send->finish(result);
    if (job.context && job.done && !stop_)
      QMetaObject::invokeMethod(
          job.context, [done = std::move(job.done), result] { done(result); }, Qt::QueuedConnection);
  }
}

// The request and timeout are copied into the thread's lambda. The result is shared between the
// thread and the finished handler, which Qt queues to context's thread and skips once context is
// destroyed. The thread deletes itself after finishing.
void sendHttpInBackground(QObject* context, const HttpRequest& request, int timeoutSeconds,
                          std::function<void(const HttpResult&)> done) {
  auto result = std::make_shared<HttpResult>();
  QThread* thread = QThread::create([=] { *result = sendHttp(request, timeoutSeconds); });
  QObject::connect(thread, &QThread::finished, context, [result, done = std::move(done)] { done(*result); });
  QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
  thread->start();
}

}  // namespace zelt
