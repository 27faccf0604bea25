#include "remote/ftp_client.h"

#include <QDate>
#include <QElapsedTimer>
#include <QFile>

#include "remote/ftp_data.h"

namespace zelt {

namespace {

QString statusWording(FtpStatus s) {
  switch (s) {
    case FtpStatus::Resolving:
      return QStringLiteral("Resolving hostname.");
    case FtpStatus::Connecting:
      return QStringLiteral("Connecting.");
    case FtpStatus::Connected:
      return QStringLiteral("Connected.");
    case FtpStatus::Disconnecting:
      return QStringLiteral("Disconnecting.");
    case FtpStatus::Disconnected:
      return QStringLiteral("Not Connected.");
    case FtpStatus::StatusText:
      return QString();
    case FtpStatus::Transfer:
      return QStringLiteral("Transferring.");
    case FtpStatus::Ready:
      return QStringLiteral("Ready.");
    case FtpStatus::Aborted:
      return QStringLiteral("Aborted.");
  }
  return QString();
}

}  // namespace

FtpClient::FtpClient(zelt::Host& owner) : owner_(owner), control_(owner) {
  control_.onStatus = [this](FtpStatus s) { status(s); };
}

void FtpClient::setInactivityTimeout(int ms) { control_.inactivityTimeoutMs = ms; }

void FtpClient::status(FtpStatus s) {
  if (onStatus) onStatus(s, statusWording(s));
}

bool FtpClient::Connected() { return control_.isOpen(); }

void FtpClient::Connect() {
  if (host.isEmpty()) throw FtpError(QStringLiteral("A Host is required"));
  if (port == 0) throw FtpError(QStringLiteral("A Port is required"));
  try {
    control_.open(host, port);
    control_.login(username, password);
  } catch (...) {
    control_.quit();
    throw;
  }
  listing_.clear();
  status(FtpStatus::Ready);
}

void FtpClient::ChangeDir(const QString& path) {
  const FtpReply reply = control_.command(QStringLiteral("CWD ") + path);
  if (reply.code != 200 && reply.code != 250 && reply.code != 257) throw FtpError(control_.text(reply));
}

void FtpClient::openTransfer(FtpDataChannel& data, const QString& command) {
  const QHostAddress local = control_.localAddress();
  const quint16 port = data.listen(local);
  FtpReply reply = control_.command(QStringLiteral("PORT ") + portArgument(local, port));
  if (reply.code != 200) {
    status(FtpStatus::Aborted);
    throw FtpError(control_.text(reply));
  }
  reply = control_.command(command);
  if (reply.code != 125 && reply.code != 150 && reply.code != 154) {
    status(FtpStatus::Aborted);
    throw FtpError(control_.text(reply));
  }
  try {
    data.accept(control_.peerAddress(), listenTimeoutMs_);
  } catch (const FtpError&) {
    // The server still owes a reply for the command; the session cannot go on.
    control_.drop();
    throw;
  }
}

void FtpClient::finishTransfer() {
  const FtpReply reply = control_.readReply();
  if (reply.code != 226 && reply.code != 225 && reply.code != 250) throw FtpError(control_.text(reply));
}

QStringList FtpClient::List() {
  listing_.clear();
  status(FtpStatus::Transfer);
  try {
    control_.selectType('A');
    FtpDataChannel data(owner_, control_.inactivityTimeoutMs);
    const bool mlsd = usesMlsd();
    openTransfer(data, mlsd ? QStringLiteral("MLSD") : QStringLiteral("LIST"));
    QByteArray received;
    data.receive([&](const char* bytes, qint64 n) { received.append(bytes, n); });
    data.close();
    status(FtpStatus::Ready);
    finishTransfer();
    listing_ = received;
    listingIsMlsd_ = mlsd;
    listingUtf8_ = control_.utf8();
  } catch (const FtpTimeout&) {
    control_.drop();
    throw;
  }
  QStringList lines;
  for (const QByteArray& line : listingLines(listing_))
    lines << (listingIsMlsd_ || !listingUtf8_ ? QString::fromLatin1(line) : QString::fromUtf8(line));
  return lines;
}

QList<FtpEntry> FtpClient::DirectoryListing() const {
  if (listingIsMlsd_) return parseMlsdReply(listing_);
  QList<FtpEntry> entries = parseListReply(listing_, QDate::currentDate(), listingUtf8_);
  if (entries.isEmpty() && !listingLines(listing_).isEmpty())
    throw FtpError(QStringLiteral("No FTP list parsers have been registered."));
  return entries;
}

void FtpClient::Get(const QString& remotePath, const QString& localPath) {
  if (!control_.isOpen()) throw FtpError(QStringLiteral("Not connected."));
  QFile::remove(localPath);
  QFile file(localPath);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
    throw FtpError(file.errorString());
  status(FtpStatus::Transfer);
  try {
    control_.selectType('I');
  } catch (const FtpError&) {
    status(FtpStatus::Aborted);
    throw;
  }
  FtpDataChannel data(owner_, control_.inactivityTimeoutMs);
  openTransfer(data, QStringLiteral("RETR ") + remotePath);

  qint64 soFar = 0;
  qint64 reported = 0;
  QElapsedTimer sinceWork;
  sinceWork.start();
  bool ended = false;
  const auto workEnd = [&] {
    if (ended) return;
    ended = true;
    if (soFar != reported && onWork) onWork(soFar);
    if (onWorkEnd) onWorkEnd();
  };
  try {
    data.receive([&](const char* bytes, qint64 n) {
      if (file.write(bytes, n) != n) throw FtpError(file.errorString());
      soFar += n;
      if (sinceWork.elapsed() >= kWorkIntervalMs) {
        sinceWork.restart();
        reported = soFar;
        if (onWork) onWork(soFar);
      }
    });
    workEnd();
  } catch (const FtpError&) {
    file.close();
    data.close();
    // The server is still sending or owes a reply: this session cannot go on.
    control_.drop();
    workEnd();
    throw;
  }
  file.close();
  data.close();
  status(FtpStatus::Ready);
  try {
    finishTransfer();
  } catch (const FtpTimeout&) {
    control_.drop();
    throw;
  }
}

void FtpClient::Quit() {
  try {
    control_.quit();
  } catch (...) {
  }
}

}  // namespace zelt
