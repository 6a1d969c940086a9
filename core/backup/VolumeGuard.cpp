#include "backup/VolumeGuard.h"

#include <sys/stat.h>

#include <vector>

#include "backup/BackupError.h"
#include "common/Path.h"

namespace tessaly::VolumeGuard {
namespace {

// Where removable volumes are mounted, and how many path components name
// the volume folder ("/", "media", user, name is four).
struct Place {
  const char* prefix;
  size_t components;
};
constexpr Place places[] = {
    {"/Volumes/", 3},
    {"/media/", 4},
    {"/run/media/", 5},
    {"/mnt/", 3},
};

// "/" counts as the first component of an absolute path.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  if (!path.empty() && path[0] == '/') out.emplace_back("/");
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool deviceOf(const std::string& path, dev_t& device, bool& isFolder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return false;
  device = st.st_dev;
  isFolder = S_ISDIR(st.st_mode);
  return true;
}

bool onOtherDevice(const std::string& a, const std::string& b) {
  dev_t da = 0, db = 0;
  bool fa = false, fb = false;
  return deviceOf(a, da, fa) && deviceOf(b, db, fb) && da != db;
}

}  // namespace

std::optional<std::string> volumeFolder(const std::string& root) {
  for (const Place& place : places) {
    if (root.rfind(place.prefix, 0) != 0) continue;
    const std::vector<std::string> parts = components(root);
    if (parts.size() < place.components) throw BackupError::notConfigured(root + " is not a valid volume path");
    std::string volume;
    for (size_t i = 0; i < place.components; ++i) volume = i == 0 ? parts[0] : Path::join(volume, parts[i]);
    return volume;
  }
  return std::nullopt;
}

bool isMountPoint(const std::string& folder) {
  dev_t device = 0;
  bool isFolder = false;
  if (!deviceOf(folder, device, isFolder) || !isFolder) return false;
  // The parent through "..", so a folder reached by a symbolic link is
  // compared with where it really is.
  return onOtherDevice(folder, Path::join(folder, ".."));
}

void ensureMounted(const std::string& root) {
  const std::optional<std::string> volume = volumeFolder(root);
  if (!volume) return;
  bool mounted = isMountPoint(*volume);
  // A disk mounted at /mnt itself holds its volumes as plain folders.
  if (!mounted && root.rfind("/mnt/", 0) == 0) {
    dev_t device = 0;
    bool isFolder = false;
    mounted = deviceOf(*volume, device, isFolder) && isFolder && onOtherDevice("/mnt", "/");
  }
  if (!mounted)
    throw BackupError::notConfigured(*volume + " is not mounted \u2014 refusing to write to the internal disk instead.");
}

}  // namespace tessaly::VolumeGuard
