/*
 * Puts two transports behind one FTP-style interface: a CurlSession for FTP, FTPS and SFTP, and an
 * S3Client that Connect creates for S3, where key prefixes act as folders. The public settings
 * fields become a RemoteEndpoint for each Connect and for connectedTo. ChangeDir checks and
 * records folder_, List fetches that folder, and DirectoryListing parses what List stored. Status
 * events from either transport pass through status(), which adds English wording before calling
 * onStatus, and Get reports progress through onWork and onWorkEnd.
 */
#include "remote/ftp_client.h"

#include <QDate>
#include <QElapsedTimer>
#include <QScopeGuard>

#include "archive/temporary_output.h"
#include "platform/host.h"
#include "remote/s3_client.h"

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

// Parsing a long listing gives the window its events after every slice of
// this many lines (a few milliseconds of work each).
constexpr int kParseSliceLines = 4096;

}  // namespace

// Routes the session's statuses through status(), so the window sees one stream whatever the
// transport.
FtpClient::FtpClient(zelt::Host& owner) : owner_(owner), session_(std::make_unique<CurlSession>(owner)) {
  session_->onStatus = [this](FtpStatus s) { status(s); };
}

FtpClient::~FtpClient() = default;

void FtpClient::status(FtpStatus s) {
  if (onStatus) onStatus(s, statusWording(s));
}

RemoteEndpoint FtpClient::endpoint() const {
  RemoteEndpoint e;
  e.protocol = protocol;
  e.host = host;
  e.port = port;
  e.user = username;
  e.password = password;
  e.passive = passive;
  e.pin = pin;
  e.keyFile = keyFile;
  e.region = region;
  return e;
}

// Over S3 there is no control connection, so the open client's endpoint is compared instead.
// Otherwise the session must still be open and serve the same endpoint.
bool FtpClient::connectedTo() const {
  if (s3_) return s3Open_ && s3_->endpoint().sameSession(endpoint());
  return Connected() && session_->endpoint().sameSession(endpoint());
}

// Host and port are checked before anything is reset, so a bad setting leaves the current
// transport untouched.
void FtpClient::Connect() {
  if (host.isEmpty()) throw FtpError(QStringLiteral("A Host is required"));
  if (port == 0) throw FtpError(QStringLiteral("A Port is required"));
  s3_.reset();
  s3Open_ = false;
  if (protocol == RemoteProtocol::S3) {
    // No login of its own: every request is signed. The folder change
    // that follows asks the bucket, which checks keys and bucket at once.
    QByteArray base;
    QString error;
    // The bucket URL is built only to reject settings it cannot be formed from; the URL itself is
    // not kept.
    if (!s3BaseUrl(endpoint(), base, error)) throw FtpError(error);
    session_->close();
    s3_ = std::make_unique<S3Client>(owner_, endpoint());
    // Limits set before Connect carry over to the S3 client as well.
    s3_->limits = session_->limits;
    s3_->onStatus = [this](FtpStatus s) { status(s); };
    s3Open_ = usable_ = true;
    s3Entries_.clear();
    return;
  }
  session_->setEndpoint(endpoint());
  try {
    // Login only: the folder follows with ChangeDir.
    session_->open(QString());
  } catch (...) {
    session_->close();
    throw;
  }
  listing_.clear();
  usable_ = true;
  status(FtpStatus::Ready);
}

void FtpClient::s3ChangeDir(const QString& path) {
  S3Target t;
  QString error;
  if (!parseS3Folder(path, t, error)) throw FtpError(error);
  // A prefix "a/b" becomes "a/b/", so the check lists only inside that folder. A bucket at its
  // root uses an empty prefix.
  const QString prefix = t.prefix.isEmpty() ? QString() : t.prefix + QLatin1Char('/');
  s3_->list(t.bucket, prefix, QStringLiteral("/"), 1);
  status(FtpStatus::Ready);
}

void FtpClient::s3List() {
  S3Target t;
  QString error;
  if (!parseS3Folder(folder_, t, error)) throw FtpError(error);
  const QString prefix = t.prefix.isEmpty() ? QString() : t.prefix + QLatin1Char('/');
  const S3Listing found = s3_->list(t.bucket, prefix, QStringLiteral("/"));
  s3Entries_.clear();
  // Folders (common prefixes) first, then the objects, as the server lists them.
  for (const QString& p : found.prefixes) {
    FtpEntry e;
    e.name = p.mid(prefix.size());
    if (e.name.endsWith(QLatin1Char('/'))) e.name.chop(1);
    e.isDir = true;
    e.modified = zeroDateTime();
    e.rawName = e.name.toUtf8();
    if (!e.name.isEmpty()) s3Entries_ << e;
  }
  for (const S3Object& o : found.objects) {
    // Skips a key equal to the prefix, such as a "docs/" marker object, which would otherwise show
    // with an empty name.
    if (o.key == prefix || !o.key.startsWith(prefix)) continue;
    FtpEntry e;
    e.name = o.key.mid(prefix.size());
    e.size = o.size;
    e.modified = o.modified.isValid() ? o.modified.toLocalTime() : zeroDateTime();
    e.rawName = e.name.toUtf8();
    s3Entries_ << e;
  }
}

void FtpClient::ChangeDir(const QString& path) {
  if (s3_) {
    s3ChangeDir(path);
    // folder_ changes only after the check succeeds, so a refused folder leaves the previous one
    // in place for List.
    folder_ = path;
    return;
  }
  session_->open(path);
  folder_ = path;
}

QStringList FtpClient::List() {
  listing_.clear();
  status(FtpStatus::Transfer);
  if (s3_) {
    s3List();
    status(FtpStatus::Ready);
    QStringList names;
    for (const FtpEntry& e : s3Entries_) names << e.name;
    return names;
  }
  bool mlsd = false;
  // The session reports whether it used MLSD, and DirectoryListing needs that to pick the parser
  // for the stored bytes.
  listing_ = session_->list(folder_, mlsd);
  listingIsMlsd_ = mlsd;
  status(FtpStatus::Ready);
  QStringList lines;
  forEachListingLine(listing_, [&](QByteArrayView line) {
    lines << (listingIsMlsd_ ? QString::fromLatin1(line) : QString::fromUtf8(line));
    if (lines.size() % kParseSliceLines == 0) owner_.processEvents();
  });
  return lines;
}

// Parses the stored bytes again on each call. A LIST line is tried as Unix and then as DOS, and
// lines neither parser reads are dropped. LIST lines of which none parse throw, so an unknown
// format is not shown as an empty folder.
QList<FtpEntry> FtpClient::DirectoryListing() const {
  if (s3_) return s3Entries_;
  QList<FtpEntry> entries;
  qsizetype lineCount = 0;
  const QDate today = QDate::currentDate();
  const bool utf8 = session_->announcedUtf8();
  forEachListingLine(listing_, [&](QByteArrayView line) {
    std::optional<FtpEntry> entry;
    if (listingIsMlsd_) {
      entry = parseMlsdLine(line);
    } else {
      entry = parseUnixListLine(line, today, utf8);
      if (!entry) entry = parseDosListLine(line, utf8);
    }
    if (entry) entries << *entry;
    if (++lineCount % kParseSliceLines == 0) owner_.processEvents();
  });
  if (!listingIsMlsd_ && entries.isEmpty() && lineCount > 0)
    throw FtpError(QStringLiteral("No FTP list parsers have been registered."));
  return entries;
}

void FtpClient::Get(const QString& remotePath, const QString& localPath, qint64 maxBytes,
                    const QByteArray& rawName) {
  // The transfer is refused only when neither usable_ nor an open connection remains.
  if (!usable_ && !Connected()) throw FtpError(QStringLiteral("Not connected."));
  TemporaryOutput out;
  QString error;
  if (!out.open(localPath, true, error)) throw FtpError(error);
  status(FtpStatus::Transfer);

  qint64 soFar = 0;
  bool ended = false;
  const auto workEnd = [&] {
    if (ended) return;
    ended = true;
    if (onWorkEnd) onWorkEnd();
  };
  const auto work = [&](qint64 bytes) {
    // Repeated byte counts are dropped, so onWork sees each total only once.
    if (bytes == soFar) return;
    soFar = bytes;
    if (onWork) onWork(bytes);
  };
  session_->onProgress = work;
  if (s3_) s3_->onProgress = work;
  // The progress lambdas capture this frame's locals by reference, so the transports' callbacks
  // are cleared on every exit, whether normal or thrown.
  const auto clear = qScopeGuard([this] {
    session_->onProgress = nullptr;
    if (s3_) s3_->onProgress = nullptr;
  });
  QString sinkError;
  qint64 received = 0;
  try {
    if (s3_) {
      // "bucket/prefixo/…/name": the bucket, then the object's key.
      S3Target t;
      if (!parseS3Folder(remotePath, t, error)) throw FtpError(error);
      s3_->download(
          t.bucket, t.prefix,
          [&](const char* data, qint64 n) {
            received += n;
            return out.write(data, n, sinkError);
          },
          maxBytes, sinkError);
    } else {
      // For example, remotePath "/pub/a.txt" with rawName R goes out as the bytes of "/pub/"
      // followed by R, which keeps the listing's exact name bytes.
      const QByteArray wire =
          rawName.isEmpty()
              ? session_->pathBytes(remotePath)
              : session_->pathBytes(remotePath.left(remotePath.lastIndexOf(QLatin1Char('/')) + 1)) + rawName;
      session_->download(
          wire,
          [&](const char* data, qint64 n) {
            received += n;
            return out.write(data, n, sinkError);
          },
          maxBytes, sinkError);
    }
  } catch (const FtpError& e) {
    // Only a time-out ends usability. Other failures keep usable_, so the next file is still
    // tried.
    if (dynamic_cast<const FtpTimeout*>(&e)) usable_ = false;
    out.discard();
    // Refused before a byte came: the transfer never started.
    if (received == 0 && Connected())
      status(FtpStatus::Aborted);
    else
      workEnd();
    throw;
  }
  // The end event fires before the commit, so a failed commit still follows a finished progress
  // display.
  workEnd();
  if (!out.commit(error)) throw FtpError(error);
  status(FtpStatus::Ready);
}

// Over S3, Disconnecting and Disconnected are raised only when the client was open, so a repeated
// call raises nothing.
void FtpClient::Quit() noexcept {
  usable_ = false;
  if (s3_) {
    const bool was = s3Open_;
    s3Open_ = false;
    s3_->close();
    if (was) {
      status(FtpStatus::Disconnecting);
      status(FtpStatus::Disconnected);
    }
    return;
  }
  session_->close();
}

}  // namespace zelt
