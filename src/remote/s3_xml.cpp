/*
 * Parses the XML bodies of S3 replies into plain structs. Each parser calls walk with the root
 * element it expects and a callback for each direct child. Records such as <Contents>, <Part> and
 * <Upload> go through fields, which hands each child's name and text to a lambda. A wrong root,
 * malformed XML or a page that can't be followed gives std::nullopt, never partial data. Unknown
 * elements are skipped, and small helpers normalise sizes, times and ETags.
 */
#include "remote/s3_xml.h"

#include <QXmlStreamReader>
#include <functional>

namespace zelt {

namespace {

// Walks a document whose root element is `root`: `child` sees each direct
// child element of the root (the reader stands on its start) and must consume
// it. False when the root is another element or the document is not well
// formed.
bool walk(const QByteArray& body, QLatin1StringView root,
          const std::function<void(QXmlStreamReader&)>& child) {
  QXmlStreamReader xml(body);
  // The first start element must be the root. For example, an <Error> body given to
  // parseListObjectsV2 fails here.
  if (!xml.readNextStartElement() || xml.name() != root) return false;
  while (xml.readNextStartElement()) child(xml);
  // Whatever follows the root must still be well formed.
  while (!xml.atEnd()) xml.readNext();
  return !xml.hasError();
}

// The text of a leaf element; any element inside it is skipped.
QString text(QXmlStreamReader& xml) { return xml.readElementText(QXmlStreamReader::SkipChildElements); }

// The direct children of the element the reader stands on, as name -> text
// (the last one wins), for records such as <Contents> or <Part>.
template <class Fn>
void fields(QXmlStreamReader& xml, Fn&& field) {
  // readElementText leaves the reader on each child's end tag, so the next call finds the
  // following sibling. The loop stops at the record's own end tag.
  while (xml.readNextStartElement()) {
    const QString name = xml.name().toString();
    field(name, text(xml));
  }
}

// Whitespace and case are ignored, so " True " counts; any other text is false.
bool isTrue(const QString& s) { return s.trimmed().compare(QLatin1String("true"), Qt::CaseInsensitive) == 0; }

qint64 toSize(const QString& s) {
  bool ok = false;
  const qint64 v = s.trimmed().toLongLong(&ok);
  // Text that can't be parsed, or is negative, becomes 0 instead of failing the record.
  return ok && v >= 0 ? v : 0;
}

QDateTime toTime(const QString& s) {
  // Tries the form with milliseconds first, then plain ISO. A valid time is converted to UTC, and
  // an invalid one becomes a null QDateTime.
  QDateTime t = QDateTime::fromString(s.trimmed(), Qt::ISODateWithMs);
  if (!t.isValid()) t = QDateTime::fromString(s.trimmed(), Qt::ISODate);
  return t.isValid() ? t.toUTC() : QDateTime();
}

}  // namespace

QString bareEtag(QString etag) {
  etag = etag.trimmed();
  // Example: W/"ABC" loses "W/", then its quotes, and comes back as abc. An unquoted value is only
  // trimmed and lower-cased.
  if (etag.startsWith(QLatin1String("W/"))) etag.remove(0, 2);
  if (etag.size() >= 2 && etag.startsWith(QLatin1Char('"')) && etag.endsWith(QLatin1Char('"')))
    etag = etag.mid(1, etag.size() - 2).trimmed();
  return etag.toLower();
}

std::optional<S3ErrorReply> parseS3Error(const QByteArray& body) {
  S3ErrorReply e;
  const bool ok = walk(body, QLatin1StringView("Error"), [&](QXmlStreamReader& xml) {
    const QString name = xml.name().toString();
    const QString value = text(xml);
    if (name == QLatin1String("Code")) e.code = value.trimmed();
    if (name == QLatin1String("Message")) e.message = value.trimmed();
  });
  // A body without a Code is not taken as an S3 error, even with a valid <Error> root.
  if (!ok || e.code.isEmpty()) return std::nullopt;
  return e;
}

std::optional<S3Listing> parseListObjectsV2(const QByteArray& body) {
  S3Listing out;
  const bool ok = walk(body, QLatin1StringView("ListBucketResult"), [&](QXmlStreamReader& xml) {
    const QStringView name = xml.name();
    if (name == QLatin1String("Contents")) {
      S3Object o;
      fields(xml, [&](const QString& n, const QString& v) {
        if (n == QLatin1String("Key"))
          o.key = v;
        else if (n == QLatin1String("Size"))
          o.size = toSize(v);
        else if (n == QLatin1String("LastModified"))
          o.modified = toTime(v);
        else if (n == QLatin1String("ETag"))
          o.etag = bareEtag(v);
      });
      // Objects with an empty Key are dropped.
      if (!o.key.isEmpty()) out.objects << o;
    } else if (name == QLatin1String("CommonPrefixes")) {
      fields(xml, [&](const QString& n, const QString& v) {
        if (n == QLatin1String("Prefix") && !v.isEmpty()) out.prefixes << v;
      });
    } else if (name == QLatin1String("IsTruncated")) {
      out.truncated = isTrue(text(xml));
    } else if (name == QLatin1String("NextContinuationToken")) {
      out.nextContinuationToken = text(xml);
    } else {
      xml.skipCurrentElement();
    }
  });
  if (!ok) return std::nullopt;
  // A truncated page without the way to the next one cannot be followed.
  if (out.truncated && out.nextContinuationToken.isEmpty()) return std::nullopt;
  return out;
}

std::optional<QString> parseInitiateMultipartUpload(const QByteArray& body) {
  QString id;
  const bool ok = walk(body, QLatin1StringView("InitiateMultipartUploadResult"), [&](QXmlStreamReader& xml) {
    if (xml.name() == QLatin1String("UploadId"))
      id = text(xml).trimmed();
    else
      xml.skipCurrentElement();
  });
  if (!ok || id.isEmpty()) return std::nullopt;
  return id;
}

std::optional<S3PartListing> parseListParts(const QByteArray& body) {
  S3PartListing out;
  bool bad = false;
  const bool ok = walk(body, QLatin1StringView("ListPartsResult"), [&](QXmlStreamReader& xml) {
    const QStringView name = xml.name();
    if (name == QLatin1String("Part")) {
      S3Part p;
      fields(xml, [&](const QString& n, const QString& v) {
        if (n == QLatin1String("PartNumber"))
          p.number = v.trimmed().toInt();
        else if (n == QLatin1String("Size"))
          p.size = toSize(v);
        else if (n == QLatin1String("ETag"))
          p.etag = bareEtag(v);
      });
      // A single part number outside 1..10000 rejects the whole listing, not only that record.
      if (p.number < 1 || p.number > 10000)
        bad = true;
      else
        out.parts << p;
    } else if (name == QLatin1String("IsTruncated")) {
      out.truncated = isTrue(text(xml));
    } else if (name == QLatin1String("NextPartNumberMarker")) {
      out.nextPartNumberMarker = text(xml).trimmed().toInt();
    } else {
      xml.skipCurrentElement();
    }
  });
  if (!ok || bad) return std::nullopt;
  // A truncated page must name a positive marker for the next page, or the listing can't be
  // followed.
  if (out.truncated && out.nextPartNumberMarker <= 0) return std::nullopt;
  return out;
}

std::optional<QString> parseCompleteMultipartUpload(const QByteArray& body) {
  QString etag;
  bool seen = false;
  const bool ok = walk(body, QLatin1StringView("CompleteMultipartUploadResult"), [&](QXmlStreamReader& xml) {
    if (xml.name() == QLatin1String("ETag")) {
      etag = bareEtag(text(xml));
      seen = true;
    } else {
      xml.skipCurrentElement();
    }
  });
  // A reply with no ETag element fails; an empty ETag element is accepted as it is.
  if (!ok || !seen) return std::nullopt;
  return etag;
}

std::optional<QList<S3PendingUpload>> parseListMultipartUploads(const QByteArray& body) {
  QList<S3PendingUpload> out;
  const bool ok = walk(body, QLatin1StringView("ListMultipartUploadsResult"), [&](QXmlStreamReader& xml) {
    if (xml.name() == QLatin1String("Upload")) {
      S3PendingUpload u;
      fields(xml, [&](const QString& n, const QString& v) {
        if (n == QLatin1String("Key"))
          u.key = v;
        else if (n == QLatin1String("UploadId"))
          u.uploadId = v.trimmed();
      });
      // Uploads without an ID are left out. The key is kept untrimmed, exactly as the server sent
      // it.
      if (!u.uploadId.isEmpty()) out << u;
    } else {
      xml.skipCurrentElement();
    }
  });
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace zelt
