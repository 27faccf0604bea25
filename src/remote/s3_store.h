#pragma once

#include <QString>
#include <memory>

#include "backup/retention.h"
#include "remote/s3_client.h"

namespace zelt {

class Host;
struct FtpSettings;

// The bucket of the offsite copy as a store of month folders: "folders" are
// the key prefixes under "<prefixo>/" ("Mar2020/" → folder "Mar2020"). One
// client is kept over the pruning. A silent server or an identity that is not
// trusted ends it for good: later calls fail at once with the same reason. No
// member throws.
class S3BackupStore : public BackupStore {
 public:
  S3BackupStore(Host& host, const RemoteEndpoint& endpoint, const QString& remoteFolder,
                const TransferLimits& limits);
  // "https://host:port/bucket/prefixo/<folder>": never the keys.
  QString location(const QString& folder) const override;
  bool list(const QString& folder, QList<StoreEntry>& entries, QString& error) override;
  // DeleteObject of "<prefixo>/<folder>/<name>".
  bool removeFile(const QString& folder, const QString& name, QString& error) override;
  // A prefix is gone once its last object is: only an empty "folder" object
  // ("<prefixo>/<folder>/", as some tools make) is deleted; a folder that
  // still holds objects is refused.
  bool removeFolder(const QString& folder, QString& error) override;

 private:
  // "<prefixo>/<folder>/" ("" for the bucket's top level without a prefix).
  QString prefixOf(const QString& folder) const;
  template <class Op>
  bool attempt(Op&& op, QString& error);

  S3Client client_;
  S3Target target_;
  QString lost_;
};

// The store of the offsite copy for the FTP group's settings: the bucket for
// S3, the remote folder over FTP, FTPS or SFTP otherwise.
std::unique_ptr<BackupStore> offsiteBackupStore(Host& host, const FtpSettings& settings,
                                                const TransferLimits& limits);

}  // namespace zelt
