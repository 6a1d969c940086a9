// Which registered sources are one database: the same folder through a
// second path that shows another device (a mirror), folders that share a
// hard-linked database, true copies, one folder under two owners, and a
// Messages folder whose database is a phone backup's; and whether a folder
// about to be registered is one of them.
#include "analysis/SameFolderSources.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/Path.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Ids = std::vector<std::string>;

Source folderSource(std::string id, std::string owner, std::string path) {
  Source s;
  s.id = std::move(id);
  s.owner = std::move(owner);
  s.format = SourceFormat::macosMessagesFolder;
  s.path = std::move(path);
  return s;
}

// Gives `to` the modification time of `from`, to the nanosecond.
void sameTimeAs(const std::string& to, const std::string& from) {
  struct stat st {};
  ASSERT_EQ(::stat(from.c_str(), &st), 0);
  const struct timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

class SameFolder : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::string folder = tmp.file("Library/Messages");
  // Paths under "mnt" are shown on another device, as a FUSE mirror or a
  // network mount shows them; paths under "mnt/forged" show the numbers of
  // the matching path in the folder, as a mirror would.
  std::string mount = tmp.file("mnt");

  void SetUp() override {
    test::writeFile(Path::join(folder, "chat.db"), "the database, some bytes");
    std::filesystem::create_directories(mount);
  }
  SameFolderSources::Examine mirrored() const {
    return [this](const std::string& path) {
      std::string looked = path;
      const std::string forged = Path::join(mount, "forged");
      if (path.rfind(forged, 0) == 0) looked = folder + path.substr(forged.size());
      std::optional<SameFolderSources::FileFacts> facts = SameFolderSources::statFile(looked);
      if (facts && path.rfind(mount, 0) == 0) facts->device += 1000;
      return facts;
    };
  }
};

TEST_F(SameFolder, AMirrorThatShowsAnotherDeviceIsOneFolderUnlessItsBytesDiffer) {
  // The mirror: the same folder under mnt.
  std::filesystem::create_directory_symlink(folder, Path::join(mount, "mirror"));
  // A true copy under mnt: its own inode, same size and time.
  const std::string copy = Path::join(mount, "copy");
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(Path::join(folder, "chat.db"), Path::join(copy, "chat.db"));
  sameTimeAs(Path::join(copy, "chat.db"), Path::join(folder, "chat.db"));
  // A file that shows the very numbers of the folder's database but holds
  // other bytes of the same length.
  const std::string forged = Path::join(mount, "forged");
  test::writeFile(Path::join(forged, "chat.db"), "the database, SOME BYTES");

  struct Case {
    std::string what;
    std::string second;
    bool one;
  };
  const std::vector<Case> cases = {
      {"mirror", Path::join(mount, "mirror"), true},
      {"true copy", copy, false},
      {"same numbers, other bytes", forged, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SameFolderSources folders({folderSource("mac", "alice", folder), folderSource("mirror", "alice", c.second)},
                                    mirrored());
    // The folder about to be registered is found behind the second path by
    // the same rule.
    const std::optional<Source> registered =
        SameFolderSources::registeredAs({folderSource("mirror", "alice", c.second)}, folderSource("", "", folder),
                                        mirrored());
    EXPECT_EQ(registered ? registered->id : "none", c.one ? "mirror" : "none");
    if (!c.one) {
      EXPECT_TRUE(folders.empty());
      EXPECT_EQ(folders.groupOf("mirror"), Ids{"mirror"});
      continue;
    }
    ASSERT_EQ(folders.groups().size(), 1u);
    EXPECT_EQ(folders.groups()[0].ids, (Ids{"mac", "mirror"}));
    EXPECT_TRUE(folders.groups()[0].oneFolder());
    EXPECT_EQ(folders.listedAs("mirror"), "mac");
    EXPECT_EQ(folders.lineOf("mirror"), "the same folder is registered twice (ids mac, mirror)");
  }
}

// Two folders of their own whose chat.db is one hard-linked file are one
// database, but not one folder: both paths stay in view.
TEST_F(SameFolder, FoldersSharingAHardLinkedDatabaseAreOneDatabaseOfTwoFolders) {
  const std::string other = tmp.file("copy");
  std::filesystem::create_directories(other);
  ASSERT_EQ(::link(Path::join(folder, "chat.db").c_str(), Path::join(other, "chat.db").c_str()), 0);
  const SameFolderSources folders(
      {folderSource("m1", "alice", folder), folderSource("c1", "alice", other), folderSource("m2", "alice", folder)});
  ASSERT_EQ(folders.groups().size(), 1u);
  EXPECT_EQ(folders.groups()[0].ids, (Ids{"m1", "c1", "m2"}));
  EXPECT_EQ(folders.groups()[0].otherPaths, Ids{other});
  EXPECT_FALSE(folders.groups()[0].oneFolder());
  EXPECT_EQ(folders.lineOf("m2"), "the same database file is registered 3 times (ids m1, c1, m2)");
}

// A phone backup's Messages database is the file its index names, not the
// index: a Messages folder whose chat.db is that file, through a link of
// either kind, is the backup's database in a folder of its own. A copy of
// it is not.
TEST_F(SameFolder, AMessagesFolderWhoseDatabaseIsAPhoneBackupsIsOneDatabaseWithIt) {
  fixture::BackupOptions options;
  options.messages.messageCount = 3;
  options.messages.attachmentCount = 0;
  const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(tmp.file("backups"), options);
  Source phone = folderSource("phone", "alice", backup.folder);
  phone.format = SourceFormat::iosDeviceBackup;
  const std::string mac = tmp.file("Mac");
  const std::string chat = Path::join(mac, "chat.db");
  struct Case {
    std::string what;
    std::function<void()> arrange;
    bool one;
  };
  const std::vector<Case> cases = {
      {"chat.db a link to the backup's database", [&] { std::filesystem::create_symlink(backup.smsPath, chat); }, true},
      {"chat.db a hard link to it", [&] { ASSERT_EQ(::link(backup.smsPath.c_str(), chat.c_str()), 0); }, true},
      {"chat.db a copy of it", [&] { std::filesystem::copy_file(backup.smsPath, chat); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(mac);
    std::filesystem::create_directories(mac);
    c.arrange();
    // Registered either way round, and by another owner.
    const SameFolderSources phoneFirst(
        {phone, folderSource("mac", "alice", mac), folderSource("erin-mac", "erin", mac)});
    const SameFolderSources macFirst({folderSource("mac", "alice", mac), phone});
    const std::optional<Source> registered = SameFolderSources::registeredAs({phone}, folderSource("", "", mac));
    EXPECT_EQ(registered ? registered->id : "none", c.one ? "phone" : "none");
    EXPECT_EQ(phoneFirst.folderOf("erin-mac"), c.one ? "phone" : "mac");
    if (!c.one) {
      EXPECT_TRUE(phoneFirst.empty());
      EXPECT_TRUE(macFirst.empty());
      continue;
    }
    ASSERT_EQ(phoneFirst.groups().size(), 1u);
    EXPECT_EQ(phoneFirst.groups()[0].ids, (Ids{"phone", "mac"}));
    EXPECT_EQ(phoneFirst.groups()[0].otherPaths, Ids{mac});
    EXPECT_EQ(phoneFirst.lineOf("mac"), "the same database file is registered twice (ids phone, mac)");
    ASSERT_EQ(macFirst.groups().size(), 1u);
    EXPECT_EQ(macFirst.groups()[0].ids, (Ids{"mac", "phone"}));
    EXPECT_EQ(macFirst.groups()[0].otherPaths, Ids{backup.folder});
  }
  // The backup registered again through a link to its folder is still one
  // folder.
  std::filesystem::create_directory_symlink(backup.folder, tmp.file("phone-link"));
  Source again = phone;
  again.id = "again";
  again.path = tmp.file("phone-link");
  const SameFolderSources twice({phone, again});
  ASSERT_EQ(twice.groups().size(), 1u);
  EXPECT_TRUE(twice.groups()[0].oneFolder());
  EXPECT_EQ(twice.lineOf("again"), "the same folder is registered twice (ids phone, again)");
}

// Two owners are two archives: one folder registered by each is no group,
// and each id stays its own.
TEST_F(SameFolder, OneFolderUnderTwoOwnersIsNoGroup) {
  const SameFolderSources folders({folderSource("mac-messages", "alice", folder),
                                   folderSource("mac-erin", "erin", folder),
                                   folderSource("erin-again", "erin", folder)});
  ASSERT_EQ(folders.groups().size(), 1u);
  EXPECT_EQ(folders.groups()[0].ids, (Ids{"mac-erin", "erin-again"}));
  EXPECT_EQ(folders.listedAs("mac-messages"), "mac-messages");
  EXPECT_EQ(folders.listedAs("erin-again"), "mac-erin");
}

// Removals count one folder once, whoever registered it: another owner's
// registration of it, by any path the rule above takes for it, stands for
// the same folder; a true copy, or a folder with none of it, does not.
TEST_F(SameFolder, AFolderToRemoveIsOneUnderEveryOwner) {
  std::filesystem::create_directory_symlink(folder, tmp.file("link"));
  std::filesystem::create_directory_symlink(folder, Path::join(mount, "mirror"));
  const std::string hardLinked = tmp.file("hard"), copy = tmp.file("copy");
  std::filesystem::create_directories(hardLinked);
  ASSERT_EQ(::link(Path::join(folder, "chat.db").c_str(), Path::join(hardLinked, "chat.db").c_str()), 0);
  std::filesystem::create_directories(copy);
  std::filesystem::copy_file(Path::join(folder, "chat.db"), Path::join(copy, "chat.db"));
  struct Case {
    std::string what;
    std::string first, second;  // alice's path, then erin's
    bool one;
  };
  const std::vector<Case> cases = {
      {"the same path", folder, folder, true},
      {"a link", folder, tmp.file("link"), true},
      {"a mirror", folder, Path::join(mount, "mirror"), true},
      {"a hard-linked database", folder, hardLinked, true},
      {"a true copy", folder, copy, false},
      {"a missing folder, named alike", tmp.file("gone"), tmp.file("gone"), true},
      {"missing folders, named apart", tmp.file("gone"), tmp.file("gone2"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SameFolderSources folders({folderSource("alice-m", "alice", c.first), folderSource("erin-m", "erin", c.second),
                                     folderSource("erin-c", "erin", copy == c.second ? folder : copy)},
                                    mirrored());
    EXPECT_TRUE(folders.empty());  // two owners' registrations are never one group
    EXPECT_EQ(folders.folderOf("alice-m"), "alice-m");
    EXPECT_EQ(folders.folderOf("erin-m"), c.one ? "alice-m" : "erin-m");
  }
  // Through a registration of each owner, and an unregistered id.
  const SameFolderSources chained({folderSource("alice-m", "alice", tmp.file("link")),
                                   folderSource("erin-c", "erin", copy), folderSource("erin-m", "erin", folder),
                                   folderSource("frank-m", "frank", Path::join(mount, "mirror"))},
                                  mirrored());
  EXPECT_EQ(chained.folderOf("erin-c"), "erin-c");
  EXPECT_EQ(chained.folderOf("frank-m"), "alice-m");
  EXPECT_EQ(chained.folderOf("nobody"), "nobody");
}

}  // namespace
}  // namespace tessaly
