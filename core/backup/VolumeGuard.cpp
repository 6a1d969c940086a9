#include "backup/VolumeGuard.h"

#include "platform/RemovableVolume.h"
#include "backup/BackupError.h"

namespace tessaly::VolumeGuard {

std::optional<std::string> volumeFolder(const std::string& root) {
  std::optional<std::string> volume = RemovableVolume::volumeFolder(root);
  if (volume && volume->empty()) throw BackupError::notConfigured(root + " is not a valid volume path");
  return volume;
}

bool isMountPoint(const std::string& folder) { return RemovableVolume::isMountPoint(folder); }

void ensureMounted(const std::string& root) {
  // The folder as spelled (first, so a root that names a place but no
  // volume is refused by its text) and the real one, its links resolved.
  for (const std::string& volume : RemovableVolume::volumeFolders(root)) {
    if (volume.empty()) throw BackupError::notConfigured(root + " is not a valid volume path");
    if (!RemovableVolume::isMounted(volume))
      throw BackupError::notConfigured(volume + " is not mounted \u2014 refusing to write to the internal disk instead.");
  }
}

}  // namespace tessaly::VolumeGuard
