#pragma once

#include <optional>
#include <string>

namespace tessaly {

// Where removable volumes are mounted (/Volumes/<name>, /media/<user>/<name>,
// /run/media/<user>/<name>, /mnt/<name>) and whether one is there. Archives
// and backups on such a volume are written only while it is mounted, so
// nothing lands on the system disk when the drive is not attached.
namespace RemovableVolume {

// The volume folder that `root` lies on, when it lies under one of those
// places; nothing for any other root. The empty text when the root names a
// place but not a volume in it (fewer components than a volume folder has).
std::optional<std::string> volumeFolder(const std::string& root);

// True when `folder` is a folder on another file system than its parent
// folder, which is what being mounted looks like from inside.
bool isMountPoint(const std::string& folder);

// True when the volume folder is mounted: a mount point, or, under /mnt, a
// folder of a disk mounted at /mnt itself (another file system than "/").
// A leftover folder on the system disk or on a RAM-backed /run is not.
bool isMounted(const std::string& volumeFolder);

}  // namespace RemovableVolume
}  // namespace tessaly
