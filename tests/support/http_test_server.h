#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

namespace zelt::test {

// A local HTTP server for one test (tests/http/http_server.py, Python's
// http.server). Listens on 127.0.0.1, port chosen by the system; with TLS its
// certificate is made at start and signed by a CA of its own, written to
// caFile(). Every request received is kept: method, path, headers, body.
class HttpTestServer {
 public:
  struct Options {
    bool tls = false;
    int status = 200;
    bool telegram = false;  // answers as the bot API does
    bool silent = false;    // accepts and never answers
  };

  explicit HttpTestServer(const Options& o) : tls_(o.tls) {
    QStringList args{QStringLiteral(ZELT_TESTS_DIR "/http/http_server.py"), QStringLiteral("--out"),
                     logFile(), QStringLiteral("--status"), QString::number(o.status)};
    if (o.tls) args << QStringLiteral("--tls") << QStringLiteral("--ca") << caFile();
    if (o.telegram) args << QStringLiteral("--telegram");
    if (o.silent) args << QStringLiteral("--silent");
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral(ZELT_PYTHON), args);
    if (!process_.waitForStarted(10000)) {
      error_ = process_.errorString();
      return;
    }
    QByteArray out;
    while (!out.contains('\n') && process_.waitForReadyRead(20000)) out += process_.readAllStandardOutput();
    const QList<QByteArray> words = out.trimmed().split(' ');
    if (words.size() == 2 && words[0] == "PORT") port_ = static_cast<quint16>(words[1].toUInt());
    if (!port_) error_ = QString::fromLocal8Bit(out + process_.readAllStandardError());
  }
  ~HttpTestServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }

  bool running() const { return port_ != 0; }
  quint16 port() const { return port_; }
  QString startError() const { return error_; }
  QString caFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }
  // "http(s)://127.0.0.1:<port>" followed by `path`.
  QString url(const QString& path = QString()) const {
    return QStringLiteral("%1://127.0.0.1:%2")
               .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
               .arg(port_) +
           path;
  }

  // The requests received so far, in order.
  QList<QJsonObject> requests() const {
    QList<QJsonObject> out;
    QFile f(logFile());
    if (!f.open(QIODevice::ReadOnly)) return out;
    for (const QByteArray& line : f.readAll().split('\n'))
      if (!line.trimmed().isEmpty()) out << QJsonDocument::fromJson(line).object();
    return out;
  }
  // Waits until `count` requests came (at most `ms`).
  bool waitForRequests(int count, int ms = 30000) const {
    return QTest::qWaitFor([&] { return requests().size() >= count; }, ms);
  }

 private:
  QString logFile() const { return dir_.filePath(QStringLiteral("requests.jsonl")); }
  QTemporaryDir dir_;
  QProcess process_;
  QString error_;
  quint16 port_ = 0;
  bool tls_ = false;
};

}  // namespace zelt::test
