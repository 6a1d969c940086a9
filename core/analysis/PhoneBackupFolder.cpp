#include "analysis/PhoneBackupFolder.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "ingest/AttachmentStore.h"
#include "store/IOSBackupLayout.h"

namespace tessaly::PhoneBackupFolder {
namespace {

namespace fs = std::filesystem;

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
    // Only the file the lookup finds is the one whose bytes are checked
    // against the archive's copy: an index that lists the path twice names
    // another file besides it, which counts like any other.
    AttachmentStore::BackupIndexes indexes;
    std::error_code unresolved;
    const fs::path resolvedRoot = fs::canonical(backupRoot, unresolved);
    for (const HeldAttachment& a : held) {
      const std::optional<std::string> file =
          AttachmentStore::locateIOSBackupAttachment(a.recordedPath, backupRoot, &indexes).file;
      // Only a stored file that is, by its size, the archived copy, or one
      // its source is still writing or the archive still waits for.
      if (!file || unresolved) continue;
      const int64_t size = sizeOf(*file);
      if (a.anySize ? size >= 0 : size == a.storedSize) kept.insert(relativeTo(*file, resolvedRoot.string()));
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
