#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "remote/curl_session.h"
#include "remote/ftp_listing.h"
#include "remote/ftp_status.h"

namespace zelt {

class Host;
class S3Client;

// The window's FTP client: login, folder change, detailed listing and
// download with status, per-block and end-of-transfer events, over one
// CurlSession (FTP, FTPS or SFTP). Every wait processes the host's pending
// events; the limits of TransferLimits end an operation.
class FtpClient {
 public:
  // The per-block event fires at most this often, and once more at the end.
  static constexpr int kWorkIntervalMs = 100;

  explicit FtpClient(zelt::Host& owner);
  ~FtpClient();

  // Taken by the next Connect().
  QString host;
  QString username;
  QString password;
  quint16 port = 21;
  RemoteProtocol protocol = RemoteProtocol::Ftp;
  bool passive = true;
  QString pin;      // "sha256//…"
  QString keyFile;  // SFTP private key
  QString region;   // S3: the bucket's region

  std::function<void(FtpStatus status, const QString& text)> onStatus;
  std::function<void(qint64 bytesSoFar)> onWork;
  std::function<void()> onWorkEnd;

  // Seams for the tests: how long the server may stay silent; every limit.
  void setInactivityTimeout(int ms) { session_->limits.inactivityMs = ms; }
  int inactivityTimeout() const { return session_->limits.inactivityMs; }
  TransferLimits& limits() { return session_->limits; }

  // True while the control connection is open.
  // Over S3: from a Connect() until Quit() (each request opens what it needs).
  bool Connected() const { return s3_ ? s3Open_ : session_->isOpen(); }
  // Whether Connect() would reach the server the open connection serves.
  bool connectedTo() const;
  // Opens the connection and logs in; on any failure the connection is closed
  // again and FtpError is thrown.
  void Connect();
  // The folder of the next listing; the server checks it with the listing.
  void ChangeDir(const QString& path);
  // The detailed listing of the current folder ("MLSD" when the server
  // announced MLSD or MLST, "LIST" otherwise), as lines.
  QStringList List();
  // The parsed entries of the last listing. A LIST reply of which no line
  // parses throws "No FTP list parsers have been registered.". Between every
  // few thousand lines the host's pending events are processed.
  QList<FtpEntry> DirectoryListing() const;
  // Downloads `remotePath` in binary to `localPath` (logging in again when a
  // failed transfer cost the connection; not after Quit() or a time-out). The file is written
  // under a temporary name beside it and takes its place only when whole, so
  // a failed download leaves the older local file as it was. `maxBytes` >= 0:
  // a server that sends more fails the download.
  // `rawName`, when given, is the file name's bytes as the listing gave them
  // and replaces the last part of `remotePath` on the wire.
  void Get(const QString& remotePath, const QString& localPath, qint64 maxBytes = -1,
           const QByteArray& rawName = {});
  // Sends QUIT and closes. Never throws.
  void Quit() noexcept;

  bool usesMlsd() const { return session_->hasMlsd(); }
  CurlSession& session() { return *session_; }
  // The server's fingerprint after a refused identity.
  QString lastFingerprint() const { return session_->lastFingerprint(); }

 private:
  void status(FtpStatus s);
  RemoteEndpoint endpoint() const;

  zelt::Host& owner_;
  std::unique_ptr<CurlSession> session_;
  QString folder_ = QStringLiteral("/");
  QByteArray listing_;
  bool listingIsMlsd_ = false;
  // Logged in by Connect() and not ended by Quit() or a silent server: a
  // connection lost to one failed file is opened again for the next.
  bool usable_ = false;
  // S3: the bucket's client, its "folders" as key prefixes.
  std::unique_ptr<S3Client> s3_;
  bool s3Open_ = false;
  QList<FtpEntry> s3Entries_;
  void s3ChangeDir(const QString& path);
  void s3List();
};

}  // namespace zelt
