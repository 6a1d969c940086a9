#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/Source.h"

namespace tessaly {

// The Messages folders in use on this computer: the Library/Messages folder
// under the home folder of every account, which Messages writes to all day,
// so what arrives there after a check is in no archive. It matters whoever
// runs the check (another account, sudo, a HOME set elsewhere) and however
// the folder was registered (read as the live database, as a Messages
// folder, through a link or a second mount, under any format).
class MessagesFoldersInUse {
 public:
  // Those under the given home folders; the ones not there now are left out.
  explicit MessagesFoldersInUse(const std::vector<std::string>& homes);

  // This computer's: under the home folder of every account of the password
  // database and under the current home folder.
  static MessagesFoldersInUse ofThisComputer();

  // Whether deleting the source's path would take a Messages folder in use:
  // a source read as the live database; a path that is such a folder
  // (compared by device and inode, links followed); or a Messages database
  // that is such a folder's (the same file, a mirror included, as
  // SameFolderSources compares them).
  bool holds(const Source& source) const;

  // The folders themselves, as found under the home folders.
  const std::vector<std::string>& folders() const { return folders_; }

 private:
  std::vector<std::string> folders_;
  std::set<std::pair<uint64_t, uint64_t>> identities_;  // device and inode
  std::vector<Source> asSources_;                        // each read as a Messages folder
};

}  // namespace tessaly
