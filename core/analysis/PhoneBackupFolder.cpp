#include "analysis/PhoneBackupFolder.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <set>

#include "common/Path.h"
#include "store/IOSBackupLayout.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly::PhoneBackupFolder {
namespace {

namespace fs = std::filesystem;

// The phone's Messages library, where every file an attachment row names
// lies (IOSBackupLayout::attachmentRelativePath).
constexpr const char* kAttachmentsPrefix = "Library/SMS/";

// Relative path in the Messages library to file ids, from the backup's
// index. Any failure names nothing.
std::multimap<std::string, std::string> attachmentFileIDs(const std::string& backupRoot) {
  std::multimap<std::string, std::string> ids;
  try {
    ReadOnlyDatabase index(Path::join(backupRoot, "Manifest.db"));
    if (!index.tableExists("Files")) return ids;
    // LIKE may take in a few more rows (it ignores case); the lookup below
    // is by exact path.
    index.query(std::string("SELECT relativePath, fileID FROM Files WHERE relativePath LIKE '") + kAttachmentsPrefix +
                    "%'",
                {}, [&](const ReadOnlyDatabase::Row& row) {
                  auto relative = row.string(0);
                  auto id = row.string(1);
                  if (relative && id) ids.emplace(std::move(*relative), std::move(*id));
                });
  } catch (const std::exception&) {
    ids.clear();
  }
  return ids;
}

std::string relativeTo(const std::string& path, const std::string& root) {
  return fs::path(path).lexically_relative(fs::path(root)).lexically_normal().string();
}

int64_t sizeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : -1;
}

}  // namespace

OtherFiles otherFiles(const std::string& backupRoot, const std::vector<HeldAttachment>& held) {
  std::set<std::string> kept{"Info.plist", "Manifest.plist", "Manifest.db", "Status.plist"};
  try {
    // The database with its log, journal and shared-memory index: one database.
    const IOSBackupLayout::StoredDatabase sms = IOSBackupLayout::locateSMSFiles(backupRoot);
    kept.insert(relativeTo(sms.files.database, backupRoot));
    if (sms.files.log) kept.insert(relativeTo(*sms.files.log, backupRoot));
    if (sms.files.journal) kept.insert(relativeTo(*sms.files.journal, backupRoot));
    if (sms.sharedMemory) kept.insert(relativeTo(*sms.sharedMemory, backupRoot));
  } catch (const std::exception&) {
    // A log the index lists but the folder lacks: the database alone.
    try {
      kept.insert(relativeTo(IOSBackupLayout::locateSMSDatabase(backupRoot), backupRoot));
    } catch (const std::exception&) {
      // No Messages database to set aside.
    }
  }
  if (!held.empty()) {
    const std::multimap<std::string, std::string> ids = attachmentFileIDs(backupRoot);
    for (const HeldAttachment& a : held) {
      const std::optional<std::string> relative = IOSBackupLayout::attachmentRelativePath(a.recordedPath);
      if (!relative) continue;
      const auto [first, last] = ids.equal_range(*relative);
      for (auto it = first; it != last; ++it) {
        const std::string file = IOSBackupLayout::locateBackupFile(backupRoot, it->second);
        // Only a stored file that is, by its size, the archived copy, or one
        // its source is still writing or the archive still waits for.
        if (file.empty()) continue;
        const int64_t size = sizeOf(file);
        if (a.anySize ? size >= 0 : size == a.storedSize) kept.insert(relativeTo(file, backupRoot));
      }
    }
  }

  OtherFiles other;
  for (fs::recursive_directory_iterator it(backupRoot), end; it != end; ++it) {
    const fs::file_status status = it->symlink_status();
    if (fs::is_directory(status)) continue;
    if (kept.count(relativeTo(it->path().string(), backupRoot)) != 0) continue;
    ++other.files;
    if (fs::is_regular_file(status)) other.bytes += static_cast<int64_t>(it->file_size());
  }
  return other;
}

}  // namespace tessaly::PhoneBackupFolder
