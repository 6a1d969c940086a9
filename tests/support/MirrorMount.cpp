/*
 * Mounts a read-only overlay in the constructor and detaches it in the destructor; a failed mount
 * is kept as text in error_ instead of being thrown.
 */
#include "support/MirrorMount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace tessaly::test {

MirrorMount::MirrorMount(const std::string& folder, const std::string& target) : target_(target) {
  const std::string layers = "lowerdir=" + folder + ":" + empty_.path();
  if (::mount("overlay", target.c_str(), "overlay", MS_RDONLY, layers.c_str()) != 0) {
    error_ = std::string("cannot mount a mirror here: ") + std::strerror(errno);
    return;
  }
  mounted_ = true;
}

MirrorMount::~MirrorMount() {
  // MNT_DETACH lets this succeed even while a file below the mount is still open.
  if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace tessaly::test
