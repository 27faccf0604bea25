// The names retention reads from a folder listing (local or from a server).
// Invariants:
// - a name taken for a month folder is exactly a month name and a four-digit year;
// - a name taken for a backup file names no folder: no separator, no "..", and
//   it ends in ".rar", ".bak" or ".tmp";
// - a good archive is one of ours, a ".rar" without the incomplete name;
// - no month folder is due with a count of 0 or less, nor when it lies after today.
#include <fuzzer/FuzzedDataProvider.h>

#include "backup/retention.h"
#include "backup/run_plan.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const QDate today(in.ConsumeIntegralInRange(1, 9999), in.ConsumeIntegralInRange(1, 12), 1);
  const int months = in.ConsumeIntegralInRange(-2, 130);
  const QString name = QString::fromUtf8(in.ConsumeRemainingBytesAsString());

  if (const std::optional<QDate> month = zelt::monthOfFolder(name)) {
    FUZZ_CHECK(month->isValid() && month->day() == 1, "a month folder gives the first day of its month");
    FUZZ_CHECK(name == zelt::nomeDoMes(month->month()) +
                           QStringLiteral("%1").arg(month->year(), 4, 10, QLatin1Char('0')),
               "a month folder is a month name and a four-digit year");
    const bool due = zelt::monthFolderExpired(*month, today, months);
    if (months <= 0) FUZZ_CHECK(!due, "a count of 0 keeps everything");
    if (*month > today) FUZZ_CHECK(!due, "a month after today is never due");
  }
  if (zelt::isBackupFileName(name)) {
    FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')) &&
                   !name.contains(QStringLiteral("..")),
               "a backup file name names no folder");
    FUZZ_CHECK(name.endsWith(QStringLiteral(".rar")) || name.endsWith(QStringLiteral(".bak")) ||
                   name.endsWith(QStringLiteral(".tmp")),
               "a backup file name ends in .rar, .bak or .tmp");
  }
  if (zelt::isGoodArchiveName(name))
    FUZZ_CHECK(zelt::isBackupFileName(name) && name.endsWith(QStringLiteral(".rar")) &&
                   !name.contains(QStringLiteral("-incompleto")),
               "a good archive is one of ours under its plain name");
  return 0;
}
