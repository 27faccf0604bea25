// The alert message builder on any sender, recipients, subject and body (texts
// typed in the settings, machine names, file names and run log lines).
// Invariants:
// - only CRLF line ends, no line over 998 bytes, body lines of at most 76;
// - the header block holds our eight fields and nothing else: no text can add one;
// - the quoted-printable body decodes back to the body's text (CRLF line ends);
// - recipients split into trimmed, non-empty pieces without separators, and an
//   accepted address holds no blank, control character or angle bracket.
#include <fuzzer/FuzzedDataProvider.h>

#include <QDateTime>

#include "fuzz_support.h"
#include "remote/mail_sender.h"

namespace {

QByteArray decodeQuotedPrintable(const QByteArray& in) {
  QByteArray out;
  for (qsizetype i = 0; i < in.size(); ++i) {
    if (in[i] != '=') {
      out += in[i];
      continue;
    }
    if (in.mid(i + 1, 2) == "\r\n") {
      i += 2;
      continue;
    }
    bool ok = false;
    out += static_cast<char>(in.mid(i + 1, 2).toInt(&ok, 16));
    FUZZ_CHECK(ok, "a quoted-printable escape that is no hexadecimal byte");
    i += 2;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  zelt::MailMessage m;
  m.from = QString::fromUtf8(in.ConsumeRandomLengthString(2100));
  const QString recipients = QString::fromUtf8(in.ConsumeRandomLengthString(300));
  m.to = zelt::splitRecipients(recipients);
  m.subject = QString::fromUtf8(in.ConsumeRandomLengthString(400));
  m.body = QString::fromUtf8(in.ConsumeRemainingBytesAsString());

  for (const QString& r : m.to) {
    FUZZ_CHECK(!r.isEmpty() && r == r.trimmed(), "a recipient that is empty or not trimmed");
    FUZZ_CHECK(!r.contains(QLatin1Char(';')) && !r.contains(QLatin1Char(',')),
               "a separator inside a recipient");
    const QString a = zelt::mailAddress(r);
    for (const QChar c : a)
      FUZZ_CHECK(c.unicode() > 0x20 && c.unicode() != 0x7F && c != QLatin1Char('<') && c != QLatin1Char('>'),
                 "an accepted address with a blank, control character or angle bracket");
  }

  const QByteArray raw = zelt::buildMailMessage(m, QDateTime::currentDateTime(), QStringLiteral("<1@x>"));
  const qsizetype split = raw.indexOf("\r\n\r\n");
  FUZZ_CHECK(split > 0, "no blank line between the header and the body");
  for (qsizetype i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') FUZZ_CHECK(i + 1 < raw.size() && raw[i + 1] == '\n', "a bare CR");
    if (raw[i] == '\n') FUZZ_CHECK(i > 0 && raw[i - 1] == '\r', "a bare LF");
  }
  const QList<QByteArray> headerLines = raw.left(split).split('\n');
  static const char* const kFields[] = {
      "Date:",    "Message-ID:",   "From:",         "To:",
      "Subject:", "MIME-Version:", "Content-Type:", "Content-Transfer-Encoding:"};
  int fields = 0;
  for (QByteArray line : headerLines) {
    line.chop(line.endsWith('\r') ? 1 : 0);
    FUZZ_CHECK(line.size() <= 998, "a header line over 998 bytes");
    if (line.startsWith(' ') || line.startsWith('\t')) continue;  // folded
    bool known = false;
    for (const char* f : kFields) known = known || line.startsWith(f);
    FUZZ_CHECK(known, "a header field of the input's making");
    ++fields;
  }
  FUZZ_CHECK(fields == 8, "a header field missing or repeated");

  const QByteArray body = raw.mid(split + 4);
  for (const QByteArray& line : body.split('\n'))
    FUZZ_CHECK(line.size() <= 77, "a body line over 76 characters");
  QString expected = m.body;
  expected.replace(QLatin1String("\r\n"), QLatin1String("\n"));
  expected.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  QByteArray want = expected.toUtf8().replace("\n", "\r\n");
  if (!want.endsWith("\r\n")) want += "\r\n";
  FUZZ_CHECK(decodeQuotedPrintable(body) == want, "the body does not decode back to its text");
  return 0;
}
