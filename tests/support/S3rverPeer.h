#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

namespace tessaly::test {

// An independent S3 server for tests: the npm package @20minutes/s3rver,
// which checks Signature Version 4, run by Node on 127.0.0.1 at an ephemeral
// port with the bucket "bucket" and credentials S3RVER/S3RVER. Installed by
// scripts/install-deps.sh under modulesFolder.
// The launcher makes each put replace its object at once, as S3 does: the
// package alone writes in place, so puts of one key at once mix their bodies.
class S3rverPeer {
 public:
  static constexpr const char* modulesFolder = "/opt/tessaly-test-peers/node_modules";

  // Why the peer cannot run here (no node, or the package not installed),
  // or nothing when it can.
  static std::optional<std::string> unavailableReason();

  // Starts the server (its launcher is tests/backup/s3rver_peer.js under the
  // source tree) storing under `storageFolder`; throws when it does not
  // report its port.
  S3rverPeer(const std::string& sourceDir, const std::string& storageFolder);
  ~S3rverPeer();
  S3rverPeer(const S3rverPeer&) = delete;
  S3rverPeer& operator=(const S3rverPeer&) = delete;

  // "http://127.0.0.1:<port>"
  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int port_ = 0;
};

}  // namespace tessaly::test
