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
  // Before it takes the archive's name, the file on the server is compared
  // with the local one by content (key ConferirEnvio); false: by size only.
  bool verifyContent = true;
};

// "/backups" + "Mar2020" -> "/backups/Mar2020" (one separator between).
QString remoteJoin(const QString& folder, const QString& name);

// "Enviando Terca-1430.rar para o servidor… 42%"
QString uploadProgressText(const QString& name, int percent);
// "Conferindo Terca-1430.rar no servidor… 42%"
QString verifyProgressText(const QString& name, int percent);

// "Falha no envio: <reason>. Nova tentativa em 30 s…"
QString retryWaitText(const QString& reason, int delayMs);

// Sends `archivePath` to `<remoteFolder>/<monthFolder>/<its name>`: creates
// the month folder when missing and writes `<name>.parcial` there. That file
// must hold the local archive: its size, and with `verifyContent` its
// content (the server's own hash command when it announces one, otherwise
// read back and compared by SHA-256). Only then does it take the archive's
// name, and the older remote archive is never deleted before: the older one
// becomes `<name>.anterior`, the new one `<name>`, then `.anterior` goes (put
// back when the second rename fails). A reply lost after a rename is judged
// by what each name then holds. A failed try is repeated after each of the
// delays; a retry continues from the size the server holds, unless the
// content was wrong. A relative remote folder starts at the login folder.
// An identity the server presents that is not trusted ends it at once: it is
// never trusted here; so do the failures no retry mends (FtpPermanentError: a
// refused login, a missing or forbidden folder). While it waits to try again,
// panel 1 says why. When every try failed, the temporary file is removed
// (the reason says so when it could not be). Progress goes to panel 1 and the
// progress bar (an S3 bucket: sendArchiveToS3). Returns the empty text on
// success, or the reason of the last failure.
QString sendArchiveOffsite(Host& host, const RemoteEndpoint& endpoint, const QString& remoteFolder,
                           const QString& monthFolder, const QString& archivePath,
                           const OffsiteOptions& options);

}  // namespace zelt
