// Reports over HTTP through libcurl against a real server (Python's
// http.server) on 127.0.0.1: the requests as they arrive, TLS verified against
// the test's own CA, an untrusted certificate, answers 4xx and 5xx, a server
// that never answers, and the queue that keeps them in order.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonObject>

#include "remote/http_sender.h"
#include "support/http_test_server.h"
#include "support/server_tools.h"
#include "support/smtp_test_server.h"

namespace {

using zelt::HttpRequest;
using zelt::HttpResult;
using zelt::test::HttpTestServer;

// Skips the test instead of failing it when the test server could not start, and reports the
// server's startError text. It expands to a bare if statement, so it has to stand as a statement
// of its own.
#define REQUIRE_HTTP(s) \
  if (!(s).running()) GTEST_SKIP() << "the HTTP test server did not start: " << (s).startError().toStdString()

// Fills in the address, body and content type. The method keeps HttpRequest's default, which the
// server records below as POST.
HttpRequest post(const QString& url, const QByteArray& body,
                 const QByteArray& type = "text/plain; charset=utf-8") {
  HttpRequest r;
  r.url = url;
  r.body = body;
  r.contentType = type;
  return r;
}

// urlProblem returns an empty text for an accepted address. https may go to any host, IPv6
// literals included; plain http only to loopback hosts (127.x.x.x, localhost, ::1). Other schemes,
// a missing scheme, an empty host and the empty string are refused.
TEST(HttpUrls, OnlyHttpsOrHttpToThisMachineIsAccepted) {
  const struct {
    const char* url;
    bool accepted;
  } cases[] = {
      {"https://hc-ping.example/0f3c-uuid", true},
      {"https://[2001:db8::1]:8443/x", true},
      {"http://127.0.0.1:8000/ping/abc", true},
      {"http://127.9.9.9/x", true},
      {"http://localhost:8000/x", true},
      {"http://[::1]:8000/x", true},
      {"http://hc-ping.example/0f3c-uuid", false},
      {"http://10.0.0.5/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"hc-ping.example/abc", false},
      {"https:///no-host", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zelt::urlProblem(QString::fromUtf8(c.url)).isEmpty(), c.accepted)
        << c.url << ": " << zelt::urlProblem(QString::fromUtf8(c.url)).toStdString();
  // A refused address is never sent: no connection is even tried.
  const HttpResult r = zelt::sendHttp(post(QStringLiteral("http://hc-ping.example/segredo-123"), "x"), 5);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.tries, 0);
  EXPECT_TRUE(r.error.contains(QStringLiteral("https"))) << r.error.toStdString();
  EXPECT_FALSE(r.error.contains(QStringLiteral("segredo-123"))) << r.error.toStdString();
}

// shownUrl keeps the scheme, host and port, drops user info, path and query, and marks a dropped
// path with an ellipsis. An empty path or a lone "/" gives the bare address with no slash.
TEST(HttpUrls, AShownAddressStopsAtItsHost) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"https://hc-ping.example/0f3c-uuid", "https://hc-ping.example/…"},
      {"https://hooks.example/services/T0/B0/XyZ?x=1", "https://hooks.example/…"},
      {"https://user:pw@hooks.example:8443/a", "https://hooks.example:8443/…"},
      {"https://hooks.example", "https://hooks.example"},
      {"https://hooks.example/", "https://hooks.example"},
      {"http://[::1]:99/a", "http://[::1]:99/…"},
  };
  for (const auto& c : cases) EXPECT_EQ(zelt::shownUrl(QString::fromUtf8(c.url)), QString::fromUtf8(c.shown));
}

TEST(HttpSend, GetAndPostArriveWithTheirPathsAndBodies) {
  HttpTestServer server({});
  REQUIRE_HTTP(server);
  HttpRequest get;
  get.method = "GET";
  get.url = server.url(QStringLiteral("/ping/abc/start"));
  const HttpResult g = zelt::sendHttp(get, 10);
  EXPECT_TRUE(g.ok) << g.error.toStdString();
  EXPECT_EQ(g.status, 200);
  EXPECT_EQ(g.tries, 1);
  const QByteArray body = QStringLiteral("Resultado: AVISO\nMáquina: Balcão ☂\n").toUtf8();
  const HttpResult p = zelt::sendHttp(post(server.url(QStringLiteral("/ping/abc")), body), 10);
  EXPECT_TRUE(p.ok) << p.error.toStdString();
  EXPECT_EQ(p.answer, QByteArray("OK"));
  // A large body arrives whole, without waiting for a "100 Continue".
  const QByteArray big(200 * 1024, 'x');
  EXPECT_TRUE(zelt::sendHttp(post(server.url(QStringLiteral("/big")), big), 10).ok);

  // The server records one JSON object per request in arrival order, with method, path, body,
  // body64 and header names in lower case.
  const QList<QJsonObject> got = server.requests();
  ASSERT_EQ(got.size(), 3);
  EXPECT_EQ(got[0][QStringLiteral("method")].toString(), QStringLiteral("GET"));
  EXPECT_EQ(got[0][QStringLiteral("path")].toString(), QStringLiteral("/ping/abc/start"));
  EXPECT_EQ(got[0][QStringLiteral("body")].toString(), QString());
  EXPECT_EQ(got[1][QStringLiteral("method")].toString(), QStringLiteral("POST"));
  EXPECT_EQ(got[1][QStringLiteral("path")].toString(), QStringLiteral("/ping/abc"));
  // The body is compared through base64, so the exact UTF-8 bytes are checked rather than decoded
  // text.
  EXPECT_EQ(QByteArray::fromBase64(got[1][QStringLiteral("body64")].toString().toLatin1()), body);
  const QJsonObject headers = got[1][QStringLiteral("headers")].toObject();
  EXPECT_EQ(headers[QStringLiteral("content-type")].toString(), QStringLiteral("text/plain; charset=utf-8"));
  EXPECT_EQ(headers[QStringLiteral("user-agent")].toString(), QStringLiteral("Zelt Backup"));
  // No Expect header was sent, which is why the 200 KiB body above went out without waiting for a
  // "100 Continue".
  EXPECT_FALSE(headers.contains(QStringLiteral("expect")));
  EXPECT_EQ(QByteArray::fromBase64(got[2][QStringLiteral("body64")].toString().toLatin1()).size(),
            big.size());
}

TEST(HttpSend, TlsIsVerifiedAgainstTheTrustedCaAndAnUntrustedCertificateIsRefused) {
  HttpTestServer server({.tls = true});
  REQUIRE_HTTP(server);
  // TrustedCa points the named variable at the test CA for its scope. Both variables are honoured,
  // and each gives one successful request.
  for (const char* variable : {"SSL_CERT_FILE", "CURL_CA_BUNDLE"}) {
    zelt::test::TrustedCa trust(variable, server.caFile());
    const HttpResult r = zelt::sendHttp(post(server.url(QStringLiteral("/ok")), "x"), 10);
    EXPECT_TRUE(r.ok) << variable << ": " << r.error.toStdString();
  }
  ASSERT_EQ(server.requests().size(), 2);
  EXPECT_TRUE(server.requests()[0][QStringLiteral("tls")].toBool());

  // The system's store alone does not know the test's CA.
  zelt::test::TrustedCa untrusted("SSL_CERT_FILE", QString());
  const HttpResult r = zelt::sendHttp(post(server.url(QStringLiteral("/segredo-uuid")), "x"), 10);
  EXPECT_FALSE(r.ok);
  // A certificate failure is final: one try, an error text naming the certificate, and nothing of
  // the path in it.
  EXPECT_EQ(r.tries, 1) << "a certificate refused is not tried again";
  EXPECT_TRUE(r.error.contains(QStringLiteral("certificado"))) << r.error.toStdString();
  EXPECT_FALSE(r.error.contains(QStringLiteral("segredo-uuid"))) << r.error.toStdString();
  EXPECT_EQ(server.requests().size(), 2) << "nothing reached the server past the refused handshake";
}

// A redirect is an answer like any other: never followed (it could lead to plain http).
TEST(HttpSend, AServerErrorIsTriedTwiceAndARefusalOrARedirectOnce) {
  const struct {
    int status;
    int tries;
  } cases[] = {{500, 2}, {503, 2}, {429, 2}, {404, 1}, {400, 1}, {302, 1}};
  for (const auto& c : cases) {
    // A fresh server per case keeps its request count to that case alone.
    HttpTestServer server({.status = c.status});
    REQUIRE_HTTP(server);
    HttpRequest r = post(server.url(QStringLiteral("/hooks/T0/Segredo")), "{}", "application/json");
    r.secrets << QStringLiteral("Token-Que-Nao-Aparece");
    const HttpResult res = zelt::sendHttp(r, 10);
    EXPECT_FALSE(res.ok);
    EXPECT_EQ(res.status, c.status);
    EXPECT_EQ(res.tries, c.tries) << c.status;
    EXPECT_EQ(server.requests().size(), c.tries) << c.status;
    // The error is shownUrl's form of the address followed by the status, so the path and query
    // never appear.
    EXPECT_EQ(res.error, server.url() + QStringLiteral("/…: o servidor respondeu HTTP %1").arg(c.status));
  }
}

TEST(HttpSend, ASilentServerEndsAtTheTimeOutWithBothTriesInside) {
  HttpTestServer server({.silent = true});
  REQUIRE_HTTP(server);
  QElapsedTimer clock;
  clock.start();
  // The silent server takes the connection but never answers. With a 3 s limit the call ends
  // between 2.5 and 6 s, which shows the limit covers both tries together.
  const HttpResult r = zelt::sendHttp(post(server.url(QStringLiteral("/uuid-secreto")), "x"), 3);
  const qint64 ms = clock.elapsed();
  EXPECT_FALSE(r.ok);
  EXPECT_GE(ms, 2500);
  EXPECT_LT(ms, 6000) << "the time-out holds for both tries together";
  EXPECT_TRUE(r.error.contains(QStringLiteral("tempo esgotado"))) << r.error.toStdString();
  EXPECT_FALSE(r.error.contains(QStringLiteral("uuid-secreto")));

  // Nothing listens: refused at once, tried again once after a pause.
  const HttpResult refused =
      zelt::sendHttp(post(QStringLiteral("http://127.0.0.1:%1/x").arg(zelt::test::freeTcpPort()), "x"), 10);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.tries, 2);
  EXPECT_TRUE(refused.error.contains(QStringLiteral("não foi possível conectar")))
      << refused.error.toStdString();
}

TEST(HttpQueue, SendsInOrderOffTheCallingThreadAndItsEndCancelsAHangingSend) {
  HttpTestServer server({});
  REQUIRE_HTTP(server);
  std::vector<zelt::HttpSendPtr> sends;
  QStringList done;
  QObject context;
  {
    // The argument is the time-out in seconds for each send, as with sendHttp; the 60 below shows
    // this.
    zelt::HttpQueue queue(10);
    for (const char* p : {"/1", "/2", "/3", "/4"}) {
      const QString path = QString::fromLatin1(p);
      // The callback captures done by reference, and done outlives the queue. The result is
      // delivered through context's event queue.
      sends.push_back(queue.post(post(server.url(path), p), &context,
                                 [&done, path](const HttpResult& r) { done << path + (r.ok ? "+" : "-"); }));
    }
    // waitForSends blocks for up to 20000 ms and returns true once every send has finished.
    EXPECT_TRUE(zelt::waitForSends(sends, 20000));
    // The callbacks come through the context's event queue.
    EXPECT_TRUE(QTest::qWaitFor([&] { return done.size() == 4; }, 5000));
  }
  // The callbacks ran and the server received the requests in posting order, which shows the queue
  // sends them in order.
  EXPECT_EQ(done, QStringList({"/1+", "/2+", "/3+", "/4+"}));
  QStringList paths;
  for (const QJsonObject& o : server.requests()) paths << o[QStringLiteral("path")].toString();
  EXPECT_EQ(paths, QStringList({"/1", "/2", "/3", "/4"}));
  // The HttpSendPtr handles outlive the queue and still hold their results.
  for (const auto& s : sends) EXPECT_TRUE(s->done() && s->result().ok);

  HttpTestServer silent({.silent = true});
  REQUIRE_HTTP(silent);
  QElapsedTimer clock;
  clock.start();
  zelt::HttpSendPtr hanging;
  {
    zelt::HttpQueue queue(60);
    // A post without context or callback is allowed; its result is read from the handle.
    hanging = queue.post(post(silent.url(QStringLiteral("/x")), "x"));
    // The wait gives up at its own limit; the send goes on meanwhile.
    EXPECT_FALSE(zelt::waitForSends({hanging}, 500));
    EXPECT_FALSE(hanging->done());
  }
  EXPECT_LT(clock.elapsed(), 10000) << "the queue's end does not wait for the 60 s time-out";
  EXPECT_TRUE(hanging->done());
  EXPECT_TRUE(hanging->result().error.contains(QStringLiteral("cancelado")));
}

}  // namespace
