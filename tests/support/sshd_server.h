#pragma once

// OpenSSH's sshd for one test, serving SFTP: started as `sshd -D -e -f
// <config>` on 127.0.0.1 and a free port (never as a system service), with a
// host key made for the test and key login for the user running the test
// through an AuthorizedKeysFile of the test's own. Two client keys are made:
// one without a passphrase and one protected by kPassphrase. No PAM, no
// password login. Paths on the server are the machine's own (no chroot).
// Header only.
//
//   auto ssh = SshdServer::start();
//   ZELT_REQUIRE_SERVER(*ssh);   // skips the test, with the reason, when it cannot start
//
// Run as root, sshd wants its privilege separation folder /run/sshd; the
// fixture makes it (empty, 0755, as Debian's service does) when it is missing.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "support/server_tools.h"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace zelt::test {

class SshdServer {
 public:
  static constexpr const char* kPassphrase = "frase-da-chave";

  static std::unique_ptr<SshdServer> start() {
    auto s = std::unique_ptr<SshdServer>(new SshdServer);
    s->launch();
    return s;
  }

  ~SshdServer() { stopServer(process_); }

  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;

  bool running() const { return port_ != 0 && process_.state() != QProcess::NotRunning; }
  QString startError() const { return error_; }
  quint16 port() const { return port_; }
  // The user the test runs as, who logs in by key.
  QString user() const { return user_; }
  // The client's private keys (OpenSSH format, ed25519): without and with the
  // passphrase kPassphrase; the public halves beside them, ".pub".
  QString privateKeyPath() const { return dir_.filePath(QStringLiteral("client_key")); }
  QString protectedKeyPath() const { return dir_.filePath(QStringLiteral("client_key_protected")); }
  // The host key's public half (OpenSSH's one-line form).
  QString hostPublicKeyPath() const { return dir_.filePath(QStringLiteral("host_key.pub")); }
  // The host key's fingerprint as libcurl's CURLOPT_SSH_HOST_PUBLIC_KEY_SHA256
  // takes it: base64 of the SHA-256 of the key blob, without "=" padding
  // (what `ssh-keygen -l` prints after "SHA256:"; libcurl takes either).
  QString hostKeySha256() const { return hostKeySha256_; }
  // A folder for the test's files; its path is the same on the server.
  QString folder() const { return dir_.filePath(QStringLiteral("files")); }
  // "sftp://<user>@127.0.0.1:<port>" + `path` (absolute).
  QString url(const QString& path) const {
    return QStringLiteral("sftp://%1@127.0.0.1:%2%3").arg(user_).arg(port_).arg(path);
  }
  // sshd's own log (-E), with each login accepted or refused.
  QString log() const {
    QFile f(dir_.filePath(QStringLiteral("sshd.log")));
    return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
  }

  // The fingerprint of an OpenSSH public key line ("ssh-ed25519 AAAA… comment"):
  // base64 of the SHA-256 of the decoded blob, without padding.
  static QString fingerprintOfPublicKeyLine(const QByteArray& line) {
    const QList<QByteArray> words = line.simplified().split(' ');
    if (words.size() < 2) return QString();
    const QByteArray blob = QByteArray::fromBase64(words[1]);
    if (blob.isEmpty()) return QString();
    return QString::fromLatin1(QCryptographicHash::hash(blob, QCryptographicHash::Sha256)
                                   .toBase64(QByteArray::Base64Encoding | QByteArray::OmitTrailingEquals));
  }

 private:
  SshdServer() = default;

  bool makeKey(const QString& keygen, const QString& path, const QString& passphrase) {
    const ToolResult r = runTool(
        keygen, {QStringLiteral("-q"), QStringLiteral("-t"), QStringLiteral("ed25519"), QStringLiteral("-N"),
                 passphrase, QStringLiteral("-C"), QStringLiteral("zelt-test"), QStringLiteral("-f"), path});
    if (!r.ok()) error_ = QStringLiteral("ssh-keygen failed: ") + QString::fromStdString(r.describe());
    return r.ok();
  }

  void launch() {
#ifdef _WIN32
    error_ = QStringLiteral("the test sshd runs on POSIX systems only");
#else
    const QString sshd = findProgram(QStringLiteral("sshd"));
    const QString keygen = findProgram(QStringLiteral("ssh-keygen"));
    if (sshd.isEmpty() || keygen.isEmpty()) {
      error_ = QStringLiteral("sshd or ssh-keygen is not installed (Debian package openssh-server)");
      return;
    }
    if (!dir_.isValid()) {
      error_ = QStringLiteral("no temporary folder: ") + dir_.errorString();
      return;
    }
    if (const struct passwd* pw = ::getpwuid(::geteuid())) user_ = QString::fromLocal8Bit(pw->pw_name);
    if (user_.isEmpty()) {
      error_ = QStringLiteral("the current user has no name in the user database");
      return;
    }
    if (runningAsRoot() && !QFileInfo::exists(QStringLiteral("/run/sshd")) &&
        !QDir().mkpath(QStringLiteral("/run/sshd"))) {
      error_ = QStringLiteral("sshd run as root needs /run/sshd, which cannot be made");
      return;
    }
    QDir().mkpath(folder());
    const QString hostKey = dir_.filePath(QStringLiteral("host_key"));
    if (!makeKey(keygen, hostKey, QString()) || !makeKey(keygen, privateKeyPath(), QString()) ||
        !makeKey(keygen, protectedKeyPath(), QString::fromLatin1(kPassphrase)))
      return;
    hostKeySha256_ = fingerprintOfPublicKeyLine(readFile(hostKey + QStringLiteral(".pub")));
    const QString authorized = dir_.filePath(QStringLiteral("authorized_keys"));
    {
      QFile f(authorized);
      if (!f.open(QIODevice::WriteOnly) ||
          f.write(readFile(privateKeyPath() + QStringLiteral(".pub")) +
                  readFile(protectedKeyPath() + QStringLiteral(".pub"))) <= 0) {
        error_ = QStringLiteral("cannot write ") + authorized;
        return;
      }
    }
    for (int attempt = 0; attempt < 3; ++attempt) {
      const quint16 port = freeTcpPort();
      if (!port) {
        error_ = QStringLiteral("no free port on 127.0.0.1");
        return;
      }
      const QString config = dir_.filePath(QStringLiteral("sshd_config"));
      QFile f(config);
      const QString text = QStringLiteral(
                               "ListenAddress 127.0.0.1:%1\n"
                               "HostKey %2\n"
                               "AuthorizedKeysFile %3\n"
                               "AllowUsers %4\n"
                               "PubkeyAuthentication yes\n"
                               "PasswordAuthentication no\n"
                               "KbdInteractiveAuthentication no\n"
                               "UsePAM no\n"
                               "StrictModes no\n"
                               "PermitRootLogin prohibit-password\n"
                               "PidFile none\n"
                               "UseDNS no\n"
                               "X11Forwarding no\n"
                               "AllowTcpForwarding no\n"
                               "Subsystem sftp internal-sftp\n"
                               "LogLevel VERBOSE\n")
                               .arg(port)
                               .arg(hostKey, authorized, user_);
      if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text.toUtf8()) < 0) {
        error_ = QStringLiteral("cannot write ") + config;
        return;
      }
      f.close();
      // Its words go to a file: a pipe nobody reads could fill and stop it.
      process_.setProcessChannelMode(QProcess::MergedChannels);
      process_.setStandardOutputFile(dir_.filePath(QStringLiteral("sshd.out")));
      startServer(process_, sshd,
                  {QStringLiteral("-D"), QStringLiteral("-e"), QStringLiteral("-f"), config,
                   QStringLiteral("-E"), dir_.filePath(QStringLiteral("sshd.log"))});
      QString why;
      if (process_.waitForStarted(10000) &&
          waitForGreeting(port, QByteArrayLiteral("SSH-2.0"), process_, 15000, &why)) {
        port_ = port;
        error_.clear();
        probeLogin();
        return;
      }
      stopServer(process_);
      error_ =
          QStringLiteral("sshd did not start: %1 %2 %3")
              .arg(why, QString::fromLocal8Bit(readFile(dir_.filePath(QStringLiteral("sshd.out")))), log());
    }
#endif
  }

  // An account sshd will not let in (locked, as "nobody" is) ends in a skip
  // with sshd's reason rather than in failures of the test's own.
  void probeLogin() {
    const QString sftp = findProgram(QStringLiteral("sftp"));
    if (sftp.isEmpty()) return;
    const ToolResult r =
        runTool(sftp,
                {QStringLiteral("-b"), QStringLiteral("-"), QStringLiteral("-i"), privateKeyPath(),
                 QStringLiteral("-P"), QString::number(port_), QStringLiteral("-o"),
                 QStringLiteral("BatchMode=yes"), QStringLiteral("-o"), QStringLiteral("IdentitiesOnly=yes"),
                 QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                 QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-F"),
                 QStringLiteral("/dev/null"), user_ + QStringLiteral("@127.0.0.1")},
                "pwd\n", 30000);
    if (r.ok()) return;
    // sshd's word on the refusal reaches its log (for the message only).
    const QString before = log();
    for (QElapsedTimer t; !t.isValid() || (t.elapsed() < 2000 && log() == before);) {
      if (!t.isValid()) t.start();
      QThread::msleep(20);
    }
    error_ = QStringLiteral("sshd does not let %1 in by key here: %2").arg(user_, log().right(600));
    stopServer(process_);
    port_ = 0;
  }

  QTemporaryDir dir_{temporaryTemplate("zelt-sshd")};
  QProcess process_;
  QString user_;
  QString hostKeySha256_;
  quint16 port_ = 0;
  QString error_;
};

}  // namespace zelt::test
