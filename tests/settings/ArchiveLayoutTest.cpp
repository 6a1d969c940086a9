// Where each part of an archive lies, and that no owner's parts leave the
// root.
#include "settings/ArchiveLayout.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "platform/FileSystem.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// A machine id is made into a single file name the way owner names are: "../a/b" becomes ".._a_b"
// before ".json" is added, so the file stays in the machines folder.
TEST(ArchiveLayout, RootFiles) {
  const ArchiveLayout layout("/archive");
  EXPECT_EQ(layout.statusPath(), "/archive/STATUS.json");
  EXPECT_EQ(layout.runLockPath(), "/archive/.tessaly-run.lock");
  EXPECT_EQ(layout.machinesFolder(), "/archive/machines");
  EXPECT_EQ(layout.machineStatusPath("3F2A-11"), "/archive/machines/3F2A-11.json");
  EXPECT_EQ(layout.machineStatusPath("../a/b"), "/archive/machines/.._a_b.json");
  EXPECT_EQ(ArchiveLayout("/archive/").statusPath(), "/archive/STATUS.json");

  const auto names = ArchiveLayout::rootFileNames();
  // The names are copied into strings to compare them with the expected vector. That comparison
  // includes order, so adding or moving a root file means changing this list too. The "-wal",
  // "-shm" and "-journal" entries are the side files SQLite keeps next to a database.
  const std::vector<std::string> files(names.begin(), names.end());
  EXPECT_EQ(files, (std::vector<std::string>{"STATUS.json", "vorp.db", "vorp.db-wal", "vorp.db-shm", "vorp.db-journal",
                                             "MANIFEST.json", ".tessaly-run.lock"}));
}

// Each slash turns into one underscore and dots are kept, so "a/../b" becomes "a_.._b". Three dots
// have no special meaning to the file system and pass unchanged. A relative root stays relative.
TEST(ArchiveLayout, OwnerPartsStayInsideTheRoot) {
  const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
      {"/archive", "alice", "/archive/alice"},
      {"/archive/", "alice", "/archive/alice"},
      {"/archive", "family/alice", "/archive/family_alice"},
      {"/archive", "../etc", "/archive/.._etc"},
      {"/archive", "a/../b", "/archive/a_.._b"},
      {"/archive", "/", "/archive/_"},
      {"/archive", "...", "/archive/..."},
      {"/archive", "Zo\u00eb Smith", "/archive/Zo\u00eb Smith"},
      {"relative/root", "bob", "relative/root/bob"},
  };
  for (const auto& [root, owner, folder] : cases) {
    const ArchiveLayout layout(root);
    EXPECT_EQ(layout.ownerFolder(owner), folder) << owner;
    // The store, manifest and attachments are expected under the same folder string, so a method
    // that handled the owner differently from ownerFolder would fail here.
    EXPECT_EQ(layout.storePath(owner), folder + "/vorp.db") << owner;
    EXPECT_EQ(layout.manifestPath(owner), folder + "/MANIFEST.json") << owner;
    EXPECT_EQ(layout.attachmentsFolder(owner), folder + "/attachments") << owner;
  }
  // The empty owner, where allowed, keeps its parts in the root.
  EXPECT_EQ(ArchiveLayout("/archive").storePath("", /*allowEmpty=*/true), "/archive/vorp.db");
  EXPECT_EQ(ArchiveLayout("/archive").attachmentsFolder("", true), "/archive/attachments");
}

// Each method that takes an owner is tried by itself, because the refusal has to hold whichever
// one a caller uses first.
TEST(ArchiveLayout, OwnerNamesThatNameNoFolderOfTheirOwnAreRefused) {
  const ArchiveLayout layout("/archive");
  for (const std::string& owner : {std::string(""), std::string("."), std::string(".."), std::string("a\0b", 3)}) {
    EXPECT_THROW(layout.storePath(owner), std::invalid_argument) << owner;
    EXPECT_THROW(layout.manifestPath(owner), std::invalid_argument) << owner;
    EXPECT_THROW(layout.attachmentsFolder(owner), std::invalid_argument) << owner;
  }
  // Allowing the empty owner does not let ".." through.
  EXPECT_THROW(layout.storePath("..", true), std::invalid_argument);
  // EXPECT_THROW checks only the type, so the message is caught by hand; FAIL ends the test if
  // nothing was thrown.
  try {
    layout.storePath("..");
    FAIL();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "the owner name \"..\" cannot be used as a folder name");
  }
}

// These helpers are static and start from an attachments folder, so they need neither the root nor
// the owner.
TEST(ArchiveLayout, AttachmentStoreParts) {
  const std::string folder = "/archive/alice/attachments";
  EXPECT_EQ(ArchiveLayout::objectsFolder(folder), folder + "/objects");
  // The first two characters name one folder and the next two a folder inside it; the file keeps
  // the whole name, as in "d4/1d/d41d...".
  EXPECT_EQ(ArchiveLayout::objectPath(folder, "d41d8cd98f00b204e9800998ecf8427e"),
            folder + "/objects/d4/1d/d41d8cd98f00b204e9800998ecf8427e");
  // A short name is not padded: after "ab" only "c" is left for the second folder.
  EXPECT_EQ(ArchiveLayout::objectPath(folder, "abc"), folder + "/objects/ab/c/abc");
  EXPECT_EQ(ArchiveLayout::attachmentManifestPath(folder), folder + "/attachments-manifest.json");
  EXPECT_EQ(ArchiveLayout::damagedFolder(folder), folder + "/damaged");
}

TEST(ArchiveLayout, StoreFolderNamesListOnlyFoldersHoldingAStore) {
  test::TempDir tmp;
  const std::string root = tmp.file("archive");
  // A root that does not exist gives an empty list, not an error.
  EXPECT_TRUE(ArchiveLayout(root).storeFolderNames().empty());  // no root yet
  // An empty file is enough, as only its presence counts.
  test::writeFile(root + "/bob/vorp.db", "");
  test::writeFile(root + "/alice/vorp.db", "");
  test::writeFile(root + "/carol/attachments-manifest.json", "{}");  // no store
  test::writeFile(root + "/vorp.db", "");                            // the root's own, not a folder's
  test::writeFile(root + "/STATUS.json", "{}");
  // "bob" was written first, yet the names are expected in alphabetical order.
  EXPECT_EQ(ArchiveLayout(root).storeFolderNames(), (std::vector<std::string>{"alice", "bob"}));
}

}  // namespace
}  // namespace tessaly
