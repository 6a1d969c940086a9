#include "analysis/ExistingVorpStore.h"

#include <sys/stat.h>

namespace tessaly::ExistingVorpStore {

std::shared_ptr<VorpStore> open(const std::string& path) {
  struct stat st {};
  // An empty file is what an interrupted first open leaves; it holds nothing.
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return nullptr;
  return std::make_shared<VorpStore>(path, VorpStore::OpenMode::inspect);
}

}  // namespace tessaly::ExistingVorpStore
