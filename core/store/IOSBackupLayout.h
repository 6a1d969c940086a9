#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "store/DatabaseFiles.h"

namespace tessaly {

// Where an iPhone backup folder keeps its files: every file is stored under
// a file id, and the index Manifest.db maps domain and relative path to it.
namespace IOSBackupLayout {

// The file id of HomeDomain's Library/SMS/sms.db, the same in every backup;
// used when the index cannot name the file.
constexpr std::string_view knownSMSHash = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";

// The path of the stored sms.db: the id named by Manifest.db (or the known
// one), in the two-level layout <root>/<first two>/<id>, else flat
// <root>/<id>. Only regular files count. An id from the index that is not 40
// lower-case hexadecimal digits is refused, so that no path taken from the
// index can leave the backup folder. Throws VorpError (blobMissing when
// neither place holds the file; the index's own errors pass on).
std::string locateSMSDatabase(const std::string& backupRoot);

// The stored files of the Messages database. A phone backs up a database it
// had not checkpointed with its write-ahead log ("sms.db-wal") and
// shared-memory index ("sms.db-shm") beside it, and one caught in a write
// with its rollback journal ("sms.db-journal"), each stored under a file id
// of its own that the index lists in the database's domain; the log holds
// committed messages that are not in the database file, the journal the
// committed pages the interrupted write replaced.
struct StoredDatabase {
  // The database as locateSMSDatabase() finds it, and the stored log and
  // journal when the index lists them.
  DatabaseFiles files;
  // The stored shared-memory index, when the index lists one and it is
  // stored; it holds no rows, but it is part of the database.
  std::optional<std::string> sharedMemory;
};

// locateSMSDatabase() with the database's other files. A log or journal the
// index lists must be stored, under a valid id, as the database itself must (without it
// messages would be missed without a word): otherwise VorpError blobMissing.
StoredDatabase locateSMSFiles(const std::string& backupRoot);

// The relative path in the phone's home folder (as the index lists it, e.g.
// "Library/SMS/Attachments/ab/11/IMG_0001.jpeg" or
// "Library/SMS/StickerCache/…/sticker.heic") of a path the phone's Messages
// database records for an attachment file. The phone writes the same place
// as "~/Library/SMS/…", "~//Library/SMS/…", "/var/mobile/Library/SMS/…" and
// "/private/var/mobile/Library/SMS/…" (or without a prefix); absent for a
// path outside the phone's Messages library (Library/SMS) or with a ".."
// component.
std::optional<std::string> attachmentRelativePath(std::string_view recorded);

// True for exactly 40 lower-case hexadecimal digits.
bool isValidFileID(std::string_view fileID);

// The file stored under a valid id: two-level layout first, then flat;
// empty when neither holds a regular file.
std::string locateBackupFile(const std::string& backupRoot, const std::string& fileID);

}  // namespace IOSBackupLayout
}  // namespace tessaly
