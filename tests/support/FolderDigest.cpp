/*
 * Walks a folder tree and maps its entries to a hash of the content or a fixed mark, so two states
 * can be compared as maps.
 */
#include "support/FolderDigest.h"

#include <filesystem>

#include "support/TempDir.h"

namespace tessaly::test {

std::map<std::string, std::string> folderDigest(const std::string& folder) {
  std::map<std::string, std::string> out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    const std::string relative = std::filesystem::relative(entry.path(), folder).string();
    // Asked first, because is_directory() follows links.
    if (entry.is_symlink())
      out[relative] = "<link>";
    else if (entry.is_directory())
      out[relative] = "<folder>";
    else
      out[relative] = sha256OfFile(entry.path().string());
  }
  return out;
}

}  // namespace tessaly::test
