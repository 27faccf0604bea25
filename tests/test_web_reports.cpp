// The texts and requests of the heartbeat and the web hooks, without a
// network: cuts that keep whole characters, JSON strings that parse back,
// the ping addresses, and each kind's request within its service's limit.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include "backup/run_reports.h"
#include "remote/web_reports.h"

namespace {

using zelt::MonitorSettings;
using zelt::PingKind;

TEST(ReportTexts, CutsKeepWholeCharactersAndSayTheyCut) {
  const QString text = QStringLiteral("ação 😀") + QString(20, QLatin1Char('x'));
  // The limit runs from one byte to two past the text's UTF-8 length, so some cut falls inside
  // each two-byte "ç" and "ã" and inside the four-byte emoji. Decoding and re-encoding gives back
  // the same bytes only when no sequence was split.
  for (int max = 1; max <= text.toUtf8().size() + 2; ++max) {
    const QByteArray cut = zelt::cutUtf8(text, max);
    const QString back = QString::fromUtf8(cut);
    EXPECT_EQ(back.toUtf8(), cut) << max;  // valid UTF-8: no half of a character
    if (text.toUtf8().size() <= max) {
      EXPECT_EQ(back, text);
    } else {
      // A cut keeps within max bytes, except that below three it may still take three, the UTF-8
      // size of the "…" that ends every cut text; so max 1 may return the three bytes of "…"
      // alone.
      EXPECT_LE(cut.size(), qMax(max, 3)) << max;
      EXPECT_TRUE(back.endsWith(QStringLiteral("…")));
      // Everything before the trailing "…" must be a prefix of the original, so a cut only ever
      // drops characters from the end.
      EXPECT_TRUE(text.startsWith(back.chopped(1))) << max;
    }
  }
  // cutText counts UTF-16 units, not bytes. The emoji takes two units, a surrogate pair, and the
  // inner loop fails for any high surrogate left without its low half.
  for (int max = 1; max <= text.size() + 1; ++max) {
    const QString cut = zelt::cutText(text, max);
    // Even max 1 allows one unit to come back.
    EXPECT_LE(cut.size(), qMax(max, 1)) << max;
    for (qsizetype i = 0; i < cut.size(); ++i)
      if (cut[i].isHighSurrogate()) {
        EXPECT_TRUE(i + 1 < cut.size() && cut[i + 1].isLowSurrogate()) << max;
      }
  }
  // A plain ASCII body far over the heartbeat limit comes back exactly as long as the limit: the
  // cut fills its budget and does not stop short.
  EXPECT_EQ(zelt::cutUtf8(QString(20000, QLatin1Char('a')), zelt::kHeartbeatBodyBytes).size(),
            zelt::kHeartbeatBodyBytes);
}

TEST(ReportTexts, JsonStringsParseBackToTheirText) {
  // The cases cover the empty string, backslashes and quotes, the control characters JSON must
  // escape, the separators U+2028 and U+2029, and non-ASCII text with a closing script tag.
  const QString cases[] = {
      QString(),
      QStringLiteral("C:\\Dados\\\"aspas\"\n\t\r fim"),
      QStringLiteral("controle \x01\x1f\x7f e separadores \u2028\u2029"),
      QStringLiteral("acentos ção 😀 </script>"),
  };
  for (const QString& text : cases) {
    // jsonString returns a whole quoted JSON string. Used as the value of "v", it must give a
    // document that parses without error and holds the same text.
    const QByteArray doc = "{\"v\":" + zelt::jsonString(text) + "}";
    QJsonParseError error;
    const QJsonObject o = QJsonDocument::fromJson(doc, &error).object();
    EXPECT_EQ(error.error, QJsonParseError::NoError) << doc.toStdString();
    EXPECT_EQ(o[QStringLiteral("v")].toString(), text);
    // No raw newline may appear, so newline, carriage return and tab inside the text come out
    // escaped.
    EXPECT_FALSE(doc.contains('\n'));
  }
  // A lone half of a surrogate pair becomes U+FFFD, and the document stays valid.
  QString lone = QStringLiteral("a");
  // 0xD800 is a high surrogate with no low half after it, which has no valid UTF-8 form.
  lone += QChar(0xD800);
  const QJsonObject o = QJsonDocument::fromJson("{\"v\":" + zelt::jsonString(lone) + "}").object();
  EXPECT_EQ(o[QStringLiteral("v")].toString(), QStringLiteral("a\uFFFD"));
}

// The first line joins outcome, machine and start time as day/month/year and hours:minutes,
// dropping seconds, so 10:00:05 shows as 10:00. Then come the error after "Motivo:", then the
// database and offsite lines.
TEST(ReportTexts, ChatTextsStartWithOutcomeMachineAndTime) {
  zelt::RunRecord r;
  r.start = QDateTime(QDate(2020, 3, 10), QTime(10, 0, 5));
  r.outcome = QStringLiteral("ERRO");
  r.error = QStringLiteral("cópia: disco cheio");
  r.database = QStringLiteral("banco: o servidor recusou");
  r.offsite = QStringLiteral("ftp: conexão recusada");
  EXPECT_EQ(zelt::runChatText(r, QStringLiteral("LOJA")),
            QStringLiteral("ERRO no backup de LOJA em 10/03/2020 10:00\nMotivo: cópia: disco cheio\n"
                           "banco: o servidor recusou\nftp: conexão recusada"));
  r.outcome = QStringLiteral("AVISO");
  r.error.clear();
  r.database = QStringLiteral("banco OK");
  r.offsite = QStringLiteral("ftp OK");
  // With 60 skipped files the heading gives the count 60, the entries follow in order, and the
  // text ends with "... e mais 10": 50 are listed and the other 10 only counted.
  for (int i = 0; i < 60; ++i) r.skipped << QStringLiteral("C:/d/f%1.txt (em uso)").arg(i);
  const QStringList lines = zelt::runChatText(r, QStringLiteral("LOJA")).split(QLatin1Char('\n'));
  EXPECT_EQ(lines.value(0), QStringLiteral("AVISO no backup de LOJA em 10/03/2020 10:00"));
  EXPECT_EQ(lines.value(1), QStringLiteral("Arquivos deixados de fora (60):"));
  EXPECT_EQ(lines.value(2), QStringLiteral("C:/d/f0.txt (em uso)"));
  EXPECT_EQ(lines.last(), QStringLiteral("... e mais 10"));
  r.outcome = QStringLiteral("OK");
  r.skipped.clear();
  r.target = QStringLiteral("D:/b/Mar2020/Terca-1000.rar");
  // targetDetail holds a size in bytes as text. 3145728 is 3 × 1024 × 1024, shown as "3,0 MB" with
  // a decimal comma.
  r.targetDetail = QStringLiteral("3145728");
  EXPECT_EQ(zelt::runChatText(r, QStringLiteral("LOJA")).split(QLatin1Char('\n')).value(1),
            QStringLiteral("Arquivo: D:/b/Mar2020/Terca-1000.rar, 3,0 MB"));
}

TEST(HeartbeatRequests, PathsFollowTheOutcome) {
  const struct {
    const char* outcome;
    bool warningIsFailure;
    PingKind kind;
  } outcomes[] = {{"OK", false, PingKind::Success},    {"OK", true, PingKind::Success},
                  {"AVISO", false, PingKind::Success}, {"AVISO", true, PingKind::Fail},
                  {"ERRO", false, PingKind::Fail},     {"ERRO", true, PingKind::Fail}};
  // Only AVISO depends on warningIsFailure: it pings as a failure when the flag is set and as a
  // success otherwise. OK is a success and ERRO a failure either way.
  for (const auto& o : outcomes)
    EXPECT_EQ(zelt::pingFor(QString::fromLatin1(o.outcome), o.warningIsFailure), o.kind) << o.outcome;

  const struct {
    const char* url;
    PingKind kind;
    const char* method;
    const char* sent;
  } cases[] = {
      {"https://hc.example/abc", PingKind::Start, "GET", "https://hc.example/abc/start"},
      {"https://hc.example/abc/", PingKind::Success, "POST", "https://hc.example/abc"},
      {"https://hc.example/abc", PingKind::Fail, "POST", "https://hc.example/abc/fail"},
      {" https://hc.example/p/key/slug?create=1 ", PingKind::Fail, "POST",
       "https://hc.example/p/key/slug/fail?create=1"},
  };
  // Start adds "/start" to the path and fail adds "/fail", while success adds nothing. A trailing
  // slash and surrounding blanks are dropped, and a query string stays after the added segment.
  // Start is a GET with no body; success and fail POST the body.
  for (const auto& c : cases) {
    const zelt::HttpRequest r = zelt::heartbeatRequest(QString::fromLatin1(c.url), c.kind, "corpo");
    EXPECT_EQ(r.method, QByteArray(c.method));
    EXPECT_EQ(r.url, QString::fromLatin1(c.sent));
    EXPECT_EQ(r.body, c.kind == PingKind::Start ? QByteArray() : QByteArray("corpo"));
  }
}

// One long text goes through three webhook kinds. Kind 2 is the Telegram bot API with a character
// limit. Kind 3 escapes the text and has its own limit. Kind 1 posts the caller's JSON as it
// stands.
TEST(WebhookRequests, EachKindStaysWithinItsServicesLimit) {
  // A long report: the first line stays whole, the end is cut.
  const QString text = QStringLiteral("ERRO no backup de A&B <x> em 10/03/2020 10:00\n") +
                       QStringLiteral("Arquivos & <mais> ").repeated(1000);
  MonitorSettings s;
  s.tokenTelegram = QStringLiteral("42:AAF-x_y");
  s.chatTelegram = QStringLiteral("@canal");
  s.urlWebhook = QStringLiteral("https://hooks.example/services/T/B/X");

  s.tipoWebhook = 2;
  ASSERT_EQ(zelt::webhookProblem(s), QString());
  zelt::HttpRequest r = zelt::webhookRequest(s, {text, "{}"});
  EXPECT_EQ(r.url, QStringLiteral("https://api.telegram.org/bot42:AAF-x_y/sendMessage"));
  // The token sits in the URL's path and is listed among the request's secrets.
  EXPECT_TRUE(r.secrets.contains(s.tokenTelegram));
  QJsonObject o = QJsonDocument::fromJson(r.body).object();
  QString sent = o[QStringLiteral("text")].toString();
  EXPECT_LE(sent.size(), zelt::kTelegramTextLimit);
  // The cut may fall up to two units short of the limit, but no more than that.
  EXPECT_GE(sent.size(), zelt::kTelegramTextLimit - 2);
  EXPECT_TRUE(sent.startsWith(QStringLiteral("ERRO no backup de A&B <x> em 10/03/2020 10:00\n")));
  EXPECT_TRUE(sent.endsWith(QStringLiteral("…")));

  s.tipoWebhook = 3;
  r = zelt::webhookRequest(s, {text, "{}"});
  EXPECT_EQ(r.url, s.urlWebhook);
  o = QJsonDocument::fromJson(r.body).object();
  sent = o[QStringLiteral("text")].toString();
  EXPECT_LE(sent.size(), zelt::kChatTextLimit);
  // Kind 3 escapes "&", "<" and ">" as entities, and the limit applies to the escaped text.
  EXPECT_TRUE(sent.startsWith(QStringLiteral("ERRO no backup de A&amp;B &lt;x&gt; em 10/03/2020 10:00\n")));
  EXPECT_TRUE(sent.endsWith(QStringLiteral("…")));
  // The cut never leaves half an entity, nor a bare control character of the service.
  const QString cutEnd = sent.chopped(1);
  // After the last "&" before the ellipsis a ";" must follow, so a cut inside "&amp;" or "&lt;"
  // would fail here.
  EXPECT_TRUE(cutEnd.lastIndexOf(QLatin1Char('&')) < 0 ||
              cutEnd.indexOf(QLatin1Char(';'), cutEnd.lastIndexOf(QLatin1Char('&'))) > 0)
      << sent.right(20).toStdString();
  EXPECT_FALSE(sent.contains(QLatin1Char('<')) || sent.contains(QLatin1Char('>')));

  s.tipoWebhook = 1;
  // For kind 1 the JSON in the report's second field is the body, byte for byte, sent as UTF-8
  // JSON.
  r = zelt::webhookRequest(s, {text, "{\"programa\":\"Zelt Backup\"}"});
  EXPECT_EQ(r.body, QByteArray("{\"programa\":\"Zelt Backup\"}"));
  EXPECT_EQ(r.contentType, QByteArray("application/json; charset=utf-8"));
}

// Each problem text names what stops the settings from sending, and an empty text means they can
// send. A plain http address is refused unless the server is local, and the message shows the
// address cut short. The two malformed tokens, holding path and query characters, are refused
// without being repeated in the message.
TEST(WebhookRequests, SettingsThatCannotSendSayWhyWithoutTheToken) {
  const struct {
    int kind;
    const char* url;
    const char* token;
    const char* chat;
    const char* problem;
  } cases[] = {
      {0, "", "", "", "nenhum tipo de webhook escolhido"},
      {1, "", "", "", "endereço não informado"},
      {3, "http://hooks.example/x", "", "",
       "endereço sem https recusado (http só para um servidor local): "
       "http://hooks.example/…"},
      {2, "", "", "-1", "token do Telegram não informado"},
      {2, "", "42:abc/../../x", "-1", "token do Telegram inválido (a forma é 123456:ABC-def…)"},
      {2, "", "42:abc?x=1", "-1", "token do Telegram inválido (a forma é 123456:ABC-def…)"},
      {2, "", "42:abc", "", "chat do Telegram não informado"},
      {2, "", "42:abc", "-1", ""},
  };
  for (const auto& c : cases) {
    MonitorSettings s;
    s.tipoWebhook = c.kind;
    s.urlWebhook = QString::fromUtf8(c.url);
    s.tokenTelegram = QString::fromUtf8(c.token);
    s.chatTelegram = QString::fromUtf8(c.chat);
    EXPECT_EQ(zelt::webhookProblem(s), QString::fromUtf8(c.problem)) << c.kind << " " << c.token;
  }
  // The bot API's own words come with a failure, the token cut out of them.
  MonitorSettings s;
  s.tipoWebhook = 2;
  s.tokenTelegram = QStringLiteral("42:abc");
  zelt::HttpResult r;
  // The error already carries the address with the token cut out. webhookFailure appends the API's
  // description in parentheses, with the token inside it replaced by "…".
  r.error = QStringLiteral("https://api.telegram.org/…: o servidor respondeu HTTP 401");
  r.answer = R"({"ok":false,"error_code":401,"description":"Unauthorized 42:abc"})";
  EXPECT_EQ(zelt::webhookFailure(s, r), r.error + QStringLiteral(" (Telegram: Unauthorized …)"));
  // A transfer that succeeded still fails when the answer has "ok" false; only "ok" true gives an
  // empty failure text.
  r.ok = true;
  r.answer = R"({"ok":false})";
  EXPECT_EQ(zelt::webhookFailure(s, r), QStringLiteral("a API do Telegram não confirmou o envio"));
  r.answer = R"({"ok":true,"result":{}})";
  EXPECT_EQ(zelt::webhookFailure(s, r), QString());
}

}  // namespace
