// What a phone backup folder holds besides its bookkeeping, its Messages
// database and the message attachments the archive holds.
#include "analysis/PhoneBackupFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Path.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using PhoneBackupFolder::HeldAttachment;

// The generated index names this message attachment (and a camera photo).
const std::string kRecorded = "Library/SMS/Attachments/ab/11/IMG_0002.jpeg";

std::string storedPath(const std::string& folder, const std::string& domain, const std::string& relative) {
  const std::string id = fixture::backupFileID(domain, relative);
  return Path::join(Path::join(folder, id.substr(0, 2)), id);
}

// A small backup whose index names the message attachment, stored with 300
// bytes.
std::string backupWithAnAttachment(const std::string& root) {
  fixture::BackupOptions options;
  options.messages.messageCount = 5;
  options.messages.attachmentCount = 0;
  const std::string folder = fixture::writeIPhoneBackup(root, options).folder;
  test::writeFile(storedPath(folder, "HomeDomain", kRecorded), std::string(300, 'j'));
  return folder;
}

TEST(PhoneBackupFolder, CountsEverythingTheArchiveDoesNotStandFor) {
  test::TempDir tmp;
  const std::string folder = backupWithAnAttachment(tmp.path());
  test::writeFile(Path::join(folder, "Status.plist"), "status");

  struct Case {
    std::string what;
    std::vector<HeldAttachment> held;
    std::vector<std::pair<std::string, std::string>> extra;  // path in the folder, bytes
    int64_t files;
    int64_t bytes;
    std::string index = {};  // run on the copy's index
  };
  const std::string photo = storedPath(folder, "CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC");
  const std::vector<Case> cases = {
      {"bookkeeping, Messages database and a held attachment", {{"~/" + kRecorded, 300}}, {}, 0, 0},
      {"the attachment is not in the archive", {}, {}, 1, 300},
      {"the archived copy has another size", {{"~/" + kRecorded, 299}}, {}, 1, 300},
      {"a file its source is still writing, held or not", {{"~/" + kRecorded, 0, true}}, {}, 0, 0},
      {"a photo and app data", {{"~/" + kRecorded, 300}}, {{photo, std::string(1000, 'p')}, {"Other.plist", "x"}}, 2,
       1001},
      {"a bookkeeping name below the top counts", {{kRecorded, 300}}, {{"00/Info.plist", "abc"}}, 1, 3},
      {"held under the phone's absolute path", {{"/var/mobile/" + kRecorded, 300}}, {}, 0, 0},
      {"held under the private absolute path", {{"/private/var/mobile/" + kRecorded, 300}}, {}, 0, 0},
      {"held under a doubled slash", {{"~//" + kRecorded, 300}}, {}, 0, 0},
      // Only one of the two is the file whose bytes are checked.
      {"the index lists the path twice, with another file of the same size",
       {{"~/" + kRecorded, 300}},
       {{storedPath(folder, "MediaDomain", kRecorded), std::string(300, 'k')}},
       1,
       300,
       "INSERT INTO Files (fileID, domain, relativePath, flags) VALUES ('" +
           fixture::backupFileID("MediaDomain", kRecorded) + "', 'MediaDomain', '" + kRecorded + "', 1);"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir copyRoot;
    const std::string copy = Path::join(copyRoot.path(), "backup");
    std::filesystem::copy(folder, copy, std::filesystem::copy_options::recursive);
    for (const auto& [path, bytes] : c.extra)
      test::writeFile(path.front() == '/' ? Path::join(copy, path.substr(folder.size() + 1)) : Path::join(copy, path),
                      bytes);
    if (!c.index.empty()) test::execFile(Path::join(copy, "Manifest.db"), c.index);
    const PhoneBackupFolder::OtherFiles other = PhoneBackupFolder::otherFiles(copy, c.held);
    EXPECT_EQ(other.files, c.files);
    EXPECT_EQ(other.bytes, c.bytes);
  }
}

// A database backed up before its checkpoint keeps its log and shared-memory
// index as files of their own: they are the database, not the phone's other
// files.
TEST(PhoneBackupFolder, TheDatabasesLogIsPartOfTheDatabase) {
  test::TempDir tmp;
  fixture::BackupOptions options;
  options.messages.messageCount = 5;
  options.messages.attachmentCount = 0;
  options.messagesOnlyInLog = 2;
  const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(tmp.path(), options);
  ASSERT_TRUE(std::filesystem::exists(backup.logPath));
  ASSERT_TRUE(std::filesystem::exists(backup.sharedMemoryPath));
  const PhoneBackupFolder::OtherFiles other = PhoneBackupFolder::otherFiles(backup.folder, {});
  EXPECT_EQ(other.files, 0);
  EXPECT_EQ(other.bytes, 0);
}

// Without a readable index no stored file can be told to be an attachment.
TEST(PhoneBackupFolder, AnUnreadableIndexNamesNoAttachment) {
  test::TempDir tmp;
  const std::string folder = backupWithAnAttachment(tmp.path());
  test::writeFile(Path::join(folder, "Manifest.db"), "not a database");
  const PhoneBackupFolder::OtherFiles other = PhoneBackupFolder::otherFiles(folder, {{"~/" + kRecorded, 300}});
  // Nor the Messages database: the attachment and it both count.
  EXPECT_EQ(other.files, 2);
  EXPECT_GT(other.bytes, 300);
}

}  // namespace
}  // namespace tessaly
