/*
 * Adapts one CurlSession to the backup store interface: folder names are joined under a fixed
 * root, and every listing or removal runs through attemptOnConnection. A timeout or identity
 * failure is recorded in lost_, so every later call fails at once with that reason. The
 * constructor hands the endpoint and transfer limits to the session before any call, and the
 * destructor closes it. location builds a display URL from the endpoint and the same path, with no
 * user or password.
 */
#include "remote/remote_store.h"

#include <QHostAddress>

#include "platform/errors.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_status.h"
#include "remote/offsite_upload.h"

namespace zelt {

// Copies the settings field by field; only the port passes through ftpPort, so the endpoint
// carries whatever that function derives from the configured value.
RemoteEndpoint offsiteEndpoint(const FtpSettings& s) {
  RemoteEndpoint e;
  e.protocol = s.protocol;
  e.host = s.host;
  e.port = ftpPort(s.port);
  e.user = s.user;
  e.password = s.password;
  e.passive = s.passive;
  e.pin = s.pin;
  e.keyFile = s.keyFile;
  e.region = s.region;
  return e;
}

RemoteBackupStore::RemoteBackupStore(Host& host, const RemoteEndpoint& endpoint, QString root,
                                     const TransferLimits& limits)
    : session_(host), root_(std::move(root)) {
  session_.setEndpoint(endpoint);
  session_.limits = limits;
}

RemoteBackupStore::~RemoteBackupStore() { session_.close(); }

// An empty folder names the root itself; otherwise the folder is joined under it, e.g. root
// "backups" and folder "m1" give remoteJoin("backups", "m1").
QString RemoteBackupStore::path(const QString& folder) const {
  return folder.isEmpty() ? root_ : remoteJoin(root_, folder);
}

QString RemoteBackupStore::location(const QString& folder) const {
  const RemoteEndpoint& e = session_.endpoint();
  QString text = e.protocol == RemoteProtocol::Sftp ? QStringLiteral("sftp://") : QStringLiteral("ftp://");
  // IPv6 literals are bracketed so the port colon that follows stays unambiguous, e.g. host ::1
  // and port 21 give "[::1]:21".
  text += QHostAddress(e.host).protocol() == QAbstractSocket::IPv6Protocol
              ? QLatin1Char('[') + e.host + QLatin1Char(']')
              : e.host;
  text += QLatin1Char(':') + QString::number(e.port);
  // A path without a leading "/" starts at the login folder: the one the
  // server named once logged in, otherwise as the transport's URLs read ("~/"
  // over SSH).
  const QString p = path(folder);
  if (p.startsWith(QLatin1Char('/'))) return text + p;
  // Only an absolute login folder is used; an empty or relative one falls through to the
  // protocol's default below.
  if (const QByteArray login = session_.loginFolderBytes(); login.startsWith('/'))
    return text + remoteJoin(CurlSession::pathText(login), p);
  return text + (e.protocol == RemoteProtocol::Sftp ? QStringLiteral("/~/") : QStringLiteral("/")) + p;
}

template <class Op>
bool RemoteBackupStore::attempt(Op&& op, QString& error) {
  return attemptOnConnection(lost_, std::forward<Op>(op), error);
}

bool RemoteBackupStore::list(const QString& folder, QList<StoreEntry>& entries, QString& error) {
  return attempt(
      [&] {
        // The session is asked before entries is touched, so a listing that throws leaves the
        // caller's list as it was.
        const QList<FtpEntry> found = session_.listEntries(path(folder));
        entries.clear();
        for (const FtpEntry& f : found) {
          StoreEntry e;
          e.name = f.name;
          // Links and the like list as files: a month folder is never one of them.
          e.kind = f.isDir ? StoreEntry::Kind::Folder : StoreEntry::Kind::File;
          // Folders, and files whose size the server did not give, report 0.
          e.size = f.isDir || !f.sizeKnown ? 0 : f.size;
          entries.append(e);
        }
      },
      error);
}

bool RemoteBackupStore::removeFile(const QString& folder, const QString& name, QString& error) {
  return attempt([&] { session_.remove(remoteJoin(path(folder), name)); }, error);
}

bool RemoteBackupStore::removeFolder(const QString& folder, QString& error) {
  return attempt([&] { session_.removeFolder(path(folder)); }, error);
}

}  // namespace zelt
