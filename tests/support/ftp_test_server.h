#pragma once

#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

#include "support/server_tools.h"

namespace zelt::test {

// A local FTP server for one test, run by Debian's Python: the real pyftpdlib
// server (tests/ftp/pyftpd_server.py) or the scripted one for hostile replies
// (tests/ftp/scripted_server.py). Listens on 127.0.0.1, port chosen by the
// system; each command received is logged.
class FtpTestServer {
 public:
  static constexpr const char* kUser = "zelt";
  static constexpr const char* kPassword = "s3nha";

  struct PyftpdOptions {
    bool mlst = true;       // false: LIST only, no MLST/MLSD
    bool writable = false;  // the user may upload, rename, delete and make folders
    bool tls = false;       // explicit TLS required on login and data, self-signed certificate
    QString host = QStringLiteral("127.0.0.1");  // the address it listens on ("::1": IPv6)
  };

  // pyftpdlib serving `root`; withMlst false: LIST only.
  static std::unique_ptr<FtpTestServer> pyftpd(const QString& root, bool withMlst = true) {
    PyftpdOptions options;
    options.mlst = withMlst;
    return pyftpd(root, options);
  }

  // pyftpdlib serving `root` as `options` say. The TLS kind skips its tests
  // (ZELT_REQUIRE_SERVER) where python3-openssl is missing.
  static std::unique_ptr<FtpTestServer> pyftpd(const QString& root, const PyftpdOptions& options) {
    auto s = std::make_unique<FtpTestServer>();
    QStringList args{QStringLiteral("--root"),     root,
                     QStringLiteral("--user"),     QString::fromLatin1(kUser),
                     QStringLiteral("--password"), QString::fromLatin1(kPassword)};
    if (!options.mlst) args << QStringLiteral("--no-mlst");
    if (options.writable) args << QStringLiteral("--writable");
    args << QStringLiteral("--host") << options.host;
    if (options.tls) {
      s->certificate_ = makeSelfSignedCertificate(s->logDir_.path());
      if (!s->certificate_.ok()) {
        s->error_ = s->certificate_.error;
        return s;
      }
      args << QStringLiteral("--tls-cert") << s->certificate_.certificatePath << QStringLiteral("--tls-key")
           << s->certificate_.keyPath;
    }
    s->start(QStringLiteral("pyftpd_server.py"), args);
    return s;
  }

  // pyftpdlib serving `root` writable, with one of the upload faults of
  // tests/ftp/pyftpd_faults.py ("none", "cut", "badsize", "readonly").
  static std::unique_ptr<FtpTestServer> faulty(const QString& root, const QString& fault) {
    auto s = std::make_unique<FtpTestServer>();
    s->start(QStringLiteral("pyftpd_faults.py"),
             {QStringLiteral("--root"), root, QStringLiteral("--fault"), fault});
    return s;
  }

  // tests/ftp/store_server.py: a writable server over `root` whose session
  // starts in `home`, with the faults and the digest command of real servers.
  struct StoreOptions {
    QStringList faults;                     // "reset-rename", "truncate", "nosize", ...
    QString hash = QStringLiteral("none");  // "HASH", "XSHA256", "XSHA1", "XMD5", "XCRC"
    QString home = QStringLiteral("/");
    QString host = QStringLiteral("127.0.0.1");
  };
  static std::unique_ptr<FtpTestServer> store(const QString& root, const StoreOptions& options) {
    auto s = std::make_unique<FtpTestServer>();
    QStringList args{QStringLiteral("--root"), root,         QStringLiteral("--home"), options.home,
                     QStringLiteral("--host"), options.host, QStringLiteral("--hash"), options.hash};
    for (const QString& f : options.faults) args << QStringLiteral("--fault") << f;
    s->start(QStringLiteral("store_server.py"), args);
    return s;
  }

  static std::unique_ptr<FtpTestServer> scripted(const QString& scenario) {
    auto s = std::make_unique<FtpTestServer>();
    s->start(QStringLiteral("scripted_server.py"), {QStringLiteral("--scenario"), scenario});
    return s;
  }

  ~FtpTestServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }

  bool running() const { return port_ != 0; }
  // The TLS kind's certificate and its public key pin ("sha256//<base64>").
  QString certificatePath() const { return certificate_.certificatePath; }
  QString pin() const { return certificate_.pin; }
  quint16 port() const { return port_; }
  // Every command line the server received so far.
  QString log() const {
    QFile f(logPath_);
    return f.open(QIODevice::ReadOnly) ? QString::fromLatin1(f.readAll()) : QString();
  }
  QString startError() const { return error_; }

 private:
  void start(const QString& script, QStringList args) {
    logPath_ = logDir_.filePath(QStringLiteral("commands.log"));
    args.prepend(QStringLiteral(ZELT_TESTS_DIR "/ftp/") + script);
    args << QStringLiteral("--log") << logPath_;
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral(ZELT_PYTHON), args);
    if (!process_.waitForStarted(10000)) {
      error_ = process_.errorString();
      return;
    }
    QByteArray out;
    while (!out.contains('\n') && process_.waitForReadyRead(15000)) out += process_.readAllStandardOutput();
    const QList<QByteArray> words = out.trimmed().split(' ');
    if (words.size() == 2 && words[0] == "PORT") port_ = static_cast<quint16>(words[1].toUInt());
    if (out.startsWith("NOTLS"))
      error_ =
          QStringLiteral("pyftpdlib has no TLS_FTPHandler here (Debian's python3-openssl is missing): ") +
          QString::fromLocal8Bit(out.mid(6).trimmed());
    else if (!port_)
      error_ = QString::fromLocal8Bit(out + process_.readAllStandardError());
  }

  QProcess process_;
  QTemporaryDir logDir_;
  QString logPath_;
  QString error_;
  SelfSignedCertificate certificate_;
  quint16 port_ = 0;
};

}  // namespace zelt::test
