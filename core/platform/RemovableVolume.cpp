#include "platform/RemovableVolume.h"

#include <sys/stat.h>

#include <vector>

#include "common/Path.h"

namespace tessaly::RemovableVolume {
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

std::optional<dev_t> folderDevice(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return st.st_dev;
}

}  // namespace

std::optional<std::string> volumeFolder(const std::string& root) {
  for (const Place& place : places) {
    if (root.rfind(place.prefix, 0) != 0) continue;
    const std::vector<std::string> parts = components(root);
    if (parts.size() < place.components) return std::string();
    std::string volume;
    for (size_t i = 0; i < place.components; ++i) volume = i == 0 ? parts[0] : Path::join(volume, parts[i]);
    return volume;
  }
  return std::nullopt;
}

bool isMountPoint(const std::string& folder) {
  const std::optional<dev_t> device = folderDevice(folder);
  // The parent through "..", so a folder reached by a symbolic link is
  // compared with where it really is.
  const std::optional<dev_t> parent = device ? folderDevice(Path::join(folder, "..")) : std::nullopt;
  return device && parent && *device != *parent;
}

bool isMounted(const std::string& volume) {
  if (isMountPoint(volume)) return true;
  if (volume.rfind("/mnt/", 0) != 0) return false;
  const std::optional<dev_t> device = folderDevice(volume);
  const std::optional<dev_t> system = folderDevice("/");
  return device && system && *device != *system;
}

}  // namespace tessaly::RemovableVolume
