#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace zelt::test {

// A local SMTP server for one test, run by Debian's Python with aiosmtpd
// (tests/smtp/smtp_server.py). Listens on 127.0.0.1, port chosen by the
// system; its certificate is made at start and signed by a CA of its own,
// written to caFile(). Every message received is kept as it came.
class SmtpTestServer {
 public:
  static constexpr const char* kUser = "zelt";
  static constexpr const char* kPassword = "s3nha-Secreta";

  // mode: "starttls", "tls", "plain", "refuse" or "silent"; only: "LOGIN" or
  // "PLAIN" offers that AUTH mechanism alone.
  explicit SmtpTestServer(const QString& mode, const QString& only = QString()) {
    QStringList args{QStringLiteral(ZELT_TESTS_DIR "/smtp/smtp_server.py"),
                     QStringLiteral("--mode"),
                     mode,
                     QStringLiteral("--user"),
                     QString::fromLatin1(kUser),
                     QStringLiteral("--password"),
                     QString::fromLatin1(kPassword),
                     QStringLiteral("--ca"),
                     caFile(),
                     QStringLiteral("--out"),
                     outDir()};
    if (!only.isEmpty()) args << QStringLiteral("--only") << only;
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
  ~SmtpTestServer() {
    process_.kill();
    process_.waitForFinished(5000);
  }

  bool running() const { return port_ != 0; }
  quint16 port() const { return port_; }
  QString startError() const { return error_; }
  QString caFile() const { return dir_.filePath(QStringLiteral("ca.pem")); }
  QString outDir() const { return dir_.filePath(QStringLiteral("out")); }

  // The messages received so far, in order, as files.
  QStringList messageFiles() const {
    QStringList files;
    for (int n = 1;; ++n) {
      const QString f = QDir(outDir()).filePath(QStringLiteral("msg-%1.eml").arg(n));
      if (!QFile::exists(f)) return files;
      files << f;
    }
  }
  int messageCount() const { return static_cast<int>(messageFiles().size()); }
  // The envelope of message n (1-based): from, to, login, mechanism, tls.
  QJsonObject envelope(int n) const {
    QFile f(QDir(outDir()).filePath(QStringLiteral("log.jsonl")));
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    return n >= 1 && n <= lines.size() ? QJsonDocument::fromJson(lines[n - 1]).object() : QJsonObject();
  }

 private:
  QTemporaryDir dir_;
  QProcess process_;
  QString error_;
  quint16 port_ = 0;
};

// Trusts a test's CA through one of the variables OpenSSL's tools read
// (SSL_CERT_FILE or CURL_CA_BUNDLE), the other one unset; an empty file unsets
// both. Both come back as they were with the object.
class TrustedCa {
 public:
  TrustedCa(const char* variable, const QString& caFile)
      : savedFile_(qgetenv("SSL_CERT_FILE")),
        savedBundle_(qgetenv("CURL_CA_BUNDLE")),
        hadFile_(qEnvironmentVariableIsSet("SSL_CERT_FILE")),
        hadBundle_(qEnvironmentVariableIsSet("CURL_CA_BUNDLE")) {
    qunsetenv("SSL_CERT_FILE");
    qunsetenv("CURL_CA_BUNDLE");
    if (!caFile.isEmpty()) qputenv(variable, caFile.toUtf8());
  }
  ~TrustedCa() {
    if (hadFile_)
      qputenv("SSL_CERT_FILE", savedFile_);
    else
      qunsetenv("SSL_CERT_FILE");
    if (hadBundle_)
      qputenv("CURL_CA_BUNDLE", savedBundle_);
    else
      qunsetenv("CURL_CA_BUNDLE");
  }
  TrustedCa(const TrustedCa&) = delete;
  TrustedCa& operator=(const TrustedCa&) = delete;

 private:
  QByteArray savedFile_, savedBundle_;
  bool hadFile_, hadBundle_;
};

// Message n as Python's email parser (the default policy) reads it: the
// decoded headers, the body's text, the charset and transfer encoding, and the
// longest raw line.
inline QJsonObject parseWithPython(const QString& file) {
  static const char* script = R"PY(
import email, email.policy, json, sys
raw = open(sys.argv[1], 'rb').read()
m = email.message_from_bytes(raw, policy=email.policy.default)
print(json.dumps({
  'subject': str(m['Subject']), 'from': str(m['From']),
  'from_names': [a.display_name for a in m['From'].addresses],
  'from_addresses': [a.addr_spec for a in m['From'].addresses], 'to': str(m['To']), 'date': str(m['Date']),
  'message_id': str(m['Message-ID']), 'mime': str(m['MIME-Version']),
  'content_type': m.get_content_type(), 'charset': m.get_content_charset(),
  'encoding': str(m['Content-Transfer-Encoding']), 'body': m.get_content().replace('\r\n', '\n'),
  'defects': len(m.defects), 'date_ok': m['Date'].datetime is not None,
  'longest_line': max(len(l) for l in raw.split(b'\r\n')),
  'bare_lf': b'\n' in raw.replace(b'\r\n', b''),
}))
)PY";
  QProcess p;
  p.start(QStringLiteral(ZELT_PYTHON), {QStringLiteral("-c"), QString::fromLatin1(script), file});
  p.waitForFinished(30000);
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

}  // namespace zelt::test
