// The FTP reply framer on any bytes. Invariants: it never claims more bytes
// than it was given; a complete reply has a code of three digits and at least
// one line, and framing exactly its own bytes gives the same reply, while one
// byte less never gives a complete reply; an incomplete scan consumes nothing.
// The features and digests read from a complete reply are well formed: a
// digest is lowercase hex of the length asked for (8 for a CRC-32).
#include "fuzz_support.h"
#include "remote/ftp_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using zelt::ReplyScan;
  const QByteArrayView buffer(reinterpret_cast<const char*>(data), qsizetype(size));
  const ReplyScan scan = zelt::scanReply(buffer);
  FUZZ_CHECK(scan.consumed >= 0 && scan.consumed <= buffer.size(), "consumed more than the buffer");
  if (scan.state == ReplyScan::State::Incomplete)
    FUZZ_CHECK(scan.consumed == 0, "an incomplete scan consumed");
  if (scan.state != ReplyScan::State::Complete) return 0;

  FUZZ_CHECK(scan.consumed > 0, "a complete reply of no bytes");
  FUZZ_CHECK(scan.reply.code >= 0 && scan.reply.code <= 999, "a code of more than three digits");
  FUZZ_CHECK(!scan.reply.lines.isEmpty(), "a complete reply without lines");
  for (const QByteArray& line : scan.reply.lines)
    FUZZ_CHECK(!line.contains('\n'), "a reply line holds a line feed");
  scan.reply.text(true);
  scan.reply.text(false);
  const zelt::FtpFeatures features = zelt::parseFeatures(scan.reply);
  for (const QByteArray& h : features.hashes)
    FUZZ_CHECK(!h.isEmpty() && !h.endsWith('*'), "an empty or starred hash");
  for (const int length : {0, 32, 40, 64, 128}) {
    const QByteArray digest = zelt::digestInReply(scan.reply, length);
    if (digest.isEmpty()) continue;
    FUZZ_CHECK(digest.size() == (length == 0 ? 8 : length), "a digest of the wrong length");
    for (const char c : digest)
      FUZZ_CHECK((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'), "a digest that is not lowercase hex");
  }

  const ReplyScan exact = zelt::scanReply(buffer.first(scan.consumed));
  FUZZ_CHECK(exact.state == ReplyScan::State::Complete && exact.consumed == scan.consumed &&
                 exact.reply.code == scan.reply.code && exact.reply.lines == scan.reply.lines,
             "the reply's own bytes frame differently");
  const ReplyScan shorter = zelt::scanReply(buffer.first(scan.consumed - 1));
  FUZZ_CHECK(shorter.state != ReplyScan::State::Complete, "a reply is complete one byte early");
  return 0;
}
