#pragma once

#include <optional>
#include <string>

namespace tessaly {

// What an archive records about itself, in its table archive_info (one
// value per key), read from its file.
namespace ArchiveInfo {

// The archive's own identity: made with the archive (one made earlier gains
// it at its next update open, VorpStore) and kept inside it, so that every
// copy of the file, wherever it lies, says which archive it holds.
inline constexpr const char* archiveIDKey = "archive_id";

// The identity of the archive file at `path` (a snapshot, say), read
// without writing anything; none when it has none or cannot be read.
std::optional<std::string> archiveID(const std::string& path);

}  // namespace ArchiveInfo
}  // namespace tessaly
