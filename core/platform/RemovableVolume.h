#pragma once

#include <optional>
#include <string>
#include <vector>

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

// The absolute path `path` leads to: every symbolic link along it replaced
// by its target (a link whose target is missing too, so a link to an
// unattached drive's folder still names that folder), "." and ".." taken
// as the folders they name at that point; components past what exists are
// kept as written. A chain of links that never ends is left unresolved.
std::string linksResolved(const std::string& path);

// The volume folders `root` lies on: the one its text names and, when it
// differs, the one it names with its links resolved (linksResolved). A
// guard judges each, so a link to a volume's folder is held to the rule a
// direct path is. The empty text as volumeFolder gives it.
std::vector<std::string> volumeFolders(const std::string& root);

// True when `folder` is a folder on another file system than its parent
// folder, which is what being mounted looks like from inside.
bool isMountPoint(const std::string& folder);

// True when the volume folder is mounted: a mount point, or, under /mnt, a
// folder of a disk mounted at /mnt itself (another file system than "/").
// A leftover folder on the system disk or on a RAM-backed /run is not.
bool isMounted(const std::string& volumeFolder);

}  // namespace RemovableVolume
}  // namespace tessaly
