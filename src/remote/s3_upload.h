#pragma once

#include <QString>
#include <functional>

#include "remote/offsite_upload.h"

namespace zelt {

class Host;

// Up to this size an archive goes in one PUT; above it, in parts.
inline constexpr qint64 kS3SinglePutMax = qint64(100) << 20;
// The smallest part; larger when 10,000 parts of it would not cover the file.
inline constexpr qint64 kS3MinPartSize = qint64(16) << 20;
inline constexpr int kS3MaxParts = 10000;

// The part size for a file: 16 MiB, or the next whole MiB that lets 10,000
// parts cover it.
qint64 s3PartSize(qint64 fileSize);

// The ETag an S3 server gives an object made of parts: the MD5 of the parts'
// MD5s (raw bytes, in order), "-", the number of parts.
QString s3MultipartEtag(const QList<QByteArray>& partMd5s);

// What one upload did, for the tests and the log.
struct S3UploadReport {
  bool multipart = false;
  int partsSent = 0;     // parts sent by this call (every try)
  int partsReused = 0;   // parts a retry found whole on the server and did not send again
  bool aborted = false;  // a given-up multipart upload was aborted on the server
  QString key;           // the object's key
};

// Test seam: called after each part the server accepted (number, from 1);
// throwing an Error there cuts the try as a broken connection would.
using S3PartHook = std::function<void(int part)>;

// Sends `archivePath` to `<prefixo>/<monthFolder>/<its name>` in the bucket
// of `remoteFolder` ("bucket" or "bucket/prefixo"). Up to 100 MiB: one PUT
// with Content-MD5, then a HEAD whose size and ETag (the MD5) must match.
// Above: a multipart upload (each part with Content-MD5 and its SHA-256)
// completed with the list of parts, then a HEAD whose size must match (and
// whose ETag, when the server gives one of the usual "<md5>-<n>" form, must
// be the one the parts make; when it is a plain MD5, as some servers give,
// that of the whole file). A failed try is repeated after each of the
// delays; a retry lists the parts the server holds and sends only the missing
// ones. When the last try fails the upload is aborted on the server, so no
// parts are left behind. The object only appears whole: a cut upload never
// replaces the older archive of the same name. Progress goes to panel 1 and
// the progress bar. Returns the empty text on success, or why it failed.
QString sendArchiveToS3(Host& host, const RemoteEndpoint& endpoint, const QString& remoteFolder,
                        const QString& monthFolder, const QString& archivePath, const OffsiteOptions& options,
                        S3UploadReport* report = nullptr, const S3PartHook& afterPart = {});

}  // namespace zelt
