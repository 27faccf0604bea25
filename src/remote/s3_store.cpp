/*
 * Presents one bucket and its prefix as a BackupStore of month folders. Each call builds the key
 * prefix "<prefix>/<folder>/" from target_ and runs its S3Client requests inside attempt, which
 * hands lost_, the operation and the error text to attemptOnConnection. The constructor parses the
 * remote folder once and keeps a bad folder text in lost_ instead of throwing. offsiteBackupStore
 * picks this store or RemoteBackupStore by protocol.
 */
#include "remote/s3_store.h"

#include "platform/errors.h"
#include "remote/ftp_browser.h"
#include "remote/remote_store.h"

namespace zelt {

S3BackupStore::S3BackupStore(Host& host, const RemoteEndpoint& endpoint, const QString& remoteFolder,
                             const TransferLimits& limits)
    : client_(host, endpoint) {
  client_.limits = limits;
  QString error;
  // The parse error is not thrown but kept in lost_, which attempt passes along with every later
  // operation.
  if (!parseS3Folder(remoteFolder, target_, error)) lost_ = error;
}

QString S3BackupStore::prefixOf(const QString& folder) const {
  const QString p = target_.key({folder});
  // Example: prefix "backups" and folder "Mar2020" give "backups/Mar2020/". With an empty prefix
  // and an empty folder, key() gives "" and no slash is added, so the listing covers the whole
  // bucket.
  return p.isEmpty() ? p : p + QLatin1Char('/');
}

QString S3BackupStore::location(const QString& folder) const {
  return client_.urlText(target_.bucket, target_.key({folder}));
}

template <class Op>
bool S3BackupStore::attempt(Op&& op, QString& error) {
  return attemptOnConnection(lost_, std::forward<Op>(op), error);
}

bool S3BackupStore::list(const QString& folder, QList<StoreEntry>& entries, QString& error) {
  return attempt(
      [&] {
        const QString prefix = prefixOf(folder);
        // With the delimiter "/", deeper keys stay out of objects: "backups/Mar2020/a/b" comes
        // back only as the common prefix "backups/Mar2020/a/".
        const S3Listing found = client_.list(target_.bucket, prefix, QStringLiteral("/"));
        entries.clear();
        for (const QString& p : found.prefixes) {
          StoreEntry e;
          // Common prefixes are full keys ending in "/". Cutting off the folder prefix and the
          // trailing slash leaves the subfolder's bare name.
          e.name = p.mid(prefix.size());
          if (e.name.endsWith(QLatin1Char('/'))) e.name.chop(1);
          e.kind = StoreEntry::Kind::Folder;
          if (!e.name.isEmpty()) entries << e;
        }
        for (const S3Object& o : found.objects) {
          // The folder's own marker object is no file in it.
          if (o.key == prefix || !o.key.startsWith(prefix)) continue;
          StoreEntry e;
          e.name = o.key.mid(prefix.size());
          e.kind = StoreEntry::Kind::File;
          e.size = o.size;
          entries << e;
        }
      },
      error);
}

bool S3BackupStore::removeFile(const QString& folder, const QString& name, QString& error) {
  return attempt([&] { client_.deleteObject(target_.bucket, prefixOf(folder) + name); }, error);
}

bool S3BackupStore::removeFolder(const QString& folder, QString& error) {
  return attempt(
      [&] {
        const QString prefix = prefixOf(folder);
        // Two keys are enough to decide. If either one is anything but the marker, the folder
        // holds something: the marker plus one file throws on the file.
        const S3Listing found = client_.list(target_.bucket, prefix, QString(), 2);
        bool marker = false;
        for (const S3Object& o : found.objects) {
          if (o.key == prefix)
            marker = true;
          else
            throw FtpError(QStringLiteral("a pasta %1 não está vazia").arg(location(folder)));
        }
        // A prefix with no objects needs no request, since it is gone with its last object, so the
        // call succeeds.
        if (marker) client_.deleteObject(target_.bucket, prefix);
      },
      error);
}

std::unique_ptr<BackupStore> offsiteBackupStore(Host& host, const FtpSettings& settings,
                                                const TransferLimits& limits) {
  if (settings.protocol == RemoteProtocol::S3)
    return std::make_unique<S3BackupStore>(host, offsiteEndpoint(settings), settings.folder, limits);
  return std::make_unique<RemoteBackupStore>(host, offsiteEndpoint(settings), settings.folder, limits);
}

}  // namespace zelt
