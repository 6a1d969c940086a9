#include "platform/FileSystem.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/Path.h"
#include "common/PlatformError.h"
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

// The write of a file in a folder that may be written but not opened for
// reading: the rename succeeds, the folder sync cannot open the folder. The
// outcome as an exit status: 0 the new content with a warning, 1 no warning,
// 2 old content, 3 the write threw.
int writeIntoUnreadableFolder(const std::string& folder) {
  try {
    const auto warning = FileSystem::writeAtomically(folder + "/settings.json", "new");
    if (FileSystem::readFile(folder + "/settings.json") != "new") return 2;
    if (!warning) return 1;
    const std::string expected = "the new content of " + folder +
                                 "/settings.json was written, but could not open folder " + folder +
                                 ": Permission denied, so a power loss now could bring back the previous content";
    return *warning == expected ? 0 : 4;
  } catch (const std::exception&) {
    return 3;
  }
}

TEST(FileSystem, AFailedFolderSyncAfterTheRenameIsAWarningNotAFailure) {
  test::TempDir dir;
  ::chmod(dir.path().c_str(), 0755);
  const std::string folder = dir.file("settings");
  std::filesystem::create_directory(folder);
  test::writeFile(folder + "/settings.json", "old");
  ::chmod((folder + "/settings.json").c_str(), 0666);
  if (::geteuid() != 0) {
    ::chmod(folder.c_str(), 0300);  // write and search, no read
    EXPECT_EQ(writeIntoUnreadableFolder(folder), 0);
    ::chmod(folder.c_str(), 0700);
    return;
  }
  // Root opens any folder, so the write runs in a child that gives up root for
  // the unprivileged "nobody" account, which owns the folder.
  ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  ::chmod(folder.c_str(), 0300);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(5);
    ::_exit(writeIntoUnreadableFolder(folder));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::chmod(folder.c_str(), 0700);
  EXPECT_EQ(FileSystem::readFile(folder + "/settings.json"), "new");
}

// A writer killed before its rename leaves ".<name>.tmp-<hex>" beside the
// target; the next writer's clean-up removes exactly those of its own
// target, in that folder, and never one that a live writer holds.
TEST(FileSystem, LeftoverTemporariesOfATargetAreRemovedAndNothingElse) {
  test::TempDir dir;
  const std::string target = dir.file("STATUS.json");
  struct Case {
    std::string name;
    bool removed;
  };
  const std::vector<Case> cases{
      {".STATUS.json.tmp-0123456789abcdef", true},
      {".STATUS.json.tmp-ab", true},
      {".STATUS.json.tmp-", false},                    // no suffix: not a name the writer makes
      {".STATUS.json.tmp-0123456789abcdef-journal", false},
      {".STATUS.json.tmp-notahexsuffix", false},
      {".sources.json.tmp-0123456789abcdef", false},  // another target's
      {"STATUS.json.tmp-0123456789abcdef", false},
      {"STATUS.json", false},
  };
  for (const Case& c : cases) test::writeFile(dir.file(c.name), "x");
  // Not regular files: a folder and a link to a file elsewhere.
  std::filesystem::create_directory(dir.file(".STATUS.json.tmp-d1"));
  test::writeFile(dir.file("elsewhere/kept"), "kept");
  std::filesystem::create_symlink(dir.file("elsewhere/kept"), dir.file(".STATUS.json.tmp-e2"));
  // A subfolder's temporaries are not this folder's.
  test::writeFile(dir.file("sub/.STATUS.json.tmp-f3"), "x");
  // A write still at work.
  const FileSystem::TemporaryFile live = FileSystem::createTemporaryFor(target, FileSystem::privateFileMode);
  EXPECT_EQ(Path::parent(live.path), dir.path());
  EXPECT_EQ(Path::lastComponent(live.path).rfind(FileSystem::temporaryPrefixFor(target), 0), 0u);

  EXPECT_EQ(FileSystem::removeLeftoverTemporaries(target), 2);
  for (const Case& c : cases) EXPECT_EQ(FileSystem::exists(dir.file(c.name)), !c.removed) << c.name;
  EXPECT_TRUE(FileSystem::isFolder(dir.file(".STATUS.json.tmp-d1")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir.file(".STATUS.json.tmp-e2")));
  EXPECT_EQ(FileSystem::readFile(dir.file("elsewhere/kept")), "kept");
  EXPECT_TRUE(FileSystem::exists(dir.file("sub/.STATUS.json.tmp-f3")));
  EXPECT_TRUE(FileSystem::exists(live.path));

  // Once its writer is gone (a kill closes the descriptor), it is a leftover.
  ::close(live.fd);
  EXPECT_EQ(FileSystem::removeLeftoverTemporaries(target), 1);
  EXPECT_FALSE(FileSystem::exists(live.path));
  // A missing folder has nothing to remove.
  EXPECT_EQ(FileSystem::removeLeftoverTemporaries(dir.file("none/STATUS.json")), 0);
}

}  // namespace
}  // namespace tessaly
