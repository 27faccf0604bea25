#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace zelt {

// One reply of an FTP server: its three-digit code and its lines without the
// line ends ("550 No such file", or "211-Features:" ... "211 End").
struct FtpReply {
  int code = 0;
  QList<QByteArray> lines;

  // The reply's text without the code: the first line after "ddd " or "ddd-",
  // the middle lines as sent, the last line after "ddd "; lines joined by "\n".
  QString text(bool utf8) const;
  bool positivePreliminary() const { return code >= 100 && code < 200; }
};

// What the reply framer found at the start of a buffer.
struct ReplyScan {
  enum class State {
    Incomplete,  // more bytes are needed
    Complete,    // `reply` holds one whole reply, `consumed` bytes long
    Malformed,   // the bytes cannot start a reply (no "ddd " or "ddd-" at a line start)
  };
  State state = State::Incomplete;
  FtpReply reply;
  qsizetype consumed = 0;
};

// What a server announced in its FEAT reply.
struct FtpFeatures {
  bool mlsd = false;  // MLST or MLSD
  bool utf8 = false;
  QList<QByteArray> hashes;          // HASH's algorithms in capitals, "*" dropped ("SHA-256", "MD5")
  QList<QByteArray> digestCommands;  // XSHA256, XSHA512, XSHA1, XMD5, XCRC
};
// The features of a FEAT reply; none when the reply is no 2xx.
FtpFeatures parseFeatures(const FtpReply& feat);

// The digest a hash command's reply carries ("213 SHA-256 0-99 <hex> name",
// "250 <hex>"), in lowercase hex: the first word of `hexLength` hex digits
// (0: a CRC-32 of 1 to 8, given as 8). Empty when the reply is no 2xx or
// holds none.
QByteArray digestInReply(const FtpReply& reply, int hexLength);

// Frames the first reply in `buffer`. Lines end with CR LF (a bare LF is taken
// too). A single-line reply is "ddd text"; a multi-line one starts "ddd-" and
// runs to the first later line that starts with the same code and a blank.
// Pure: bytes in, result out.
ReplyScan scanReply(QByteArrayView buffer);

}  // namespace zelt
