/*
 * Starts a Node-run S3 server for one test and drives the aws client against it. The constructor
 * checks, in order, that node is found and runs, that the s3rver package is installed and that the
 * server prints "PORT <n>"; the first failure is kept in error_ and leaves port_ at 0, so
 * running() stays false. endpoint() and endpointUrl() hand the port and TLS choice to the code
 * under test. aws() uses the same port and keys to look at the bucket from outside.
 */
#pragma once

// The local S3 server of the tests (tests/s3/s3_server.js on Node, the npm
// package scripts/install-deps.sh puts in tests/s3/node_modules), started on
// 127.0.0.1 with a free port, plus Debian's `aws` command line client pointed
// at it for an independent look at the bucket. Header only.

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "remote/curl_session.h"
#include "support/server_tools.h"

namespace zelt::test {

class S3TestServer {
 public:
  static constexpr const char* kAccessKey = "S3RVER";
  static constexpr const char* kSecret = "S3RVER";

  // `certificate`/`key`: HTTPS with that certificate; plain HTTP otherwise.
  explicit S3TestServer(const QStringList& buckets, const QString& certificate = {}, const QString& key = {})
      : tls_(!certificate.isEmpty()) {
    const QString node =
        findProgram(QStringLiteral("node"), {QStringLiteral("/usr/local/bin"), QStringLiteral("/usr/bin")});
    if (node.isEmpty()) {
      error_ = QStringLiteral("Node.js (node) is not installed: the S3 server cannot start");
      return;
    }
    // Running `--version` first shows that the program found actually starts, before the server
    // depends on it.
    const ToolResult version = runTool(node, {QStringLiteral("--version")});
    if (!version.ok()) {
      error_ = QStringLiteral("node --version failed: ") + QString::fromStdString(version.describe());
      return;
    }
    const QString s3 = QStringLiteral(ZELT_TESTS_DIR "/s3");
    // Checking the package file up front gives an install hint instead of a bare Node error.
    if (!QFileInfo::exists(s3 + QStringLiteral("/node_modules/@20minutes/s3rver/package.json"))) {
      error_ =
          QStringLiteral("the S3 test server is not installed in tests/s3 (run scripts/install-deps.sh)");
      return;
    }
    QStringList args{s3 + QStringLiteral("/s3_server.js"), QStringLiteral("--directory"), data_.path()};
    for (const QString& b : buckets) args << QStringLiteral("--bucket") << b;
    // TLS follows from `certificate` alone; `key` is passed as given.
    if (tls_) args << QStringLiteral("--cert") << certificate << QStringLiteral("--key") << key;
    startServer(process_, node, args);
    if (!process_.waitForStarted(10000)) {
      error_ = QStringLiteral("node did not start: ") + process_.errorString();
      return;
    }
    QByteArray out;
    QElapsedTimer clock;
    clock.start();
    // The whole wait is capped at 30 s, in waits of 1 s each. A node that has exited breaks the
    // loop at once rather than using up the 30 s.
    while (clock.elapsed() < 30000 && !out.contains('\n')) {
      if (!process_.waitForReadyRead(1000) && process_.state() == QProcess::NotRunning) break;
      out += process_.readAllStandardOutput();
    }
    // Anything but a "PORT " line, including no output at all, stops the process and leaves port_
    // at 0.
    if (!out.startsWith("PORT ")) {
      error_ = QStringLiteral("the S3 server did not report its port: ") + QString::fromUtf8(out) +
               QString::fromUtf8(process_.readAllStandardError());
      stopServer(process_);
      return;
    }
    // mid(5) skips "PORT ", so "PORT 4568\n" gives 4568. An unreadable number gives 0, which
    // running() reports as not running.
    port_ = quint16(out.mid(5).trimmed().toUInt());
  }
  ~S3TestServer() { stopServer(process_); }

  // Both checks are needed: a server that reported its port and then died counts as not running.
  bool running() const { return port_ != 0 && process_.state() == QProcess::Running; }
  QString startError() const { return error_; }
  quint16 port() const { return port_; }
  qint64 pid() const { return process_.processId(); }
  QString endpointUrl() const {
    return (tls_ ? QStringLiteral("https://127.0.0.1:") : QStringLiteral("http://127.0.0.1:")) +
           QString::number(port_);
  }

  // How the configuration page would name this server.
  RemoteEndpoint endpoint(const QString& secret = QString::fromLatin1(kSecret)) const {
    RemoteEndpoint e;
    e.protocol = RemoteProtocol::S3;
    // The scheme goes into the host only for plain HTTP. With TLS the bare address is used.
    e.host = tls_ ? QStringLiteral("127.0.0.1") : QStringLiteral("http://127.0.0.1");
    e.port = port_;
    e.user = QString::fromLatin1(kAccessKey);
    e.password = secret;
    e.region = QStringLiteral("us-east-1");
    return e;
  }

  // Debian's aws client against this server; empty program when it is not installed.
  static QString awsProgram() {
    return findProgram(QStringLiteral("aws"), {QStringLiteral("/usr/bin"), QStringLiteral("/usr/local/bin")});
  }
  ToolResult aws(const QStringList& args, int timeoutMs = 120000) const {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), QString::fromLatin1(kAccessKey));
    env.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), QString::fromLatin1(kSecret));
    env.insert(QStringLiteral("AWS_DEFAULT_REGION"), QStringLiteral("us-east-1"));
    // Pointing the config and credentials files at /dev/null keeps the user's own aws settings
    // out. The metadata switch and the empty pager keep the run local and non-interactive.
    env.insert(QStringLiteral("AWS_CONFIG_FILE"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"), QStringLiteral("/dev/null"));
    env.insert(QStringLiteral("AWS_EC2_METADATA_DISABLED"), QStringLiteral("true"));
    env.insert(QStringLiteral("AWS_PAGER"), QString());
    p.setProcessEnvironment(env);
    ToolResult r;
    QStringList all{QStringLiteral("--endpoint-url"), endpointUrl(), QStringLiteral("--output"),
                    QStringLiteral("json")};
    // The test certificate is not checked by the client.
    if (tls_) all << QStringLiteral("--no-verify-ssl");
    p.start(awsProgram(), all + args);
    // A start failure or timeout kills the client and returns with only `err` set.
    if (!p.waitForStarted(10000) || !p.waitForFinished(timeoutMs)) {
      p.kill();
      p.waitForFinished(5000);
      r.err = "aws did not run to its end";
      return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    // A client ended by a crash or signal reports -1.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
  }

 private:
  bool tls_;
  // Holds the buckets' contents; the server gets it as `--directory`.
  QTemporaryDir data_{temporaryTemplate("zelt-s3")};
  QProcess process_;
  quint16 port_ = 0;
  QString error_;
};

}  // namespace zelt::test
