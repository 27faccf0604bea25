// Alert e-mail through libcurl against a real SMTP server (aiosmtpd) on
// 127.0.0.1: STARTTLS and direct TLS verified against the test's own CA,
// logins refused, a server that never answers, and the message read back by
// Python's email parser.
#include <gtest/gtest.h>

#include <QJsonObject>
#include <QRegularExpression>

#include "remote/mail_sender.h"
#include "support/smtp_test_server.h"
#include "support/temp_dir.h"

namespace {

using zelt::MailMessage;
using zelt::MailResult;
using zelt::MailSecurity;
using zelt::MailServer;
using zelt::test::SmtpTestServer;

// Points the settings at the test server on loopback with the chosen security; login false leaves
// user and password empty.
MailServer serverFor(const SmtpTestServer& s, MailSecurity security, bool login = true) {
  MailServer m;
  m.host = QStringLiteral("127.0.0.1");
  m.port = s.port();
  m.security = security;
  if (login) {
    m.user = QString::fromLatin1(SmtpTestServer::kUser);
    m.password = QString::fromLatin1(SmtpTestServer::kPassword);
  }
  return m;
}

// Accents, a dash, a symbol and an emoji, long enough that the encoded header must be split across
// lines.
const QString kSubject = QStringLiteral(
    "[Zelt Backup] ERRO no backup de Balcão-São João em 10/03/2020 14:30 — "
    "cópia não concluída, verificação pendente ☂ 😀");
// A long accented line, trailing blanks, a lone ".", a line starting with "=", and tabs: each is
// text a mail encoder or the SMTP transfer could change, and the tests compare the body read back
// in full.
const QString kBody = QStringLiteral(
    "Resultado: ERRO\nMáquina: Balcão\nMotivo: não há espaço em disco\n"
    "Uma linha bem longa com acentos: ação, coração, pão, irmã, avô, órgão, açúcar, é, à, ü, "
    "e ainda mais texto para passar de setenta e seis caracteres várias vezes seguidas.\n"
    "linha com brancos no fim   \n.\n=igual=\n\tcom\ttabulação\n"
    "\nÚltimas linhas do Backup.log:\n  10/03/2020 14:30:05\tagendado\tERRO\n");

// One recipient unless a test supplies its own list.
MailMessage message(const QStringList& to = {QStringLiteral("ops@example.com")}) {
  MailMessage m;
  m.from = QStringLiteral("Backup da Loja <backup@loja.example>");
  m.to = to;
  m.subject = kSubject;
  m.body = kBody;
  return m;
}

// A server that cannot start skips the test instead of failing it; inside a loop the skip also
// ends the remaining cases.
#define REQUIRE_SERVER(s) \
  if (!(s).running()) GTEST_SKIP() << "the SMTP test server did not start: " << (s).startError().toStdString()

TEST(MailText, RecipientsAndAddresses) {
  // Commas and semicolons both separate; spaces are trimmed and empty items dropped.
  EXPECT_EQ(zelt::splitRecipients(QStringLiteral(" a@x.com; b@y.com ,c@z.com;;, ")),
            QStringList({QStringLiteral("a@x.com"), QStringLiteral("b@y.com"), QStringLiteral("c@z.com")}));
  EXPECT_TRUE(zelt::splitRecipients(QStringLiteral(" ; , ")).isEmpty());
  const struct {
    const char* text;
    const char* address;
  } cases[] = {
      {"a@x.com", "a@x.com"},   {"  Fulano de Tal <f@x.com> ", "f@x.com"},
      {"<f@x.com>", "f@x.com"}, {"sem-arroba", ""},
      {"@x.com", ""},           {"a@", ""},
      {"a b@x.com", ""},        {"a@x.com\r\nRCPT TO:<b@y.com>", ""},
      {"a@x.com>", ""},         {"Nome <a@x.com", ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zelt::mailAddress(QString::fromUtf8(c.text)), QString::fromUtf8(c.address)) << c.text;
}

TEST(MailText, HeadersStayWithinTheLineLimitsAndCannotBeInjected) {
  // Short ASCII stays as it is; anything else becomes encoded words.
  EXPECT_EQ(zelt::encodeHeaderText(QStringLiteral("Teste simples"), 9), QByteArray("Teste simples"));
  for (const QString& text : {kSubject, QString(200, QLatin1Char('x')), QStringLiteral("=?UTF-8?B?x?="),
                              QString(40, QChar(0x00E7))}) {
    const QByteArray h = "Subject: " + zelt::encodeHeaderText(text, 9);
    for (const QByteArray& line : h.split('\n')) {
      // 78 is the header line limit and 75 the longest an encoded word may be.
      EXPECT_LE(line.trimmed().size(), 78) << h.toStdString();
      const QRegularExpression word(QStringLiteral("=\\?UTF-8\\?B\\?[A-Za-z0-9+/=]*\\?="));
      for (auto it = word.globalMatch(QString::fromLatin1(line)); it.hasNext();)
        EXPECT_LE(it.next().capturedLength(), 75);
    }
  }
  // A line break inside a field never starts a header of its own.
  MailMessage m = message();
  // The CR LF inside the subject must not start a Bcc header.
  m.subject = QStringLiteral("Oi\r\nBcc: intruso@example.com");
  const QByteArray raw = zelt::buildMailMessage(m, QDateTime::currentDateTime(), QStringLiteral("<1@x>"));
  EXPECT_FALSE(raw.contains("\r\nBcc:")) << raw.toStdString();
  EXPECT_TRUE(raw.startsWith("Date: "));
  // The header part runs up to the first blank line.
  const QByteArray head = raw.left(raw.indexOf("\r\n\r\n"));
  EXPECT_TRUE(head.contains("\r\nMIME-Version: 1.0\r\n"));
  EXPECT_TRUE(head.contains("\r\nContent-Type: text/plain; charset=UTF-8\r\n"));
  EXPECT_TRUE(head.contains("\r\nMessage-ID: <1@x>"));
  for (const QByteArray& line : raw.split('\n')) EXPECT_LE(line.size(), 77);  // 76 + the CR
}

// Sender names with specials, quotes or accents read back as one address.
TEST(MailText, SenderNamesReadBackWhole) {
  zelt::test::TempDir dir;
  for (const QString& name :
       {QStringLiteral("Loja, Filial \"Centro\" (matriz)"), QStringLiteral("Balcão São João"),
        QStringLiteral("Backup da Loja"), QString(70, QLatin1Char(',')), QString(70, QLatin1Char('x'))}) {
    SCOPED_TRACE(name.toStdString());
    MailMessage m = message();
    m.from = name + QStringLiteral(" <backup@loja.example>");
    const QString file =
        dir.write(QStringLiteral("m.eml"),
                  zelt::buildMailMessage(m, QDateTime::currentDateTime(), QStringLiteral("<1@x>")));
    const QJsonObject parsed = zelt::test::parseWithPython(file);
    // Python reads back exactly one display name, equal to the original.
    EXPECT_EQ(parsed[QStringLiteral("from_names")].toVariant().toStringList(), QStringList{name});
    EXPECT_EQ(parsed[QStringLiteral("from_addresses")].toVariant().toStringList(),
              QStringList{QStringLiteral("backup@loja.example")});
  }
}

TEST(MailText, MessageIdsAreUnique) {
  const QDateTime now = QDateTime::currentDateTime();
  const QString a = zelt::newMessageId(QStringLiteral("backup@loja.example"), now);
  EXPECT_TRUE(a.startsWith(QLatin1Char('<')) && a.endsWith(QStringLiteral("@loja.example>")))
      << a.toStdString();
  // Two ids made at the same moment must still differ.
  EXPECT_NE(a, zelt::newMessageId(QStringLiteral("backup@loja.example"), now));
}

// STARTTLS with the CA trusted through either variable; LOGIN or PLAIN over
// TLS; what arrives reads back whole.
TEST(MailSend, StartTlsWithLoginDeliversTheMessageIntact) {
  // Each case pairs a CA variable with a login mechanism, so both variables and both mechanisms
  // are covered.
  const std::pair<const char*, const char*> cases[] = {{"SSL_CERT_FILE", "PLAIN"},
                                                       {"CURL_CA_BUNDLE", "LOGIN"}};
  for (const auto& [variable, mechanism] : cases) {
    SCOPED_TRACE(variable);
    SmtpTestServer server(QStringLiteral("starttls"), QString::fromLatin1(mechanism));
    REQUIRE_SERVER(server);
    // The CA is trusted only while this iteration's trust object exists.
    zelt::test::TrustedCa trust(variable, server.caFile());
    const MailResult r = zelt::sendMail(
        serverFor(server, MailSecurity::StartTls),
        message({QStringLiteral("ops@example.com"), QStringLiteral("Dono <dono@example.com>")}), 30);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(server.messageCount(), 1);
    // Messages are numbered from 1.
    const QJsonObject env = server.envelope(1);
    EXPECT_EQ(env[QStringLiteral("from")].toString(), QStringLiteral("backup@loja.example"));
    EXPECT_EQ(env[QStringLiteral("to")].toVariant().toStringList(),
              QStringList({QStringLiteral("ops@example.com"), QStringLiteral("dono@example.com")}));
    EXPECT_EQ(env[QStringLiteral("login")].toString(), QString::fromLatin1(SmtpTestServer::kUser));
    EXPECT_EQ(env[QStringLiteral("mechanism")].toString(), QString::fromLatin1(mechanism));
    EXPECT_TRUE(env[QStringLiteral("tls")].toBool());

    const QJsonObject m = zelt::test::parseWithPython(server.messageFiles()[0]);
    EXPECT_EQ(m[QStringLiteral("subject")].toString(), kSubject);
    EXPECT_EQ(m[QStringLiteral("body")].toString(), kBody);
    EXPECT_EQ(m[QStringLiteral("content_type")].toString(), QStringLiteral("text/plain"));
    EXPECT_EQ(m[QStringLiteral("charset")].toString(), QStringLiteral("utf-8"));
    EXPECT_EQ(m[QStringLiteral("mime")].toString(), QStringLiteral("1.0"));
    EXPECT_TRUE(m[QStringLiteral("date_ok")].toBool());
    EXPECT_TRUE(m[QStringLiteral("message_id")].toString().endsWith(QStringLiteral("@loja.example>")));
    EXPECT_EQ(m[QStringLiteral("from")].toString(), QStringLiteral("Backup da Loja <backup@loja.example>"));
    EXPECT_EQ(m[QStringLiteral("defects")].toInt(), 0);
    // Read back, no line is longer than 78.
    EXPECT_LE(m[QStringLiteral("longest_line")].toInt(), 78);
    EXPECT_FALSE(m[QStringLiteral("bare_lf")].toBool());
  }
}

TEST(MailSend, DirectTlsDelivers) {
  SmtpTestServer server(QStringLiteral("tls"));
  REQUIRE_SERVER(server);
  // Direct TLS needs the CA trusted as well.
  zelt::test::TrustedCa trust("SSL_CERT_FILE", server.caFile());
  const MailResult r = zelt::sendMail(serverFor(server, MailSecurity::Tls), message(), 30);
  ASSERT_TRUE(r.ok) << r.error.toStdString();
  ASSERT_EQ(server.messageCount(), 1);
  EXPECT_TRUE(server.envelope(1)[QStringLiteral("tls")].toBool());
  EXPECT_EQ(zelt::test::parseWithPython(server.messageFiles()[0])[QStringLiteral("subject")].toString(),
            kSubject);
}

// Failures: each leaves nothing on the server, says why, and never shows the password.
TEST(MailSend, FailuresSayWhyAndDeliverNothing) {
  struct Case {
    const char* name;
    const char* mode;
    MailSecurity security;
    bool trustCa;
    bool login;
    const char* why;  // a piece of the reason
  };
  // Each case names the server mode, the security chosen, whether the CA is trusted, whether to
  // log in, and part of the expected reason.
  const Case cases[] = {
      // A certificate nobody vouches for: the system's CA store does not know the test's CA.
      {"untrusted certificate", "starttls", MailSecurity::StartTls, false, true, "certificate"},
      {"untrusted certificate, direct TLS", "tls", MailSecurity::Tls, false, true, "certificate"},
      {"login refused", "refuse", MailSecurity::StartTls, true, true, "535"},
      {"login refused, in Portuguese", "refuse", MailSecurity::StartTls, true, true,
       "O servidor de e-mail recusou o usuário ou a senha. ("},
      // STARTTLS chosen and not offered: never falls back to a plain connection.
      {"no STARTTLS offered", "plain", MailSecurity::StartTls, true, false, "STARTTLS"},
      {"no STARTTLS offered, in Portuguese", "plain", MailSecurity::StartTls, true, false,
       "O servidor de e-mail não oferece STARTTLS. ("},
      // A password is never sent without encryption: refused before connecting.
      {"password over a plain connection", "plain", MailSecurity::None, true, true, "criptografia"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmtpTestServer server(QString::fromLatin1(c.mode));
    REQUIRE_SERVER(server);
    // An empty path when the CA must not be trusted.
    zelt::test::TrustedCa trust("SSL_CERT_FILE", c.trustCa ? server.caFile() : QString());
    const MailResult r = zelt::sendMail(serverFor(server, c.security, c.login), message(), 30);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.why), Qt::CaseInsensitive)) << r.error.toStdString();
    // The password never appears in the error text.
    EXPECT_FALSE(r.error.contains(QString::fromLatin1(SmtpTestServer::kPassword)));
    EXPECT_EQ(server.messageCount(), 0);
  }
  // Without TLS and without a login, a plain server takes the message.
  SmtpTestServer plain(QStringLiteral("plain"));
  REQUIRE_SERVER(plain);
  const MailResult r = zelt::sendMail(serverFor(plain, MailSecurity::None, false), message(), 30);
  EXPECT_TRUE(r.ok) << r.error.toStdString();
  EXPECT_EQ(plain.messageCount(), 1);
}

TEST(MailSend, BadSettingsAreRefusedBeforeConnecting) {
  MailServer s;
  s.host = QStringLiteral("127.0.0.1");
  s.port = 1;  // nothing is ever contacted
  const struct {
    const char* name;
    QString host;
    QString from;
    QStringList to;
    const char* why;
  } cases[] = {
      {"no server", QString(), QStringLiteral("a@x.com"), {QStringLiteral("b@x.com")}, "servidor"},
      {"url in the host",
       QStringLiteral("evil.example/x?"),
       QStringLiteral("a@x.com"),
       {QStringLiteral("b@x.com")},
       "servidor SMTP inválido"},
      {"no sender", s.host, QString(), {QStringLiteral("b@x.com")}, "remetente"},
      {"no recipient", s.host, QStringLiteral("a@x.com"), {}, "destinatário"},
      {"bad recipient",
       s.host,
       QStringLiteral("a@x.com"),
       {QStringLiteral("b@x.com>\r\nDATA")},
       "destinatário"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MailServer server = s;
    server.host = c.host;
    MailMessage m = message(c.to);
    m.from = c.from;
    // A five-second time-out, which none of these cases should reach.
    const MailResult r = zelt::sendMail(server, m, 5);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.error.contains(QString::fromUtf8(c.why))) << r.error.toStdString();
  }
}

// A server that accepts and never says a word: the send gives up at the time-out.
TEST(MailSend, ASilentServerEndsAtTheTimeOut) {
  SmtpTestServer server(QStringLiteral("silent"));
  REQUIRE_SERVER(server);
  // A two-second time-out keeps the test short; the wording of the error varies, so either
  // spelling is accepted.
  const MailResult r = zelt::sendMail(serverFor(server, MailSecurity::StartTls), message(), 2);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.error.contains(QStringLiteral("timed out"), Qt::CaseInsensitive) ||
              r.error.contains(QStringLiteral("timeout"), Qt::CaseInsensitive))
      << r.error.toStdString();
}

}  // namespace
