#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <optional>

namespace zelt {

// The replies of an S3-compatible server that the offsite copy reads. Every
// parser takes the body as the server sent it and never throws: a body that
// is not the expected document gives std::nullopt (or an empty result where
// noted), never a partial answer taken for a whole one.

// <Error><Code>…</Code><Message>…</Message></Error>
struct S3ErrorReply {
  QString code;     // "SignatureDoesNotMatch", "NoSuchBucket", …
  QString message;  // the server's own words
};
// The error document of a reply; also the one a server may send with status
// 200 after a completed multipart upload. Nothing when the body is no error.
std::optional<S3ErrorReply> parseS3Error(const QByteArray& body);

// One object or one "folder" (common prefix) of a listing.
struct S3Object {
  QString key;         // the whole key, prefix included
  qint64 size = 0;     // bytes (0 for a common prefix)
  QDateTime modified;  // UTC; invalid when the server sent none or a bad one
  QString etag;        // without its quotes, lower case
};

// ListObjectsV2 (GET /bucket?list-type=2…).
struct S3Listing {
  QList<S3Object> objects;
  QStringList prefixes;  // CommonPrefixes, with their trailing delimiter
  bool truncated = false;
  QString nextContinuationToken;  // to ask for the next page when truncated
};
std::optional<S3Listing> parseListObjectsV2(const QByteArray& body);

// CreateMultipartUpload (POST ?uploads=): the upload's id; nothing when the
// document holds none.
std::optional<QString> parseInitiateMultipartUpload(const QByteArray& body);

// ListParts (GET ?uploadId=…).
struct S3Part {
  int number = 0;
  qint64 size = 0;
  QString etag;  // without its quotes, lower case
};
struct S3PartListing {
  QList<S3Part> parts;
  bool truncated = false;
  int nextPartNumberMarker = 0;
};
std::optional<S3PartListing> parseListParts(const QByteArray& body);

// CompleteMultipartUpload's answer: the final object's ETag.
std::optional<QString> parseCompleteMultipartUpload(const QByteArray& body);

// ListMultipartUploads (GET /bucket?uploads=): the keys and ids of the
// uploads that were started and neither completed nor aborted.
struct S3PendingUpload {
  QString key;
  QString uploadId;
};
std::optional<QList<S3PendingUpload>> parseListMultipartUploads(const QByteArray& body);

// An ETag as servers send it ("\"9e10…\"" or W/"…"): the bare text, lower case.
QString bareEtag(QString etag);

}  // namespace zelt
