// The history page's line reader on any text. Invariants: it never crashes;
// a line it accepts has a valid start, an outcome of OK, AVISO or ERRO and a
// duration not below zero; and the reader of the whole log keeps to the limit.
#include <fuzzer/FuzzedDataProvider.h>

#include <QFile>
#include <QFileInfo>

#include "backup/run_history.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const int limit = in.ConsumeIntegralInRange<int>(-2, 600);
  const QByteArray bytes = QByteArray::fromStdString(in.ConsumeRemainingBytesAsString());
  for (const QByteArray& raw : bytes.split('\n')) {
    const auto e = zelt::parseRunLogLine(QString::fromUtf8(raw));
    if (!e) continue;
    FUZZ_CHECK(e->start.isValid(), "an accepted line has a valid start");
    FUZZ_CHECK(e->outcome == QLatin1String("OK") || e->outcome == QLatin1String("AVISO") ||
                   e->outcome == QLatin1String("ERRO"),
               "an accepted line has a known outcome");
    FUZZ_CHECK(e->seconds >= 0, "an accepted line has a duration not below zero");
  }
  // The whole reader on the same bytes as Backup.log.
  const QString scratch = zelt::fuzz::scratchFile(bytes);
  const QString log = QFileInfo(scratch).absolutePath() + QStringLiteral("/Backup.log");
  QFile::remove(log);
  QFile::rename(scratch, log);
  const QList<zelt::RunLogEntry> entries = zelt::readRunHistory(QFileInfo(log).absolutePath(), limit);
  FUZZ_CHECK(entries.size() <= qMax(0, limit), "the reader keeps to its limit");
  return 0;
}
