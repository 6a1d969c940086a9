// The cache of source files found sound: it survives a save and a load, a
// path's entry is replaced, and a file that is missing or does not decode
// holds nothing and is replaced by the next save.
#include "ingest/CheckedSourceFiles.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using SoundFile = CheckedSourceFiles::SoundFile;

TEST(CheckedSourceFilesTest, SavedEntriesLoadAgainAndAPathKeepsOneEntry) {
  test::TempDir dir;
  const std::string path = dir.file("settings/source-checks.json");
  std::filesystem::create_directories(dir.file("settings"));
  {
    CheckedSourceFiles files(path);
    EXPECT_TRUE(files.files().empty());
    files.saveIfChanged();  // nothing changed: nothing written
    EXPECT_FALSE(std::filesystem::exists(path));
    files.record({"/a/chat.db", "1:2:3:4.5:6.7"});
    files.record({"/b/sms.db", "9:9:9:9.9:9.9"});
    files.record({"/a/chat.db", "1:2:3:4.5:6.8"});
    files.saveIfChanged();
  }
  CheckedSourceFiles loaded(path);
  EXPECT_EQ(loaded.files(),
            (std::vector<SoundFile>{{"/a/chat.db", "1:2:3:4.5:6.8"}, {"/b/sms.db", "9:9:9:9.9:9.9"}}));
  struct stat before {};
  ASSERT_EQ(::stat(path.c_str(), &before), 0);
  loaded.record({"/b/sms.db", "9:9:9:9.9:9.9"});  // the same entry again
  loaded.saveIfChanged();
  struct stat after {};
  ASSERT_EQ(::stat(path.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not written again
  EXPECT_EQ(after.st_mode & 0777, 0600u);
}

TEST(CheckedSourceFilesTest, AFileThatDoesNotDecodeHoldsNothingAndIsReplaced) {
  test::TempDir dir;
  for (const std::string& text : {std::string("{\"files\": [{\"path\": 1}]}"), std::string("{\"fil"),
                                  std::string("[]"), std::string("")}) {
    SCOPED_TRACE(text);
    const std::string path = dir.file("checks.json");
    test::writeFile(path, text);
    CheckedSourceFiles files(path);
    EXPECT_TRUE(files.files().empty());
    files.record({"/a/chat.db", "1"});
    files.saveIfChanged();
    EXPECT_EQ(CheckedSourceFiles(path).files(), (std::vector<SoundFile>{{"/a/chat.db", "1"}}));
  }
  // A folder that cannot be written to costs nothing but the entry.
  CheckedSourceFiles nowhere(dir.file("missing/folder/checks.json"));
  nowhere.record({"/a/chat.db", "1"});
  EXPECT_NO_THROW(nowhere.saveIfChanged());
}

}  // namespace
}  // namespace tessaly
