// Which registered sources are one database: the same folder through a
// second path that shows another device (a mirror), folders that share a
// hard-linked database, true copies, and one folder under two owners; and
// whether a folder about to be registered is one of them.
#include "analysis/SameFolderSources.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Path.h"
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
