/*
 * Turns a finished run's record, the overdue alarm and the test notice into chat text, and into
 * one fixed JSON object for a web hook. It also offers cutters that shorten text to a byte or
 * UTF-16 limit without splitting a character. Chat lines are built in a list and joined with line
 * breaks. JSON is assembled by hand: jsonString first makes each value a JSON literal, then
 * jsonObject places it in the order given. The notice objects share runJson's keys, so a receiver
 * reads all three the same way.
 */
#include "backup/run_reports.h"

#include <QStringList>

#include "backup/overdue.h"
#include "backup/run_mail.h"
#include "platform/formatting.h"

namespace zelt {

namespace {

// The mark put at the end of cut text is one UTF-16 unit and three bytes of UTF-8, and both count
// against the limit.
const QString kEllipsis = QStringLiteral("…");

// The number of UTF-16 units from `from` that make one character.
qsizetype charLength(const QString& text, qsizetype from) {
  // A valid surrogate pair counts as 2, so a cut never falls inside it; a lone half counts as 1.
  return text[from].isHighSurrogate() && from + 1 < text.size() && text[from + 1].isLowSurrogate() ? 2 : 1;
}

QString sizeText(qint64 bytes) {
  // Bytes to megabytes of 1024 × 1024: 5242880 bytes gives 5.0 before formatFloat applies the
  // pattern.
  return formatFloat(QStringLiteral(",0.0"), static_cast<double>(bytes) / (1024.0 * 1024.0)) +
         QStringLiteral(" MB");
}

qint64 archiveBytes(const RunRecord& r, bool* ok) {
  // The size counts only when targetDetail parses, an archive is named and the number is not
  // negative; an empty or non-numeric detail leaves *ok false.
  const qint64 n = r.targetDetail.toLongLong(ok);
  *ok = *ok && !r.target.isEmpty() && n >= 0;
  return n;
}

QString firstLine(const QString& outcome, const QString& machine, const QDateTime& start) {
  return QStringLiteral("%1 no backup de %2 em %3")
      .arg(outcome, machine, formatDateTime(QStringLiteral("dd/mm/yyyy hh:mm"), start));
}

QByteArray jsonObject(const QList<QPair<const char*, QByteArray>>& fields) {
  QByteArray out = "{";
  for (const auto& [key, value] : fields) {
    // The opening brace makes the size 1, so a comma goes before every field but the first.
    if (out.size() > 1) out += ',';
    out += '"';
    out += key;
    out += "\":";
    // Values are written as given, so callers pass ready JSON: a string literal, a number or null.
    out += value;
  }
  return out + '}';
}

}  // namespace

QByteArray cutUtf8(const QString& text, int maxBytes) {
  const QByteArray whole = text.toUtf8();
  if (whole.size() <= maxBytes) return whole;
  const QByteArray mark = kEllipsis.toUtf8();
  QByteArray out;
  // Whole characters are added while they and the mark still fit. For "ação" and 5 bytes, "a" fits
  // (1 + 3), "ç" does not (1 + 2 + 3), giving "a…" in 4 bytes.
  for (qsizetype i = 0; i < text.size();) {
    const qsizetype len = charLength(text, i);
    const QByteArray piece = text.mid(i, len).toUtf8();
    if (out.size() + piece.size() + mark.size() > maxBytes) break;
    out += piece;
    i += len;
  }
  return out + mark;
}

QString cutText(const QString& text, int maxChars) {
  if (text.size() <= maxChars) return text;
  qsizetype end = 0;
  while (end < text.size()) {
    const qsizetype len = charLength(text, end);
    // With a limit of 5, "abcdefg" keeps units while end + length + 1 stays within 5, so end stops
    // at 4 and the result is "abcd…".
    if (end + len + kEllipsis.size() > maxChars) break;
    end += len;
  }
  return text.left(end) + kEllipsis;
}

QString runChatText(const RunRecord& r, const QString& machine) {
  QStringList lines{firstLine(r.outcome, machine, r.start)};
  if (r.outcome == QLatin1String("ERRO")) {
    lines << QStringLiteral("Motivo: ") + (r.error.isEmpty() ? QStringLiteral("não informado") : r.error);
    // The database line is added only when the reason does not already hold what follows its
    // "banco: " prefix (7 units), so one failure is not told twice.
    if (r.database.startsWith(QLatin1String("banco: ")) && !r.error.contains(r.database.mid(7)))
      lines << r.database;
    // The offsite line follows the same rule, with the 5-unit "ftp: " prefix.
    if (r.offsite.startsWith(QLatin1String("ftp: ")) && !r.error.contains(r.offsite.mid(5)))
      lines << r.offsite;
  }
  if (!r.skipped.isEmpty()) {
    lines << QStringLiteral("Arquivos deixados de fora (%1):").arg(r.skipped.size());
    // At most kMailSkippedLines names are listed; the rest are only counted on the line after.
    for (qsizetype i = 0; i < r.skipped.size() && i < kMailSkippedLines; ++i) lines << r.skipped[i];
    if (r.skipped.size() > kMailSkippedLines)
      lines << QStringLiteral("... e mais %1").arg(r.skipped.size() - kMailSkippedLines);
  }
  if (r.outcome == QLatin1String("OK")) {
    bool ok = false;
    const qint64 bytes = archiveBytes(r, &ok);
    // The size is added only when archiveBytes accepts it; otherwise the archive name stands
    // alone.
    if (!r.target.isEmpty())
      lines << QStringLiteral("Arquivo: ") + r.target +
                   (ok ? QStringLiteral(", ") + sizeText(bytes) : QString());
  }
  return lines.join(QLatin1Char('\n'));
}

QString overdueChatText(const QString& machine, const QDateTime& since, int hours) {
  // The first arg fills %1 and %2; the second fills %3 with the hours.
  return QStringLiteral("Nenhum backup de %1 desde %2\nMais de %3 hora(s) sem um backup bem-sucedido.")
      .arg(machine, formatDateTime(estado::kStampPattern, since))
      .arg(hours);
}

QString testChatText(const QString& machine) {
  return QStringLiteral("Teste de aviso de %1\nOs avisos de backup chegarão aqui.").arg(machine);
}

QString isoDateTime(const QDateTime& when) {
  if (!when.isValid()) return QString();
  // Moving to a fixed offset equal to its own keeps the same instant and wall time while the ISO
  // text carries the offset. An invalid time gives an empty string, written as "" in the JSON.
  return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

QByteArray jsonString(const QString& text) {
  static const char hex[] = "0123456789abcdef";
  QByteArray out = "\"";
  for (qsizetype i = 0; i < text.size(); ++i) {
    const char16_t c = text[i].unicode();
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c == 0x7F || c == 0x2028 || c == 0x2029) {
      out += "\\u";
      for (const int shift : {12, 8, 4, 0}) out += hex[(c >> shift) & 0xF];
    } else if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
      // A full pair is encoded together as one four-byte UTF-8 sequence, and its low half is
      // skipped.
      out += text.mid(i, 2).toUtf8();
      ++i;
    } else if (QChar::isSurrogate(c)) {
      out += "\xEF\xBF\xBD";  // a lone half of a pair: U+FFFD
    } else {
      out += QString(QChar(c)).toUtf8();
    }
  }
  return out + '"';
}

QByteArray runJson(const RunRecord& r, const QString& machine) {
  bool sized = false;
  const qint64 bytes = archiveBytes(r, &sized);
  QStringList details;
  // "detalhes" holds the error, then the capped skipped list as in the chat text, then the
  // record's own details, all joined by line breaks into one string.
  if (!r.error.isEmpty()) details << r.error;
  if (!r.skipped.isEmpty()) {
    details << QStringLiteral("Arquivos deixados de fora (%1):").arg(r.skipped.size());
    for (qsizetype i = 0; i < r.skipped.size() && i < kMailSkippedLines; ++i) details << r.skipped[i];
    if (r.skipped.size() > kMailSkippedLines)
      details << QStringLiteral("... e mais %1").arg(r.skipped.size() - kMailSkippedLines);
  }
  details << r.details;
  // "fim" is the start plus the run's seconds; "tamanho" is a bare number or null, never a string.
  return jsonObject({
      {"programa", jsonString(QStringLiteral("Zelt Backup"))},
      {"maquina", jsonString(machine)},
      {"resultado", jsonString(r.outcome)},
      {"inicio", jsonString(isoDateTime(r.start))},
      {"fim", jsonString(isoDateTime(r.start.addSecs(r.seconds)))},
      {"arquivo", jsonString(r.target)},
      {"tamanho", sized ? QByteArray::number(bytes) : QByteArray("null")},
      {"banco", jsonString(r.database)},
      {"ftp", jsonString(r.offsite)},
      {"detalhes", jsonString(details.join(QLatin1Char('\n')))},
  });
}

namespace {

QByteArray noticeJson(const QString& machine, const QString& outcome, const QDateTime& now,
                      const QString& text) {
  // Same keys in the same order as runJson: no archive, database or offsite text, and a null size.
  return jsonObject({
      {"programa", jsonString(QStringLiteral("Zelt Backup"))},
      {"maquina", jsonString(machine)},
      {"resultado", jsonString(outcome)},
      {"inicio", jsonString(isoDateTime(now))},
      {"fim", jsonString(isoDateTime(now))},
      {"arquivo", jsonString(QString())},
      {"tamanho", QByteArray("null")},
      {"banco", jsonString(QString())},
      {"ftp", jsonString(QString())},
      {"detalhes", jsonString(text)},
  });
}

}  // namespace

QByteArray overdueJson(const QString& machine, const QDateTime& since, int hours, const QDateTime& now) {
  // The overdue text from overdue.h followed by the limit, such as " (limite de 24 hora(s))".
  return noticeJson(machine, QStringLiteral("ERRO"), now,
                    overdueText(since) + QStringLiteral(" (limite de %1 hora(s))").arg(hours));
}

QByteArray testJson(const QString& machine, const QDateTime& now) {
  return noticeJson(machine, QStringLiteral("TESTE"), now, testChatText(machine));
}

}  // namespace zelt
