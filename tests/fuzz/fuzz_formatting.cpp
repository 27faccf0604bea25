// The formatters on any pattern and value. Invariants:
// - a date pattern yields at most two characters per pattern character, and a
//   pattern with none of the letters d, m, y, h, s comes back unchanged;
// - the thousands pattern ",0.00" reads back as the number to the cent;
// - the file name of an edit is never longer than its text;
// - the default error text is the message, or the message and one full stop.
#include <fuzzer/FuzzedDataProvider.h>

#include <QRegularExpression>
#include <cmath>

#include "fuzz_support.h"
#include "platform/formatting.h"

namespace {

bool hasDateLetter(const QString& pattern) {
  for (const QChar c : pattern)
    if (QStringLiteral("dmyhsDMYHS").contains(c)) return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const QDate date(in.ConsumeIntegralInRange(1, 9999), in.ConsumeIntegralInRange(1, 12),
                   in.ConsumeIntegralInRange(1, 28));
  const QTime time(in.ConsumeIntegralInRange(0, 23), in.ConsumeIntegralInRange(0, 59),
                   in.ConsumeIntegralInRange(0, 59));
  const double value = in.ConsumeFloatingPoint<double>();
  const double money = in.ConsumeFloatingPointInRange<double>(-1e12, 1e12);
  const QString pattern = QString::fromUtf8(in.ConsumeRandomLengthString(64));
  const QString text = QString::fromUtf8(in.ConsumeRemainingBytesAsString());

  const QString formatted = zelt::formatDateTime(pattern, QDateTime(date, time));
  FUZZ_CHECK(formatted.size() <= 2 * pattern.size(), "a date pattern character gives more than two");
  if (!hasDateLetter(pattern)) FUZZ_CHECK(formatted == pattern, "a pattern without date letters is copied");

  zelt::formatFloat(pattern, value);
  zelt::formatFloat(text, money);
  QString grouped = zelt::formatFloat(QStringLiteral(",0.00"), money);
  FUZZ_CHECK(QRegularExpression(QStringLiteral("^-?\\d{1,3}(\\.\\d{3})*,\\d\\d$")).match(grouped).hasMatch(),
             "\",0.00\" gives grouped digits and two decimals");
  grouped.remove(QLatin1Char('.')).replace(QLatin1Char(','), QLatin1Char('.'));
  bool ok = false;
  const double back = grouped.toDouble(&ok);
  FUZZ_CHECK(ok && std::fabs(back - money) <= 0.005 + std::fabs(money) * 1e-15,
             "\",0.00\" reads back as the number to the cent");

  FUZZ_CHECK(zelt::editFileName(text).size() <= text.size(), "a file name longer than its text");

  const QString shown = zelt::defaultErrorText(text);
  FUZZ_CHECK(shown == text || shown == text + QLatin1Char('.'), "the error text is the message (and a stop)");
  FUZZ_CHECK(shown.isEmpty() || shown.back() <= QLatin1Char('.'), "the error text ends after a full stop");
  return 0;
}
