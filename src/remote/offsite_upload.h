#pragma once

#include <QString>
#include <vector>

#include "remote/curl_session.h"

namespace zelt {

class Host;

// How an archive goes off the machine.
struct OffsiteOptions {
  // The waits before the second and the third try.
  std::vector<int> retryDelaysMs{30000, 120000};
  TransferLimits limits;
};

// "/backups" + "Mar2020" -> "/backups/Mar2020" (one separator between).
QString remoteJoin(const QString& folder, const QString& name);

// "Enviando Terca-1430.rar para o servidor… 42%"
QString uploadProgressText(const QString& name, int percent);

// Sends `archivePath` to `<remoteFolder>/<monthFolder>/<its name>`: creates
// the month folder when missing, writes a temporary name there, checks that
// the size the server reports equals the local size and only then renames
// it over the older remote file (deleting that one first only where the
// server refuses to rename over it), so a cut transfer never replaces a good
// remote archive (an S3 bucket: sendArchiveToS3). A failed try is repeated after each of the delays; a retry
// continues from the size the server holds. An identity the server presents
// that is not trusted ends it at once: it is never trusted here. Progress goes
// to panel 1 and the progress bar. Returns the empty text on success, or the
// reason of the last failure.
QString sendArchiveOffsite(Host& host, const RemoteEndpoint& endpoint, const QString& remoteFolder,
                           const QString& monthFolder, const QString& archivePath,
                           const OffsiteOptions& options);

}  // namespace zelt
