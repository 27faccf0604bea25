// Uploads one large archive to the local S3 server of the tests (s3rver on
// Node, tests/s3) with our offsite copy (hashing, 16 MiB parts each with
// Content-MD5 and SHA-256, the closing HEAD) and with Debian's `aws s3 cp`
// set to the same part size, in alternating rounds. Prints each round's
// throughput, the median ratio ours / aws, and our peak resident memory
// during the uploads (run it with two file sizes to see it stay flat).
//
//   bench_s3_upload [work folder] [file MiB, default 512] [rounds, default 3] [aws concurrency, default 1]
//
// Needs node with tests/s3/node_modules (scripts/install-deps.sh) and awscli.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <cstdio>
#include <vector>

#include "bench_input.h"
#include "remote/s3_client.h"
#include "remote/s3_upload.h"

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QString work = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp/zelt-bench-s3");
  const qint64 mib = argc > 2 ? QByteArray(argv[2]).toLongLong() : 512;
  const int rounds = argc > 3 ? QByteArray(argv[3]).toInt() : 3;
  const int concurrency = argc > 4 ? QByteArray(argv[4]).toInt() : 1;
  QDir().mkpath(work);
  const QString input = work + QStringLiteral("/Backup-010124-0800.rar");
  if (!bench::writeNoise(input, mib)) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(input));
    return 2;
  }
  const qint64 bytes = QFileInfo(input).size();
  bench::warmCache({input});

  // The server, on a free port, with its data beside the input.
  const QString data = work + QStringLiteral("/s3data");
  QDir(data).removeRecursively();
  QProcess server;
  server.start(QStringLiteral("node"),
               {QStringLiteral(ZELT_SOURCE_DIR "/tests/s3/s3_server.js"), QStringLiteral("--directory"), data,
                QStringLiteral("--bucket"), QStringLiteral("bench")});
  QByteArray line;
  while (!line.contains('\n') && server.waitForReadyRead(30000)) line += server.readAllStandardOutput();
  if (!line.startsWith("PORT ")) {
    std::fprintf(stderr, "the S3 server did not start: %s%s\n", line.constData(),
                 server.readAllStandardError().constData());
    return 2;
  }
  const quint16 port = quint16(line.mid(5).trimmed().toUInt());

  zelt::RemoteEndpoint e;
  e.protocol = zelt::RemoteProtocol::S3;
  e.host = QStringLiteral("http://127.0.0.1");
  e.port = port;
  e.user = QStringLiteral("S3RVER");
  e.password = QStringLiteral("S3RVER");
  e.region = QStringLiteral("us-east-1");

  // aws with the same part size, one part at a time unless told otherwise.
  const QString awsConfig = work + QStringLiteral("/aws.conf");
  {
    QFile f(awsConfig);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 2;
    f.write(QStringLiteral("[default]\nregion = us-east-1\ns3 =\n  multipart_threshold = 100MB\n"
                           "  multipart_chunksize = 16MB\n  max_concurrent_requests = %1\n")
                .arg(concurrency)
                .toUtf8());
  }
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("AWS_ACCESS_KEY_ID"), QStringLiteral("S3RVER"));
  env.insert(QStringLiteral("AWS_SECRET_ACCESS_KEY"), QStringLiteral("S3RVER"));
  env.insert(QStringLiteral("AWS_CONFIG_FILE"), awsConfig);
  env.insert(QStringLiteral("AWS_SHARED_CREDENTIALS_FILE"), QStringLiteral("/dev/null"));
  env.insert(QStringLiteral("AWS_EC2_METADATA_DISABLED"), QStringLiteral("true"));

  bench::BenchHost host;
  zelt::OffsiteOptions options;
  options.retryDelaysMs = {};
  std::vector<double> ratios, oursRates, awsRates;
  bench::resetPeakRss();
  const long rssBefore = bench::peakRssKiB();
  std::printf("file %.0f MiB, %d rounds, s3rver on port %u, aws concurrency %d\n", bytes / 1048576.0, rounds,
              port, concurrency);
  for (int r = 0; r < rounds; ++r) {
    QElapsedTimer t;
    t.start();
    zelt::S3UploadReport report;
    const QString error = zelt::sendArchiveToS3(host, e, QStringLiteral("bench/ours"),
                                                QStringLiteral("Jan2024"), input, options, &report);
    const double ours = t.nsecsElapsed() / 1e9;
    if (!error.isEmpty()) {
      std::fprintf(stderr, "our upload failed: %s\n", qPrintable(error));
      return 1;
    }

    QProcess aws;
    aws.setProcessEnvironment(env);
    t.restart();
    aws.start(QStringLiteral("/usr/bin/aws"),
              {QStringLiteral("--endpoint-url"), QStringLiteral("http://127.0.0.1:%1").arg(port),
               QStringLiteral("--only-show-errors"), QStringLiteral("s3"), QStringLiteral("cp"), input,
               QStringLiteral("s3://bench/aws/Jan2024/") + QFileInfo(input).fileName()});
    if (!aws.waitForFinished(-1) || aws.exitCode() != 0) {
      std::fprintf(stderr, "aws failed: %s\n", aws.readAllStandardError().constData());
      return 1;
    }
    const double theirs = t.nsecsElapsed() / 1e9;
    // Both objects whole on the server, then gone before the next round.
    zelt::S3Client client(host, e);
    const auto a = client.head(QStringLiteral("bench"), report.key);
    const auto b =
        client.head(QStringLiteral("bench"), QStringLiteral("aws/Jan2024/") + QFileInfo(input).fileName());
    if (a.size != bytes || b.size != bytes) {
      std::fprintf(stderr, "an object has the wrong size: ours %lld, aws %lld\n", a.size, b.size);
      return 1;
    }
    client.deleteObject(QStringLiteral("bench"), report.key);
    client.deleteObject(QStringLiteral("bench"),
                        QStringLiteral("aws/Jan2024/") + QFileInfo(input).fileName());
    const double mbs = bytes / 1048576.0;
    oursRates.push_back(mbs / ours);
    awsRates.push_back(mbs / theirs);
    ratios.push_back(theirs / ours);
    std::printf("round %d: ours %.2f s (%.0f MiB/s, %d parts), aws s3 cp %.2f s (%.0f MiB/s), ratio %.3f\n",
                r + 1, ours, mbs / ours, report.partsSent, theirs, mbs / theirs, ratios.back());
    std::fflush(stdout);
  }
  std::printf("throughput ratio ours / aws: median %.3f (ours %.0f MiB/s, aws %.0f MiB/s median)\n",
              bench::median(ratios), bench::median(oursRates), bench::median(awsRates));
  std::printf("peak RSS: %.1f MiB before the uploads, %.1f MiB during them; event passes: %d\n",
              rssBefore / 1024.0, bench::peakRssKiB() / 1024.0, host.events);
  server.kill();
  server.waitForFinished(5000);
  QDir(data).removeRecursively();
  return 0;
}
