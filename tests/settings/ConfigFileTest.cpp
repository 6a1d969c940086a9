// Guarded settings files: the three load outcomes with their reasons, the
// refused save that leaves an unreadable file byte for byte as it was, and the
// settings-file JSON form.
#include "settings/ConfigFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/FileSystem.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "records/VorpError.h"
#include "settings/ContributingMac.h"
#include "settings/MachineIdentity.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Record = MachineIdentity::Record;

const TimePoint march1 = TimePoint::fromSeconds(1740817800);  // 2025-03-01T08:30:00Z

mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

std::string refusal(const std::string& path) {
  return "sqlite: refusing to overwrite " + path + ": the existing file could not be read, so writing would destroy it";
}

TEST(ConfigFile, AbsentThenFirstSaveCreatesFileAndFolders) {
  test::TempDir dir;
  const std::string path = dir.file("deep/er/machine.json");
  const auto outcome = ConfigFile::load<Record>(path);
  EXPECT_TRUE(outcome.isAbsent());
  EXPECT_FALSE(outcome.value());
  EXPECT_FALSE(outcome.blocksWriting());

  ConfigFile::save(Record{"M-1", march1}, path, outcome.blocksWriting());
  const auto again = ConfigFile::load<Record>(path);
  ASSERT_TRUE(again.isLoaded());
  EXPECT_EQ(again.value(), (Record{"M-1", march1}));
  EXPECT_FALSE(again.blocksWriting());
  // Settings hold names, paths and ids: private folders and files.
  EXPECT_EQ(modeOf(dir.file("deep")), 0700u);
  EXPECT_EQ(modeOf(dir.file("deep/er")), 0700u);
  EXPECT_EQ(modeOf(path), 0600u);
}

TEST(ConfigFile, DanglingLinkCountsAsAbsent) {
  test::TempDir dir;
  const std::string path = dir.file("machine.json");
  ASSERT_EQ(::symlink(dir.file("nowhere").c_str(), path.c_str()), 0);
  EXPECT_TRUE(ConfigFile::load<Record>(path).isAbsent());
}

// Every kind of unusable file: it loads as unreadable with its reason, blocks
// writing, and the blocked save refuses with the exact text while the bytes on
// disk stay identical.
TEST(ConfigFile, UnreadableFilesAreNeverOverwritten) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;   // nothing: a folder stands at the path
    std::optional<std::string> reason;  // nothing: the decoder's own description
  };
  const Case cases[] = {
      {"zero bytes", std::string(), std::string(ConfigFile::emptyFileReason)},
      {"white space only", std::string(" \n\t\n"), std::nullopt},
      {"undecodable JSON", std::string("{\"machineID\": \"M-1\", "), std::nullopt},
      {"invalid UTF-8", std::string("{\"machineID\": \"\xff\", \"createdAt\": \"2025-03-01T08:30:00Z\"}"),
       std::nullopt},
      {"required key missing", std::string("{\"machineID\": \"M-1\"}"), std::nullopt},
      {"date with a fraction", std::string("{\"machineID\": \"M-1\", \"createdAt\": \"2025-03-01T08:30:00.5Z\"}"),
       std::nullopt},
      {"a list, not an object", std::string("[]"), std::nullopt},
      // Root reads any file, so a folder at the path stands in for a file
      // without read permission.
      {"folder at the path", std::nullopt, std::string(ConfigFile::couldNotBeOpenedReason)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.file("machine.json");
    std::string fingerprintPath = path;
    if (c.bytes) {
      test::writeFile(path, *c.bytes);
    } else {
      fingerprintPath = Path::join(path, "inside");
      test::writeFile(fingerprintPath, "keep me");
    }
    const std::string before = test::sha256OfFile(fingerprintPath);
    ASSERT_FALSE(before.empty());

    const auto outcome = ConfigFile::load<Record>(path);
    ASSERT_TRUE(outcome.isUnreadable());
    EXPECT_TRUE(outcome.blocksWriting());
    EXPECT_FALSE(outcome.value());
    if (c.reason) {
      EXPECT_EQ(outcome.reason(), c.reason);
    } else {
      // A decoder's description, never the empty-file text.
      EXPECT_FALSE(outcome.reason()->empty());
      EXPECT_NE(outcome.reason(), ConfigFile::emptyFileReason);
    }

    try {
      ConfigFile::save(Record{"M-2", march1}, path, outcome.blocksWriting());
      ADD_FAILURE() << "a blocked save wrote";
    } catch (const VorpError& e) {
      EXPECT_EQ(e.kind(), VorpError::Kind::sqlite);
      EXPECT_EQ(std::string(e.what()), refusal(path));
    }
    EXPECT_EQ(test::sha256OfFile(fingerprintPath), before);
    EXPECT_EQ(FileSystem::isFolder(path), !c.bytes.has_value());
  }
}

TEST(ConfigFile, BlockStaysUntilTheNextLoadEvenAfterARepair) {
  test::TempDir dir;
  const std::string path = dir.file("machine.json");
  test::writeFile(path, "");
  const bool blocked = ConfigFile::load<Record>(path).blocksWriting();
  ASSERT_TRUE(blocked);

  const std::string repaired = "{\"createdAt\":\"2025-03-01T08:30:00Z\",\"machineID\":\"M-1\"}";
  test::writeFile(path, repaired);
  EXPECT_THROW(ConfigFile::save(Record{"M-2", march1}, path, blocked), VorpError);
  EXPECT_EQ(FileSystem::readFile(path), repaired);

  const auto reloaded = ConfigFile::load<Record>(path);
  ASSERT_TRUE(reloaded.isLoaded());
  ConfigFile::save(Record{"M-2", march1}, path, reloaded.blocksWriting());
  EXPECT_EQ(ConfigFile::load<Record>(path).value()->machineID, "M-2");
}

TEST(ConfigFile, SettingsFileFormIsByteStable) {
  test::TempDir dir;
  const std::string path = dir.file("mac.json");
  // A fraction of a second is not written, and reads back as the whole second.
  ContributingMac mac{"M/1", "Kitchen iMac", "alice", march1 + 0.75, 42};
  ConfigFile::save(mac, path, false);
  EXPECT_EQ(FileSystem::readFile(path),
            "{\n"
            "  \"displayName\" : \"Kitchen iMac\",\n"
            "  \"lastRunAt\" : \"2025-03-01T08:30:00Z\",\n"
            "  \"lastRunMessages\" : 42,\n"
            "  \"machineID\" : \"M\\/1\",\n"
            "  \"owner\" : \"alice\"\n"
            "}");
  mac.lastRunAt = march1;
  EXPECT_EQ(ConfigFile::load<ContributingMac>(path).value(), mac);
  // Readers accept an unescaped slash as well.
  test::writeFile(path, "{\"machineID\":\"M/1\",\"displayName\":\"d\",\"owner\":\"o\",\"lastRunMessages\":0}");
  EXPECT_EQ(ConfigFile::load<ContributingMac>(path).value()->machineID, "M/1");
}

TEST(ConfigFile, FailedWriteIsPassedOnAndLeavesNothing) {
  test::TempDir dir;
  test::writeFile(dir.file("plain"), "x");
  // The folder part is a regular file, so the folder cannot be made.
  EXPECT_THROW(ConfigFile::save(Record{"M-1", march1}, dir.file("plain/machine.json"), false), PlatformError);
  EXPECT_EQ(FileSystem::readFile(dir.file("plain")), "x");
}

TEST(ConfigFile, TextThatIsNotUtf8IsRefusedBeforeAnythingIsWritten) {
  test::TempDir dir;
  const std::string saved = dir.file("settings/mac.json");
  const ContributingMac good{"M-1", "Kitchen iMac", "alice", march1, 1};
  ConfigFile::save(good, saved, false);
  const std::string before = FileSystem::readFile(saved);
  const std::string fresh = dir.file("new/mac.json");
  // A display name in Latin-1, as a Linux host or folder name can be.
  const ContributingMac odd{"M-1", "Sicherung-M\xfcller", "alice", march1, 1};
  for (const std::string& path : {saved, fresh}) {
    try {
      ConfigFile::save(odd, path, false);
      ADD_FAILURE() << "text that is not UTF-8 was written";
    } catch (const JsonEncodeError& e) {
      EXPECT_EQ(std::string(e.what()), "could not save " + path +
                                           ": the text \"Sicherung-M\uFFFDller\" is not valid UTF-8 (shown with "
                                           "\uFFFD in place of the bad bytes), so it cannot be written as JSON. "
                                           "Nothing was written.");
    }
  }
  // The old file is as it was and still loads; nothing was created for the
  // new one, not even its folder.
  EXPECT_EQ(FileSystem::readFile(saved), before);
  EXPECT_EQ(ConfigFile::load<ContributingMac>(saved).value(), good);
  EXPECT_FALSE(FileSystem::exists(dir.file("new")));
}

TEST(ConfigFile, ASettingsFileThatIsALinkIsWrittenThroughToItsTarget) {
  test::TempDir dir;
  // The user keeps the real file elsewhere (a dotfiles folder, say) and links
  // it into the settings folder; a save must not replace the link.
  const std::string target = dir.file("dotfiles/machine.json");
  const std::string link = dir.file("settings/machine.json");
  const std::string linkToLink = dir.file("settings/alias.json");
  ConfigFile::save(Record{"M-1", march1}, target, false);
  ::mkdir(dir.file("settings").c_str(), 0700);
  ASSERT_EQ(::symlink("../dotfiles/machine.json", link.c_str()), 0);  // relative to the link's folder
  ASSERT_EQ(::symlink(link.c_str(), linkToLink.c_str()), 0);

  ConfigFile::save(Record{"M-2", march1}, link, ConfigFile::load<Record>(link).blocksWriting());
  ConfigFile::save(Record{"M-3", march1}, linkToLink, false);
  struct stat st {};
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(::lstat(linkToLink.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(ConfigFile::load<Record>(target).value()->machineID, "M-3");
  EXPECT_EQ(ConfigFile::load<Record>(link).value()->machineID, "M-3");
  EXPECT_EQ(modeOf(target), 0600u);

  // A link whose target does not exist yet: the target is created.
  const std::string dangling = dir.file("settings/later.json");
  ASSERT_EQ(::symlink(dir.file("dotfiles/later.json").c_str(), dangling.c_str()), 0);
  ConfigFile::save(Record{"M-4", march1}, dangling, ConfigFile::load<Record>(dangling).blocksWriting());
  EXPECT_EQ(ConfigFile::load<Record>(dir.file("dotfiles/later.json")).value()->machineID, "M-4");
  ASSERT_EQ(::lstat(dangling.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));

  // A loop of links is an error, and nothing is written.
  const std::string loopA = dir.file("settings/a.json");
  const std::string loopB = dir.file("settings/b.json");
  ASSERT_EQ(::symlink(loopB.c_str(), loopA.c_str()), 0);
  ASSERT_EQ(::symlink(loopA.c_str(), loopB.c_str()), 0);
  EXPECT_THROW(ConfigFile::save(Record{"M-5", march1}, loopA, false), PlatformError);
}

}  // namespace
}  // namespace tessaly
