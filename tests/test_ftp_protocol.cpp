// The FTP client's pure layers: reply framing, listing parsers, the PORT
// argument, and the browser's small rules (port text, rounding, names).
#include <gtest/gtest.h>

#include <QDateTime>
#include <QHostAddress>

#include "app/remote_grid.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_listing.h"
#include "remote/ftp_reply.h"
#include "support/qt_printers.h"

namespace {

using zelt::ReplyScan;

// Each case feeds raw bytes and states the expected scan. For a complete reply, consumed counts
// bytes through the end of the first reply's last line, and a bare LF ends a line as well as CRLF:
// "220 Ready.\r\n" is 12 bytes and "220 Ready.\n" is 11. In the 211 case, 15 + 20 + 7 + 9 gives
// 51. Lines between the first and the last keep their bytes as sent, and the code prefix is
// dropped only from the first and last lines.
TEST(FtpReplyFraming, FramesSingleAndMultiLineRepliesAndWaitsForTheRest) {
  const struct {
    const char* bytes;
    ReplyScan::State state;
    int code;
    int lines;
    // Bytes the caller may drop from its buffer. They stop at the first reply, so a reply that
    // follows stays for the next scan.
    int consumed;
    const char* text;
  } cases[] = {
      {"220 Ready.\r\n", ReplyScan::State::Complete, 220, 1, 12, "Ready."},
      {"220 Ready.\n", ReplyScan::State::Complete, 220, 1, 11, "Ready."},
      {"200\r\n", ReplyScan::State::Complete, 200, 1, 5, ""},
      // Only the first reply is taken; the next stays in the buffer.
      {"331 Password.\r\n230 In.\r\n", ReplyScan::State::Complete, 331, 1, 15, "Password."},
      {"211-Features:\r\n MLST type*;size*;\r\n UTF8\r\n211 End\r\n", ReplyScan::State::Complete, 211, 4, 51,
       "Features:\n MLST type*;size*;\n UTF8\nEnd"},
      // Inside a multi-line reply, a line with another code or "ddd-" does not end it.
      {"250-First\r\n200 not the end\r\n250-still\r\n250 Done\r\n", ReplyScan::State::Complete, 250, 4, 49,
       "First\n200 not the end\n250-still\nDone"},
      {"211-Features:\r\n UTF8\r\n", ReplyScan::State::Incomplete, 0, 0, 0, ""},
      {"220 Rea", ReplyScan::State::Incomplete, 0, 0, 0, ""},
      {"22", ReplyScan::State::Incomplete, 0, 0, 0, ""},
      {"", ReplyScan::State::Incomplete, 0, 0, 0, ""},
      {"HTTP/1.1 400 Bad Request\r\n", ReplyScan::State::Malformed, 0, 0, 0, ""},
      {"SSH-2.0", ReplyScan::State::Malformed, 0, 0, 0, ""},
      {"2200 x\r\n", ReplyScan::State::Malformed, 0, 0, 0, ""},
  };
  // For Incomplete and Malformed, only the state is compared, so their zero code, lines and
  // consumed columns are never checked.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    // QByteArray built from a const char* ends at the first NUL. No case here contains one.
    const ReplyScan scan = zelt::scanReply(QByteArray(c.bytes));
    EXPECT_EQ(scan.state, c.state);
    if (c.state != ReplyScan::State::Complete) continue;
    EXPECT_EQ(scan.reply.code, c.code);
    EXPECT_EQ(scan.reply.lines.size(), c.lines);
    EXPECT_EQ(scan.consumed, c.consumed);
    // text(false) reads the bytes as Latin-1, so the expected text is built the same way.
    EXPECT_EQ(scan.reply.text(false), QString::fromLatin1(c.text));
  }
}

// The same reply bytes give different text depending on the flag. true decodes them as UTF-8, and
// false reads each byte as one Latin-1 character.
TEST(FtpReplyFraming, ReplyTextFollowsTheConnectionsEncoding) {
  // The two escaped bytes must become one character under text(true) and two characters under
  // text(false).
  const QByteArray bytes = "550 Pasta n\xc3\xa3o encontrada.\r\n";
  const ReplyScan scan = zelt::scanReply(bytes);
  ASSERT_EQ(scan.state, ReplyScan::State::Complete);
  EXPECT_EQ(scan.reply.text(true), QStringLiteral("Pasta não encontrada."));
  EXPECT_EQ(scan.reply.text(false), QString::fromLatin1("Pasta n\xc3\xa3o encontrada."));
}

// Expected MLSD times are given in UTC and turned into local time, so the cases hold in whatever
// time zone the tests run.
QDateTime utcToLocal(int y, int mo, int d, int h, int mi, int s) {
  return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toLocalTime();
}

// One listing line and the entry it must give (none when !parses).
struct ListingCase {
  const char* line;
  // When false, the remaining fields are not read and stay at empty defaults.
  bool parses;
  const char* name;
  qint64 size;
  bool isDir;
  QDateTime modified;
};

// N is deduced from the array reference, so any table size works. Parse is any callable that
// returns an optional FtpEntry, which lets one checker serve the MLSD, Unix and DOS parsers, whose
// extra arguments are bound in lambdas.
template <size_t N, class Parse>
void expectEntries(const ListingCase (&cases)[N], Parse parse) {
  for (const ListingCase& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<zelt::FtpEntry> entry = parse(QByteArray(c.line));
    // ASSERT here returns from this helper and skips the remaining cases. That way an empty
    // optional is never dereferenced when a line parses unexpectedly.
    ASSERT_EQ(entry.has_value(), c.parses);
    if (!entry) continue;
    // Expected names are written in UTF-8 even when the listing line carries Latin-1 bytes, since
    // the parser must yield the same text either way.
    EXPECT_EQ(entry->name, QString::fromUtf8(c.name));
    EXPECT_EQ(entry->size, c.size);
    EXPECT_EQ(entry->isDir, c.isDir);
    EXPECT_EQ(entry->modified, c.modified);
  }
}

// FEAT as servers send it: the features the transport relies on, in any
// case, with HASH's list (the selected one starred); a refused FEAT has none.
TEST(FtpReplyFraming, FeaturesAndDigestsFromServerReplies) {
  // Takes the scanned reply whatever its state. Every input given here is one complete reply.
  const auto reply = [](const QByteArray& bytes) { return zelt::scanReply(bytes).reply; };
  // The lower-case "mlst" still sets mlsd. HASH names come back upper-cased with the selection
  // star removed, in the order sent. XCRC and XMD5 count by their first word, whatever follows
  // them.
  const zelt::FtpFeatures f = zelt::parseFeatures(
      reply("211-Features:\r\n MDTM\r\n mlst type*;size*;\r\n UTF8\r\n HASH SHA-1;sha-256*;MD5\r\n"
            " XCRC \"filename\" SP EP\r\n XMD5 filename\r\n211 End\r\n"));
  EXPECT_TRUE(f.mlsd);
  EXPECT_TRUE(f.utf8);
  EXPECT_EQ(f.hashes, (QList<QByteArray>{"SHA-1", "SHA-256", "MD5"}));
  EXPECT_EQ(f.digestCommands, (QList<QByteArray>{"XCRC", "XMD5"}));
  // A 500 reply to FEAT yields no features and empty lists.
  const zelt::FtpFeatures none = zelt::parseFeatures(reply("500 Command not understood.\r\n"));
  EXPECT_FALSE(none.mlsd || none.utf8 || !none.hashes.isEmpty() || !none.digestCommands.isEmpty());

  // 64 hex digits, the length a SHA-256 digest has.
  const QByteArray sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  // length is the number of hex digits expected for the algorithm asked. With 0, any length is
  // taken; "1A2B3C" comes back lower case and zero-padded to "001a2b3c". In the HASH form "213
  // SHA-256 0-4 <hex> <path>", the digest is the fourth field, upper case lowered.
  const struct {
    QByteArray bytes;
    int length;
    QByteArray digest;
  } cases[] = {
      {"213 SHA-256 0-4 " + sha256.toUpper() + " /b/Terca-1430.rar.parcial\r\n", 64, sha256},
      {"250 " + sha256 + "\r\n", 64, sha256},
      {"213 a94a8fe5ccb19ba61c4c0873d391e987982fbbd3\r\n", 40, "a94a8fe5ccb19ba61c4c0873d391e987982fbbd3"},
      {"250 1A2B3C\r\n", 0, "001a2b3c"},
      {"250 " + sha256 + "\r\n", 40, ""},               // not the length of the algorithm asked
      {"550 /b/x.parcial: No such file.\r\n", 64, ""},  // refused
      {"213 SHA-256 0-4 nothex /b/x\r\n", 64, ""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(zelt::digestInReply(reply(c.bytes), c.length), c.digest) << c.bytes.constData();
}

// Facts before the first "; " are split off from the name, and fact names match in any case.
// Fractional seconds are dropped. A cdir keeps its name as sent ("/pub"), and a pdir takes its
// size from sizd. Only one blank separates facts from name, so further blanks belong to the name.
TEST(FtpListingParsers, MlsdLinesFromRealServers) {
  const ListingCase cases[] = {
      // pyftpdlib
      {"type=file;size=1048576;perm=r;modify=20261213090730;unique=801g4a2; backup loja.zip", true,
       "backup loja.zip", 1048576, false, utcToLocal(2026, 12, 13, 9, 7, 30)},
      {"type=dir;size=4096;perm=el;modify=20240105103000;unique=801g1a2; Clientes", true, "Clientes", 4096,
       true, utcToLocal(2024, 1, 5, 10, 30, 0)},
      // ProFTPD: fractional seconds, facts in upper case, cdir and pdir
      {"Modify=20231231235959.123;Perm=flcdmpe;Type=cdir;Unique=FD00U3A;UNIX.mode=0755; /pub", true, "/pub",
       0, true, utcToLocal(2023, 12, 31, 23, 59, 59)},
      {"type=pdir;sizd=8192;modify=20231231235959; ..", true, "..", 8192, true,
       utcToLocal(2023, 12, 31, 23, 59, 59)},
      // vsftpd-like: no modify fact, no size
      {"type=file;perm=r; semdata.bin", true, "semdata.bin", 0, false, zelt::zeroDateTime()},
      // a name in UTF-8, and one with blanks at both ends
      {"type=file;size=10;modify=20200101000000; relat\xc3\xb3rio.txt", true, "relatório.txt", 10, false,
       utcToLocal(2020, 1, 1, 0, 0, 0)},
      {"type=file;size=1;modify=20200101000000;  two blanks ", true, " two blanks ", 1, false,
       utcToLocal(2020, 1, 1, 0, 0, 0)},
      // Latin-1 bytes that are no UTF-8 come back as 8-bit text
      {"type=file;size=2; caf\xe9.txt", true, "café.txt", 2, false, zelt::zeroDateTime()},
      // a file's sizd does not count; a bad date is the zero date
      {"type=file;sizd=99;modify=20241340250000; x", true, "x", 0, false, zelt::zeroDateTime()},
      {"", false, "", 0, false, {}},
      {"nofacts", false, "", 0, false, {}},
      // words with blanks but no fact: no entry (it may stand for a file that is there)
      {"leia-me.txt, 5 bytes, do cliente", false, "", 0, false, {}},
  };
  expectEntries(cases, [&](const QByteArray& line) { return zelt::parseMlsdLine(line); });
  // The zero date used for a missing or invalid modify fact prints as midnight on 30/12/1899.
  EXPECT_EQ(zelt::zeroDateTime().toString(QStringLiteral("dd/MM/yyyy hh:mm:ss")),
            QStringLiteral("30/12/1899 00:00:00"));
}

// Empty lines give no entry, and entries keep the order of their lines.
TEST(FtpListingParsers, MlsdRepliesSkipEmptyLines) {
  const QByteArray reply = "type=file;size=1; a\r\n\r\ntype=file;size=2; b\r\n\r\n";
  const QList<zelt::FtpEntry> entries = zelt::parseMlsdReply(reply);
  ASSERT_EQ(entries.size(), 2);
  EXPECT_EQ(entries[0].name, QStringLiteral("a"));
  EXPECT_EQ(entries[1].name, QStringLiteral("b"));
}

// today is fixed so that years can be inferred the same way on every run. A date with a time but
// no year takes today's year. It takes the previous year only if it falls more than a day ahead:
// Dec 20 becomes 2025, while Dec 14, one day ahead, stays 2026. Dates with a year get midnight. A
// link's name is cut before " -> ", and its size column (11) is kept. Lines that are no entry give
// nothing: "total", a device with "1,   3" and an unknown month.
TEST(FtpListingParsers, UnixListLinesFromRealServers) {
  const QDate today(2026, 12, 13);
  const ListingCase cases[] = {
      // pyftpdlib
      {"-rw-r--r--   1 root     root      1048576 Dec 13 02:55 backup.zip", true, "backup.zip", 1048576,
       false, QDateTime(QDate(2026, 12, 13), QTime(2, 55))},
      // vsftpd: numeric owners, zero-padded day, an older file with its year
      {"-rw-r--r--    1 1000     1000         1234 Mar 05 14:02 notas.txt", true, "notas.txt", 1234, false,
       QDateTime(QDate(2026, 3, 5), QTime(14, 2))},
      {"drwxr-xr-x    2 0        0            4096 Jan 15  2019 pub", true, "pub", 4096, true,
       QDateTime(QDate(2019, 1, 15), QTime(0, 0))},
      // ProFTPD: a name with blanks, a symbolic link
      {"-rw-r--r--   1 ftp      ftp       5242880 Nov  2 09:07 Backup Loja 2026.zip", true,
       "Backup Loja 2026.zip", 5242880, false, QDateTime(QDate(2026, 11, 2), QTime(9, 7))},
      {"lrwxrwxrwx   1 root     root           11 Nov  2  2020 latest -> backup.zip", true, "latest", 11,
       false, QDateTime(QDate(2020, 11, 2), QTime(0, 0))},
      // no group column, an ACL mark after the mode
      {"-rw-r--r--    1 ftp           512 Jun  1 08:00 nogroup.txt", true, "nogroup.txt", 512, false,
       QDateTime(QDate(2026, 6, 1), QTime(8, 0))},
      {"-rw-r--r--+  1 ana  staff  77 Feb 28 23:59 acl.txt", true, "acl.txt", 77, false,
       QDateTime(QDate(2026, 2, 28), QTime(23, 59))},
      // a recent date more than a day ahead of today belongs to last year
      {"-rw-r--r--   1 ftp      ftp            10 Dec 20 10:00 ultimo.bak", true, "ultimo.bak", 10, false,
       QDateTime(QDate(2025, 12, 20), QTime(10, 0))},
      {"-rw-r--r--   1 ftp      ftp            10 Dec 14 10:00 amanha.bak", true, "amanha.bak", 10, false,
       QDateTime(QDate(2026, 12, 14), QTime(10, 0))},
      {"total 12", false, "", 0, false, {}},
      {"crw-rw-rw-   1 root     root       1,   3 Dec 13 02:55 null", false, "", 0, false, {}},
      {"-rw-r--r--   1 ftp      ftp            10 Foo 20 10:00 x", false, "", 0, false, {}},
  };
  expectEntries(cases, [&](const QByteArray& line) { return zelt::parseUnixListLine(line, today, true); });
}

// Dates are month-day-year, and a two-digit year 24 becomes 2024 while 96 becomes 1996. 12:05AM is
// 00:05 and 12:05PM is 12:05. A 24-hour time without AM/PM is taken. Month 13 and 13:30PM are
// refused. <DIR> gives a directory of size 0.
TEST(FtpListingParsers, DosListLinesFromIis) {
  const ListingCase cases[] = {
      {"01-05-24  10:30AM       <DIR>          Clientes", true, "Clientes", 0, true,
       QDateTime(QDate(2024, 1, 5), QTime(10, 30))},
      {"12-31-23  11:59PM              1048576 Backup Loja.zip", true, "Backup Loja.zip", 1048576, false,
       QDateTime(QDate(2023, 12, 31), QTime(23, 59))},
      {"07-04-2025  12:05AM                  42 meia-noite.txt", true, "meia-noite.txt", 42, false,
       QDateTime(QDate(2025, 7, 4), QTime(0, 5))},
      {"07-04-2025  12:05PM                  42 meio-dia.txt", true, "meio-dia.txt", 42, false,
       QDateTime(QDate(2025, 7, 4), QTime(12, 5))},
      {"02-29-96  14:00                   7 antigo.txt", true, "antigo.txt", 7, false,
       QDateTime(QDate(1996, 2, 29), QTime(14, 0))},
      {"13-01-24  10:30AM                1 mes.txt", false, "", 0, false, {}},
      {"01-05-24  13:30PM                1 hora.txt", false, "", 0, false, {}},
  };
  expectEntries(cases, [&](const QByteArray& line) { return zelt::parseDosListLine(line, false); });
}

// Each line is parsed on its own, so Unix and DOS lines can sit in one reply. "total 8" and the
// empty line are dropped, and the last line is read even without a line end.
TEST(FtpListingParsers, ListRepliesMixFormatsAndDropLinesThatAreNoEntries) {
  const QByteArray reply =
      "total 8\r\n"
      "-rw-r--r--   1 ftp ftp 10 Dec 13 02:55 a.txt\r\n"
      "01-05-24  10:30AM       <DIR>          B\r\n"
      "\r\n"
      "-rw-r--r--   1 ftp ftp 20 Dec 13 02:55 c\xc3\xa7.txt";  // no line end at the end
  const QList<zelt::FtpEntry> utf8 = zelt::parseListReply(reply, QDate(2026, 12, 13), true);
  ASSERT_EQ(utf8.size(), 3);
  EXPECT_EQ(utf8[0].name, QStringLiteral("a.txt"));
  EXPECT_EQ(utf8[1].name, QStringLiteral("B"));
  EXPECT_EQ(utf8[2].name, QStringLiteral("cç.txt"));
  // A server that did not announce UTF8 but sends valid UTF-8 names: UTF-8.
  // Names that are not valid UTF-8 stay 8-bit text; each keeps its own bytes.
  const QList<zelt::FtpEntry> unannounced =
      zelt::parseListReply(reply + "\r\n-rw-r--r--   1 ftp ftp 5 Dec 13 02:55 relat\xf3rio mar\xe7o.txt\r\n",
                           QDate(2026, 12, 13), false);
  ASSERT_EQ(unannounced.size(), 4);
  EXPECT_EQ(unannounced[2].name, QStringLiteral("cç.txt"));
  EXPECT_EQ(unannounced[2].rawName, QByteArray("c\xc3\xa7.txt"));
  EXPECT_EQ(unannounced[3].name, QStringLiteral("relatório março.txt"));
  EXPECT_EQ(unannounced[3].rawName, QByteArray("relat\xf3rio mar\xe7o.txt"));
  // A reply holding no entries gives an empty list rather than an error.
  EXPECT_TRUE(zelt::parseListReply("total 0\r\nnothing here\r\n", QDate(2026, 12, 13), true).isEmpty());
  // Splits on both CRLF and LF, and a final piece without a line end still counts. Empty input
  // gives no lines.
  EXPECT_EQ(zelt::listingLines("a\r\nb\nc").size(), 3);
  EXPECT_TRUE(zelt::listingLines("").isEmpty());
}

// Decimal text wraps modulo 65536 and becomes 21 when it wraps to 21: "65536" gives 0, "-1" gives
// 65535, 65557 = 65536 + 21 and 131093 = 2 × 65536 + 21. Leading zeros are fine ("007" gives 7).
// Hex text and a value as large as 99999999999 give 21 rather than a remainder.
TEST(FtpBrowserRules, PortTextIsDecimalWith21ForNonNumbersAndWrapsAt65536) {
  const struct {
    const char* text;
    quint16 port;
  } cases[] = {{"21", 21},   {"2121", 2121},      {"abc", 21},    {"", 21},
               {"0", 0},     {"65536", 0},        {"65557", 21},  {"-1", 65535},
               {"0x15", 21}, {"99999999999", 21}, {"131093", 21}, {"007", 7}};
  for (const auto& c : cases) EXPECT_EQ(zelt::ftpPort(QString::fromLatin1(c.text)), c.port) << c.text;
}

// Halves go to the even neighbour: 0.5 gives 0, 2.5 gives 2 and 3.5 gives 4. Any other fraction
// rounds to nearest. The progress text shows both numbers with two decimals, a comma as decimal
// mark and a dot between thousands.
TEST(FtpBrowserRules, SizesRoundHalfToEvenAndProgressTextUsesBrazilianNumbers) {
  const struct {
    double kb;
    int rounded;
  } cases[] = {{1.5, 2}, {2.5, 2}, {3.5, 4}, {0.5, 0}, {0.4999, 0}, {1023.9, 1024}, {0, 0}};
  for (const auto& c : cases) EXPECT_EQ(zelt::roundHalfEven(c.kb), c.rounded) << c.kb;
  EXPECT_EQ(zelt::progressText(512, 1024), QStringLiteral("Transferido 512,00 kb de 1.024,00 kb"));
  EXPECT_EQ(zelt::progressText(0, 0), QStringLiteral("Transferido 0,00 kb de 0,00 kb"));
}

// The extracted name is what follows the last '/', so a trailing slash leaves it empty. A name
// passes isSafeLocalName unless it is empty, "." or "..", contains '/' or '\\', or holds a control
// character such as tab, 0x07 or DEL. A longer name that merely starts with ".." passes.
TEST(FtpBrowserRules, NamesKeepTheirLastPartAndOnlySafeNamesReachTheDisk) {
  const struct {
    const char* remote;
    const char* extracted;
  } names[] = {{"a.zip", "a.zip"}, {"/pub/x/a.zip", "a.zip"}, {"pasta/", ""}, {"a//b", "b"}};
  for (const auto& n : names)
    EXPECT_EQ(zelt::extraiNomeArquivo(QString::fromLatin1(n.remote)), QString::fromLatin1(n.extracted));

  const struct {
    const char* name;
    bool safe;
  } cases[] = {{"backup.zip", true}, {"Backup Loja 2026.zip", true},
               {"..backup", true},   {"", false},
               {".", false},         {"..", false},
               {"a/b", false},       {"..\\..\\evil", false},
               {"tab\there", false}, {"bell\x07", false},
               {"del\x7f", false}};
  for (const auto& c : cases) EXPECT_EQ(zelt::isSafeLocalName(QString::fromLatin1(c.name)), c.safe) << c.name;
}

TEST(RemoteGridColumns, StretchInProportionWithoutGoingBelowMinimums) {
  // These widths sum to 531, the width the first case fills exactly.
  const QList<int> design{24, 150, 110, 50, 197};
  // These sum to 414, the least total the columns ever take.
  const QList<int> minimum{24, 150, 110, 60, 70};
  const struct {
    int available;
    QList<int> widths;
  } cases[] = {
      {531, {24, 150, 110, 60, 187}},    // design width: Tamanho raised to its caption
      {1062, {48, 300, 220, 100, 394}},  // twice as wide: every column twice
      {300, {24, 150, 110, 60, 70}},     // too narrow: minimums, the view scrolls
  };
  // At 531, the fourth column rises from 50 to its minimum 60, and the last column gives up those
  // 10 (197 to 187). At 1062, every design width doubles.
  for (const auto& c : cases) {
    const QList<int> widths = zelt::stretchColumnWidths(design, minimum, c.available);
    EXPECT_EQ(widths, c.widths) << c.available;
    int total = 0;
    for (int w : widths) total += w;
    // Below 414 the minimums alone exceed the space, so the total is checked only from that width
    // up.
    if (c.available >= 414) {
      EXPECT_EQ(total, c.available);  // the view is filled exactly
    }
  }
}

}  // namespace
