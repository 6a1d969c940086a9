/*
 * Runs the s3rver script in a child Node process, with one pipe to its standard input and one from
 * its standard output. The constructor blocks until the child prints a line, which it takes as the
 * port. The destructor closes the input pipe and waits; it sends no signal, so the script has to
 * exit when its input ends.
 */
#include "support/S3rverPeer.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace tessaly::test {
namespace {

const char* const nodePath = "/usr/bin/node";

}  // namespace

std::optional<std::string> S3rverPeer::unavailableReason() {
  if (::access(nodePath, X_OK) != 0) return std::string("node is not installed");
  if (!std::filesystem::exists(std::string(modulesFolder) + "/@20minutes/s3rver/package.json")) {
    return std::string("@20minutes/s3rver is not installed under ") + modulesFolder + " (scripts/install-deps.sh)";
  }
  return std::nullopt;
}

S3rverPeer::S3rverPeer(const std::string& sourceDir, const std::string& storageFolder) {
  int toChild[2];
  int fromChild[2];
  // O_CLOEXEC keeps the original pipe ends out of Node; the dup2 copies lose the flag and stay. If
  // the child kept its own write end of toChild, its input would never end.
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::string scriptPath = sourceDir + "/tests/backup/s3rver_peer.js";
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(toChild[0], 0);
    ::dup2(fromChild[1], 1);
    // Its listing continuation tokens use a cipher Node 20 keeps in the
    // legacy provider.
    ::setenv("NODE_OPTIONS", "--openssl-legacy-provider", 1);
    ::execl(nodePath, nodePath, scriptPath.c_str(), modulesFolder, storageFolder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(toChild[0]);
  ::close(fromChild[1]);
  input_ = toChild[1];
  std::string line;
  char c;
  while (::read(fromChild[0], &c, 1) == 1 && c != '\n') line += c;
  ::close(fromChild[0]);
  // Empty when the child exits without output, for example with 127 after a failed execl.
  if (line.empty()) {
    ::close(input_);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("s3rver did not start");
  }
  port_ = std::stoi(line);
}

S3rverPeer::~S3rverPeer() {
  ::close(input_);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

}  // namespace tessaly::test
