#include "store/ArchiveInfo.h"

#include "records/VorpError.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly::ArchiveInfo {

std::optional<std::string> archiveID(const std::string& path) {
  try {
    // Read as it stands, the write-ahead log included: an identity given
    // at the last open may not be in the main file yet. Read-only, and
    // SQLite's own locking serves a run that writes meanwhile.
    ReadOnlyDatabase file(path, ReadOnlyDatabase::OpenMode::privateCopy);
    if (!file.tableExists("archive_info")) return std::nullopt;
    return file.scalarString("SELECT value FROM archive_info WHERE key = ?;", {archiveIDKey});
  } catch (const VorpError&) {
    return std::nullopt;
  }
}

}  // namespace tessaly::ArchiveInfo
