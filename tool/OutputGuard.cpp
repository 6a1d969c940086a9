/*
 * Decides whether a command may write to a path the user gave, and recognises a file by its first
 * bytes. refusal() resolves the target and the archive root, then compares the target with the
 * source lists, with the archive's files in the root and with the archive's folders, and returns
 * the first reason it finds. Only a target that passes all of these is looked at on disk for being
 * something other than a regular file. Nothing is created or locked here, so an answer describes
 * the moment of the call and belongs right before the write.
 */
#include "tool/OutputGuard.h"

#include <dirent.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "FileSystem.h"
#include "PlatformPaths.h"
#include "common/Path.h"
#include "settings/ArchiveIdentity.h"

namespace tessaly::qxctl::OutputGuard {
namespace {

// The archive's own files directly in its root (the empty owner's store lies
// there too), and its folders there that hold only what runs write.
constexpr const char* kRootFiles[] = {"STATUS.json",     "vorp.db",       "vorp.db-wal", "vorp.db-shm",
                                      "vorp.db-journal", "MANIFEST.json", ".tessaly-run.lock"};
// Unlike the files above, which are matched by exact path, these block everything beneath them as
// well.
constexpr const char* kRootFolders[] = {"attachments", "machines"};

// Absolute, with every link and "." or ".." resolved as far as the path
// exists; the rest is taken as written.
std::string resolved(const std::string& path) {
  // An output file usually does not exist yet, so weakly_canonical resolves the part that does and
  // appends the rest. If /tmp/out links to /vorp, then /tmp/out/new.json becomes /vorp/new.json
  // and is compared as lying in the archive.
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(path), error);
  if (error) return path;
  const std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, error);
  // When links cannot be resolved, "." and ".." are still folded by text alone, so the comparison
  // gets an absolute path either way.
  return error ? absolute.lexically_normal().string() : canonical.string();
}

// True only strictly below the folder; callers test equality themselves. The character after the
// prefix must be a separator: "/a/b/c" is inside "/a/b", but "/a/bc" is not. A folder that ends in
// "/", such as the file system root, already brings its separator. The folder must not be empty,
// since its last character is read.
bool inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         (folder.back() == '/' || path[folder.size()] == '/');
}

// Adds the resolved path in brackets when it differs, so a user who typed a link or a relative
// path sees which file is meant.
std::string shown(const std::string& given, const std::string& real) {
  return given == real ? given : given + " (" + real + ")";
}

// The folders of the root that hold a store: every owner's, whoever it is.
std::vector<std::string> storeFolders(const std::string& root) {
  std::vector<std::string> out;
  DIR* dir = ::opendir(root.c_str());
  // A root that is not there or cannot be opened contributes no folders, and the fixed names and
  // the named owners are still checked.
  if (dir == nullptr) return out;
  while (const dirent* entry = ::readdir(dir)) {
    // Copied, because the next readdir may reuse the entry's buffer.
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string folder = Path::join(root, name);
    // Looks one level deep and goes by the presence of vorp.db, so a store is found even when its
    // owner is missing from the caller's list.
    if (FileSystem::isFolder(folder) && FileSystem::exists(Path::join(folder, "vorp.db"))) out.push_back(folder);
  }
  ::closedir(dir);
  return out;
}

std::optional<std::string> notAFile(const std::string& path) {
  // stat follows links, so a link to a regular file counts as a file. A path with nothing at it
  // makes stat fail and brings no refusal.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return std::nullopt;
  return "refusing to write " + path + ": something other than a file is there (" +
         (S_ISDIR(st.st_mode) ? "a folder" : "a device, pipe or socket") + ")";
}

}  // namespace

std::optional<std::string> refusal(const std::string& path, const Archive& archive) {
  // Both sides of each comparison below go through resolved(), since plain text equality only
  // works on paths in the same form.
  const std::string target = resolved(path);
  const std::string root = resolved(archive.destinationRoot);

  std::vector<std::string> registries = archive.registries;
  registries.push_back(Path::join(PlatformPaths::settingsFolder(), "sources.json"));
  for (const std::string& registry : registries) {
    if (resolved(registry) == target)
      return "refusing to write " + shown(path, target) +
             ": that is the source list; choose a path outside the archive and the settings folder";
  }

  for (const char* name : kRootFiles) {
    // Only these exact names directly in the root match; another name there, such as "notes.json",
    // goes on to the folder checks.
    if (Path::join(root, name) == target)
      return "refusing to write " + shown(path, target) + ": that is the archive's own " + name +
             "; choose a path outside the archive";
  }
  std::vector<std::string> folders;
  for (const char* name : kRootFolders) folders.push_back(Path::join(root, name));
  for (const std::string& owner : archive.owners) {
    std::string folder;
    try {
      folder = resolved(ArchiveIdentity::ownerFolder(archive.destinationRoot, owner, true));
    } catch (const std::invalid_argument&) {
      continue;  // a name no archive folder can have
    }
    // The empty owner's store lies in the root: its files are listed above.
    if (folder != root) folders.push_back(folder);
  }
  // An owner's folder may now be listed twice, which is harmless because the first match ends the
  // search. The folders are resolved again because an entry of the root may itself be a link to
  // somewhere else.
  for (const std::string& folder : storeFolders(root)) folders.push_back(resolved(folder));
  for (const std::string& folder : folders) {
    if (folder == target || inside(target, folder))
      return "refusing to write " + shown(path, target) + ": it lies in the archive folder " + folder +
             ", which only the archiving run writes; choose a path outside the archive";
  }
  return notAFile(path);
}

bool beginsWith(const std::string& path, std::string_view prefix) {
  if (!FileSystem::isRegularFile(path)) return false;
  std::ifstream in(path, std::ios::binary);
  std::string head(prefix.size(), '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // The count has to be checked too: a file shorter than the prefix leaves the rest of the buffer
  // as NUL bytes, which would equal a prefix ending in NULs. With an empty prefix any regular file
  // matches.
  return in.gcount() == static_cast<std::streamsize>(prefix.size()) && head == prefix;
}

}  // namespace tessaly::qxctl::OutputGuard
