#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessaly {

// What a phone backup folder holds besides what the archive stands for. A
// backup keeps the whole phone (photos, app data, settings) next to its
// messages, so deleting the folder loses all of that however well the
// messages are archived.
namespace PhoneBackupFolder {

// A message attachment whose bytes the archive holds: the path its Messages
// database records and the size of the archived object. A file the backup's
// own database says is still being written, or one whose whole file the
// archive still waits for, is that attachment whatever its size (and
// whether or not the archive holds it): the verdict's attachment reasons
// speak for it.
struct HeldAttachment {
  std::string recordedPath;
  int64_t storedSize = 0;
  bool anySize = false;
};

struct OtherFiles {
  int64_t files = 0;
  int64_t bytes = 0;
};

// The files under `backupRoot` (every folder level, links counted as
// themselves and never followed) other than the bookkeeping files at its
// top (Info.plist, Manifest.plist, Manifest.db, Status.plist), its Messages
// database (with the log and shared-memory index the index lists beside it)
// and the stored file each of `held` is found at (the one whose bytes are
// checked; another the index lists for the same path counts) when its size
// is the archived object's (any size for one being written). The backup's
// index is read read-only; an index that cannot be read names no attachment
// file, so they all count. Throws
// std::filesystem::filesystem_error when the folder cannot be walked in full.
OtherFiles otherFiles(const std::string& backupRoot, const std::vector<HeldAttachment>& held);

}  // namespace PhoneBackupFolder
}  // namespace tessaly
