/*
 * Builds the paths of an archive's parts as text, from a root, an owner name, a machine id or an
 * object hash. The owner paths are layered: the store, manifest and attachment paths all go
 * through ownerFolder(), so a name refused there yields none of them. The static attachment
 * helpers take no root and start from a folder such as attachmentsFolder() returns. Listing the
 * stores and testing for one are the steps that look at what exists.
 */
#include "settings/ArchiveLayout.h"

#include <dirent.h>

#include <algorithm>

#include "common/Path.h"
#include "common/UnicodeText.h"
#include "platform/FileSystem.h"
#include "settings/ArchiveIdentity.h"

namespace tessaly {

ArchiveLayout::ArchiveLayout(std::string root) : root_(std::move(root)) {}

std::string ArchiveLayout::statusPath() const { return Path::join(root_, statusName); }

std::string ArchiveLayout::runLockPath() const { return Path::join(root_, runLockName); }

std::string ArchiveLayout::machinesFolder() const { return Path::join(root_, machinesFolderName); }

std::string ArchiveLayout::sharedFolderSentence(std::string_view found, std::string_view notWritten) {
  return std::string(found) + "; two owners share this archive folder, so " + std::string(notWritten);
}

std::string ArchiveLayout::storeOfTwoOwnersSentence(std::string_view store, std::string_view other,
                                                    std::string_view owner, std::string_view notWritten) {
  // Reads in full: "<store> holds messages of the owner <other> as well as of <owner>; two owners
  // share this archive folder, so <notWritten>".
  return sharedFolderSentence(std::string(store) + " holds messages of the owner " + UnicodeText::commentSafe(other) +
                                  " as well as of " + std::string(owner),
                              notWritten);
}

std::string ArchiveLayout::machineFileName(std::string_view machineID) {
  std::string name(machineID);
  // Ids that differ only in "/" against "_" share one file: "a/b" and "a_b" both give a_b.json.
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

std::string ArchiveLayout::machineStatusPath(std::string_view machineID) const {
  return Path::join(machinesFolder(), machineFileName(machineID) + ".json");
}

std::string ArchiveLayout::ownerFolder(std::string_view owner, bool allowEmpty) const {
  return Path::join(root_, ArchiveIdentity::ownerFolderName(owner, allowEmpty));
}

std::string ArchiveLayout::storePath(std::string_view owner, bool allowEmpty) const {
  return Path::join(ownerFolder(owner, allowEmpty), storeName);
}

// Takes no allowEmpty, so the empty owner is refused here with std::invalid_argument, unlike in
// storePath().
std::string ArchiveLayout::manifestPath(std::string_view owner) const {
  return Path::join(ownerFolder(owner), manifestName);
}

std::string ArchiveLayout::attachmentsFolder(std::string_view owner, bool allowEmpty) const {
  return Path::join(ownerFolder(owner, allowEmpty), attachmentsFolderName);
}

std::vector<std::string> ArchiveLayout::storeFolderNames() const {
  std::vector<std::string> names;
  DIR* dir = ::opendir(root_.c_str());
  // The caller cannot tell a root that failed to open from one without stores.
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // "." is the root itself, which would be listed as an owner's folder when it holds the empty
    // owner's store.
    if (name == "." || name == "..") continue;
    // The entry's type needs no check: nothing can exist below a plain file, so it drops out here.
    if (holdsStore(Path::join(root_, name))) names.push_back(name);
  }
  ::closedir(dir);
  // readdir promises no order.
  std::sort(names.begin(), names.end());
  return names;
}

bool ArchiveLayout::holdsStore(const std::string& folder) {
  return FileSystem::exists(Path::join(folder, storeName));
}

std::string ArchiveLayout::objectsFolder(const std::string& attachmentsFolder) {
  return Path::join(attachmentsFolder, objectsFolderName);
}

std::string ArchiveLayout::objectPath(const std::string& attachmentsFolder, const std::string& hash) {
  const std::string first = hash.substr(0, std::min<size_t>(2, hash.size()));
  // "abcdef" lies at objects/ab/cd/abcdef, "abc" at objects/ab/c/abc. The size test keeps substr
  // from throwing std::out_of_range for a hash of fewer than two characters.
  const std::string second = hash.size() > 2 ? hash.substr(2, 2) : std::string();
  return Path::join(Path::join(Path::join(objectsFolder(attachmentsFolder), first), second), hash);
}

std::string ArchiveLayout::attachmentManifestPath(const std::string& attachmentsFolder) {
  return Path::join(attachmentsFolder, attachmentManifestName);
}

std::string ArchiveLayout::damagedFolder(const std::string& attachmentsFolder) {
  return Path::join(attachmentsFolder, damagedFolderName);
}

std::array<std::string, 7> ArchiveLayout::rootFileNames() {
  const std::string store(storeName);
  // The suffixes are taken by index: one added to storeCompanionSuffixes appears here only when
  // this list and the array's size grow too.
  return {std::string(statusName),
          store,
          store + std::string(storeCompanionSuffixes[0]),
          store + std::string(storeCompanionSuffixes[1]),
          store + std::string(storeCompanionSuffixes[2]),
          std::string(manifestName),
          std::string(runLockName)};
}

}  // namespace tessaly
