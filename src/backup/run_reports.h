#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include "backup/run_log.h"

namespace zelt {

// The heartbeat's body (the alert mail's text) is cut here.
inline constexpr int kHeartbeatBodyBytes = 10 * 1024;
// What a chat takes in one message: Telegram's sendMessage, and the smallest
// of the incoming web hooks that take {"text": …} (Discord's, through /slack).
inline constexpr int kTelegramTextLimit = 4096;
inline constexpr int kChatTextLimit = 2000;

// At most `maxBytes` of UTF-8, whole characters, ending in "…" when cut.
QByteArray cutUtf8(const QString& text, int maxBytes);
// At most `maxChars` UTF-16 units, whole characters, ending in "…" when cut.
QString cutText(const QString& text, int maxChars);

// A short chat message. First line "ERRO no backup de <machine> em dd/mm/yyyy hh:mm"
// (OK and AVISO alike); then the reason (and the database's or the offsite
// copy's failure when the reason does not hold it), the files left out, or
// for a good run the archive and its size. Not cut.
QString runChatText(const RunRecord& record, const QString& machine);
// "Nenhum backup de <machine> desde dd/mm/yyyy hh:mm" and the limit.
QString overdueChatText(const QString& machine, const QDateTime& since, int hours);
// "Teste de aviso de <machine>" and a line on what it means.
QString testChatText(const QString& machine);

// "2020-03-10T10:00:05-03:00": local time with its offset from UTC.
QString isoDateTime(const QDateTime& when);

// The web hook's JSON object, keys in this order:
// {"programa":"Zelt Backup","maquina":…,"resultado":"OK|AVISO|ERRO",
//  "inicio":ISO 8601,"fim":ISO 8601,"arquivo":…,"tamanho":bytes or null,
//  "banco":…,"ftp":…,"detalhes":…}; UTF-8, no line break outside strings.
QByteArray runJson(const RunRecord& record, const QString& machine);
// The overdue alarm as the same object: "ERRO", no archive, both times `now`,
// the alarm's text in "detalhes".
QByteArray overdueJson(const QString& machine, const QDateTime& since, int hours, const QDateTime& now);
// The test: "resultado":"TESTE".
QByteArray testJson(const QString& machine, const QDateTime& now);

// A JSON string literal of the text (quotes included); control characters,
// U+2028 and U+2029 escaped.
QByteArray jsonString(const QString& text);

}  // namespace zelt
