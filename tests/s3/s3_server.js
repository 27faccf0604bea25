// The S3 server of the tests: listens on 127.0.0.1 (port 0: a free one),
// keeps its objects under --directory, creates the --bucket buckets, speaks
// HTTPS with --key/--cert, and prints "PORT <n>" once it listens. Its access
// key and secret are both "S3RVER".
//
// The package implements the multipart upload's create, part and complete
// calls but not ListParts (GET ?uploadId=), AbortMultipartUpload (DELETE
// ?uploadId=) nor ListMultipartUploads (GET /bucket?uploads): those three are
// added here over the package's own upload folders, behind its own signature
// check, so a wrong signature is refused as on every other call.
'use strict';
const fs = require('fs');
const path = require('path');
const lib = path.join(__dirname, 'node_modules', '@20minutes', 's3rver', 'lib');
const S3rver = require(lib + '/s3rver.js');
const S3Error = require(lib + '/models/error.js');
const authentication = require(lib + '/middleware/authentication.js')();

async function multipartExtras(ctx, next) {
  const m = ctx.path.match(/^\/([^/]+)(?:\/(.+))?$/);
  if (!m) return next();
  const bucket = m[1];
  const key = m[2] === undefined ? undefined : decodeURIComponent(m[2]);
  const listParts = key !== undefined && ctx.method === 'GET' && 'uploadId' in ctx.query;
  const abort = key !== undefined && ctx.method === 'DELETE' && 'uploadId' in ctx.query;
  const listUploads = key === undefined && ctx.method === 'GET' && 'uploads' in ctx.query;
  if (!listParts && !abort && !listUploads) return next();
  ctx.params = { bucket, key };
  await authentication(ctx, async () => {
    if (!(await ctx.store.getBucket(bucket))) {
      throw new S3Error('NoSuchBucket', 'The specified bucket does not exist', { BucketName: bucket });
    }
    const uploads = ctx.store.getResourcePath(bucket, undefined, 'uploads');
    if (listUploads) {
      const ids = fs.existsSync(uploads) ? fs.readdirSync(uploads) : [];
      ctx.body = {
        ListMultipartUploadsResult: {
          Bucket: bucket,
          IsTruncated: false,
          Upload: ids.map((id) => ({
            Key: fs.readFileSync(path.join(uploads, id, 'key')).toString(),
            UploadId: id,
          })),
        },
      };
      return;
    }
    const id = String(ctx.query.uploadId);
    const dir = path.join(uploads, id);
    if (!/^[0-9a-f]+$/.test(id) || !fs.existsSync(dir) ||
        fs.readFileSync(path.join(dir, 'key')).toString() !== key) {
      throw new S3Error('NoSuchUpload', 'The specified upload does not exist.', { UploadId: id });
    }
    if (abort) {
      fs.rmSync(dir, { recursive: true });
      ctx.status = 204;
      return;
    }
    // A part is listed once the package wrote its MD5, that is once it was stored whole.
    const numbers = fs.readdirSync(dir).filter((f) => /^[0-9]+$/.test(f) && fs.existsSync(path.join(dir, f + '.md5')))
      .map(Number).sort((a, b) => a - b);
    ctx.body = {
      ListPartsResult: {
        Bucket: bucket,
        Key: key,
        UploadId: id,
        IsTruncated: false,
        Part: numbers.map((n) => ({
          PartNumber: n,
          ETag: '"' + fs.readFileSync(path.join(dir, n + '.md5')).toString() + '"',
          Size: fs.statSync(path.join(dir, String(n))).size,
        })),
      },
    };
  });
}

const options = { address: '127.0.0.1', port: 0, silent: true, vhostBuckets: false, configureBuckets: [] };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; i += 2) {
  const value = argv[i + 1];
  switch (argv[i]) {
    case '--directory': options.directory = value; break;
    case '--port': options.port = Number(value); break;
    case '--bucket': options.configureBuckets.push({ name: value }); break;
    case '--key': options.key = fs.readFileSync(value); break;
    case '--cert': options.cert = fs.readFileSync(value); break;
    default: console.error('unknown option ' + argv[i]); process.exit(2);
  }
}
fs.mkdirSync(options.directory, { recursive: true });
const server = new S3rver(options);
// Just before the package's router, after its XML encoding of answers.
server.middleware.splice(server.middleware.length - 1, 0, multipartExtras);
server.run().then(
  (address) => console.log('PORT ' + address.port),
  (err) => { console.error(String(err)); process.exit(1); });
