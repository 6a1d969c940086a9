#include "store/DatabaseFiles.h"

#include <filesystem>
#include <system_error>

namespace tessaly {

std::string DatabaseFiles::besideFile() const {
  // Only a link at the file's own name moves where its log lies; a path
  // through a linked folder already reaches the file's folder.
  std::error_code failed;
  if (!std::filesystem::is_symlink(database, failed)) return database;
  const std::filesystem::path real = std::filesystem::weakly_canonical(database, failed);
  return failed ? database : real.string();
}

}  // namespace tessaly
