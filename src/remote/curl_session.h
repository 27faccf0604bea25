#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <memory>

#include "remote/ftp_listing.h"
#include "remote/ftp_status.h"

namespace zelt {

class Host;

// Which protocol a remote server speaks (key ProtocoloFtp).
enum class RemoteProtocol {
  Ftp = 0,   // plain FTP
  Ftps = 1,  // FTP with explicit TLS (AUTH TLS), required on control and data
  Sftp = 2,  // SSH file transfer
  S3 = 3,    // an S3-compatible object store over HTTPS (src/remote/s3_client.h)
};

// Where and how to reach a remote server.
struct RemoteEndpoint {
  RemoteProtocol protocol = RemoteProtocol::Ftp;
  QString host;
  quint16 port = 21;
  QString user;
  QString password;  // for SFTP with a key file: the key's passphrase
  bool passive = true;
  QString pin;      // "sha256//<base64>": the trusted public key (FTPS) or host key (SFTP)
  QString keyFile;  // SFTP private key; empty: password login
  QString region;   // S3: the region the requests are signed for

  // Same server, same login: an open connection can serve it.
  bool sameSession(const RemoteEndpoint& o) const {
    return protocol == o.protocol && host == o.host && port == o.port && user == o.user &&
           password == o.password && passive == o.passive && pin == o.pin && keyFile == o.keyFile &&
           region == o.region;
  }
};

// What ends an operation besides the server's own refusals. Every limit holds
// for one operation (a login, a listing, one transfer).
struct TransferLimits {
  int inactivityMs = kDefaultInactivityTimeoutMs;  // no byte either way for this long
  qint64 minBytesPerSecond = 1024;                 // on average over...
  int rateWindowMs = 120000;                       // ...this window
  qint64 replyCap = qint64(1) << 20;               // one control reply
  qint64 listingCapBytes = qint64(64) << 20;       // one listing
  qint64 listingCapEntries = 1000000;              // lines of one listing
};

// One connection to one remote server over libcurl (FTP, FTPS, SFTP), kept
// open between operations. Each operation runs libcurl's multi interface from
// the calling thread and, while it waits for the network, processes the
// host's pending events every few milliseconds, so the window, its timer and
// the scheduler keep running; libcurl's callbacks only record, and status and
// progress reach the caller from that loop, never from inside libcurl. Every
// failure throws FtpError with the server's own reply text where there is
// one; the password never appears in a message.
class CurlSession {
 public:
  explicit CurlSession(Host& host);
  ~CurlSession();
  CurlSession(const CurlSession&) = delete;
  CurlSession& operator=(const CurlSession&) = delete;

  std::function<void(FtpStatus status)> onStatus;
  // Bytes moved so far in the current download or upload.
  std::function<void(qint64 bytes)> onProgress;
  TransferLimits limits;

  // Taken by the next operation; a different server or login closes an open
  // connection first.
  void setEndpoint(const RemoteEndpoint& endpoint);
  const RemoteEndpoint& endpoint() const { return endpoint_; }

  // True while the control connection is open.
  bool isOpen() const { return open_; }
  // The server announced MLSD/MLST, UTF8 (FTP only; FEAT at login).
  bool hasMlsd() const { return mlsd_; }
  bool announcedUtf8() const { return utf8_; }
  // The identity the server presented in the last TLS or SSH handshake.
  QString lastFingerprint() const { return fingerprint_; }

  // Connects and logs in when needed, then changes to `folder`.
  void open(const QString& folder);
  // The raw detailed listing of `folder`: MLSD when the server announced it,
  // LIST otherwise (SFTP: "ls -l" lines). `mlsd` tells which.
  QByteArray list(const QString& folder, bool& mlsd);
  // The same listing parsed (MLSD facts, or Unix/DOS LIST and SFTP "ls -l"
  // lines); "." and ".." left out. Throws FtpError as list() does.
  QList<FtpEntry> listEntries(const QString& folder);
  // Downloads the file at `remotePathBytes` (as pathBytes() gives, or a
  // listing's own bytes), handing each block to `sink` (false: stop, with
  // the sink's reason in `sinkError`). `maxBytes` >= 0 ends the transfer with
  // an error when the server sends more.
  void download(const QByteArray& remotePathBytes, const std::function<bool(const char*, qint64)>& sink,
                qint64 maxBytes, QString& sinkError);
  // Uploads `localPath` to `remotePath`, creating missing folders. With
  // `resume` the transfer continues from the size the server holds.
  void upload(const QString& localPath, const QString& remotePath, bool resume);
  // The size the server reports for a file; -1 when it has none.
  qint64 remoteSize(const QString& remotePath);
  // Renames a file; the target must not exist on servers that refuse to
  // rename over a file.
  void rename(const QString& from, const QString& to);
  // Deletes a file / removes an empty folder / creates a folder.
  void remove(const QString& remotePath);
  void removeFolder(const QString& remotePath);
  void makeFolder(const QString& remotePath);
  // Sends QUIT (where there is a connection) and closes. Never throws.
  void close() noexcept;

  // The URL of a path on the endpoint, each segment percent-encoded from
  // `bytes` of the path (absolute paths keep their root).
  QByteArray urlFor(const QByteArray& pathBytes, bool folder) const;
  // How a path goes on the wire: UTF-8 when the server announced UTF8 or
  // speaks SFTP, otherwise 8-bit text (as names come back from listings).
  QByteArray pathBytes(const QString& path) const;

  struct Impl;

 private:
  enum class Kind { Open, List, Download, Upload, Size, Command };
  // Runs one request, retrying once with the pinned identity when the CA
  // store refuses a TLS server. Throws on failure.
  void run(Kind kind, const QByteArray& url, const QStringList& quote = {});
  int runOnce(Kind kind, const QByteArray& url, const QStringList& quote, bool pinned);
  void emitStatus(FtpStatus s);
  void flushEvents();
  void failed(int code, Kind kind);
  [[noreturn]] void throwError(const QString& message);
  QString scrub(QString text) const;

  Host& host_;
  std::unique_ptr<Impl> d_;
  RemoteEndpoint endpoint_;
  bool open_ = false;
  bool mlsd_ = false;
  bool utf8_ = false;
  bool usePin_ = false;  // the CA store refused this server: its pin decides
  QString fingerprint_;
};

// "sha256//" + base64 of the SHA-256 of `der` (a DER public key or SSH host key blob).
QString fingerprintOf(const QByteArray& der);
// Whether a fingerprint equals a pin, ignoring base64 padding and blanks.
bool pinMatches(const QString& pin, const QString& fingerprint);

}  // namespace zelt
