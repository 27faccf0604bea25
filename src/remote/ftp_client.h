#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "remote/ftp_control.h"
#include "remote/ftp_listing.h"
#include "remote/ftp_wait.h"

namespace zelt {

class Host;

// Our FTP client: login, folder change, detailed listing and download over
// active data connections (PORT), with status, per-block and end-of-transfer
// events. Every wait processes the host's pending events and ends after the
// inactivity time-out. It only reads from the server.
class FtpClient {
 public:
  static constexpr int kListenTimeoutMs = 10000;
  // The per-block event fires at most this often, and once more at the end.
  static constexpr int kWorkIntervalMs = 100;

  explicit FtpClient(zelt::Host& owner);

  // Taken by the next Connect().
  QString host;
  QString username;
  QString password;
  quint16 port = 21;

  std::function<void(FtpStatus status, const QString& text)> onStatus;
  std::function<void(qint64 bytesSoFar)> onWork;
  std::function<void()> onWorkEnd;

  // Seams for the tests: how long the server may stay silent, and how long
  // the server has to open a data connection.
  void setInactivityTimeout(int ms);
  int inactivityTimeout() const { return control_.inactivityTimeoutMs; }
  void setListenTimeout(int ms) { listenTimeoutMs_ = ms; }

  // True while the control connection is open (a close by the server is
  // noticed here and reported as Disconnected).
  bool Connected();
  // Opens the connection and logs in; on any failure the connection is closed
  // again (QUIT first once the greeting was read) and FtpError is thrown.
  void Connect();
  // "CWD path": 200, 250 or 257 is success; anything else throws the reply text.
  void ChangeDir(const QString& path);
  // The detailed listing of the current folder ("MLSD" when the server
  // announced MLSD or MLST, "LIST" otherwise), as lines.
  QStringList List();
  // The parsed entries of the last listing. A LIST reply of which no line
  // parses throws "No FTP list parsers have been registered.".
  QList<FtpEntry> DirectoryListing() const;
  // Downloads `remotePath` in binary to `localPath`, replacing that file.
  void Get(const QString& remotePath, const QString& localPath);
  // Sends QUIT, waits 100 ms for a reply and closes. Never throws.
  void Quit();

  bool usesMlsd() const { return control_.hasFeature("MLSD") || control_.hasFeature("MLST"); }

 private:
  void status(FtpStatus s);
  // PORT + the transfer command; the data connection is accepted after it.
  // Refusals give status Aborted and throw the reply's text.
  void openTransfer(class FtpDataChannel& data, const QString& command);
  // The reply after the data: 226, 225 or 250.
  void finishTransfer();

  zelt::Host& owner_;
  FtpControl control_;
  int listenTimeoutMs_ = kListenTimeoutMs;
  QByteArray listing_;
  bool listingIsMlsd_ = false;
  bool listingUtf8_ = false;
};

}  // namespace zelt
