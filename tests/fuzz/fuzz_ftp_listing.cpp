// The FTP listing parsers on any reply. Invariants: lines hold no line feed;
// every entry has a name without a line feed and a size of zero or more (a
// name may hold a CR or other control characters, as on a Unix server: the
// download refuses such names for local files); a
// whole reply gives exactly the entries of its lines parsed one by one (LIST:
// Unix first, then DOS).
#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz_support.h"
#include "remote/ftp_listing.h"

namespace {

void checkEntry(const zelt::FtpEntry& e) {
  FUZZ_CHECK(!e.name.isEmpty(), "an entry without a name");
  FUZZ_CHECK(!e.name.contains(QLatin1Char('\n')), "a name with a line feed");
  FUZZ_CHECK(e.size >= 0, "a negative size");
}

bool same(const zelt::FtpEntry& a, const zelt::FtpEntry& b) {
  return a.name == b.name && a.size == b.size && a.isDir == b.isDir && a.modified == b.modified;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const QDate today(in.ConsumeIntegralInRange(1990, 2100), in.ConsumeIntegralInRange(1, 12),
                    in.ConsumeIntegralInRange(1, 28));
  const bool utf8 = in.ConsumeBool();
  const std::string bytes = in.ConsumeRemainingBytesAsString();
  const QByteArrayView reply(bytes.data(), qsizetype(bytes.size()));

  const QList<QByteArray> lines = zelt::listingLines(reply);
  for (const QByteArray& line : lines) FUZZ_CHECK(!line.contains('\n'), "a listing line holds a line feed");

  QList<zelt::FtpEntry> list;
  QList<zelt::FtpEntry> mlsd;
  for (const QByteArray& line : lines) {
    auto entry = zelt::parseUnixListLine(line, today, utf8);
    if (!entry) entry = zelt::parseDosListLine(line, utf8);
    if (entry) list << *entry;
    if (auto fact = zelt::parseMlsdLine(line)) mlsd << *fact;
  }
  const QList<zelt::FtpEntry> wholeList = zelt::parseListReply(reply, today, utf8);
  const QList<zelt::FtpEntry> wholeMlsd = zelt::parseMlsdReply(reply);
  FUZZ_CHECK(wholeList.size() == list.size(), "LIST: the reply and its lines give different entries");
  FUZZ_CHECK(wholeMlsd.size() == mlsd.size(), "MLSD: the reply and its lines give different entries");
  for (qsizetype i = 0; i < list.size(); ++i) {
    checkEntry(wholeList[i]);
    FUZZ_CHECK(same(wholeList[i], list[i]), "LIST: an entry differs from its line's");
  }
  for (qsizetype i = 0; i < mlsd.size(); ++i) {
    checkEntry(wholeMlsd[i]);
    FUZZ_CHECK(same(wholeMlsd[i], mlsd[i]), "MLSD: an entry differs from its line's");
  }
  return 0;
}
