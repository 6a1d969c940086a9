#include "analysis/DeletionCheckBasis.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

Source messagesFolder(const std::string& path) {
  Source s;
  s.id = "mac";
  s.owner = "alice";
  s.format = SourceFormat::macosMessagesFolder;
  s.path = path;
  return s;
}

// A folder's basis covers what its links lead to: a Messages folder whose
// database, or whose attachments folder, is a link to another place has
// changed when that place has. A link back to its own folder ends the walk.
TEST(DeletionCheckBasis, AChangeBehindALinkInAFolderIsAChange) {
  struct Case {
    std::string what;
    std::function<void(const std::string& folder, const std::string& elsewhere)> arrange, change;
  };
  const std::vector<Case> cases = {
      {"the database, a link to a file",
       [](const std::string& folder, const std::string& elsewhere) {
         test::writeFile(elsewhere + "/chat.db", "rows");
         fs::create_symlink(elsewhere + "/chat.db", folder + "/chat.db");
       },
       [](const std::string&, const std::string& elsewhere) { test::writeFile(elsewhere + "/chat.db", "other rows"); }},
      {"the attachments, a link to a folder",
       [](const std::string& folder, const std::string& elsewhere) {
         test::writeFile(elsewhere + "/a/photo.jpg", "photo");
         fs::create_directory_symlink(elsewhere + "/a", folder + "/Attachments");
       },
       [](const std::string&, const std::string& elsewhere) { test::writeFile(elsewhere + "/a/new.jpg", "new"); }},
      {"a link back to the folder itself",
       [](const std::string& folder, const std::string&) {
         test::writeFile(folder + "/chat.db", "rows");
         fs::create_directory_symlink(folder, folder + "/loop");
         fs::create_directory_symlink(folder, folder + "/again");
       },
       [](const std::string& folder, const std::string&) { test::writeFile(folder + "/chat.db", "other rows"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir tmp;
    const std::string folder = tmp.file("Messages"), elsewhere = tmp.file("elsewhere");
    fs::create_directories(folder);
    fs::create_directories(elsewhere);
    c.arrange(folder, elsewhere);
    const std::vector<Source> sources{messagesFolder(folder)};
    const DeletionCheckBasis then = DeletionCheckBasis::take(sources, tmp.file("archive"));
    EXPECT_EQ(DeletionCheckBasis::change(then, DeletionCheckBasis::take(sources, tmp.file("archive"))), std::nullopt);
    c.change(folder, elsewhere);
    EXPECT_EQ(DeletionCheckBasis::change(then, DeletionCheckBasis::take(sources, tmp.file("archive"))),
              "the folder " + folder);
  }
}

// The verdicts lean on what the owner's archive holds: an archive put back
// to an older copy of itself (the store alone, its status left as it was)
// no longer holds what the check found held, so the check no longer holds.
TEST(DeletionCheckBasis, AnArchiveStorePutBackToAnOlderCopyIsAChange) {
  test::TempDir tmp;
  const std::string folder = tmp.file("Messages"), root = tmp.file("archive");
  fs::create_directories(folder);
  test::writeFile(folder + "/chat.db", "rows");
  const ArchiveLayout layout(root);
  test::writeFile(layout.statusPath(), "{\"generatedAt\": 1}");
  const std::string store = layout.storePath("alice");
  test::writeFile(store, "the archive with every message of chat.db");
  const std::vector<Source> sources{messagesFolder(folder)};
  const DeletionCheckBasis then = DeletionCheckBasis::take(sources, root);
  // An older copy of the store laid back over it.
  test::writeFile(store + ".older", "older");
  fs::rename(store + ".older", store);
  EXPECT_NE(DeletionCheckBasis::change(then, DeletionCheckBasis::take(sources, root)), std::nullopt);
}

// The store's state is what it holds and which file it is, not its size or
// times: a read of it (the check's own, which may leave -wal and -shm files)
// and the log moved into the file when the last writer closes leave the
// basis as it was, while an older copy written over the file in place,
// keeping its inode, is a change.
TEST(DeletionCheckBasis, TheStoreIsJudgedByWhatItHoldsNotByItsLog) {
  test::TempDir tmp;
  const std::string folder = tmp.file("Messages"), root = tmp.file("archive");
  fs::create_directories(folder);
  test::writeFile(folder + "/chat.db", "rows");
  test::writeFile(ArchiveLayout(root).statusPath(), "{\"generatedAt\": 1}");
  const std::string store = ArchiveLayout(root).storePath("alice");
  const std::vector<Source> sources{messagesFolder(folder)};
  const TimePoint at = TimePoint::fromSeconds(1'750'000'000);
  std::string older;
  {
    VorpStore writer(store);
    writer.recordRun("mac", at, at, 3, 10, true, std::nullopt);
  }
  older = FileSystem::readFile(store);
  const auto inode = [&] {
    struct stat st {};
    return ::stat(store.c_str(), &st) == 0 ? st.st_ino : 0;
  };

  std::optional<DeletionCheckBasis> then;
  {
    // A second run's record still in the log when the basis is taken.
    VorpStore writer(store);
    writer.recordRun("mac", at + 60, at + 60, 2, 12, true, std::nullopt);
    ASSERT_GT(fs::file_size(store + "-wal"), 0u);
    then = DeletionCheckBasis::take(sources, root);
    { VorpStore reader(store, VorpStore::OpenMode::inspect); }
    EXPECT_EQ(DeletionCheckBasis::change(*then, DeletionCheckBasis::take(sources, root)), std::nullopt);
  }
  // The writer closed: its log is now in the file.
  EXPECT_FALSE(fs::exists(store + "-wal"));
  EXPECT_EQ(DeletionCheckBasis::change(*then, DeletionCheckBasis::take(sources, root)), std::nullopt);

  // The older copy written over the same file, as a copy in place does.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(store + suffix);
  const auto before = inode();
  {
    std::ofstream out(store, std::ios::binary | std::ios::trunc);
    out.write(older.data(), static_cast<std::streamsize>(older.size()));
  }
  ASSERT_EQ(inode(), before);
  EXPECT_EQ(DeletionCheckBasis::change(*then, DeletionCheckBasis::take(sources, root)), "the archive of alice");
}

}  // namespace
}  // namespace tessaly
