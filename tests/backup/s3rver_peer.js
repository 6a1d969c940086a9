// Starts the s3rver package on 127.0.0.1 at an ephemeral port with one bucket
// "bucket", storing under the folder given, and prints the port on its own
// line. Stops when its standard input closes.
// Usage: node s3rver_peer.js <node_modules folder> <storage folder>
'use strict';
const path = require('path');
const S3rver = require(path.join(process.argv[2], '@20minutes', 's3rver'));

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
