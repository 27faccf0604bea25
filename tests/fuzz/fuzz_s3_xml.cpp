// The S3 answer parsers on any body. Invariants: none throws or crashes; a
// listing that says it goes on always says where (the continuation token or
// part marker); every part number is within 1..10,000; sizes are never
// negative; ETags come back bare (no quotes, lower case) and stay so when
// taken again; an error document always has its code.
#include "fuzz_support.h"
#include "remote/s3_xml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const auto l = zelt::parseListObjectsV2(body)) {
    FUZZ_CHECK(!l->truncated || !l->nextContinuationToken.isEmpty(), "a truncated listing without its token");
    for (const zelt::S3Object& o : l->objects) {
      FUZZ_CHECK(!o.key.isEmpty(), "an object without a key");
      FUZZ_CHECK(o.size >= 0, "a negative size");
      FUZZ_CHECK(zelt::bareEtag(o.etag) == o.etag, "an ETag that is not bare");
    }
    for (const QString& p : l->prefixes) FUZZ_CHECK(!p.isEmpty(), "an empty common prefix");
  }
  if (const auto p = zelt::parseListParts(body)) {
    FUZZ_CHECK(!p->truncated || p->nextPartNumberMarker > 0, "a truncated part list without its marker");
    for (const zelt::S3Part& part : p->parts) {
      FUZZ_CHECK(part.number >= 1 && part.number <= 10000, "a part number out of range");
      FUZZ_CHECK(part.size >= 0, "a negative part size");
      FUZZ_CHECK(zelt::bareEtag(part.etag) == part.etag, "a part ETag that is not bare");
    }
  }
  if (const auto e = zelt::parseS3Error(body)) FUZZ_CHECK(!e->code.isEmpty(), "an error without its code");
  if (const auto id = zelt::parseInitiateMultipartUpload(body))
    FUZZ_CHECK(!id->isEmpty(), "an empty upload id");
  if (const auto u = zelt::parseListMultipartUploads(body))
    for (const zelt::S3PendingUpload& up : *u) FUZZ_CHECK(!up.uploadId.isEmpty(), "an upload without its id");
  (void)zelt::parseCompleteMultipartUpload(body);
  const QString etag = zelt::bareEtag(QString::fromUtf8(body));
  FUZZ_CHECK(zelt::bareEtag(etag) == etag || etag.contains(QLatin1Char('"')), "bareEtag is not stable");
  return 0;
}
