#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly::qxctl {

// Keeps the files a command writes at a path the user names (an export, the
// dry-run deletion script) off the archive: a typo or a tab-completed path
// must never replace a store, a status file, a manifest or the source list.
// Paths are compared after links and relative parts are resolved.
namespace OutputGuard {

// What a command knows of the archive it was pointed at.
struct Archive {
  std::string destinationRoot;
  // Owners whose folders under the root are the archive's, besides every
  // folder of the root that holds a vorp.db.
  std::vector<std::string> owners;
  // Source lists (sources.json) in use; the default one in the settings
  // folder is always included.
  std::vector<std::string> registries;
};

// The sentence that refuses writing `path`, naming the file it would
// replace or the archive folder it lies in; also refused is an existing
// entry there that is not a regular file (a folder, a device, a pipe).
// Absent when the path is free.
std::optional<std::string> refusal(const std::string& path, const Archive& archive);

// Whether a regular file at `path` begins with `prefix`: how a command
// recognises a file it wrote before.
bool beginsWith(const std::string& path, std::string_view prefix);

}  // namespace OutputGuard
}  // namespace tessaly::qxctl
