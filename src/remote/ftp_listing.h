#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace zelt {

// One entry of a detailed listing.
struct FtpEntry {
  QString name;
  QDateTime modified;  // local time; the zero date-time when the server gave none
  qint64 size = 0;     // bytes
  bool isDir = false;
  bool sizeKnown = true;  // false: the server gave no size (0 above)
  QByteArray rawName;     // the name's bytes as the server sent them
};

// The date-time shown for an entry without a modification time: 30/12/1899 00:00:00.
QDateTime zeroDateTime();

// Splits a listing reply into its lines: LF ends a line, a CR before it is
// dropped, a last line without LF counts too.
QList<QByteArray> listingLines(QByteArrayView data);
// The same lines, one at a time, without copying them.
void forEachListingLine(QByteArrayView data, const std::function<void(QByteArrayView)>& take);

// Names from LIST replies are decoded as UTF-8 when they are valid UTF-8
// (whether or not the server announced UTF8), otherwise as 8-bit text.

// One line of an MLSD reply ("type=file;size=10;modify=20240102030405; name").
// The name is UTF-8 (or the "charset" fact's character set), 8-bit text when
// that decoding fails; "modify" is UTC and comes back in local time; the size
// is "size", or "sizd" for folders. Empty or fact-less lines give nothing.
std::optional<FtpEntry> parseMlsdLine(QByteArrayView line);

// One line of a Unix "ls -l" style LIST reply:
//   "-rw-r--r--   1 owner group  1234 Mar  5 14:02 name" (recent: year guessed
//   from `today`, a date more than a day ahead belongs to last year), or
//   "... Mar  5  2019 name" (older: midnight). The group may be missing,
//   owners may be numbers, names may hold blanks; a link gives the part
//   before " -> ". Lines such as "total 12" give nothing.
std::optional<FtpEntry> parseUnixListLine(QByteArrayView line, QDate today, bool utf8);

// One line of a DOS/IIS style LIST reply:
//   "03-05-24  02:15PM       <DIR>          folder"
//   "03-05-2024  14:15            1234 name with blanks"
// Two-digit years below 70 are in the 2000s.
std::optional<FtpEntry> parseDosListLine(QByteArrayView line, bool utf8);

// Every parsed entry of a LIST reply, in order: each line is tried as Unix,
// then as DOS; lines neither parses are left out.
QList<FtpEntry> parseListReply(QByteArrayView data, QDate today, bool utf8);

// Every entry of an MLSD reply, in order; empty lines are left out.
QList<FtpEntry> parseMlsdReply(QByteArrayView data);

}  // namespace zelt
