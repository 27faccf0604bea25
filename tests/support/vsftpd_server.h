#pragma once

// Debian's vsftpd for one test, with a configuration file of the test's own:
// on 127.0.0.1, a free port, in the foreground (never as a system service),
// anonymous login that may upload, make folders, rename and delete in the
// folder "incoming", passive ports in a small block of its own. The TLS kind
// speaks explicit TLS (AUTH TLS) with a self-signed certificate made for the
// test, requires it on login and data, and requires the data connections to
// reuse the control connection's TLS session. Header only.
//
//   auto ftp = VsftpdServer::start(VsftpdServer::Kind::Tls);
//   ZELT_REQUIRE_SERVER(*ftp);   // skips the test, with the reason, when it cannot start
//
// The root itself refuses writes (550): a ready case of permission denied.
//
// TLS 1.3 and uploads: this Debian's libcurl (7.88) closes an upload's data
// connection with the server's TLS 1.3 session tickets unread; the reset that
// follows often costs vsftpd the file's tail ("426 Failure reading network
// stream"; 6 of 10 uploads of 300 KB here). With TLS 1.2 at most
// (CURL_SSLVERSION_MAX_TLSv1_2, curl's --tls-max 1.2) every upload arrives whole.
//
// vsftpd needs root here: it chroots the anonymous session into the test's
// folder and changes to the system user "ftp"; otherwise the test skips.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "support/server_tools.h"

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace zelt::test {

class VsftpdServer {
 public:
  enum class Kind { Plain, Tls };

  // The folder under the root where the anonymous user may write.
  static constexpr const char* kWritable = "incoming";
  static constexpr int kPassivePorts = 20;

  // `utf8Filesystem`: names on disk are UTF-8 and FEAT announces UTF8.
  static std::unique_ptr<VsftpdServer> start(Kind kind = Kind::Plain, bool utf8Filesystem = false) {
    auto s = std::unique_ptr<VsftpdServer>(new VsftpdServer(kind));
    s->utf8_ = utf8Filesystem;
    s->launch();
    return s;
  }

  ~VsftpdServer() { stopServer(process_); }

  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;

  bool running() const { return port_ != 0 && process_.state() != QProcess::NotRunning; }
  QString startError() const { return error_; }
  Kind kind() const { return kind_; }
  quint16 port() const { return port_; }
  quint16 passiveMinPort() const { return pasv_.first; }
  quint16 passiveMaxPort() const { return pasv_.second; }
  // The anonymous root on disk (the server's "/"; not writable by the session).
  QString root() const { return dir_.filePath(QStringLiteral("root")); }
  // The writable folder on disk; on the server it is "/incoming".
  QString writableDir() const { return QDir(root()).filePath(QString::fromLatin1(kWritable)); }
  // "ftp://127.0.0.1:<port>" + `remotePath` (which starts with "/").
  QString url(const QString& remotePath = QStringLiteral("/")) const {
    return QStringLiteral("ftp://127.0.0.1:%1%2").arg(port_).arg(remotePath);
  }
  static QString user() { return QStringLiteral("anonymous"); }
  static QString password() { return QStringLiteral("zelt@example.com"); }
  // The TLS kind's certificate and its public key pin ("sha256//<base64>").
  QString certificatePath() const { return certificate_.certificatePath; }
  QString pin() const { return certificate_.pin; }
  // The server's log: every command and reply (log_ftp_protocol) and transfer.
  QString log() const {
    QFile f(dir_.filePath(QStringLiteral("vsftpd.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
  }

 private:
  explicit VsftpdServer(Kind kind) : kind_(kind) {}

  void launch() {
#ifdef _WIN32
    error_ = QStringLiteral("vsftpd runs on POSIX systems only");
#else
    const QString vsftpd = findProgram(QStringLiteral("vsftpd"));
    if (vsftpd.isEmpty()) {
      error_ = QStringLiteral("vsftpd is not installed (Debian package vsftpd)");
      return;
    }
    if (!runningAsRoot()) {
      error_ = QStringLiteral("vsftpd needs root to chroot the anonymous session and change to user ftp");
      return;
    }
    const struct passwd* ftpUser = ::getpwnam("ftp");
    if (!ftpUser) {
      error_ = QStringLiteral("the system has no user \"ftp\" for vsftpd's anonymous sessions");
      return;
    }
    if (!dir_.isValid()) {
      error_ = QStringLiteral("no temporary folder: ") + dir_.errorString();
      return;
    }
    // vsftpd refuses a root the anonymous user can write to, and wants an
    // empty folder nobody but root may write for its unprivileged processes.
    QDir().mkpath(writableDir());
    QDir().mkpath(dir_.filePath(QStringLiteral("empty")));
    ::chmod(QFile::encodeName(dir_.path()).constData(), 0755);
    ::chmod(QFile::encodeName(root()).constData(), 0755);
    ::chmod(QFile::encodeName(dir_.filePath(QStringLiteral("empty"))).constData(), 0755);
    if (::chown(QFile::encodeName(writableDir()).constData(), ftpUser->pw_uid, ftpUser->pw_gid) != 0) {
      error_ = QStringLiteral("cannot give the folder incoming to user ftp");
      return;
    }
    ::chmod(QFile::encodeName(writableDir()).constData(), 0755);
    if (kind_ == Kind::Tls) {
      certificate_ = makeSelfSignedCertificate(dir_.path());
      if (!certificate_.ok()) {
        error_ = certificate_.error;
        return;
      }
    }
    // A port taken by someone else between the probe and vsftpd's bind ends
    // vsftpd at once; try a few other ports then.
    for (int attempt = 0; attempt < 3; ++attempt) {
      pasv_ = freeTcpPortRange(kPassivePorts);
      const quint16 port = freeTcpPort();
      if (!port || !pasv_.first) {
        error_ = QStringLiteral("no free ports on 127.0.0.1");
        return;
      }
      const QString config = dir_.filePath(QStringLiteral("vsftpd.conf"));
      QFile f(config);
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(configuration(port).toUtf8()) < 0) {
        error_ = QStringLiteral("cannot write ") + config;
        return;
      }
      f.close();
      QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
      // Its words go to a file: a pipe nobody reads could fill and stop it.
      process_.setProcessChannelMode(QProcess::MergedChannels);
      process_.setStandardOutputFile(dir_.filePath(QStringLiteral("vsftpd.out")));
      startServer(process_, vsftpd, {config});
      QString why;
      if (process_.waitForStarted(10000) &&
          waitForGreeting(port, QByteArrayLiteral("220"), process_, 15000, &why)) {
        port_ = port;
        error_.clear();
        return;
      }
      stopServer(process_);
      error_ = QStringLiteral("vsftpd did not start: %1 %2")
                   .arg(why, QString::fromLocal8Bit(readFile(dir_.filePath(QStringLiteral("vsftpd.out")))));
    }
#endif
  }

  QString configuration(quint16 port) const {
    QString c = QStringLiteral(
                    "listen=YES\n"
                    "listen_ipv6=NO\n"
                    "listen_address=127.0.0.1\n"
                    "listen_port=%1\n"
                    "background=NO\n"
                    "anonymous_enable=YES\n"
                    "local_enable=NO\n"
                    "no_anon_password=YES\n"
                    "anon_root=%2\n"
                    "write_enable=YES\n"
                    "anon_upload_enable=YES\n"
                    "anon_mkdir_write_enable=YES\n"
                    "anon_other_write_enable=YES\n"
                    "anon_umask=022\n"
                    "pasv_enable=YES\n"
                    "pasv_min_port=%3\n"
                    "pasv_max_port=%4\n"
                    "port_enable=YES\n"
                    "connect_from_port_20=NO\n"
                    "secure_chroot_dir=%5\n"
                    "isolate=NO\n"
                    "isolate_network=NO\n"
                    "seccomp_sandbox=NO\n"
                    "use_localtime=NO\n"
                    "xferlog_enable=YES\n"
                    "xferlog_std_format=NO\n"
                    "log_ftp_protocol=YES\n"
                    "vsftpd_log_file=%6\n"
                    "idle_session_timeout=120\n"
                    "data_connection_timeout=120\n")
                    .arg(port)
                    .arg(root())
                    .arg(pasv_.first)
                    .arg(pasv_.second)
                    .arg(dir_.filePath(QStringLiteral("empty")), dir_.filePath(QStringLiteral("vsftpd.log")));
    if (utf8_) c += QStringLiteral("utf8_filesystem=YES\n");
    if (kind_ == Kind::Tls)
      c += QStringLiteral(
               "ssl_enable=YES\n"
               "allow_anon_ssl=YES\n"
               "force_anon_logins_ssl=YES\n"
               "force_anon_data_ssl=YES\n"
               "require_ssl_reuse=YES\n"
               "ssl_ciphers=HIGH\n"
               "rsa_cert_file=%1\n"
               "rsa_private_key_file=%2\n")
               .arg(certificate_.certificatePath, certificate_.keyPath);
    return c;
  }

  Kind kind_;
  bool utf8_ = false;
  QTemporaryDir dir_{temporaryTemplate("zelt-vsftpd")};
  QProcess process_;
  SelfSignedCertificate certificate_;
  std::pair<quint16, quint16> pasv_{0, 0};
  quint16 port_ = 0;
  QString error_;
};

}  // namespace zelt::test
