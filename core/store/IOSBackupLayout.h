#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// Where an iPhone backup folder keeps its files: every file is stored under
// a file id, and the index Manifest.db maps domain and relative path to it.
namespace IOSBackupLayout {

// The file id of HomeDomain's Library/SMS/sms.db, the same in every backup;
// used when the index cannot name the file.
constexpr std::string_view knownSMSHash = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";

// The path of the stored sms.db: the id named by Manifest.db (or the known
// one), in the two-level layout <root>/<first two>/<id>, else flat
// <root>/<id>. Only regular files count. An id from the index that is not 40
// lower-case hexadecimal digits is refused, so that no path taken from the
// index can leave the backup folder. Throws VorpError (blobMissing when
// neither place holds the file; the index's own errors pass on).
std::string locateSMSDatabase(const std::string& backupRoot);

// True for exactly 40 lower-case hexadecimal digits.
bool isValidFileID(std::string_view fileID);

// The file stored under a valid id: two-level layout first, then flat;
// empty when neither holds a regular file.
std::string locateBackupFile(const std::string& backupRoot, const std::string& fileID);

}  // namespace IOSBackupLayout
}  // namespace tessaly
