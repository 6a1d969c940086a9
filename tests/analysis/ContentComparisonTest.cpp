// A folder's content against the archive's: texts per guid, attachment files
// by size and bytes, and the files a Messages folder holds besides them.
#include "analysis/ContentComparison.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "common/Path.h"
#include "ingest/AttachmentStore.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using ContentComparison::FileVerdict;

// An empty text in the folder differs from nothing; a text the archive
// lacks for its guid differs; and a folder vouches for a message only with
// the archive's text.
TEST(ContentComparison, TextsAreComparedPerGuid) {
  test::TempDir tmp;
  VorpStore store(Path::join(tmp.path(), "o/vorp.db"));
  store.mergeBatch(std::vector<VorpMessage>{test::message("same", "o", {"a"}, "hello"),
                                            test::message("edited", "o", {"a"}, "before"),
                                            test::message("unsent", "o", {"a"}, "kept"),
                                            test::message("untexted", "o", {"a"})});
  ArchiveLookup archive(store);
  const std::vector<std::string> guids{"same", "edited", "unsent", "untexted", "absent", "edited"};
  const std::vector<std::string> texts{"hello", "after", "", "new text", "anything", "after"};
  const ContentComparison::Texts compared = ContentComparison::texts(archive, guids, texts);
  EXPECT_EQ(compared.differing, 3);  // "edited" twice and the text the archive lacks
  EXPECT_EQ(compared.differingPlaces, (std::vector<uint32_t>{1, 3}));
  std::vector<uint32_t> notVouched = compared.notVouched;
  std::sort(notVouched.begin(), notVouched.end());
  EXPECT_EQ(notVouched, (std::vector<uint32_t>{1, 2}));
}

// A guid a folder lists more than once is compared at each of its places:
// a text under it other than the archive's differs wherever it stands, and
// the folder holds the archived message while one place has its text.
TEST(ContentComparison, AGuidListedTwiceIsComparedAtEachPlace) {
  test::TempDir tmp;
  VorpStore store(Path::join(tmp.path(), "o/vorp.db"));
  store.mergeBatch(std::vector<VorpMessage>{test::message("second", "o", {"a"}, "archived"),
                                            test::message("first", "o", {"a"}, "archived"),
                                            test::message("neither", "o", {"a"}, "archived")});
  ArchiveLookup archive(store);
  const std::vector<std::string> guids{"second", "first", "neither", "second", "first", "neither"};
  const std::vector<std::string> texts{"archived", "other", "one", "another", "archived", "two"};
  const ContentComparison::Texts compared = ContentComparison::texts(archive, guids, texts);
  EXPECT_EQ(compared.differing, 4);
  std::vector<uint32_t> differing = compared.differingPlaces;
  std::sort(differing.begin(), differing.end());
  EXPECT_EQ(differing, (std::vector<uint32_t>{0, 1, 2}));  // each guid at its first place
  EXPECT_EQ(compared.notVouched, (std::vector<uint32_t>{2}));
}

// An attachment file is the archived copy only at the archived size, and
// with the archived bytes when asked; longer, still being written or of
// other bytes it differs.
TEST(ContentComparison, AnAttachmentFileIsTheArchivedCopyOnlyWithItsBytes) {
  test::TempDir tmp;
  const std::string archived = tmp.file("archived");
  test::writeFile(archived, "the bytes");
  const std::string hash = AttachmentStore::md5(archived);
  struct Case {
    std::string what, bytes;
    bool beingWritten, byHash;
    std::optional<int64_t> storedSize;
    FileVerdict expected;
  };
  const std::vector<Case> cases = {
      {"the same bytes", "the bytes", false, true, 9, FileVerdict::held},
      {"other bytes of the size, by size", "THE BYTES", false, false, 9, FileVerdict::held},
      {"other bytes of the size, by hash", "THE BYTES", false, true, 9, FileVerdict::differs},
      {"longer", "the bytes and more", false, false, 9, FileVerdict::differs},
      {"shorter", "the", false, true, 9, FileVerdict::shorter},
      {"still being written", "the bytes", true, true, 9, FileVerdict::differs},
      {"no archived object", "the bytes", false, true, std::nullopt, FileVerdict::unverified},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = tmp.file("file");
    test::writeFile(file, c.bytes);
    EXPECT_EQ(ContentComparison::judge({file, c.storedSize, hash, c.beingWritten}, c.byHash), c.expected);
  }
  EXPECT_EQ(ContentComparison::judge({tmp.file("gone"), 9, hash, false}, true), FileVerdict::differs);
}

// Two contents can share an MD5 (here a published colliding pair): a file
// of the object's hash holds the archive's bytes only when its bytes are the
// object's. An object that no longer hashes to its name is damage, which
// the objects' own check mends from a whole file, so that file stays held.
TEST(ContentComparison, AFileOfTheObjectsHashIsHeldOnlyWithTheObjectsBytes) {
  test::TempDir tmp;
  const auto bytesOf = [](const std::string& hex) {
    std::string out;
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
      out += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    return out;
  };
  const std::string first = bytesOf(
      "d131dd02c5e6eec4693d9a0698aff95c2fcab58712467eab4004583eb8fb7f8955ad340609f4b30283e488832571415a085125e8f7cdc99f"
      "d91dbdf280373c5bd8823e3156348f5bae6dacd436c919c6dd53e2b487da03fd02396306d248cda0e99f33420f577ee8ce54b67080a80d1e"
      "c69821bcb6a8839396f9652b6ff72a70");
  const std::string second = bytesOf(
      "d131dd02c5e6eec4693d9a0698aff95c2fcab50712467eab4004583eb8fb7f8955ad340609f4b30283e4888325f1415a085125e8f7cdc99f"
      "d91dbd7280373c5bd8823e3156348f5bae6dacd436c919c6dd53e23487da03fd02396306d248cda0e99f33420f577ee8ce54b67080280d1e"
      "c69821bcb6a8839396f965ab6ff72a70");
  const std::string object = tmp.file("object");
  test::writeFile(object, first);
  const std::string hash = AttachmentStore::md5(object);
  struct Case {
    std::string what, file, object;  // the object's bytes; empty: no object there
    FileVerdict expected;
  };
  std::string damaged = first;
  damaged[0] = static_cast<char>(damaged[0] ^ 1);
  const std::vector<Case> cases = {
      {"the object's bytes", first, first, FileVerdict::held},
      {"another content of the same MD5", second, first, FileVerdict::differs},
      {"a whole file beside a damaged object", first, damaged, FileVerdict::held},
      {"a whole file beside no object", first, "", FileVerdict::held},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string file = tmp.file("file");
    test::writeFile(file, c.file);
    ASSERT_EQ(AttachmentStore::md5(file), hash);
    std::filesystem::remove(object);
    if (!c.object.empty()) test::writeFile(object, c.object);
    EXPECT_EQ(ContentComparison::judge({file, 128, hash, false, object}, true), c.expected);
  }
}

// Every file of a Messages folder counts but its database and journals, the
// attachment files set aside, files whose bytes the archive holds and what
// lies in places judged apart; nothing there holds nothing.
TEST(ContentComparison, AMessagesFolderCountsEveryOtherFile) {
  test::TempDir tmp;
  const std::string folder = tmp.file("Messages");
  for (const char* name : {"chat.db", "chat.db-wal", "chat.db-shm", "Attachments/a.jpg", "stored.bin",
                           "Archive/2012-01-02/Chat with X.ichat", "old/chat.db", "old/Attachments/b.jpg"})
    test::writeFile(Path::join(folder, name), std::string(10, 'x'));
  const auto archived = [](const std::string& file, int64_t) { return Path::lastComponent(file) == "stored.bin"; };
  ContentComparison::OtherFiles other = ContentComparison::otherFiles(
      folder, Path::join(folder, "chat.db"), {Path::join(folder, "Attachments/a.jpg")}, archived,
      {Path::join(folder, "old")});
  EXPECT_EQ(other.files, 1);
  EXPECT_EQ(other.bytes, 10);
  other = ContentComparison::otherFiles(folder, Path::join(folder, "chat.db"), {}, {});
  EXPECT_EQ(other.files, 5);
  other = ContentComparison::otherFiles(tmp.file("gone"), tmp.file("gone/chat.db"), {}, {});
  EXPECT_EQ(other.files, 0);
}

}  // namespace
}  // namespace tessaly
