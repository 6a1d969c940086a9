#include "platform/RemovableVolume.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <deque>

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

std::string linksResolved(const std::string& path) {
  std::deque<std::string> rest;
  for (std::string& part : components(path))
    if (part != "/") rest.push_back(std::move(part));
  std::string done = "/";
  if (path.empty() || path[0] != '/') {
    char working[PATH_MAX];
    if (::getcwd(working, sizeof working) == nullptr) return path;
    done = working;
  }
  int hops = 0;
  while (!rest.empty()) {
    const std::string part = std::move(rest.front());
    rest.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      // `done` has no links left in it, so its parent is where ".." leads.
      const std::string parent = Path::parent(done);
      done = parent.empty() ? "/" : parent;
      continue;
    }
    const std::string next = Path::join(done, part);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
      done = next;
      continue;
    }
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<size_t>(n) >= target.size() || ++hops > 40) return path;
    target.resize(static_cast<size_t>(n));
    // The target's components stand where the link stood; a relative one
    // counts from the folder that holds the link.
    std::vector<std::string> parts = components(target);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it)
      if (*it != "/") rest.push_front(*it);
    if (target[0] == '/') done = "/";
  }
  return done;
}

std::vector<std::string> volumeFolders(const std::string& root) {
  std::vector<std::string> out;
  if (std::optional<std::string> volume = volumeFolder(root)) out.push_back(std::move(*volume));
  const std::string resolved = linksResolved(root);
  if (std::optional<std::string> volume = volumeFolder(resolved))
    if (std::find(out.begin(), out.end(), *volume) == out.end()) out.push_back(std::move(*volume));
  return out;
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
