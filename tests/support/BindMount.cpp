/*
 * Holds a bind mount for the object's lifetime, keeping the error text when a step fails.
 */
#include "support/BindMount.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstring>

namespace tessaly::test {

BindMount::BindMount(const std::string& source, const std::string& target, bool readOnly) : target_(target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    error_ = std::string("cannot bind-mount here: ") + std::strerror(errno);
    return;
  }
  // Set before the remount, so the destructor unmounts even when read-only fails. Linux ignores
  // MS_RDONLY on the first bind, hence two calls.
  mounted_ = true;
  if (readOnly && ::mount(nullptr, target.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
    error_ = std::string("cannot make the bind mount read-only: ") + std::strerror(errno);
}

BindMount::~BindMount() {
  if (mounted_) ::umount2(target_.c_str(), MNT_DETACH);
}

}  // namespace tessaly::test
