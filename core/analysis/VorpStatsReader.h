#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

// Sizes of folder trees on disk.
namespace VorpStatsReader {

// The space on disk (allocated blocks, so a sparse file counts by what it
// takes) of every file under the folder, skipping hidden files and folders
// (names that begin with "."), whose contents are not entered. Symbolic
// links count as themselves and are never followed. Unreadable items count
// 0. Absent when nothing is at the path or it is not a folder. The one
// measure of a folder for every figure shown: the archive's size, the live
// attachments' size, and what deleting a source folder frees.
std::optional<int64_t> directoryBytes(const std::string& path);

}  // namespace VorpStatsReader
}  // namespace tessaly
