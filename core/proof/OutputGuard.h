#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Keeps every file written at a path the user chose (an export and its
// seal, the dry-run deletion script, a file the app saves) off this
// system's own data: a typo, a tab-completed path, a link, a hard link or
// a bind mount must never replace a store, a status file, a manifest or a
// source list. The archive's files and folders are compared by device and
// inode, not by path text; and a file that holds one of this system's own
// formats is never replaced, wherever it lies. The qxctl commands and the
// app ask the same guard and show the same sentence.
namespace OutputGuard {

// What the caller knows of the archive it works on.
struct Archive {
  std::string destinationRoot;
  // Owners whose folders under the root are the archive's, besides every
  // folder of the root that holds a vorp.db.
  std::vector<std::string> owners;
  // Source lists (sources.json) in use; the default one in the settings
  // folder is always included.
  std::vector<std::string> registries;
};

// What is written at the path.
enum class Output {
  file,  // an export, a script, any other file
  seal,  // the seal of the export being written: a seal there is its own earlier one
};

// The sentence that refuses writing `path`, naming the file it would
// replace and what that file is, or the archive folder the path lies in;
// also refused is an existing entry there that is not a regular file (a
// folder, a device, a pipe). Absent when the path is free.
std::optional<std::string> refusal(const std::string& path, const Archive& archive, Output output = Output::file);

// The refusal of an export at `exportPath` or of its seal beside it.
std::optional<std::string> exportRefusal(const std::string& exportPath, const Archive& archive);

// Whether a regular file at `path` begins with `prefix`: how a command
// recognises a file it wrote before.
bool beginsWith(const std::string& path, std::string_view prefix);

}  // namespace OutputGuard
}  // namespace tessaly
