// The report builders of the heartbeat and the web hooks on any run (file
// names, error texts and machine names come from outside) and any address.
// Invariants:
// - the JSON object parses back, holds its ten keys and gives every text back as it was;
// - a chat's request body parses back; its text starts with the first line
//   (when that fits), stays within the service's limit and, for the chat
//   web hooks, holds no bare "<" or ">";
// - the heartbeat's body is valid UTF-8 of at most 10 kB;
// - a shown address never holds the path, query or login of the address.
#include <fuzzer/FuzzedDataProvider.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "backup/run_reports.h"
#include "fuzz_support.h"
#include "remote/http_sender.h"
#include "remote/web_reports.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  auto text = [&](size_t max) { return QString::fromUtf8(in.ConsumeRandomLengthString(max)); };
  zelt::RunRecord r;
  r.start = QDateTime::fromSecsSinceEpoch(in.ConsumeIntegralInRange<qint64>(0, 4102444800LL));
  r.seconds = in.ConsumeIntegralInRange<qint64>(0, 1000000);
  r.outcome = text(8);
  r.target = text(300);
  r.targetDetail = text(24);
  r.database = text(200);
  r.offsite = text(200);
  r.error = text(600);
  const int skipped = in.ConsumeIntegralInRange(0, 70);
  for (int i = 0; i < skipped; ++i) r.skipped << text(80);
  r.details << text(200);
  const QString machine = text(80);
  const QString url = text(300);

  const QByteArray json = zelt::runJson(r, machine);
  QJsonParseError error;
  const QJsonObject o = QJsonDocument::fromJson(json, &error).object();
  FUZZ_CHECK(error.error == QJsonParseError::NoError, "the JSON object does not parse");
  FUZZ_CHECK(o.size() == 10, "the JSON object lacks a key or has one more");
  // Texts as JSON gives them back: a lone half of a surrogate pair becomes U+FFFD on the way.
  auto same = [](const QString& got, const QString& want) {
    QString normal;
    for (qsizetype i = 0; i < want.size(); ++i) {
      if (want[i].isHighSurrogate() && i + 1 < want.size() && want[i + 1].isLowSurrogate()) {
        normal += want.mid(i++, 2);
      } else {
        normal += want[i].isSurrogate() ? QChar(0xFFFD) : want[i];
      }
    }
    return got == normal;
  };
  FUZZ_CHECK(same(o[QStringLiteral("maquina")].toString(), machine), "the machine changed on the way");
  FUZZ_CHECK(same(o[QStringLiteral("arquivo")].toString(), r.target), "the archive changed on the way");
  FUZZ_CHECK(same(o[QStringLiteral("banco")].toString(), r.database), "the database step changed on the way");
  FUZZ_CHECK(!json.contains('\n'), "a line break outside a string");

  const QString chat = zelt::runChatText(r, machine);
  zelt::MonitorSettings s;
  s.tokenTelegram = QStringLiteral("1:a");
  s.chatTelegram = text(40);
  s.urlWebhook = QStringLiteral("https://hooks.example/x");
  for (const int kind : {2, 3}) {
    s.tipoWebhook = kind;
    const zelt::HttpRequest req = zelt::webhookRequest(s, {chat, json});
    const QJsonObject b = QJsonDocument::fromJson(req.body, &error).object();
    FUZZ_CHECK(error.error == QJsonParseError::NoError, "a chat's body does not parse");
    const QString sent = b[QStringLiteral("text")].toString();
    FUZZ_CHECK(sent.size() <= (kind == 2 ? zelt::kTelegramTextLimit : zelt::kChatTextLimit),
               "a chat's text over its service's limit");
    if (kind == 3)
      FUZZ_CHECK(!sent.contains(QLatin1Char('<')) && !sent.contains(QLatin1Char('>')),
                 "a bare angle bracket in a chat web hook's text");
    const QString first = chat.section(QLatin1Char('\n'), 0, 0);
    if (kind == 2 && first.size() < 1000 && QString::fromUtf8(first.toUtf8()) == first)
      FUZZ_CHECK(sent.startsWith(first), "the first line did not survive the cut");
  }

  const QByteArray body = zelt::cutUtf8(chat + json, zelt::kHeartbeatBodyBytes);
  FUZZ_CHECK(body.size() <= zelt::kHeartbeatBodyBytes, "the heartbeat's body over 10 kB");
  FUZZ_CHECK(QString::fromUtf8(body).toUtf8() == body, "the heartbeat's body is no valid UTF-8");

  const QString shown = zelt::shownUrl(url);
  const QUrl parsed(url.trimmed());
  const QString path = parsed.path();
  if (path.size() > 1) FUZZ_CHECK(!shown.contains(path), "a shown address holds the path");
  if (parsed.hasQuery() && parsed.query().size() > 1)
    FUZZ_CHECK(!shown.contains(parsed.query()), "a shown address holds the query");
  if (parsed.password().size() > 1)
    FUZZ_CHECK(!shown.contains(parsed.password()), "a shown address holds the password");
  (void)zelt::urlProblem(url);
  return 0;
}
