/*
 * Uploads one archive to an S3 bucket and checks the stored object against local digests.
 * sendArchiveToS3 parses the target and picks one PUT or a multipart upload by size. It then runs
 * a first try plus one try per retry delay. The upload ID, each part's MD5 and server ETag, and a
 * running whole-file MD5 live outside the loop, so a retry can list the parts the server holds and
 * send only the rest. Each success is checked by a HEAD, and after the last failed try the
 * unfinished upload is aborted.
 */
#include "remote/s3_upload.h"

#include <openssl/evp.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>
#include <memory>

#include "platform/host.h"
#include "remote/s3_client.h"

namespace zelt {

namespace {

// Waits in 20 ms steps and gives the host its events in between, so the window stays responsive
// during a retry delay. The wait can run past ms by up to one step plus the time spent on events.
void pause(Host& host, int ms) {
  QElapsedTimer waited;
  waited.start();
  while (waited.elapsed() < ms) {
    host.processEvents();
    QThread::msleep(20);
  }
}

using MdCtx = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

// MD5 and SHA-256 of a whole file, read once in slices with the window's
// events between them.
S3Digests fileDigests(Host& host, const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly))
    throw FtpError(QStringLiteral("O arquivo local não pôde ser lido: ") + f.errorString());
  MdCtx md5(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  MdCtx sha(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(md5.get(), EVP_md5(), nullptr);
  EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr);
  // Reads in 4 MiB slices: a 100 MiB file takes 25 reads, with the host's events processed after
  // each one.
  QByteArray buffer(4 << 20, Qt::Uninitialized);
  for (;;) {
    const qint64 n = f.read(buffer.data(), buffer.size());
    if (n < 0) throw FtpError(QStringLiteral("O arquivo local não pôde ser lido: ") + f.errorString());
    if (n == 0) break;
    EVP_DigestUpdate(md5.get(), buffer.constData(), size_t(n));
    EVP_DigestUpdate(sha.get(), buffer.constData(), size_t(n));
    host.processEvents();
  }
  S3Digests d;
  d.md5.resize(16);
  d.sha256.resize(32);
  unsigned int len = 0;
  // Both arrays were already resized to 16 and 32 bytes, the lengths that MD5 and SHA-256 write.
  EVP_DigestFinal_ex(md5.get(), reinterpret_cast<unsigned char*>(d.md5.data()), &len);
  EVP_DigestFinal_ex(sha.get(), reinterpret_cast<unsigned char*>(d.sha256.data()), &len);
  return d;
}

// Reads part `number` (from 1) of `file` into `buffer`.
void readPart(QFile& file, qint64 partSize, qint64 fileSize, int number, QByteArray& buffer) {
  // Part numbers run from 1 to the part count. Example: with 16 MiB parts and a 40 MiB file, part
  // 3 starts at 32 MiB and is 8 MiB long, the only short part.
  const qint64 offset = qint64(number - 1) * partSize;
  const qint64 length = qMin(partSize, fileSize - offset);
  buffer.resize(length);
  if (!file.seek(offset))
    throw FtpError(QStringLiteral("O arquivo local não pôde ser lido: ") + file.errorString());
  qint64 done = 0;
  // A read may return fewer bytes than asked, so the loop goes on until the part is full. Zero
  // bytes, an early end of file, counts as a failure.
  while (done < length) {
    const qint64 n = file.read(buffer.data() + done, length - done);
    if (n <= 0) throw FtpError(QStringLiteral("O arquivo local não pôde ser lido: ") + file.errorString());
    done += n;
  }
}

bool isMd5Hex(const QString& etag) {
  // A plain MD5 ETag is exactly 32 hex digits. isxdigit accepts either case.
  if (etag.size() != 32) return false;
  for (const QChar c : etag)
    if (!isxdigit(c.toLatin1())) return false;
  return true;
}

bool isMultipartEtag(const QString& etag) {
  // Checks the usual "<32 hex>-<n>" form. The dash must sit exactly at index 32, and the text
  // after it is not checked.
  const qsizetype dash = etag.indexOf(QLatin1Char('-'));
  if (dash != 32) return false;
  for (qsizetype i = 0; i < 32; ++i)
    if (!isxdigit(etag[i].toLatin1())) return false;
  return true;
}

}  // namespace

qint64 s3PartSize(qint64 fileSize) {
  constexpr qint64 mib = qint64(1) << 20;
  // Example: a 200 GiB file needs 20.48 MiB per part to fit 10,000 parts, which rounds up to 21
  // MiB. A 1 GiB file needs about 105 KiB, so the 16 MiB floor applies.
  const qint64 needed = (fileSize + kS3MaxParts - 1) / kS3MaxParts;
  const qint64 rounded = (needed + mib - 1) / mib * mib;
  return qMax(kS3MinPartSize, rounded);
}

QString s3MultipartEtag(const QList<QByteArray>& partMd5s) {
  // Joins the raw 16-byte digests, not their hex text, then takes the MD5 of the result. Three
  // parts give "<md5 of 48 bytes>-3".
  QByteArray all;
  for (const QByteArray& m : partMd5s) all += m;
  const S3Digests d = s3Digests(all.constData(), all.size());
  return QString::fromLatin1(d.md5.toHex()) + QLatin1Char('-') + QString::number(partMd5s.size());
}

QString sendArchiveToS3(Host& host, const RemoteEndpoint& endpoint, const QString& remoteFolder,
                        const QString& monthFolder, const QString& archivePath, const OffsiteOptions& options,
                        S3UploadReport* report, const S3PartHook& afterPart) {
  S3UploadReport local;
  // The report is reset on entry, so no earlier values carry over. Without a caller's pointer, a
  // local report takes the writes.
  S3UploadReport& rep = report ? *report : local;
  rep = S3UploadReport();
  S3Target target;
  QString error;
  if (!parseS3Folder(remoteFolder, target, error)) return error;
  const QFileInfo info(archivePath);
  const QString name = info.fileName();
  rep.key = target.key({monthFolder, name});
  // Checked before any request: keys are signed exactly as sent, so a name that would need
  // percent-encoding is refused here.
  if (!isS3SafeKey(rep.key)) return QStringLiteral("Nome que não pode ir ao servidor S3: %1.").arg(rep.key);
  const qint64 size = info.size();
  // A file of exactly 100 MiB still goes in one PUT; one byte more makes it multipart.
  rep.multipart = size > kS3SinglePutMax;

  QByteArray base;
  if (!s3BaseUrl(endpoint, base, error)) return error;
  S3Client client(host, endpoint);
  client.limits = options.limits;
  int shown = -1;
  qint64 done = 0;  // bytes of whole parts the server holds
  const auto progress = [&](qint64 bytes) {
    // done holds the bytes of parts already held, and bytes is the current request's own count.
    // Example: 32 MiB held of an 80 MiB file plus 8 MiB of the next part gives 50%. The host is
    // updated only when the percent changes, and an empty file shows 100.
    const qint64 at = done + bytes;
    const int percent = size > 0 ? int(qBound(qint64(0), at * 100 / size, qint64(100))) : 100;
    if (percent == shown) return;
    shown = percent;
    host.setStatusText(1, uploadProgressText(name, percent));
    host.setProgress(percent);
  };
  client.onProgress = progress;

  // Multipart state kept across tries: the upload, and the MD5 of each part sent.
  const qint64 partSize = s3PartSize(size);
  // Ceiling division: a 40 MiB file with 16 MiB parts makes 3 parts. A single PUT gets zero, which
  // leaves the part lists empty.
  const int partCount = rep.multipart ? int((size + partSize - 1) / partSize) : 0;
  QString uploadId;
  QList<QByteArray> partMd5(partCount);
  // The ETag the server gave each part it holds: what completing names it by.
  QStringList partEtag(partCount);
  // The MD5 of the whole file, taken as its parts are read in order (some
  // servers give it as the ETag of an object made of parts).
  MdCtx wholeMd5(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  EVP_DigestInit_ex(wholeMd5.get(), EVP_md5(), nullptr);
  int wholeNext = 0;
  // A part feeds the whole-file MD5 only when it is the next one in sequence. A part read again or
  // out of order is skipped, so wholeNext reaching partCount proves every byte went in once and in
  // order.
  const auto readAndCount = [&](QFile& file, int number, QByteArray& buffer) {
    readPart(file, partSize, size, number, buffer);
    if (number - 1 == wholeNext) {
      EVP_DigestUpdate(wholeMd5.get(), buffer.constData(), size_t(buffer.size()));
      ++wholeNext;
    }
  };
  S3Digests whole;

  QString lastError;
  // One first try plus one per delay. Example: delays {5000, 30000} give three tries, waiting 5 s
  // before the second try and 30 s before the third.
  const std::size_t tries = options.retryDelaysMs.size() + 1;
  for (std::size_t attempt = 0; attempt < tries; ++attempt) {
    if (attempt > 0) pause(host, options.retryDelaysMs[attempt - 1]);
    try {
      // Progress restarts at zero on each try; the bytes of held parts are added back to done
      // below.
      done = 0;
      shown = -1;
      progress(0);
      if (!rep.multipart) {
        // The digests are taken once and kept, so a retry does not hash the file again.
        if (whole.md5.isEmpty()) whole = fileDigests(host, archivePath);
        const QString etag = client.putObject(target.bucket, rep.key, archivePath, 0, size, whole);
        const S3Client::Head h = client.head(target.bucket, rep.key);
        const QString md5 = QString::fromLatin1(whole.md5.toHex());
        if (h.size != size)
          throw FtpError(QStringLiteral("o servidor S3 informou %1 bytes para %2, esperados %3")
                             .arg(h.size)
                             .arg(rep.key)
                             .arg(size));
        // The HEAD's ETag must be the file's MD5, and so must the PUT's ETag when the server gave
        // one. The message shows the PUT's ETag only when the HEAD gave none.
        if (h.etag != md5 || (!etag.isEmpty() && etag != md5))
          throw FtpError(QStringLiteral("o servidor S3 informou o ETag %1 para %2, esperado o MD5 %3")
                             .arg(h.etag.isEmpty() ? etag : h.etag, rep.key, md5));
        client.close();
        return QString();
      }

      QFile file(archivePath);
      if (!file.open(QIODevice::ReadOnly))
        throw FtpError(QStringLiteral("O arquivo local não pôde ser lido: ") + file.errorString());
      QByteArray buffer;
      QList<bool> held(partCount, false);
      // uploadId survives a failed try. On the first try it is empty and no listing is made.
      if (!uploadId.isEmpty()) {
        // A retry: the parts the server holds whole are not sent again.
        QList<S3Part> parts;
        try {
          parts = client.listParts(target.bucket, rep.key, uploadId);
        } catch (const S3RequestError& e) {
          // Only a 404 means the upload is gone. Then the ID and every part's MD5 and ETag are
          // dropped, so all parts go again under a new upload. Any other refusal ends this try.
          if (e.status() != 404) throw;
          uploadId.clear();  // the server no longer knows it: start again
          partMd5 = QList<QByteArray>(partCount);
          partEtag = QStringList(partCount);
        }
        for (const S3Part& p : parts) {
          // A part numbered out of range, or with a size other than expected, is sent again.
          // Example: the last part of a 40 MiB file with 16 MiB parts must be 8 MiB.
          if (p.number < 1 || p.number > partCount) continue;
          const qint64 expected = qMin(partSize, size - qint64(p.number - 1) * partSize);
          if (p.size != expected) continue;
          if (partMd5[p.number - 1].isEmpty()) {
            readAndCount(file, p.number, buffer);
            partMd5[p.number - 1] = s3Digests(buffer.constData(), buffer.size()).md5;
          }
          // A part is taken as whole when the server's ETag is its MD5, or is
          // the one it gave when this run sent it.
          if (p.etag != QString::fromLatin1(partMd5[p.number - 1].toHex()) &&
              (partEtag[p.number - 1].isEmpty() || p.etag != partEtag[p.number - 1]))
            continue;
          held[p.number - 1] = true;
          partEtag[p.number - 1] = p.etag;
        }
      }
      // A new upload is created only when none survives; a retry that found its upload reuses the
      // ID.
      if (uploadId.isEmpty()) uploadId = client.createMultipartUpload(target.bucket, rep.key);
      for (int i = 0; i < partCount; ++i)
        if (held[i]) done += qMin(partSize, size - qint64(i) * partSize), ++rep.partsReused;
      for (int i = 0; i < partCount; ++i) {
        if (held[i]) continue;
        readAndCount(file, i + 1, buffer);
        const S3Digests d = s3Digests(buffer.constData(), buffer.size());
        partMd5[i] = d.md5;
        const QString etag =
            client.uploadPart(target.bucket, rep.key, uploadId, i + 1, buffer.constData(), buffer.size(), d);
        // The server checked Content-MD5; an ETag that is an MD5 must be this one.
        if (isMd5Hex(etag) && etag != QString::fromLatin1(d.md5.toHex()))
          throw FtpError(QStringLiteral("o servidor S3 informou o ETag %1 para a parte %2, esperado o MD5 %3")
                             .arg(etag)
                             .arg(i + 1)
                             .arg(QString::fromLatin1(d.md5.toHex())));
        held[i] = true;
        // When the server gives no ETag, completion names the part by its MD5.
        partEtag[i] = etag.isEmpty() ? QString::fromLatin1(d.md5.toHex()) : etag;
        ++rep.partsSent;
        done += buffer.size();
        // The hook runs after the part is recorded as held, so an Error thrown there leaves the
        // part for the retry's listing to find.
        if (afterPart) afterPart(i + 1);
      }
      // Frees the part-sized buffer before the completion and the HEAD.
      buffer = QByteArray();
      QList<S3Part> parts;
      // The completion list names every part from 1 to partCount, in order, each with the ETag
      // kept for it.
      for (int i = 0; i < partCount; ++i) {
        S3Part p;
        p.number = i + 1;
        p.etag = partEtag[i];
        parts << p;
      }
      client.completeMultipartUpload(target.bucket, rep.key, uploadId, parts);
      // Cleared right after completion, so a failing check below never aborts an upload that has
      // already become the object.
      uploadId.clear();  // the parts are the object now
      const S3Client::Head h = client.head(target.bucket, rep.key);
      if (h.size != size)
        throw FtpError(QStringLiteral("o servidor S3 informou %1 bytes para %2, esperados %3")
                           .arg(h.size)
                           .arg(rep.key)
                           .arg(size));
      const QString expected = s3MultipartEtag(partMd5);
      // Compared only when the ETag has the "<md5>-<n>" form; an ETag of any other form passes
      // this check.
      if (isMultipartEtag(h.etag) && h.etag != expected)
        throw FtpError(QStringLiteral("o servidor S3 informou o ETag %1 para %2, esperado %3")
                           .arg(h.etag, rep.key, expected));
      // A plain-MD5 ETag is compared with the whole file's MD5 only when every part went through
      // the running digest in order. The context is copied, so finalizing leaves wholeMd5
      // untouched.
      if (isMd5Hex(h.etag) && wholeNext == partCount) {
        QByteArray md5(16, 0);
        unsigned int len = 0;
        MdCtx copy(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_MD_CTX_copy_ex(copy.get(), wholeMd5.get());
        EVP_DigestFinal_ex(copy.get(), reinterpret_cast<unsigned char*>(md5.data()), &len);
        if (h.etag != QString::fromLatin1(md5.toHex()))
          throw FtpError(QStringLiteral("o servidor S3 informou o ETag %1 para %2, esperado o MD5 %3")
                             .arg(h.etag, rep.key, QString::fromLatin1(md5.toHex())));
      }
      client.close();
      return QString();
    } catch (const FtpIdentityError& e) {
      lastError = e.message();
      break;
    } catch (const Error& e) {
      lastError = e.message();
    }
  }
  // Reached after the last try failed or an identity error ended the tries. An ID still set means
  // parts may remain on the server.
  if (!uploadId.isEmpty()) {
    // Given up: no unfinished parts are left on the server to be billed.
    try {
      client.abortMultipartUpload(target.bucket, rep.key, uploadId);
      rep.aborted = true;
    } catch (const Error& e) {
      // An abort that fails is added to the message, not thrown, and rep.aborted stays false.
      lastError +=
          QStringLiteral(" (o envio em partes não pôde ser cancelado no servidor: %1)").arg(e.message());
    }
  }
  client.close();
  // An error caught with an empty message must still not read as success, so a general text
  // replaces it.
  return lastError.isEmpty() ? QStringLiteral("o envio falhou") : lastError;
}

}  // namespace zelt
