#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <functional>
#include <memory>

#include "remote/curl_session.h"
#include "remote/ftp_status.h"
#include "remote/s3_xml.h"

namespace zelt {

class Host;

// Where the offsite copy goes on an S3-compatible server: "bucket" or
// "bucket/prefixo" (the key "Bucket/pasta"), leading and trailing "/" dropped.
struct S3Target {
  QString bucket;
  QString prefix;  // without a trailing "/"; empty: the bucket's top level
  // "<prefix>/<a>/<b>…", empty parts left out.
  QString key(const QStringList& parts) const;
};

// Whether a text may be (part of) an object key as this client sends it:
// letters A-Z a-z, digits, "-", "_", ".", "~" and "/" only, no empty, "." or
// ".." segment. Keys are signed exactly as they go on the wire, so anything
// that would need percent-encoding is refused rather than sent.
bool isS3SafeKey(const QString& key);

// Reads "Bucket/pasta" into `target`; false with the operator's text when the
// bucket is missing or a name holds characters outside the safe set above.
bool parseS3Folder(const QString& folder, S3Target& target, QString& error);

// The base URL of an endpoint: "https://host:port"; "http://" only when
// "Endereço" says so and names this computer (127.0.0.1, ::1, localhost).
// False with the operator's text otherwise.
bool s3BaseUrl(const RemoteEndpoint& endpoint, QByteArray& url, QString& error);

// A refused request: the HTTP status, the server's error code and its words.
class S3RequestError : public FtpError {
 public:
  S3RequestError(int status, QString code, const QString& message)
      : FtpError(message), status_(status), code_(std::move(code)) {}
  int status() const { return status_; }
  QString code() const { return code_; }

 private:
  int status_;
  QString code_;
};

// Hex digests of a block of bytes (OpenSSL EVP).
struct S3Digests {
  QByteArray md5;     // 16 raw bytes
  QByteArray sha256;  // 32 raw bytes
};
S3Digests s3Digests(const char* data, qint64 size);

// One client of one S3-compatible endpoint: path-style requests
// (scheme://host:port/bucket/key), each signed with AWS Signature V4 by
// libcurl ("aws:amz:<região>:s3", the access key as user, the secret as
// password) and each carrying the SHA-256 of its body in
// x-amz-content-sha256. HTTPS checks the server against the system's CA
// store; a server that store does not know is let in only when its public key
// equals the pin. Requests run on libcurl's multi interface from the calling
// thread and give the host its events while they wait; one connection is kept
// between requests. The secret never appears in a message.
class S3Client {
 public:
  S3Client(Host& host, const RemoteEndpoint& endpoint);
  ~S3Client();
  S3Client(const S3Client&) = delete;
  S3Client& operator=(const S3Client&) = delete;

  TransferLimits limits;
  // Bytes of the current request's body sent, or of its answer received.
  std::function<void(qint64 bytes)> onProgress;
  std::function<void(FtpStatus status)> onStatus;

  const RemoteEndpoint& endpoint() const { return endpoint_; }
  // The identity the server presented in the last TLS handshake.
  QString lastFingerprint() const { return fingerprint_; }
  // "https://host:port/bucket/key" (no credentials), for messages.
  QString urlText(const QString& bucket, const QString& key) const;

  struct Head {
    qint64 size = -1;
    QString etag;  // bare, lower case
  };
  // HEAD of an object; size -1 when there is none (404).
  Head head(const QString& bucket, const QString& key);
  // One PUT of `length` bytes of `file` from `offset`, with Content-MD5 and
  // the SHA-256 of those bytes. Returns the ETag the server gave.
  QString putObject(const QString& bucket, const QString& key, const QString& file, qint64 offset,
                    qint64 length, const S3Digests& digests);
  QString createMultipartUpload(const QString& bucket, const QString& key);
  // One part from memory; returns its ETag.
  QString uploadPart(const QString& bucket, const QString& key, const QString& uploadId, int number,
                     const char* data, qint64 size, const S3Digests& digests);
  // Every part the server holds for an upload (all pages).
  QList<S3Part> listParts(const QString& bucket, const QString& key, const QString& uploadId);
  // Completes an upload from (number, bare ETag) pairs in order; returns the object's ETag.
  QString completeMultipartUpload(const QString& bucket, const QString& key, const QString& uploadId,
                                  const QList<S3Part>& parts);
  void abortMultipartUpload(const QString& bucket, const QString& key, const QString& uploadId);
  // Every object under `prefix` (all pages); with `delimiter` "/" the deeper
  // keys come back as common prefixes. `maxKeys` > 0 stops after one page of
  // at most that many.
  S3Listing list(const QString& bucket, const QString& prefix, const QString& delimiter, int maxKeys = 0);
  QList<S3PendingUpload> listMultipartUploads(const QString& bucket);
  void deleteObject(const QString& bucket, const QString& key);
  // GET of an object, each block handed to `sink` (false: stop, with the
  // reason in `sinkError`); `maxBytes` >= 0 fails a larger answer.
  void download(const QString& bucket, const QString& key,
                const std::function<bool(const char*, qint64)>& sink, qint64 maxBytes, QString& sinkError);
  // Closes the kept connection. Never throws.
  void close() noexcept;

  struct Impl;

 private:
  struct Request;
  struct Response {
    long status = 0;
    QByteArray body;
    QByteArray etag;
    qint64 contentLength = -1;
  };
  Response send(Request& request);
  int sendOnce(Request& request, Response& response, bool pinned);
  [[noreturn]] void refused(const Response& response, const Request& request);
  QString scrub(QString text) const;

  Host& host_;
  std::unique_ptr<Impl> d_;
  RemoteEndpoint endpoint_;
  QByteArray base_;
  QString baseError_;
  bool usePin_ = false;
  QString fingerprint_;
};

}  // namespace zelt
