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

namespace {

// The index's row of the Messages database: its file id and, when the index
// named it, its domain and relative path.
struct DatabaseRow {
  std::string fileID;
  std::optional<std::string> domain;
  std::optional<std::string> relativePath;
};

std::string manifestOf(const std::string& backupRoot) { return Path::join(backupRoot, "Manifest.db"); }

// `index` is left open when the index was read, for the lookups of the
// database's other files.
DatabaseRow smsRow(const std::string& backupRoot, std::optional<ReadOnlyDatabase>& index) {
  const std::string manifestPath = manifestOf(backupRoot);
  std::optional<DatabaseRow> row;
  if (FileSystem::exists(manifestPath)) {
    index.emplace(manifestPath);
    if (index->tableExists("Files")) {
      const auto take = [&](const ReadOnlyDatabase::Row& r) {
        if (row) return;
        if (std::optional<std::string> id = r.string(0)) row = DatabaseRow{std::move(*id), r.string(1), r.string(2)};
      };
      index->query(
          "SELECT fileID, domain, relativePath FROM Files WHERE relativePath = 'Library/SMS/sms.db' AND domain = "
          "'HomeDomain' LIMIT 1;",
          {}, take);
      if (!row)
        index->query("SELECT fileID, domain, relativePath FROM Files WHERE relativePath LIKE '%sms.db' LIMIT 1;", {},
                     take);
    }
  }
  if (row && !isValidFileID(row->fileID))
    throw VorpError::blobMissing("the sms.db file id in " + manifestPath +
                                 " is not 40 lower-case hexadecimal digits; refusing to read it");
  if (!row) row = DatabaseRow{std::string(knownSMSHash), std::nullopt, std::nullopt};
  return *row;
}

std::string storedDatabase(const std::string& backupRoot, const DatabaseRow& row) {
  const std::string found = locateBackupFile(backupRoot, row.fileID);
  if (found.empty()) throw VorpError::blobMissing("sms.db blob " + row.fileID + " not found under " + backupRoot);
  return found;
}

// The file id the index lists for the database's file with that suffix, in
// the database's domain.
std::optional<std::string> companionID(ReadOnlyDatabase& index, const DatabaseRow& row, const std::string& suffix) {
  if (!row.domain || !row.relativePath) return std::nullopt;
  return index.scalarString("SELECT fileID FROM Files WHERE domain = ? AND relativePath = ? LIMIT 1;",
                            {*row.domain, *row.relativePath + suffix});
}

// The stored file of the database's companion with that suffix (its log or
// its rollback journal), when the index lists one. One listed must be
// stored, under a valid id, as the database itself must: without it
// messages would be missed, or uncommitted ones read, without a word.
std::optional<std::string> storedCompanion(ReadOnlyDatabase& index, const std::string& backupRoot,
                                           const DatabaseRow& row, const std::string& suffix) {
  const std::optional<std::string> id = companionID(index, row, suffix);
  if (!id) return std::nullopt;
  if (!isValidFileID(*id))
    throw VorpError::blobMissing("the sms.db" + suffix + " file id in " + manifestOf(backupRoot) +
                                 " is not 40 lower-case hexadecimal digits; refusing to read it");
  const std::string file = locateBackupFile(backupRoot, *id);
  if (file.empty()) throw VorpError::blobMissing("sms.db" + suffix + " blob " + *id + " not found under " + backupRoot);
  return file;
}

// What follows `prefix` and the slashes after it (one or more: the phone
// also writes "~//Library"); absent when the path does not start so.
std::optional<std::string_view> afterPrefix(std::string_view path, std::string_view prefix) {
  if (path.substr(0, prefix.size()) != prefix) return std::nullopt;
  path.remove_prefix(prefix.size());
  if (path.empty() || path.front() != '/') return std::nullopt;
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return path;
}

}  // namespace

std::string locateSMSDatabase(const std::string& backupRoot) {
  std::optional<ReadOnlyDatabase> index;
  const DatabaseRow row = smsRow(backupRoot, index);
  index.reset();
  return storedDatabase(backupRoot, row);
}

StoredDatabase locateSMSFiles(const std::string& backupRoot) {
  std::optional<ReadOnlyDatabase> index;
  const DatabaseRow row = smsRow(backupRoot, index);
  StoredDatabase stored{DatabaseFiles(storedDatabase(backupRoot, row)), std::nullopt};
  if (!index) return stored;
  stored.files.log = storedCompanion(*index, backupRoot, row, "-wal");
  stored.files.journal = storedCompanion(*index, backupRoot, row, "-journal");
  if (const std::optional<std::string> sharedID = companionID(*index, row, "-shm")) {
    const std::string shared = locateBackupFile(backupRoot, *sharedID);
    if (!shared.empty()) stored.sharedMemory = shared;
  }
  return stored;
}

std::optional<std::string> attachmentRelativePath(std::string_view recorded) {
  static constexpr std::string_view folder = "Library/SMS/";
  std::optional<std::string_view> relative;
  for (std::string_view home : {"~", "/var/mobile", "/private/var/mobile"})
    if ((relative = afterPrefix(recorded, home))) break;
  if (!relative) relative = recorded;
  if (relative->substr(0, folder.size()) != folder) return std::nullopt;
  // Only a path that stays inside the library by its text.
  if (Path::hasParentReference(*relative)) return std::nullopt;
  return std::string(*relative);
}

}  // namespace tessaly::IOSBackupLayout
