// What a restore to a moment reads from outside: log archive names (from a
// folder or a server listing) and the backup sets a server lists (LSNs and
// finish dates). Invariants:
// - a name taken for a log archive names no folder and ends in ".zip", ".trn"
//   or ".tmp";
// - a plan that is made starts with a full backup that ends at or before the
//   moment it reaches; its logs form a chain (the first holds the full's last
//   LSN, each next one starts where the previous one ended) and only the last
//   one may end at or after that moment;
// - a plan that is refused says why and lists no sets.
#include <fuzzer/FuzzedDataProvider.h>

#include "backup/retention.h"
#include "fuzz_support.h"
#include "restore/point_in_time.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const QDateTime base(QDate(2026, 12, 13), QTime(0, 0));
  QList<zelt::BackupSetInfo> sets;
  const int count = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < count; ++i) {
    zelt::BackupSetInfo s;
    s.type = in.ConsumeIntegralInRange(0, 3);
    s.firstLsn = QString::number(in.ConsumeIntegralInRange<quint32>(0, 40));
    s.lastLsn = QString::number(in.ConsumeIntegralInRange<quint32>(0, 40));
    s.finish = base.addSecs(in.ConsumeIntegralInRange(0, 3600));
    s.file = QString::number(i);
    sets << s;
  }
  const bool latest = in.ConsumeBool();
  const QDateTime moment = latest ? QDateTime() : base.addSecs(in.ConsumeIntegralInRange(-60, 3700));
  const QString name = QString::fromUtf8(in.ConsumeRemainingBytesAsString());

  if (zelt::isLogBackupFileName(name)) {
    FUZZ_CHECK(!name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\')),
               "a log archive name names no folder");
    FUZZ_CHECK(name.endsWith(QStringLiteral(".zip")) || name.endsWith(QStringLiteral(".trn")) ||
                   name.endsWith(QStringLiteral(".tmp")),
               "a log archive name ends in .zip, .trn or .tmp");
  }

  const zelt::PointInTimePlan plan = zelt::planPointInTime(sets, moment);
  if (!plan.ok) {
    FUZZ_CHECK(!plan.refusal.isEmpty() && plan.logs.isEmpty(), "a refused plan says why and lists no sets");
    return 0;
  }
  FUZZ_CHECK(plan.full.type == 1 && plan.full.finish <= plan.reached, "the plan starts with a full before it");
  QString at = plan.full.lastLsn;
  for (qsizetype i = 0; i < plan.logs.size(); ++i) {
    const zelt::BackupSetInfo& log = plan.logs[i];
    FUZZ_CHECK(log.type == 2, "only log backups follow the full");
    if (i == 0)
      FUZZ_CHECK(zelt::compareLsn(log.firstLsn, at) <= 0 && zelt::compareLsn(log.lastLsn, at) > 0,
                 "the first log holds the full's last LSN");
    else
      FUZZ_CHECK(zelt::compareLsn(log.firstLsn, at) == 0, "each log starts where the previous one ended");
    if (i + 1 < plan.logs.size()) FUZZ_CHECK(log.finish < plan.reached, "only the last log reaches the moment");
    at = log.lastLsn;
  }
  if (!plan.logs.isEmpty()) FUZZ_CHECK(plan.logs.last().finish >= plan.reached, "the last log covers the moment");
  if (moment.isValid()) FUZZ_CHECK(plan.reached == moment, "the plan reaches the moment asked for");
  return 0;
}
