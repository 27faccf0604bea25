#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace zelt {

// One report to a web service: a heartbeat ping or a message to a web hook.
struct HttpRequest {
  QByteArray method = "POST";  // "GET" or "POST"
  QString url;
  QByteArray contentType;  // of a POST's body
  QByteArray body;
  // Texts never shown in an error (a bot's token); the URL's path and query,
  // and a login inside it, never are either.
  QStringList secrets;
};

struct HttpResult {
  bool ok = false;
  long status = 0;  // the HTTP status of the last answer; 0 when none came
  int tries = 0;
  QString error;      // why it failed, with the URL cut after its host and no secret
  QByteArray answer;  // the last answer's body (at most 64 KiB)
};

// The whole time a report may take, both tries and the pause between them.
inline constexpr int kHttpTimeoutSeconds = 20;
inline constexpr int kHttpTries = 2;

// An IP address of the loopback network or the name "localhost".
bool isLoopbackHost(const QString& host);

// Why the address cannot take a report; empty when it can. Only https and
// http are known, and http only to a loopback host (tests, a local monitor).
QString urlProblem(const QString& url);

// The address as it may be shown: scheme, host and port, then "/…" when a
// path or query followed (they may hold a token).
QString shownUrl(const QString& url);

// Sends one request through libcurl, blocking the calling thread for at most
// `timeoutSeconds` in all. A failure to connect, a time-out with time still
// left, or an answer 408, 429 or 5xx is tried once more after a short pause;
// any other answer outside 2xx fails at once. The server's certificate is
// verified against the system's CA store, or against CURL_CA_BUNDLE /
// SSL_CERT_FILE (and SSL_CERT_DIR) when set; redirects are not followed.
// `cancel`, when set, ends the send early.
HttpResult sendHttp(const HttpRequest& request, int timeoutSeconds = kHttpTimeoutSeconds,
                    const std::atomic<bool>* cancel = nullptr);

// A request handed to a queue: whether it is over, and how it ended.
class HttpSend {
 public:
  bool done() const;
  HttpResult result() const;

 private:
  friend class HttpQueue;
  friend bool waitForSends(const std::vector<std::shared_ptr<HttpSend>>& sends, int maxMs);
  void finish(const HttpResult& result);
  mutable std::mutex mutex_;
  bool done_ = false;
  HttpResult result_;
  int nextWaker_ = 0;
  std::vector<std::pair<int, std::function<void()>>> wakers_;
};
using HttpSendPtr = std::shared_ptr<HttpSend>;

// Waits until every send is over or `maxMs` passed, the calling thread
// processing its events meanwhile; true when all are over.
bool waitForSends(const std::vector<HttpSendPtr>& sends, int maxMs);

// Requests sent one after another, in the order posted, on a thread of the
// queue's own (started with the first one). The destructor ends the send under
// way at once and drops those still waiting.
class HttpQueue {
 public:
  explicit HttpQueue(int timeoutSeconds = kHttpTimeoutSeconds) : timeout_(timeoutSeconds) {}
  ~HttpQueue();
  HttpQueue(const HttpQueue&) = delete;
  HttpQueue& operator=(const HttpQueue&) = delete;

  void setTimeout(int seconds) { timeout_ = seconds; }
  int timeout() const { return timeout_; }

  // `done`, when given, then runs on the thread of `context`, which must
  // outlive the queue.
  HttpSendPtr post(HttpRequest request, QObject* context = nullptr,
                   std::function<void(const HttpResult&)> done = {});

 private:
  struct Job {
    HttpRequest request;
    int timeout = kHttpTimeoutSeconds;
    HttpSendPtr send;
    QObject* context = nullptr;
    std::function<void(const HttpResult&)> done;
  };
  void run();

  std::atomic<int> timeout_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> jobs_;
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

// sendHttp on a thread of its own; `done` then runs on the thread of
// `context` (not at all when `context` is gone by then).
void sendHttpInBackground(QObject* context, const HttpRequest& request, int timeoutSeconds,
                          std::function<void(const HttpResult&)> done);

}  // namespace zelt
