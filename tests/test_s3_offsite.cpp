// The offsite copy to an S3-compatible bucket: names and URLs, the server's
// XML, and uploads, retention, browsing and downloads against a real S3
// server (the npm package s3rver on 127.0.0.1, which checks every SigV4
// signature and Content-MD5), cross-checked with Debian's aws client.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>

#ifndef _WIN32
#include <signal.h>
#endif

#include "backup/retention.h"
#include "backup/run_log.h"
#include "remote/ftp_browser.h"
#include "remote/ftp_client.h"
#include "remote/s3_client.h"
#include "remote/s3_store.h"
#include "remote/s3_upload.h"
#include "remote/s3_xml.h"
#include "support/recording_host.h"
#include "support/s3_test_server.h"
#include "support/temp_dir.h"

namespace zelt {
namespace {

using test::RecordingHost;
using test::S3TestServer;
using test::TempDir;

// ---------------------------------------------------------------------------
// Names, URLs and sizes

TEST(S3Names, BucketAndPrefixFromTheFolderField) {
  // Each row gives the folder field as typed, whether parseS3Folder must accept it, and the bucket
  // and prefix expected when it does. The accepted rows show that the first segment becomes the
  // bucket and that slashes around the text are dropped. The refused rows cover empty text,
  // blanks, accented letters, an empty or ".." segment, "?" and "~".
  struct Case {
    const char* folder;
    bool ok;
    const char* bucket;
    const char* prefix;
  };
  const Case cases[] = {
      {"backups", true, "backups", ""},
      {"/backups/loja-01/", true, "backups", "loja-01"},
      {"backups/matriz/caixa_2", true, "backups", "matriz/caixa_2"},
      {"", false, "", ""},
      {"/", false, "", ""},
      {"backups/pasta com espaço", false, "", ""},
      {"backups/ação", false, "", ""},
      {"backups/a//b", false, "", ""},
      {"backups/../outro", false, "", ""},
      {"backups/a?b", false, "", ""},
      {"back~ups", false, "", ""},
  };
  // SCOPED_TRACE tags any failure with the row's folder text. A refusal must also fill error, so
  // the operator is given a reason and not just a false.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    S3Target t;
    QString error;
    EXPECT_EQ(parseS3Folder(QString::fromUtf8(c.folder), t, error), c.ok) << error.toStdString();
    if (c.ok) {
      EXPECT_EQ(t.bucket, QString::fromUtf8(c.bucket));
      EXPECT_EQ(t.prefix, QString::fromUtf8(c.prefix));
    } else {
      EXPECT_FALSE(error.isEmpty());
    }
  }
  // The aggregate order is bucket, then prefix. key joins the prefix and the given segments with
  // "/", so "loja" plus {"Mar2020", "Terca-1430.rar"} gives "loja/Mar2020/Terca-1430.rar".
  S3Target t{QStringLiteral("b"), QStringLiteral("loja")};
  EXPECT_EQ(t.key({QStringLiteral("Mar2020"), QStringLiteral("Terca-1430.rar")}),
            QStringLiteral("loja/Mar2020/Terca-1430.rar"));
  // With no prefix, the key starts at the first segment and gets no leading slash.
  t.prefix.clear();
  EXPECT_EQ(t.key({QStringLiteral("Mar2020"), QStringLiteral("Terca-1430.rar")}),
            QStringLiteral("Mar2020/Terca-1430.rar"));
}

TEST(S3Names, HttpsAlwaysAndPlainHttpOnlyToThisComputer) {
  struct Case {
    const char* host;
    quint16 port;
    const char* url;  // empty: refused
  };
  const Case cases[] = {
      {"s3.us-west-004.backblazeb2.com", 443, "https://s3.us-west-004.backblazeb2.com:443"},
      {"https://minio.loja.example/", 9000, "https://minio.loja.example:9000"},
      {"http://127.0.0.1", 9000, "http://127.0.0.1:9000"},
      {"http://localhost", 9000, "http://localhost:9000"},
      {"http://[::1]", 9000, "http://[::1]:9000"},
      {"http://minio.loja.example", 9000, ""},
      {"http://192.168.0.10", 9000, ""},
      {"s3.example.com/bucket", 443, ""},
      {"", 443, ""},
      {"s3.example.com", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    RemoteEndpoint e;
    e.protocol = RemoteProtocol::S3;
    e.host = QString::fromLatin1(c.host);
    e.port = c.port;
    QByteArray url;
    QString error;
    const bool ok = s3BaseUrl(e, url, error);
    // The row must be accepted exactly when its expected URL is not empty. The refusal's text is
    // printed when the outcome is wrong.
    EXPECT_EQ(ok, *c.url != 0) << error.toStdString();
    if (ok) {
      EXPECT_EQ(url, QByteArray(c.url));
    }
  }
}

TEST(S3Names, RegionGoesIntoTheSignatureOnlyWhenItIsAName) {
  RemoteEndpoint e;
  e.protocol = RemoteProtocol::S3;
  e.host = QStringLiteral("s3.example.com");
  e.port = 443;
  QByteArray url;
  QString error;
  // An empty region passes, and so do names made of lowercase letters, digits and hyphens.
  for (const char* ok : {"", "us-east-1", "eu-central-003"}) {
    e.region = QString::fromLatin1(ok);
    EXPECT_TRUE(s3BaseUrl(e, url, error)) << ok;
  }
  // ":" would change the signer's provider string; blanks and the rest have no place there.
  for (const char* bad : {"us:east", "us east", "região"}) {
    // The row is read with fromUtf8 because "região" is not ASCII. The error must start with the
    // fixed Portuguese prefix that the code writes for a bad region.
    e.region = QString::fromUtf8(bad);
    EXPECT_FALSE(s3BaseUrl(e, url, error)) << bad;
    EXPECT_TRUE(error.startsWith(QStringLiteral("Região S3 inválida"))) << error.toStdString();
  }
}

// s3PartSize uses a 16 MiB floor. 101 MiB needs ceil(101/16) = 7 parts, and 160000 MiB fills
// exactly 10,000 parts. One byte more pushes the size past 10,000 × 16 MiB, and the result is 17
// MiB, which shows that the part size grows in whole MiB.
TEST(S3Names, PartSizeCoversTheFileInTenThousandParts) {
  constexpr qint64 mib = qint64(1) << 20;
  EXPECT_EQ(s3PartSize(101 * mib), 16 * mib);
  EXPECT_EQ(s3PartSize(160000 * mib), 16 * mib);      // exactly 10,000 parts of 16 MiB
  EXPECT_EQ(s3PartSize(160000 * mib + 1), 17 * mib);  // one byte more: larger parts
  // (size + part - 1) / part is the rounded-up part count. Up to 5 TiB, it must stay within
  // kS3MaxParts, and no part may drop below kS3MinPartSize.
  for (qint64 size : {qint64(101) * mib, qint64(500) << 30, qint64(5) << 40}) {
    const qint64 part = s3PartSize(size);
    EXPECT_GE(part, kS3MinPartSize);
    EXPECT_LE((size + part - 1) / part, kS3MaxParts) << size;
  }
}

// ---------------------------------------------------------------------------
// The server's XML

TEST(S3Xml, ListingWithFoldersObjectsAndTheNextPage) {
  // The listing holds one object, one common prefix and a truncated flag with a continuation
  // token. The ETag is uppercase and wrapped in escaped quotes, and LastModified carries
  // milliseconds.
  const QByteArray body = R"(<?xml version="1.0" encoding="UTF-8"?>
<ListBucketResult xmlns="http://s3.amazonaws.com/doc/2006-03-01/"><Name>b</Name><Prefix>loja/</Prefix>
<Contents><Key>loja/leia.txt</Key><LastModified>2024-03-05T14:02:03.000Z</LastModified>
<ETag>&quot;9E107D9D372BB6826BD81D3542A419D6&quot;</ETag><Size>43</Size></Contents>
<CommonPrefixes><Prefix>loja/Mar2024/</Prefix></CommonPrefixes>
<IsTruncated>true</IsTruncated><NextContinuationToken>1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM=</NextContinuationToken>
</ListBucketResult>)";
  // The parser's result converts to bool and is used through ->. It is empty when the body is not
  // a whole, usable listing.
  const auto l = parseListObjectsV2(body);
  ASSERT_TRUE(l);
  ASSERT_EQ(l->objects.size(), 1);
  EXPECT_EQ(l->objects[0].key, QStringLiteral("loja/leia.txt"));
  EXPECT_EQ(l->objects[0].size, 43);
  // The parser unescapes &quot;, strips the quotes and lowercases the hex, so the value compares
  // directly with a toHex() MD5.
  EXPECT_EQ(l->objects[0].etag, QStringLiteral("9e107d9d372bb6826bd81d3542a419d6"));
  // The trailing Z and the .000 milliseconds give a UTC time to the second.
  EXPECT_EQ(l->objects[0].modified, QDateTime(QDate(2024, 3, 5), QTime(14, 2, 3), Qt::UTC));
  EXPECT_EQ(l->prefixes, QStringList{QStringLiteral("loja/Mar2024/")});
  EXPECT_TRUE(l->truncated);
  EXPECT_EQ(l->nextContinuationToken, QStringLiteral("1ueGcxLPRx1Tr/XYExHnhbYLgveDs2J/wm36Hy4vbOwM="));
}

// The cases are a truncated listing with no continuation token, XML cut off mid-element, an Error
// document and an empty body. They also include part number 0, a truncated parts list with no
// marker, an upload id that is only a blank, and a completion answer with nothing in it. The last
// case is an attempt to read a listing as an error.
TEST(S3Xml, DocumentsThatAreNotTheAnswerGiveNothing) {
  // Each of these would, taken as an answer, lose objects or parts silently.
  EXPECT_FALSE(parseListObjectsV2("<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"));
  EXPECT_FALSE(parseListObjectsV2("<ListBucketResult><Contents><Key>a</Key>"));  // cut short
  EXPECT_FALSE(parseListObjectsV2("<Error><Code>AccessDenied</Code></Error>"));
  EXPECT_FALSE(parseListObjectsV2(""));
  // Multipart part numbers start at 1 in S3, so a part numbered 0 makes the whole parts answer
  // unusable.
  EXPECT_FALSE(parseListParts("<ListPartsResult><Part><PartNumber>0</PartNumber></Part></ListPartsResult>"));
  EXPECT_FALSE(parseListParts("<ListPartsResult><IsTruncated>true</IsTruncated></ListPartsResult>"));
  EXPECT_FALSE(parseInitiateMultipartUpload(
      "<InitiateMultipartUploadResult><UploadId> </UploadId></InitiateMultipartUploadResult>"));
  EXPECT_FALSE(parseCompleteMultipartUpload("<CompleteMultipartUploadResult/>"));
  EXPECT_FALSE(parseS3Error("<ListBucketResult/>"));
}

TEST(S3Xml, PartsUploadsAndErrors) {
  // The parts are kept in the order the server wrote them, here 2 before 1, not sorted by number.
  const auto parts = parseListParts(
      "<ListPartsResult><Part><PartNumber>2</PartNumber><ETag>\"AB\"</ETag><Size>16777216</Size></Part>"
      "<Part><PartNumber>1</PartNumber><ETag>\"cd\"</ETag><Size>5</Size></Part>"
      "<IsTruncated>true</IsTruncated><NextPartNumberMarker>2</NextPartNumberMarker></ListPartsResult>");
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->parts.size(), 2);
  EXPECT_EQ(parts->parts[0].number, 2);
  // The quoted uppercase "AB" becomes "ab", just as the object ETags are normalised.
  EXPECT_EQ(parts->parts[0].etag, QStringLiteral("ab"));
  EXPECT_EQ(parts->parts[0].size, 16777216);
  EXPECT_EQ(parts->nextPartNumberMarker, 2);
  // The error a server may send with status 200 after CompleteMultipartUpload.
  const auto error = parseS3Error(
      "<?xml version=\"1.0\"?>\n<Error><Code>InternalError</Code><Message>We encountered an internal error."
      "</Message><RequestId>x</RequestId></Error>");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, QStringLiteral("InternalError"));
  EXPECT_EQ(error->message, QStringLiteral("We encountered an internal error."));
  const auto uploads = parseListMultipartUploads(
      "<ListMultipartUploadsResult><Bucket>b</Bucket><Upload><Key>a/b.rar</Key><UploadId>x-1</UploadId></"
      "Upload>"
      "</ListMultipartUploadsResult>");
  ASSERT_TRUE(uploads);
  ASSERT_EQ(uploads->size(), 1);
  EXPECT_EQ(uploads->at(0).uploadId, QStringLiteral("x-1"));
  // bareEtag drops a weak "W/" marker and the quotes, lowercases the rest and keeps a multipart
  // "-N" suffix.
  EXPECT_EQ(bareEtag(QStringLiteral("W/\"AbC-2\"")), QStringLiteral("abc-2"));
}

// s3MultipartEtag joins the raw 16-byte part MD5s, which gives 32 bytes for two parts. It hashes
// that with MD5, writes the hex and appends "-" and the part count, so the expected value is
// rebuilt here with s3Digests over a + b.
TEST(S3Xml, MultipartEtagIsTheMd5OfThePartMd5s) {
  // Two parts whose MD5s are known: of "a" and of "b".
  const QByteArray a = QByteArray::fromHex("0cc175b9c0f1b6a831c399e269772661");
  const QByteArray b = QByteArray::fromHex("92eb5ffee6ae2fec3ad71c777531578f");
  EXPECT_EQ(s3Digests("a", 1).md5, a);
  // s3Digests also yields a SHA-256. Here, zero bytes of input are checked against a fixed digest.
  EXPECT_EQ(s3Digests("", 0).sha256.toHex(),
            QByteArray("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
  const S3Digests both = s3Digests((a + b).constData(), 32);
  EXPECT_EQ(s3MultipartEtag({a, b}), QString::fromLatin1(both.md5.toHex()) + QStringLiteral("-2"));
}

// No database is configured in this report, so the offsite result alone decides the record. A sent
// copy shows as "<name> OK", and a failed one shows as "<name>: <error>" with outcome ERRO.
TEST(S3RunLog, TheNinthFieldNamesTheBucket) {
  BackupRunReport report;
  report.result = BackupRunReport::Result::Done;
  report.databaseConfigured = false;
  report.offsiteWanted = true;
  report.offsiteName = QStringLiteral("s3");
  report.offsiteSent = true;
  const QDateTime t(QDate(2024, 3, 5), QTime(14, 30));
  RunRecord ok = backupRecord(report, false, t, t, {}, {});
  EXPECT_EQ(ok.offsite, QStringLiteral("s3 OK"));
  // runLogLine separates fields with tabs. Index 8 is the ninth field, and it must carry the same
  // text as the record's offsite member.
  EXPECT_EQ(runLogLine(ok).split(QLatin1Char('\t')).value(8), QStringLiteral("s3 OK"));
  report.offsiteSent = false;
  report.offsiteError = QStringLiteral("acesso negado");
  RunRecord failed = backupRecord(report, false, t, t, {}, {});
  EXPECT_EQ(failed.offsite, QStringLiteral("s3: acesso negado"));
  EXPECT_EQ(failed.outcome, QStringLiteral("ERRO"));
}

// ---------------------------------------------------------------------------
// Against the server

// A file of pseudo-random bytes (no two parts alike).
QString makeArchive(const TempDir& dir, const QString& name, qint64 size) {
  // The function returns an empty path when the file cannot be created, so callers that pass it on
  // get a failing upload rather than a crash here.
  const QString path = dir.file(name);
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return {};
  // The generator is seeded with the size, so two archives of the same size hold the same bytes
  // from run to run.
  QRandomGenerator gen{quint32(size)};
  // A 1 MiB buffer is refilled on every pass. Consecutive MiB, and so consecutive upload parts,
  // differ, while the final write is cut to the bytes left.
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (qint64 left = size; left > 0;) {
    // fillRange writes block.size() / 4 words of 32 bits, which covers the whole buffer.
    gen.fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    const qint64 n = qMin<qint64>(left, block.size());
    f.write(block.constData(), n);
    left -= n;
  }
  return path;
}

// The caller supplies the waits between tries. Tests that need one immediate retry pass {0}, and a
// 20-second inactivity limit keeps a stuck request from holding the suite long.
OffsiteOptions quickOptions(std::vector<int> delays = {}) {
  OffsiteOptions o;
  o.retryDelaysMs = std::move(delays);
  o.limits.inactivityMs = 20000;
  return o;
}

// One S3TestServer with the bucket "backups" and one TempDir are shared by every test in the
// suite. They are made before the first test and deleted after the last. Objects from earlier
// tests stay in the bucket, which is why each test writes under its own prefix.
class S3Server : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new S3TestServer({QStringLiteral("backups")});
    dir_ = new TempDir;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete dir_;
    server_ = nullptr;
    dir_ = nullptr;
  }
  void SetUp() override {
    ZELT_REQUIRE_SERVER(*server_);
    // seen, keys and pendingUploads all go through the aws program, so without it the test is
    // skipped rather than failed.
    if (S3TestServer::awsProgram().isEmpty()) GTEST_SKIP() << "Debian's awscli (aws) is not installed";
  }

  // The object as the aws client sees it: HEAD's size and ETag, and its bytes.
  struct Seen {
    // A size of -1 means HEAD failed. In that case, why holds the aws call's description, and etag
    // and bytes stay empty.
    qint64 size = -1;
    QString etag;
    QByteArray bytes;
    std::string why;
  };
  // head-object prints JSON. ContentLength is read as a double, with -1 when it is absent, and the
  // ETag goes through bareEtag so it compares with a lowercase hex MD5. get-object writes the body
  // to seen.bin, which is read and then removed so a later call cannot pick up stale bytes.
  static Seen seen(const QString& key, bool withBytes = true) {
    Seen s;
    const auto head =
        server_->aws({QStringLiteral("s3api"), QStringLiteral("head-object"), QStringLiteral("--bucket"),
                      QStringLiteral("backups"), QStringLiteral("--key"), key});
    if (!head.ok()) {
      s.why = head.describe();
      return s;
    }
    const QJsonObject o = QJsonDocument::fromJson(head.out).object();
    s.size = qint64(o.value(QStringLiteral("ContentLength")).toDouble(-1));
    s.etag = bareEtag(o.value(QStringLiteral("ETag")).toString());
    if (withBytes) {
      const QString out = dir_->file(QStringLiteral("seen.bin"));
      const auto get =
          server_->aws({QStringLiteral("s3api"), QStringLiteral("get-object"), QStringLiteral("--bucket"),
                        QStringLiteral("backups"), QStringLiteral("--key"), key, out});
      // When bytes are fetched, why is replaced by the get-object description, so a failed
      // download explains an empty bytes.
      s.why = get.describe();
      s.bytes = test::readFile(out);
      QFile::remove(out);
    }
    return s;
  }
  // The Key of every entry under "Contents" is returned. An answer without "Contents", as for a
  // prefix with nothing under it, gives an empty list.
  static QStringList keys(const QString& prefix = {}) {
    QStringList args{QStringLiteral("s3api"), QStringLiteral("list-objects-v2"), QStringLiteral("--bucket"),
                     QStringLiteral("backups")};
    if (!prefix.isEmpty()) args << QStringLiteral("--prefix") << prefix;
    const auto r = server_->aws(args);
    EXPECT_TRUE(r.ok()) << r.describe();
    QStringList out;
    for (const QJsonValue& v :
         QJsonDocument::fromJson(r.out).object().value(QStringLiteral("Contents")).toArray())
      out << v.toObject().value(QStringLiteral("Key")).toString();
    return out;
  }
  // This counts multipart uploads that were started but neither completed nor aborted. Tests
  // expect 0 after a finished upload and after an abort.
  static int pendingUploads() {
    const auto r = server_->aws({QStringLiteral("s3api"), QStringLiteral("list-multipart-uploads"),
                                 QStringLiteral("--bucket"), QStringLiteral("backups")});
    EXPECT_TRUE(r.ok()) << r.describe();
    return int(QJsonDocument::fromJson(r.out).object().value(QStringLiteral("Uploads")).toArray().size());
  }
  // The multipart test file: 100 MiB and 1 MiB more, 7 parts of 16 MiB (the last one 5 MiB).
  static QString bigArchive() {
    // The archive is written on the first call and its path is reused by every later test. The 101
    // MiB file is thus made only once, and resume tests send exactly the same bytes.
    static QString path;
    if (path.isEmpty())
      path = makeArchive(*dir_, QStringLiteral("Backup-050324-1430.rar"), (qint64(101) << 20));
    return path;
  }

  // Inline static members are defined in the class itself. SetUpTestSuite and TearDownTestSuite
  // manage their lifetime.
  static inline S3TestServer* server_ = nullptr;
  static inline TempDir* dir_ = nullptr;
  // A fresh RecordingHost for each test collects the progress values, status lines and messages
  // that the code under test reports.
  RecordingHost host;
};

TEST_F(S3Server, SmallArchiveInOnePutByteIdentical) {
  // At 3 MiB plus 17 bytes, the file lies well under the 101 MiB archive that is sent in parts.
  // The test expects a single PUT.
  const QString path = makeArchive(*dir_, QStringLiteral("Terca-1430.rar"), 3 * 1024 * 1024 + 17);
  S3UploadReport report;
  const QString error = sendArchiveToS3(host, server_->endpoint(), QStringLiteral("backups/loja"),
                                        QStringLiteral("Mar2024"), path, quickOptions(), &report);
  ASSERT_EQ(error, QString()) << error.toStdString();
  EXPECT_FALSE(report.multipart);
  // The folder "backups/loja" gives bucket "backups" and prefix "loja", to which the month folder
  // and the file name are added.
  EXPECT_EQ(report.key, QStringLiteral("loja/Mar2024/Terca-1430.rar"));
  const Seen s = seen(report.key);
  const QByteArray local = test::readFile(path);
  EXPECT_EQ(s.size, local.size()) << s.why;
  // For a single PUT, the server's ETag must be the MD5 of the whole body.
  EXPECT_EQ(s.etag, QString::fromLatin1(s3Digests(local.constData(), local.size()).md5.toHex()));
  EXPECT_TRUE(s.bytes == local) << s.why;
  // The last progress value must be 100. status[1] must hold the upload progress text for the file
  // at 100%.
  EXPECT_EQ(host.progressLog.value(host.progressLog.size() - 1), 100);
  EXPECT_EQ(host.status[1], uploadProgressText(QStringLiteral("Terca-1430.rar"), 100));

  // The run's own entry point goes there too, by the protocol.
  const QString again = sendArchiveOffsite(host, server_->endpoint(), QStringLiteral("/backups/loja/"),
                                           QStringLiteral("Abr2024"), path, quickOptions());
  EXPECT_EQ(again, QString());
  // withBytes is false, so only HEAD runs and the size alone is compared.
  EXPECT_EQ(seen(QStringLiteral("loja/Abr2024/Terca-1430.rar"), false).size, local.size());
}

TEST_F(S3Server, LargeArchiveInPartsByteIdentical) {
  const QString path = bigArchive();
  S3UploadReport report;
  const QString error = sendArchiveToS3(host, server_->endpoint(), QStringLiteral("backups/multi"),
                                        QStringLiteral("Mar2024"), path, quickOptions(), &report);
  ASSERT_EQ(error, QString()) << error.toStdString();
  EXPECT_TRUE(report.multipart);
  // Seven parts matches s3PartSize for 101 MiB: six of 16 MiB and one of 5 MiB.
  EXPECT_EQ(report.partsSent, 7);
  const Seen s = seen(report.key);
  const QByteArray local = test::readFile(path);
  EXPECT_EQ(s.size, local.size()) << s.why;
  EXPECT_TRUE(s.bytes == local) << s.why;
  // This server gives the MD5 of the whole object; others "<md5 of the part MD5s>-7".
  const QString whole = QString::fromLatin1(s3Digests(local.constData(), local.size()).md5.toHex());
  EXPECT_TRUE(s.etag == whole || s.etag.endsWith(QStringLiteral("-7"))) << s.etag.toStdString();
  // Zero pending uploads shows the multipart upload was completed, not left open on the server.
  EXPECT_EQ(pendingUploads(), 0);
}

TEST_F(S3Server, CutMultipartUploadResumesWithTheMissingParts) {
  const QString path = bigArchive();
  // cut makes the callback throw only once. The retry's own third part then goes through.
  bool cut = false;
  S3UploadReport report;
  // The first try breaks off after its third part; the retry asks the server
  // which parts it holds and sends only the other four.
  const QString error =
      sendArchiveToS3(host, server_->endpoint(), QStringLiteral("backups/retomado"),
                      QStringLiteral("Mar2024"), path, quickOptions({0}), &report, [&](int part) {
                        if (part == 3 && !cut) {
                          cut = true;
                          throw FtpError(QStringLiteral("conexão cortada"));
                        }
                      });
  ASSERT_EQ(error, QString()) << error.toStdString();
  // partsReused counts parts the retry found already held by the server. partsSent counts parts
  // sent across both tries.
  EXPECT_EQ(report.partsReused, 3);
  EXPECT_EQ(report.partsSent, 7);  // 3 in the first try, 4 in the second
  const Seen s = seen(report.key);
  EXPECT_TRUE(s.bytes == test::readFile(path)) << s.why;
  EXPECT_EQ(pendingUploads(), 0);
}

#ifndef _WIN32
// A real cut: the server stops answering in the middle of the fourth part
// (SIGSTOP), the try runs out of patience, the server comes back during the
// wait before the retry, and the retry sends only what the server does not
// hold whole (a part it kept half-written is sent again).
TEST_F(S3Server, UploadCutByASilentServerResumesFromThePartsItHolds) {
  const QString path = bigArchive();
  // The server's process id is the target of SIGSTOP and SIGCONT, which freeze and thaw it without
  // closing its sockets.
  const pid_t pid = pid_t(server_->pid());
  // The timings are arranged so the order of events is fixed. A request gives up after 3 s of
  // silence, the server is thawed 4.5 s after the freeze, and the retry waits 6 s, so it starts
  // with the server awake.
  OffsiteOptions options = quickOptions({6000});
  options.limits.inactivityMs = 3000;
  QElapsedTimer stopped;
  bool resumed = false;
  // The hook runs while the code under test processes events. It sends SIGCONT once, after the 4.5
  // s have passed since the freeze.
  host.onProcessEvents = [&] {
    if (stopped.isValid() && !resumed && stopped.elapsed() > 4500) {
      ::kill(pid, SIGCONT);
      resumed = true;
    }
  };
  S3UploadReport report;
  const QString error = sendArchiveToS3(host, server_->endpoint(), QStringLiteral("backups/parado"),
                                        QStringLiteral("Mar2024"), path, options, &report, [&](int part) {
                                          // The freeze happens when part 3 has finished, so the
                                          // fourth part is the one stuck in flight.
                                          if (part == 3 && !stopped.isValid()) {
                                            ::kill(pid, SIGSTOP);
                                            stopped.start();
                                          }
                                        });
  // If the hook never fired, the server is thawed here anyway, before the assertions, so later
  // tests do not meet a frozen server.
  if (!resumed) ::kill(pid, SIGCONT);
  // The hook captures this test's locals by reference, so it is cleared before they go out of
  // scope.
  host.onProcessEvents = nullptr;
  ASSERT_TRUE(resumed);
  ASSERT_EQ(error, QString()) << error.toStdString();
  EXPECT_EQ(report.partsReused, 3);
  EXPECT_EQ(report.partsSent, 7);  // 3 before the cut, 4 after it
  const Seen s = seen(report.key);
  EXPECT_TRUE(s.bytes == test::readFile(path)) << s.why;
  EXPECT_EQ(pendingUploads(), 0);
}
#endif

TEST_F(S3Server, GivenUpUploadIsAbortedAndLeavesNothing) {
  const QString path = bigArchive();
  S3UploadReport report;
  // Every try throws once part 1 is done. Once the retries run out, the upload is given up and its
  // error text is the thrown message.
  const QString error =
      sendArchiveToS3(host, server_->endpoint(), QStringLiteral("backups/desistido"),
                      QStringLiteral("Mar2024"), path, quickOptions({0}), &report, [](int part) {
                        // Every try breaks off after its first part sent.
                        if (part >= 2) throw FtpError(QStringLiteral("conexão cortada"));
                      });
  EXPECT_EQ(error, QStringLiteral("conexão cortada"));
  // aborted set, no pending uploads and no keys under "desistido/" together show that the started
  // multipart upload was aborted on the server.
  EXPECT_TRUE(report.aborted);
  EXPECT_EQ(pendingUploads(), 0);
  EXPECT_EQ(keys(QStringLiteral("desistido/")), QStringList());
}

TEST_F(S3Server, WrongSecretIsRefusedAndNothingLands) {
  const QString path = makeArchive(*dir_, QStringLiteral("Quarta-0800.rar"), 4096);
  // endpoint("errada") uses the wrong secret, so the server's signature check fails on the first
  // request.
  const QString error =
      sendArchiveToS3(host, server_->endpoint(QStringLiteral("errada")), QStringLiteral("backups/negado"),
                      QStringLiteral("Mar2024"), path, quickOptions({0}));
  EXPECT_TRUE(error.contains(QStringLiteral("403"))) << error.toStdString();
  EXPECT_TRUE(error.contains(QStringLiteral("SignatureDoesNotMatch"))) << error.toStdString();
  // The error text carries the HTTP status and the S3 error code, but not the secret that was
  // used.
  EXPECT_FALSE(error.contains(QStringLiteral("errada")));
  EXPECT_EQ(keys(QStringLiteral("negado/")), QStringList());

  // The multipart path is refused at its first request as well, and leaves no upload.
  const QString big =
      sendArchiveToS3(host, server_->endpoint(QStringLiteral("errada")), QStringLiteral("backups/negado"),
                      QStringLiteral("Mar2024"), bigArchive(), quickOptions());
  EXPECT_TRUE(big.contains(QStringLiteral("403"))) << big.toStdString();
  EXPECT_EQ(pendingUploads(), 0);
}

TEST_F(S3Server, BucketThatDoesNotExist) {
  const QString path = makeArchive(*dir_, QStringLiteral("Quinta-0800.rar"), 1000);
  const QString error = sendArchiveToS3(host, server_->endpoint(), QStringLiteral("nao-existe/loja"),
                                        QStringLiteral("Mar2024"), path, quickOptions());
  // The server's error code NoSuchBucket must reach the returned error text.
  EXPECT_TRUE(error.contains(QStringLiteral("NoSuchBucket"))) << error.toStdString();

  // "Testar" says so too.
  FtpClient ftp(host);
  // FtpSettings holds the fields as the settings form has them, with the port as text. conectaFtp
  // is the "Testar" path.
  FtpSettings s;
  s.protocol = RemoteProtocol::S3;
  s.host = server_->endpoint().host;
  s.port = QString::number(server_->port());
  s.user = QString::fromLatin1(S3TestServer::kAccessKey);
  s.password = QString::fromLatin1(S3TestServer::kSecret);
  s.region = QStringLiteral("us-east-1");
  s.folder = QStringLiteral("nao-existe");
  const ConnectOutcome outcome = conectaFtp(host, ftp, s);
  EXPECT_FALSE(outcome.connected);
  // Exactly one message is shown. It starts with the fixed Portuguese error heading followed by a
  // carriage return, and it carries the server's code.
  ASSERT_EQ(host.messages.size(), 1);
  EXPECT_TRUE(host.messages[0].startsWith(QStringLiteral("Ocorreu um erro!\r")));
  EXPECT_TRUE(host.messages[0].contains(QStringLiteral("NoSuchBucket"))) << host.messages[0].toStdString();
  EXPECT_FALSE(ftp.Connected());
}

TEST_F(S3Server, FolderWithCharactersThatCannotBeSignedIsRefusedBeforeSending) {
  const QString path = makeArchive(*dir_, QStringLiteral("Sexta-0800.rar"), 1000);
  // "Cópias da loja" has an accented letter and blanks. The folder is refused during parsing,
  // before any request is made, and the error names the "Bucket/pasta" field.
  const QString error = sendArchiveToS3(host, server_->endpoint(), QStringLiteral("backups/Cópias da loja"),
                                        QStringLiteral("Mar2024"), path, quickOptions());
  EXPECT_TRUE(error.contains(QStringLiteral("Bucket/pasta"))) << error.toStdString();
  // No key in the bucket may start with "C", which shows nothing was written under the refused
  // prefix.
  EXPECT_EQ(keys(QStringLiteral("C")), QStringList());
}

// A journal that checks each object is still on the bucket when its deletion is written down.
struct CheckingJournal : RetentionJournal {
  // The journal uses its own S3Client to look objects up, independent of the store being pruned.
  S3Client* client = nullptr;
  QStringList lines;
  QStringList presentWhenJournalled;
  // Every line is kept. For an "arquivo" line, the key is rebuilt and looked up with HEAD, and
  // returning true lets pruning go on.
  bool record(const QString& line, QString&) override {
    lines << line;
    if (!line.startsWith(QStringLiteral("arquivo\t"))) return true;
    // "arquivo", the folder's location, the name, the size.
    const QString where = line.section(QLatin1Char('\t'), 1, 1);
    // The 9 is the length of "/backups/". A location ending in "/backups/ret/Jan2024" and the name
    // "Terca-1430.rar" give the key "ret/Jan2024/Terca-1430.rar".
    const QString key = where.mid(where.indexOf(QStringLiteral("/backups/")) + 9) + QLatin1Char('/') +
                        line.section(QLatin1Char('\t'), 2, 2);
    // A size of 0 or more means the object still existed when its line was written, so the line
    // came before the deletion.
    if (client->head(QStringLiteral("backups"), key).size >= 0) presentWhenJournalled << key;
    return true;
  }
};

TEST_F(S3Server, RetentionOnTheBucketRemovesOnlyOurOldFiles) {
  S3Client client(host, server_->endpoint());
  const QByteArray bytes(100, 'x');
  const S3Digests d = s3Digests(bytes.constData(), bytes.size());
  const QString file = dir_->write(QStringLiteral("obj.bin"), bytes);
  const QDate today(2024, 3, 5);
  const QStringList objects{
      QStringLiteral("ret/Jan2024/Terca-1430.rar"),          // old, ours: goes
      QStringLiteral("ret/Jan2024/Backup-100124-0800.bak"),  // old, ours: goes
      QStringLiteral("ret/Jan2024/notas.txt"),               // old, not ours: stays, the folder is kept
      QStringLiteral("ret/Dez2023/Segunda-0800.rar"),        // old, ours: goes, the folder is gone
      QStringLiteral("ret/Fev2024/Terca-1430.rar"),          // last month: kept with 1 month
      QStringLiteral("ret/Mar2024/Terca-1430.rar"),          // this month
      QStringLiteral("ret/Fotos2019/Terca-1430.rar"),        // not a month folder
      QStringLiteral("outra/Jan2020/Terca-1430.rar"),        // outside the prefix
  };
  // Each key gets the same 100 bytes, from offset 0 of the file with their precomputed digests.
  // Three removals thus add up to 300 bytes.
  for (const QString& k : objects) client.putObject(QStringLiteral("backups"), k, file, 0, bytes.size(), d);

  S3BackupStore store(host, server_->endpoint(), QStringLiteral("backups/ret"), quickOptions().limits);
  CheckingJournal journal;
  journal.client = &client;
  // pruneBackups keeps 1 month before "today", 2024-03-05. Fev2024 and Mar2024 stay, and Jan2024
  // and Dez2023 are pruned of the archive names it recognises.
  const RetentionOutcome out = pruneBackups({&store}, 1, today, {}, journal);
  EXPECT_TRUE(out.failures.isEmpty()) << out.failures.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(out.filesRemoved, 3);
  EXPECT_EQ(out.bytesRemoved, 300);
  // Three files, then the emptied folder, each written down before it goes.
  ASSERT_EQ(journal.lines.size(), 4);
  EXPECT_EQ(journal.lines.filter(QRegularExpression(QStringLiteral("^arquivo\t"))).size(), 3);
  EXPECT_TRUE(journal.lines.contains(QStringLiteral("pasta\t") + store.location(QStringLiteral("Dez2023"))))
      << journal.lines.join(QLatin1Char('\n')).toStdString();
  EXPECT_EQ(journal.presentWhenJournalled.size(), 3) << journal.lines.join(QLatin1Char('\n')).toStdString();
  // Only Dez2023 is removed as a folder. Jan2024 still holds notas.txt, so it is counted among the
  // kept folders.
  EXPECT_EQ(out.foldersRemoved, QStringList{store.location(QStringLiteral("Dez2023"))});
  QStringList left = keys();
  left.sort();
  QStringList want{QStringLiteral("outra/Jan2020/Terca-1430.rar"),
                   QStringLiteral("ret/Fev2024/Terca-1430.rar"),
                   QStringLiteral("ret/Fotos2019/Terca-1430.rar"), QStringLiteral("ret/Jan2024/notas.txt"),
                   QStringLiteral("ret/Mar2024/Terca-1430.rar")};
  // Keys outside "ret/" and "outra/" were left in the shared bucket by earlier tests, so they are
  // dropped before the comparison.
  for (const QString& k : keys())
    if (!k.startsWith(QStringLiteral("ret/")) && !k.startsWith(QStringLiteral("outra/"))) left.removeAll(k);
  EXPECT_EQ(left, want);
  EXPECT_EQ(out.foldersKept.size(), 1);
  // location gives the store's folder text ending in bucket, prefix and month.
  EXPECT_TRUE(store.location(QStringLiteral("Jan2024")).endsWith(QStringLiteral("/backups/ret/Jan2024")));
  // The location text must not contain the string "S3RVER".
  EXPECT_FALSE(store.location(QString()).contains(QStringLiteral("S3RVER")));
}

TEST_F(S3Server, BrowserListsFoldersAndObjectsAndDownloads) {
  const QString path = makeArchive(*dir_, QStringLiteral("Domingo-2000.rar"), 300 * 1024 + 5);
  ASSERT_EQ(sendArchiveToS3(host, server_->endpoint(), QStringLiteral("backups/browse"),
                            QStringLiteral("Mar2024"), path, quickOptions()),
            QString());
  // FtpClient is set up for S3 directly through its fields instead of through FtpSettings. onWork
  // receives byte counts during a download, and onWorkEnd is called when a download ends.
  FtpClient ftp(host);
  ftp.protocol = RemoteProtocol::S3;
  ftp.host = server_->endpoint().host;
  ftp.port = server_->port();
  ftp.username = QString::fromLatin1(S3TestServer::kAccessKey);
  ftp.password = QString::fromLatin1(S3TestServer::kSecret);
  ftp.region = QStringLiteral("us-east-1");
  QList<qint64> work;
  int ends = 0;
  ftp.onWork = [&](qint64 n) { work << n; };
  ftp.onWorkEnd = [&] { ++ends; };
  ftp.Connect();
  ASSERT_TRUE(ftp.Connected());
  // The path is bucket then prefix. Listing there shows only the month folder, built from the
  // common prefix, as a directory.
  ftp.ChangeDir(QStringLiteral("backups/browse"));
  ftp.List();
  QList<FtpEntry> top = ftp.DirectoryListing();
  ASSERT_EQ(top.size(), 1);
  EXPECT_EQ(top[0].name, QStringLiteral("Mar2024"));
  EXPECT_TRUE(top[0].isDir);

  ftp.ChangeDir(QStringLiteral("backups/browse/Mar2024"));
  ftp.List();
  const QList<FtpEntry> month = ftp.DirectoryListing();
  ASSERT_EQ(month.size(), 1);
  EXPECT_EQ(month[0].name, QStringLiteral("Domingo-2000.rar"));
  EXPECT_EQ(month[0].size, 300 * 1024 + 5);
  EXPECT_FALSE(month[0].isDir);
  // The object was uploaded moments before, so its LastModified must fall within 600 seconds of
  // the local clock.
  EXPECT_LE(qAbs(month[0].modified.secsTo(QDateTime::currentDateTime())), 600);

  const QString local = dir_->file(QStringLiteral("recebido.rar"));
  // The expected size is passed along. onWork's last count must equal it, and onWorkEnd must be
  // called exactly once.
  ftp.Get(QStringLiteral("backups/browse/Mar2024/Domingo-2000.rar"), local, month[0].size);
  EXPECT_TRUE(test::readFile(local) == test::readFile(path));
  EXPECT_EQ(ends, 1);
  ASSERT_FALSE(work.isEmpty());
  EXPECT_EQ(work.last(), 300 * 1024 + 5);

  // A missing object fails and leaves the older local file as it was.
  EXPECT_THROW(ftp.Get(QStringLiteral("backups/browse/Mar2024/Nada.rar"), local), FtpError);
  EXPECT_TRUE(test::readFile(local) == test::readFile(path));
  ftp.Quit();
  EXPECT_FALSE(ftp.Connected());
}

// HTTPS with a certificate the system does not know: refused with its
// fingerprint, accepted once pinned.
TEST(S3Tls, UnknownServerRefusedUntilPinned) {
  TempDir dir;
  const test::SelfSignedCertificate cert = test::makeSelfSignedCertificate(dir.path());
  // If the certificate cannot be made on this system, the test is skipped rather than failed.
  if (!cert.ok()) GTEST_SKIP() << cert.error.toStdString();
  S3TestServer server({QStringLiteral("backups")}, cert.certificatePath, cert.keyPath);
  ZELT_REQUIRE_SERVER(server);
  RecordingHost host;
  const QString path = makeArchive(dir, QStringLiteral("Sabado-0800.rar"), 2048);
  RemoteEndpoint e = server.endpoint();
  const QString refused =
      sendArchiveToS3(host, e, QStringLiteral("backups"), QStringLiteral("Mar2024"), path, quickOptions());
  // The refusal text is FtpIdentityError::text of the server's pin, so the operator is shown the
  // value to pin.
  EXPECT_EQ(refused, FtpIdentityError::text(cert.pin)) << refused.toStdString();
  // With the pin set on the endpoint, the same send succeeds. The folder "backups" has no prefix,
  // so the key starts at the month.
  e.pin = cert.pin;
  EXPECT_EQ(
      sendArchiveToS3(host, e, QStringLiteral("backups"), QStringLiteral("Mar2024"), path, quickOptions()),
      QString());
  S3Client client(host, e);
  EXPECT_EQ(client.head(QStringLiteral("backups"), QStringLiteral("Mar2024/Sabado-0800.rar")).size, 2048);

  // "Testar" shows the unknown key, so the operator can trust it; pinned, it connects.
  FtpClient ftp(host);
  FtpSettings s;
  s.protocol = RemoteProtocol::S3;
  s.host = QStringLiteral("127.0.0.1");
  s.port = QString::number(server.port());
  s.user = QString::fromLatin1(S3TestServer::kAccessKey);
  s.password = QString::fromLatin1(S3TestServer::kSecret);
  s.region = QStringLiteral("us-east-1");
  s.folder = QStringLiteral("backups");
  const ConnectOutcome unknown = conectaFtp(host, ftp, s);
  EXPECT_FALSE(unknown.connected);
  // conectaFtp returns the unknown fingerprint so the form can offer it for pinning. With s.pin
  // set, the next attempt connects.
  EXPECT_EQ(unknown.unknownFingerprint, cert.pin);
  s.pin = cert.pin;
  EXPECT_TRUE(conectaFtp(host, ftp, s).connected);
}

}  // namespace
}  // namespace zelt
