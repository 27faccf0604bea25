#pragma once

#include <QString>

#include "backup/retention.h"
#include "platform/errors.h"
#include "remote/curl_session.h"
#include "remote/ftp_status.h"

namespace zelt {

class Host;
struct FtpSettings;

// The server's endpoint as the FTP group's settings give it.
RemoteEndpoint offsiteEndpoint(const FtpSettings& settings);

// One operation of a store on its connection. A silent server or an identity
// that is not trusted ends the connection for good: `lost` keeps why, and
// later calls fail at once with it. Returns whether the operation ran.
template <class Op>
bool attemptOnConnection(QString& lost, Op&& op, QString& error) {
  if (!lost.isEmpty()) {
    error = lost;
    return false;
  }
  try {
    op();
    return true;
  } catch (const FtpTimeout& e) {
    lost = error = e.message();
  } catch (const FtpIdentityError& e) {
    lost = error = e.message();
  } catch (const std::exception& e) {
    error = errorMessage(e);
  }
  return false;
}

// The remote folder the offsite copy writes to, as a store of month folders:
// one connection kept open over the pruning and closed at the end. A silent
// server or an identity that is not trusted ends the connection for good:
// later calls fail at once with the same reason, so a server that went away
// costs one wait, not one per file. No member throws.
class RemoteBackupStore : public BackupStore {
 public:
  RemoteBackupStore(Host& host, const RemoteEndpoint& endpoint, QString root, const TransferLimits& limits);
  ~RemoteBackupStore() override;
  // "ftp://host:port/<root>/<folder>" ("sftp://" over SSH): never the login nor the password.
  QString location(const QString& folder) const override;
  bool list(const QString& folder, QList<StoreEntry>& entries, QString& error) override;
  bool removeFile(const QString& folder, const QString& name, QString& error) override;
  bool removeFolder(const QString& folder, QString& error) override;

 private:
  QString path(const QString& folder) const;
  template <class Op>
  bool attempt(Op&& op, QString& error);

  CurlSession session_;
  QString root_;
  QString lost_;  // why the connection is of no more use
};

}  // namespace zelt
