// Starts the s3rver package on 127.0.0.1 at an ephemeral port with one bucket
// "bucket", storing under the folder given, and prints the port on its own
// line. Stops when its standard input closes.
// Usage: node s3rver_peer.js <node_modules folder> <storage folder>
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const path = require('path');
const { pipeline, Transform } = require('stream');
const { AsyncLocalStorage } = require('async_hooks');
const S3rver = require(path.join(process.argv[2], '@20minutes', 's3rver'));
const Store = require(path.join(process.argv[2], '@20minutes', 's3rver', 'lib', 'stores', 'filesystem'));
const objectController = require(path.join(process.argv[2], '@20minutes', 's3rver', 'lib', 'controllers', 'object'));
const S3Error = require(path.join(process.argv[2], '@20minutes', 's3rver', 'lib', 'models', 'error'));

// The package writes an object in place: two puts of one key at once
// interleave into a mix of both bodies that stays, and a read meanwhile
// finds a part-written object. An S3 store replaces an object at once, and
// a backup's tests of puts at once need that: so a body is written beside
// the object, and made the object, with its metadata, in one step that no
// read of the key sees halfway.
const held = new Map();
function exclusive(objectPath, work) {
  const run = (held.get(objectPath) || Promise.resolve()).then(work);
  const settled = run.catch(() => {});
  held.set(objectPath, settled);
  settled.then(() => {
    if (held.get(objectPath) === settled) held.delete(objectPath);
  });
  return run;
}

// The body into `file`; its size and MD5 once it is all written.
async function writeBody(file, content) {
  const md5 = crypto.createHash('md5');
  if (Buffer.isBuffer(content)) {
    await fs.promises.writeFile(file, content);
    return [content.length, md5.update(content).digest('hex')];
  }
  let size = 0;
  await new Promise((resolve, reject) => {
    pipeline(
      content,
      new Transform({
        transform(chunk, encoding, callback) {
          md5.update(chunk, encoding);
          size += chunk.length;
          callback(null, chunk);
        },
      }),
      fs.createWriteStream(file),
      (err) => (err ? reject(err) : resolve())
    );
  });
  return [size, md5.digest('hex')];
}

const original = {
  getMetadata: Store.prototype.getMetadata,
  getObject: Store.prototype.getObject,
  copyObject: Store.prototype.copyObject,
  deleteObject: Store.prototype.deleteObject,
};
// The store as the locked methods see it: their own reads of the key's
// metadata are made under the lock they already hold.
function unlocked(store) {
  const inner = Object.create(store);
  inner.getMetadata = original.getMetadata;
  return inner;
}
const objectPathOf = (store, bucket, key) => store.getResourcePath(bucket, key, 'object');

// The package ignores If-Match and If-None-Match on a write; S3 honours
// them, and a backup that replaces only the copy it looked at needs that.
// The request's conditions reach the store's write with the request.
const conditions = new AsyncLocalStorage();
const withConditions = (handler) =>
  async function conditional(ctx) {
    const wanted = { ifMatch: ctx.headers['if-match'], ifNoneMatch: ctx.headers['if-none-match'] };
    return conditions.run(wanted, () => handler(ctx));
  };
objectController.putObject = withConditions(objectController.putObject);
objectController.completeMultipartUpload = withConditions(objectController.completeMultipartUpload);

// Fails as S3 does when what lies under the key is not what the request's
// conditions name. Called under the key's lock, just before the write.
async function ensureConditions(store, bucket, key) {
  const wanted = conditions.getStore();
  if (!wanted || (wanted.ifMatch === undefined && wanted.ifNoneMatch === undefined)) return;
  let etag = null;
  try {
    etag = (await original.getMetadata.call(store, bucket, key)).etag;
  } catch (err) {
    if (err.code !== 'ENOENT') throw err;
  }
  const bare = (tag) => String(tag).replace(/"/g, '');
  const failed =
    (wanted.ifNoneMatch !== undefined && etag !== null) ||
    (wanted.ifMatch !== undefined && (etag === null || bare(wanted.ifMatch) !== bare(etag)));
  if (failed) {
    throw new S3Error('PreconditionFailed', 'At least one of the pre-conditions you specified did not hold', {
      Condition: wanted.ifMatch !== undefined ? 'If-Match' : 'If-None-Match',
    });
  }
}

Store.prototype.putObject = async function putObject(object) {
  const objectPath = objectPathOf(this, object.bucket, object.key);
  await fs.promises.mkdir(path.dirname(objectPath), { recursive: true, mode: 0o755 });
  // Never a name that a listing takes for an object.
  const writing = `${objectPath}.${crypto.randomBytes(8).toString('hex')}.writing`;
  try {
    const [size, md5] = await writeBody(writing, object.content);
    await exclusive(objectPath, async () => {
      await ensureConditions(this, object.bucket, object.key);
      await this.putMetadata(object.bucket, object.key, object.metadata, md5);
      await fs.promises.rename(writing, objectPath);
    });
    return { size, md5 };
  } catch (err) {
    await fs.promises.rm(writing, { force: true });
    throw err;
  }
};
Store.prototype.getMetadata = function getMetadata(bucket, key) {
  return exclusive(objectPathOf(this, bucket, key), () => original.getMetadata.call(this, bucket, key));
};
// The file is opened under the lock: a later put renames another file over
// the name, and this read goes on with the object it found.
Store.prototype.getObject = function getObject(bucket, key, options) {
  return exclusive(objectPathOf(this, bucket, key), () => original.getObject.call(unlocked(this), bucket, key, options));
};
Store.prototype.copyObject = function copyObject(srcBucket, srcKey, destBucket, destKey, replacementMetadata) {
  return exclusive(objectPathOf(this, destBucket, destKey), () =>
    original.copyObject.call(unlocked(this), srcBucket, srcKey, destBucket, destKey, replacementMetadata)
  );
};
Store.prototype.deleteObject = function deleteObject(bucket, key) {
  return exclusive(objectPathOf(this, bucket, key), () => original.deleteObject.call(this, bucket, key));
};

const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory: process.argv[3],
  vhostBuckets: false,
  configureBuckets: [{ name: 'bucket' }],
});
server.run().then((address) => {
  process.stdout.write(`${address.port}\n`);
});
process.stdin.on('data', () => {});
process.stdin.on('end', () => {
  server.close().finally(() => process.exit(0));
});
