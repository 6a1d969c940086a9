#pragma once

#include <optional>
#include <string>

namespace tessaly {

// The rule that keeps a backup from landing on the system disk when the
// drive it was meant for is not attached: a root under one of the places
// where removable volumes are mounted (/Volumes/<name>, /media/<user>/<name>,
// /run/media/<user>/<name>, /mnt/<name>) is written only while its volume
// folder is a mount point. Any other root is not checked.
namespace VolumeGuard {

// The volume folder that `root` lies on, when it lies under one of those
// places; nothing for any other root. A root that names the place but not a
// volume in it (fewer components than a volume folder has) fails with
// BackupError::notConfigured("<root> is not a valid volume path").
std::optional<std::string> volumeFolder(const std::string& root);

// True when `folder` is a folder on another file system than its parent
// folder, which is what being mounted looks like from inside.
bool isMountPoint(const std::string& folder);

// Passes when the root needs no check or its volume is mounted (judged for
// the root as spelled and with its links resolved): a mount
// point itself, or, for /mnt/<name>, a folder of a disk mounted at /mnt.
// Otherwise BackupError::notConfigured("<volume> is not mounted — refusing
// to write to the internal disk instead.").
void ensureMounted(const std::string& root);

}  // namespace VolumeGuard
}  // namespace tessaly
