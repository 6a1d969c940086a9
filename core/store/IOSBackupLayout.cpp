#include "store/IOSBackupLayout.h"

#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <string_view>

#include "platform/FileSystem.h"
#include "common/Path.h"
#include "records/VorpError.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly::IOSBackupLayout {
namespace {

// A stored file must be a regular file of its own, not a link that could
// point out of the backup.
bool isStoredFile(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether the file, with every link on its way resolved, lies inside the
// backup folder: a fan-out folder ("3d") may itself be a link out of it.
bool liesInside(const std::string& path, const std::string& folder) {
  char* file = ::realpath(path.c_str(), nullptr);
  char* root = ::realpath(folder.c_str(), nullptr);
  bool inside = false;
  if (file != nullptr && root != nullptr) {
    const std::string_view f(file), r(root);
    inside = f.size() > r.size() && f.substr(0, r.size()) == r && (r == "/" || f[r.size()] == '/');
  }
  free(file);
  free(root);
  return inside;
}

}  // namespace

bool isValidFileID(std::string_view fileID) {
  if (fileID.size() != 40) return false;
  for (char c : fileID)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

std::string locateBackupFile(const std::string& backupRoot, const std::string& fileID) {
  if (!isValidFileID(fileID)) return "";
  const std::string twoLevel = Path::join(Path::join(backupRoot, fileID.substr(0, 2)), fileID);
  if (isStoredFile(twoLevel) && liesInside(twoLevel, backupRoot)) return twoLevel;
  const std::string flat = Path::join(backupRoot, fileID);
  if (isStoredFile(flat) && liesInside(flat, backupRoot)) return flat;
  return "";
}

std::string locateSMSDatabase(const std::string& backupRoot) {
  const std::string manifestPath = Path::join(backupRoot, "Manifest.db");
  std::optional<std::string> fileID;
  if (FileSystem::exists(manifestPath)) {
    ReadOnlyDatabase index(manifestPath);
    if (index.tableExists("Files")) {
      fileID = index.scalarString(
          "SELECT fileID FROM Files WHERE relativePath = 'Library/SMS/sms.db' AND domain = 'HomeDomain' LIMIT 1;");
      if (!fileID) fileID = index.scalarString("SELECT fileID FROM Files WHERE relativePath LIKE '%sms.db' LIMIT 1;");
    }
  }
  if (fileID && !isValidFileID(*fileID))
    throw VorpError::blobMissing("the sms.db file id in " + manifestPath +
                                 " is not 40 lower-case hexadecimal digits; refusing to read it");
  const std::string id = fileID ? *fileID : std::string(knownSMSHash);
  const std::string found = locateBackupFile(backupRoot, id);
  if (found.empty()) throw VorpError::blobMissing("sms.db blob " + id + " not found under " + backupRoot);
  return found;
}

}  // namespace tessaly::IOSBackupLayout
