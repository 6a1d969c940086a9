#pragma once

#include <optional>
#include <string>

#include "support/TempDir.h"

namespace tessaly::test {

// A second path to a folder that shows its files under another device
// number, as a FUSE mirror or a network mount does, while their inode
// numbers, sizes and times stay the folder's: a read-only overlay mount of
// the folder at `target`, undone when the object goes. Needs root with the
// right to mount; a test skips when error() says it could not be made.
// Declare it after the folders it joins, so that it is undone before they
// are removed.
class MirrorMount {
 public:
  MirrorMount(const std::string& folder, const std::string& target);
  ~MirrorMount();
  MirrorMount(const MirrorMount&) = delete;
  MirrorMount& operator=(const MirrorMount&) = delete;

  // Why the mount could not be made, or nothing.
  const std::optional<std::string>& error() const { return error_; }

 private:
  // An overlay without a writable layer takes two layers at least: the
  // folder over this empty one.
  TempDir empty_;
  std::string target_;
  bool mounted_ = false;
  std::optional<std::string> error_;
};

}  // namespace tessaly::test
