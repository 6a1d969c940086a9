/*
 * Ties a temporary folder's life to an object.
 */
#include "platform/ScratchFolder.h"

#include <sys/stat.h>

#include <cerrno>

#include "common/Path.h"
#include "common/PlatformError.h"
#include "common/Uuid.h"
#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"

namespace tessaly {

ScratchFolder::ScratchFolder(const std::string& prefix)
    : path_(Path::join(PlatformPaths::temporaryFolder(), prefix + Uuid::make())) {
  // mkdir fails on a path that already exists, so a folder is not shared with an earlier owner.
  if (::mkdir(path_.c_str(), 0700) != 0) throw PlatformError("could not create " + path_, errno);
}

ScratchFolder::~ScratchFolder() {
  try {
    // An exception leaving a destructor would end the process.
    FileSystem::removeAll(path_);
  } catch (...) {
    // Left for the system.
  }
}

}  // namespace tessaly
