#pragma once

// Small tools shared by the test servers: running an outside program to its
// end, free ports on 127.0.0.1, waiting for a server's greeting, and a
// self-signed certificate with its public key pin. Header only.

#include <gtest/gtest.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <utility>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

// Skips the current test, printing why, when `server` (any of the test
// servers: running(), startError()) did not start.
#define ZELT_REQUIRE_SERVER(server)                                               \
  do {                                                                            \
    if (!(server).running()) GTEST_SKIP() << (server).startError().toStdString(); \
  } while (false)

namespace zelt::test {

struct ToolResult {
  int exitCode = -1;  // -1: it did not start, was ended by a signal or did not end in time
  QByteArray out;
  QByteArray err;
  QString output;  // standard output, then standard error, as text
  bool ok() const { return exitCode == 0; }
  // What a failure message shows: the exit code and both outputs.
  std::string describe() const {
    return QStringLiteral("exit %1\nstdout: %2\nstderr: %3")
        .arg(exitCode)
        .arg(QString::fromLocal8Bit(out.left(2000)), QString::fromLocal8Bit(err.left(2000)))
        .toStdString();
  }
};

// Runs `program` with `args` (in the C.UTF-8 locale), feeding it `input`, and
// waits for its end. A program that has not ended after `timeoutMs` is killed
// and reported as failed (exit -1, "did not end in time" on stderr), never as
// its last exit status.
inline ToolResult runTool(const QString& program, const QStringList& args, const QByteArray& input = {},
                          int timeoutMs = 300000) {
  ToolResult r;
  QProcess p;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
  p.setProcessEnvironment(env);
  p.start(program, args);
  if (!p.waitForStarted(10000)) {
    r.err = "cannot start " + program.toLocal8Bit() + ": " + p.errorString().toLocal8Bit();
    r.output = QString::fromLocal8Bit(r.err);
    return r;
  }
  if (!input.isEmpty()) p.write(input);
  p.closeWriteChannel();
  if (!p.waitForFinished(timeoutMs)) {
    p.kill();
    p.waitForFinished(5000);
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError() + "\n" + program.toLocal8Bit() + " did not end in time";
    r.output = QString::fromUtf8(r.out + r.err);
    return r;
  }
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  r.output = QString::fromUtf8(r.out + r.err);
  r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
  return r;
}

inline QByteArray readFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The first of `candidates` that exists and can be run, or an empty text.
inline QString findProgram(const QString& name, const QStringList& folders = {QStringLiteral("/usr/sbin"),
                                                                              QStringLiteral("/usr/bin"),
                                                                              QStringLiteral("/sbin")}) {
  for (const QString& folder : folders) {
    const QFileInfo fi(QDir(folder).filePath(name));
    if (fi.isFile() && fi.isExecutable()) return fi.absoluteFilePath();
  }
  return QString();
}

inline bool runningAsRoot() {
#ifndef _WIN32
  return ::geteuid() == 0;
#else
  return false;
#endif
}

// Starts a server in a process group of its own, so that stopServer() also
// stops the session processes it forked for its connections.
inline void startServer(QProcess& process, const QString& program, const QStringList& args) {
#ifndef _WIN32
  process.setChildProcessModifier([] { ::setsid(); });
#endif
  process.start(program, args);
}

// Stops a server started by startServer() and the processes of its group:
// SIGTERM, then SIGKILL after 3 s. The group is signalled only while its
// leader has not been reaped, so its id cannot belong to anyone else.
inline void stopServer(QProcess& process) {
  if (process.state() == QProcess::NotRunning) return;
#ifndef _WIN32
  const auto group = static_cast<pid_t>(process.processId());
  if (group > 0) ::kill(-group, SIGTERM);
  if (process.waitForFinished(3000)) return;
  if (group > 0) ::kill(-group, SIGKILL);
#else
  process.kill();
#endif
  process.waitForFinished(3000);
}

// A port on 127.0.0.1 that nobody listens on right now (the system's choice).
inline quint16 freeTcpPort() {
  QTcpServer probe;
  if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
  return probe.serverPort();
}

// `count` consecutive free ports on 127.0.0.1, as (first, last); (0, 0) when
// none were found. The block starts at a random place above the usual
// ephemeral range's start, so that servers of tests running at once rarely
// meet.
inline std::pair<quint16, quint16> freeTcpPortRange(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    const int first = 20000 + static_cast<int>(QRandomGenerator::global()->bounded(12000));
    bool allFree = true;
    for (int port = first; allFree && port < first + count; ++port) {
      QTcpServer probe;
      allFree = probe.listen(QHostAddress::LocalHost, static_cast<quint16>(port));
    }
    if (allFree) return {static_cast<quint16>(first), static_cast<quint16>(first + count - 1)};
  }
  return {0, 0};
}

// Waits until a server on 127.0.0.1:`port` greets with a line starting with
// `prefix` ("220", "SSH-2.0"), or `process` ended, or `timeoutMs` passed. On
// failure `why` says what was seen.
inline bool waitForGreeting(quint16 port, const QByteArray& prefix, QProcess& process, int timeoutMs,
                            QString* why) {
  QElapsedTimer clock;
  clock.start();
  QByteArray seen;
  while (clock.elapsed() < timeoutMs) {
    if (process.state() == QProcess::NotRunning || process.waitForFinished(0)) {
      if (why) *why = QStringLiteral("the server ended before it listened");
      return false;
    }
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (socket.waitForConnected(1000)) {
      QByteArray line;
      while (!line.contains('\n') && socket.waitForReadyRead(3000)) line += socket.readAll();
      if (line.startsWith(prefix)) return true;
      seen = line;
    }
    QThread::msleep(100);
  }
  if (why)
    *why = QStringLiteral("no greeting \"%1\" on port %2 within %3 ms (seen: %4)")
               .arg(QString::fromLatin1(prefix))
               .arg(port)
               .arg(timeoutMs)
               .arg(QString::fromLatin1(seen.trimmed()));
  return false;
}

// The pin of a certificate's public key as libcurl takes it
// (CURLOPT_PINNEDPUBLICKEY): "sha256//" + base64 of the SHA-256 of the
// DER-encoded SubjectPublicKeyInfo. Empty on failure, with `why` set.
inline QString publicKeyPin(const QString& certificatePath, QString* why = nullptr) {
  const QString openssl = findProgram(QStringLiteral("openssl"));
  const ToolResult pem = runTool(openssl, {QStringLiteral("x509"), QStringLiteral("-in"), certificatePath,
                                           QStringLiteral("-pubkey"), QStringLiteral("-noout")});
  if (!pem.ok()) {
    if (why) *why = QStringLiteral("openssl x509 -pubkey: ") + QString::fromStdString(pem.describe());
    return QString();
  }
  const ToolResult der = runTool(
      openssl,
      {QStringLiteral("pkey"), QStringLiteral("-pubin"), QStringLiteral("-outform"), QStringLiteral("der")},
      pem.out);
  if (!der.ok() || der.out.isEmpty()) {
    if (why) *why = QStringLiteral("openssl pkey -pubin: ") + QString::fromStdString(der.describe());
    return QString();
  }
  return QStringLiteral("sha256//") +
         QString::fromLatin1(QCryptographicHash::hash(der.out, QCryptographicHash::Sha256).toBase64());
}

// A temporary folder whose path holds no blank (the application's name
// does), for servers whose configuration files split words at blanks.
inline QString temporaryTemplate(const char* name) {
  return QDir(QDir::tempPath()).filePath(QLatin1String(name) + QStringLiteral("-XXXXXX"));
}

// A self-signed certificate for 127.0.0.1 and its key, made by `openssl req`.
struct SelfSignedCertificate {
  QString certificatePath;
  QString keyPath;
  QString pin;  // "sha256//<base64>"
  QString error;
  bool ok() const { return error.isEmpty(); }
};

inline SelfSignedCertificate makeSelfSignedCertificate(const QString& folder) {
  SelfSignedCertificate c;
  const QString openssl = findProgram(QStringLiteral("openssl"));
  if (openssl.isEmpty()) {
    c.error = QStringLiteral("openssl is not installed");
    return c;
  }
  c.certificatePath = QDir(folder).filePath(QStringLiteral("server-cert.pem"));
  c.keyPath = QDir(folder).filePath(QStringLiteral("server-key.pem"));
  const ToolResult made =
      runTool(openssl, {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"),
                        c.keyPath, QStringLiteral("-out"), c.certificatePath, QStringLiteral("-days"),
                        QStringLiteral("2"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"),
                        QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
  if (!made.ok()) {
    c.error = QStringLiteral("openssl req -x509 failed: ") + QString::fromStdString(made.describe());
    return c;
  }
  QFile::setPermissions(c.keyPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  c.pin = publicKeyPin(c.certificatePath, &c.error);
  return c;
}

}  // namespace zelt::test
