/*
 * Tells whether deleting a source would take away a Messages folder under one of the given home
 * folders. The constructor records each folder it finds as a path, as a device and inode pair and
 * as a Source, and holds() compares a source with the last two. The folders are looked up once, at
 * construction, while the source's own path is looked up at each call.
 */
#include "analysis/MessagesFoldersInUse.h"

#include <sys/stat.h>

#include <optional>

#include "analysis/SameFolderSources.h"
#include "ingest/SourceKind.h"
#include "platform/PlatformPaths.h"
#include "platform/UserAccount.h"
#include "records/LiveMessages.h"

namespace tessaly {
namespace {

// stat follows links, so a link to a folder gives the identity of the folder it leads to. A
// missing path or a plain file gives none.
std::optional<std::pair<uint64_t, uint64_t>> folderIdentity(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return std::make_pair(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
}

}  // namespace

MessagesFoldersInUse::MessagesFoldersInUse(const std::vector<std::string>& homes) {
  for (const std::string& home : homes) {
    if (home.empty()) continue;
    const std::string folder = LiveMessages::folder(home);
    const auto identity = folderIdentity(folder);
    // Two homes that lead to one folder, such as the current home listed again among the accounts,
    // leave a single entry: the second insert reports false.
    if (!identity || !identities_.insert(*identity).second) continue;
    folders_.push_back(folder);
    Source source;
    source.id = folder;
    source.path = folder;
    source.format = SourceFormat::macosMessagesFolder;
    asSources_.push_back(std::move(source));
  }
}

MessagesFoldersInUse MessagesFoldersInUse::ofThisComputer() {
  std::vector<std::string> homes{PlatformPaths::homeFolder()};
  for (std::string& home : UserAccount::homeFolders()) homes.push_back(std::move(home));
  return MessagesFoldersInUse(homes);
}

bool MessagesFoldersInUse::holds(const Source& source) const {
  if (source.format == SourceFormat::liveChatDB) return true;
  if (const auto identity = folderIdentity(source.path); identity && identities_.count(*identity) != 0) return true;
  // A folder whose Messages database is the one in use (a hard link, a
  // mirror of the folder) reads it; a phone's backup never holds it.
  const SourceKind kind = SourceKinds::of(source.format);
  if (!kind.yieldsMessages() || kind.wholeDeviceBackup || asSources_.empty()) return false;
  return SameFolderSources::registeredAs(asSources_, source).has_value();
}

}  // namespace tessaly
