#include "FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "PlatformError.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

mode_t modeOf(const std::string& path) {
  struct stat st {};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(FileSystem, AtomicWriteReplacesWholeAndLeavesNoTemporaryFile) {
  test::TempDir dir;
  const std::string path = dir.file("settings.json");
  FileSystem::writeAtomically(path, "first");
  FileSystem::writeAtomically(path, "second, longer");
  EXPECT_EQ(FileSystem::readFile(path), "second, longer");
  int entries = 0;
  for ([[maybe_unused]] auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 1);
}

TEST(FileSystem, ModesArePrivateWhenAsked) {
  test::TempDir dir;
  const std::string folder = dir.file("owner/attachments");
  FileSystem::createFolders(folder, FileSystem::privateFolderMode);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(dir.file("owner")), 0700u);
  const std::string secret = folder + "/key";
  FileSystem::writeAtomically(secret, "k", FileSystem::privateFileMode);
  EXPECT_EQ(modeOf(secret), 0600u);
  const mode_t old = ::umask(022);
  FileSystem::writeAtomically(dir.file("STATUS.json"), "{}");
  ::umask(old);
  EXPECT_EQ(modeOf(dir.file("STATUS.json")), 0644u);
}

TEST(FileSystem, FailuresAreReportedAndKeepTheOldFile) {
  test::TempDir dir;
  EXPECT_THROW(FileSystem::writeAtomically(dir.file("missing/x.json"), "x"), PlatformError);
  EXPECT_THROW(FileSystem::readFile(dir.path()), PlatformError);  // a folder is not a file
  EXPECT_THROW(FileSystem::readFile(dir.file("nothing")), PlatformError);
  // A folder at the target path cannot be replaced by a file.
  std::filesystem::create_directory(dir.file("taken"));
  EXPECT_THROW(FileSystem::writeAtomically(dir.file("taken"), "x"), PlatformError);
  EXPECT_TRUE(FileSystem::isFolder(dir.file("taken")));
}

}  // namespace
}  // namespace tessaly
