/*
 * Drives a content-addressed attachment store against real files in temporary folders and checks
 * both what it returns and what it leaves on disk. Source files go in through a store call or a
 * batch, which copies the bytes to an object named by their MD5 and records them in a manifest
 * that the caller holds and saves separately. Later tests damage those objects on purpose and then
 * run verification, repair or manifest loading over them. Two further fixtures check how a
 * recorded path is turned into a real file in a messages folder or a phone backup. The umask, HOME
 * and the copy hook belong to the whole process, so tests that change them put them back.
 */
#include "ingest/AttachmentStore.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Digest.h"
#include "common/Iso8601.h"
#include "common/Json.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "common/SqliteStatement.h"
#include "records/VorpError.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

// Fixed digests for a file of no bytes and for the three bytes "abc". Being literals, they also
// catch a hashing fault that a comparison of two computed hashes would miss.
const std::string kEmptyMD5 = "d41d8cd98f00b204e9800998ecf8427e";
const std::string kAbcMD5 = "900150983cd24fb0d6963f7d28e17f72";

// Resolves links in the temporary folder's own path too, so that an expected path can be compared
// with a resolved one as text. fs::canonical throws when the file does not exist, so only existing
// files can be passed.
std::string real(const std::string& path) {
  return fs::canonical(path).string();
}

// Uses lstat, so a link reports its own mode and not its target's. The mask drops the file type
// and keeps the permission bits. A failed lookup gives 0, which none of the expected modes equals.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

// Lets a test tell a file that was left alone from one that was replaced: putting a new file under
// the name gives another inode, even with equal bytes. Returns 0 when the path cannot be read.
ino_t inodeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_ino;
}

// Lists one level only, hidden names included. The sort is needed because directory iteration has
// no defined order, and callers compare the whole list.
std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// ASSERT_EQ needs a function returning void and leaves only this helper, so the calling test goes
// on after a failure here.
void makeFifo(const std::string& path) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
}

// Clears the copy hook whatever the test does.
struct HookGuard {
  // The hook is static and would otherwise stay set for later tests. A destructor also runs when
  // an ASSERT returns early or an exception ends the test.
  ~HookGuard() { AttachmentStore::setBeforeCopyHookForTesting(nullptr); }
};

// GoogleTest builds a new fixture object for each test, so every test starts with its own folder,
// a store whose root does not exist yet, and an empty manifest.
class AttachmentStoreTest : public ::testing::Test {
 protected:
  // A fixed umask makes the mode checks independent of the shell that runs the tests. With 022,
  // files created with default modes would come out as 0644 and folders as 0755, so 0600 and 0700
  // can only come from the store asking for them.
  void SetUp() override { oldUmask_ = ::umask(022); }
  void TearDown() override { ::umask(oldUmask_); }

  // Must be declared before the store, whose initialiser calls dir.file(); members are initialised
  // in the order of their declaration.
  test::TempDir dir;
  AttachmentStore store{dir.file("owner/attachments")};
  // Lives in memory only. The store calls change it in place, and it reaches the disk when a test
  // calls saveManifest().
  AttachmentStore::Manifest manifest;

  // Writes a source file outside the store's root and returns its path. Tests call it again with
  // the same name to give that path new bytes.
  std::string source(const std::string& name, const std::string& bytes) {
    const std::string path = dir.file("src/" + name);
    writeFile(path, bytes);
    return path;
  }

 private:
  mode_t oldUmask_ = 0;
};

TEST_F(AttachmentStoreTest, DerivedPaths) {
  EXPECT_EQ(store.objectsDir(), dir.file("owner/attachments/objects"));
  EXPECT_EQ(store.manifestPath(), dir.file("owner/attachments/attachments-manifest.json"));
  // The first two characters name the outer folder, the next two the inner one, and the whole hash
  // the file: d41d8c... lies under d4/1d. Short names take what there is, so "abc" gives ab/c/abc,
  // and "a" gives a/a because an empty second part adds no folder.
  EXPECT_EQ(store.objectPath(kEmptyMD5), dir.file("owner/attachments/objects/d4/1d/" + kEmptyMD5));
  EXPECT_EQ(store.objectPath("abc"), dir.file("owner/attachments/objects/ab/c/abc"));
  EXPECT_EQ(store.objectPath("a"), dir.file("owner/attachments/objects/a/a"));
  EXPECT_FALSE(fs::exists(store.root));  // nothing is created by constructing
}

TEST_F(AttachmentStoreTest, Md5OfFile) {
  EXPECT_EQ(AttachmentStore::md5(source("abc", "abc")), kAbcMD5);
  EXPECT_EQ(AttachmentStore::md5(source("empty", "")), kEmptyMD5);
  // Larger than one 4 MiB chunk.
  const std::string big(4 * 1024 * 1024 + 3, 'x');
  // The file has 4194307 bytes, so reading it in 4 MiB chunks leaves a last piece of 3 bytes.
  EXPECT_EQ(AttachmentStore::md5(source("big", big)), AttachmentStore::md5(source("big2", big)));
  try {
    AttachmentStore::md5(dir.file("absent"));
    FAIL() << "no error";
  } catch (const VorpError& e) {
    EXPECT_EQ(e.kind(), VorpError::Kind::blobMissing);
    // The text of the error is the kind's wording followed by the detail, here the path that was
    // asked for.
    EXPECT_EQ(std::string(e.what()), "blob missing: " + dir.file("absent"));
  }
}

TEST_F(AttachmentStoreTest, EmptyFileIsStoredPrivatelyUnderItsHash) {
  const std::string hash = store.store(source("e", ""), "G1", "e.txt", "text/plain", "ann", manifest);
  EXPECT_EQ(hash, kEmptyMD5);
  const std::string object = dir.file("owner/attachments/objects/d4/1d/" + kEmptyMD5);
  EXPECT_TRUE(fs::is_regular_file(object));
  EXPECT_TRUE(store.objectExists(hash));
  // An ASSERT, since at() on the next line would throw for a hash that is not there.
  ASSERT_EQ(manifest.entries.count(hash), 1u);
  const auto& entry = manifest.entries.at(hash);
  EXPECT_EQ(entry.hash, hash);
  EXPECT_EQ(entry.size, 0);
  EXPECT_EQ(entry.originalFilename, "e.txt");
  EXPECT_EQ(entry.mimeType, "text/plain");
  EXPECT_EQ(entry.owner, "ann");
  EXPECT_EQ(entry.referencedBy, std::vector<std::string>{"G1"});
  // The store takes the time from the clock itself, so the test can only ask for a value within a
  // minute of now.
  EXPECT_NEAR(entry.storedAt.secondsSince1970, TimePoint::now().secondsSince1970, 60);

  // The owner's folders and files are private, whatever the umask.
  EXPECT_EQ(modeOf(object), 0600u);
  // Starts at "owner", which did not exist either: each folder the store had to create on the way
  // down must be private, not just the last one.
  for (const char* folder : {"owner", "owner/attachments", "owner/attachments/objects", "owner/attachments/objects/d4",
                             "owner/attachments/objects/d4/1d"})
    EXPECT_EQ(modeOf(dir.file(folder)), 0700u) << folder;
  // No temporary file is left beside the fan-out folders.
  EXPECT_EQ(namesIn(store.objectsDir()), std::vector<std::string>{"d4"});
}

TEST_F(AttachmentStoreTest, IdenticalContentIsStoredOnceAndReferencedInOrder) {
  const std::string h1 = store.store(source("a", "abc"), "G1", "a.jpg", "image/jpeg", "ann", manifest);
  // Taken after the first store. The same inode at the end shows that neither of the later calls
  // put a new file in place.
  const ino_t inode = inodeOf(store.objectPath(h1));
  // The same bytes under another path, name and attachment id. Only the id is taken over, as G2;
  // the filename stays that of the first call.
  const std::string h2 = store.store(source("b", "abc"), "G2", "b.jpg", std::nullopt, "ann", manifest);
  // Repeats the first call exactly. G1 must not be listed twice, so the references end as G1, G2
  // and not G1, G2, G1.
  const std::string h3 = store.store(source("a", "abc"), "G1", "a.jpg", "image/jpeg", "ann", manifest);
  EXPECT_EQ(h1, kAbcMD5);
  EXPECT_EQ(h2, h1);
  EXPECT_EQ(h3, h1);
  ASSERT_EQ(manifest.entries.size(), 1u);
  const auto& entry = manifest.entries.at(h1);
  EXPECT_EQ(entry.referencedBy, (std::vector<std::string>{"G1", "G2"}));
  EXPECT_EQ(entry.originalFilename, "a.jpg");  // the first attachment's
  EXPECT_EQ(entry.size, 3);
  EXPECT_EQ(inodeOf(store.objectPath(h1)), inode);  // never copied again
}

TEST_F(AttachmentStoreTest, DeletedObjectIsCopiedAgainKeepingItsEntry) {
  const std::string hash = store.store(source("a", "abc"), "G1", "a.jpg", "image/jpeg", "ann", manifest);
  // A copy, not a reference: the next store call changes this entry in the map, and the old values
  // are needed for the comparison.
  const auto before = manifest.entries.at(hash);
  fs::remove(store.objectPath(hash));
  // Filename, type and owner all differ from the first call, so an entry rebuilt from this call
  // would show in each of the checks below.
  store.store(source("b", "abc"), "G2", "other.png", "image/png", "bob", manifest);
  // Compares by SHA-256, which does not lean on the MD5 code that gave the object its name.
  EXPECT_EQ(test::sha256OfFile(store.objectPath(hash)), test::sha256OfFile(source("c", "abc")));
  const auto& after = manifest.entries.at(hash);
  EXPECT_EQ(after.size, before.size);
  EXPECT_EQ(after.originalFilename, "a.jpg");
  EXPECT_EQ(after.mimeType, "image/jpeg");
  EXPECT_EQ(after.owner, "ann");
  EXPECT_EQ(after.storedAt, before.storedAt);
  EXPECT_EQ(after.referencedBy, (std::vector<std::string>{"G1", "G2"}));
}

TEST_F(AttachmentStoreTest, ObjectWithoutEntryGetsOneWithoutCopy) {
  const std::string hash = store.store(source("a", "abc"), "G1", "a.jpg", std::nullopt, "ann", manifest);
  const ino_t inode = inodeOf(store.objectPath(hash));
  // Plays the part of a manifest that was lost while the objects stayed on disk. The object is
  // found and kept, and the new entry takes its name and reference from the call that found it.
  AttachmentStore::Manifest lost;
  store.store(source("b", "abc"), "G9", "b.jpg", std::nullopt, "ann", lost);
  EXPECT_EQ(inodeOf(store.objectPath(hash)), inode);
  ASSERT_EQ(lost.entries.count(hash), 1u);
  EXPECT_EQ(lost.entries.at(hash).referencedBy, std::vector<std::string>{"G9"});
  EXPECT_EQ(lost.entries.at(hash).originalFilename, "b.jpg");
  EXPECT_EQ(lost.entries.at(hash).size, 3);
}

// A short object under the final name (what an interrupted plain copy leaves)
// is replaced, with or without its manifest entry, and a size recorded from
// it is corrected.
TEST_F(AttachmentStoreTest, ObjectOfAnotherSizeIsReplaced) {
  const std::string content(10000, 'q');
  for (bool withEntry : {true, false}) {
    SCOPED_TRACE(withEntry ? "with entry" : "without entry");
    AttachmentStore::Manifest m;
    const std::string src = source("full", content);
    const std::string hash = AttachmentStore::md5(src);
    writeFile(store.objectPath(hash), content.substr(0, 4096));
    // Entry is filled by position: hash, size, original filename, type, owner, references, time
    // stored. The size of 4096 matches the short object and not the 10000 bytes of the source, so
    // the store has to correct it.
    if (withEntry) m.entries[hash] = AttachmentStore::Entry{hash, 4096, "f.bin", std::nullopt, "ann", {"G0"}, {}};
    EXPECT_EQ(store.store(src, "G1", "f.bin", std::nullopt, "ann", m), hash);
    EXPECT_EQ(fs::file_size(store.objectPath(hash)), content.size());
    EXPECT_EQ(AttachmentStore::md5(store.objectPath(hash)), hash);
    EXPECT_EQ(modeOf(store.objectPath(hash)), 0600u);
    EXPECT_EQ(m.entries.at(hash).size, 10000);
    // With the entry the list is G0, G1; without it only G1. In both cases the new reference comes
    // last.
    EXPECT_EQ(m.entries.at(hash).referencedBy.back(), "G1");
    // The next pass then writes its short object as a new file, not over the one just stored with
    // its mode of 0600.
    fs::remove(store.objectPath(hash));
  }
}

// The source changes after it was hashed (the copy then reads other bytes):
// nothing is kept under the hash and no temporary file stays behind.
TEST_F(AttachmentStoreTest, SourceChangingDuringCopyLeavesNoObject) {
  // Declared first so that the hook is cleared however the loop below is left.
  HookGuard guard;
  struct Case {
    const char* name;
    std::string replacement;
  };
  // The source starts with 8 bytes. It becomes 3, 8 or 20 bytes long; the middle case keeps the
  // size, so only the hash of the copied bytes can reveal it.
  for (const Case& k : {Case{"truncated", "abc"}, Case{"same size, other bytes", std::string(8, 'z')},
                        Case{"grown", std::string(20, 'y')}}) {
    SCOPED_TRACE(k.name);
    AttachmentStore::Manifest m;
    // Written anew for each case, because the hook of the case before has changed it.
    const std::string src = source("changing", "abcdefgh");
    const std::string hash = AttachmentStore::md5(src);
    // Set again in each pass, since it captures the case by reference and must not run once that
    // case is over. It receives the path of the source, which has already been hashed at this
    // point.
    AttachmentStore::setBeforeCopyHookForTesting([&](const std::string& path) {
      // Rewrites the same file in place, as a program still writing it would.
      FILE* f = std::fopen(path.c_str(), "r+b");
      // An ASSERT inside the lambda leaves only the lambda; the store call then carries on with
      // its copy.
      ASSERT_NE(f, nullptr);
      ASSERT_EQ(::ftruncate(::fileno(f), 0), 0);
      std::fwrite(k.replacement.data(), 1, k.replacement.size(), f);
      std::fclose(f);
    });
    try {
      store.store(src, "G1", std::nullopt, std::nullopt, "ann", m);
      // ADD_FAILURE records the failure and goes on, so the remaining cases still run; FAIL would
      // end the test.
      ADD_FAILURE() << "no error";
    } catch (const VorpError& e) {
      EXPECT_EQ(e.kind(), VorpError::Kind::verificationFailed);
      EXPECT_EQ(std::string(e.what()),
                "verification failed: " + src + " changed while it was being copied; nothing was stored");
    }
    EXPECT_FALSE(fs::exists(store.objectPath(hash)));
    // An entry written before the copied bytes were checked would be left over here.
    EXPECT_TRUE(m.entries.empty());
    // Empty fan-out folders may stay, so only regular files count as leftovers. The iterator
    // throws when the folder is missing, so the objects folder must exist even after a refused
    // copy.
    for (const auto& e : fs::recursive_directory_iterator(store.objectsDir()))
      EXPECT_FALSE(e.is_regular_file()) << e.path();
  }
}

// An interruption inside the copy (here an error thrown by the seam) leaves
// neither an object nor a temporary file.
TEST_F(AttachmentStoreTest, FailedCopyLeavesNoTemporaryFile) {
  HookGuard guard;
  // Throws a type other than VorpError. It must reach the caller as it is, with the temporary file
  // removed on the way out.
  AttachmentStore::setBeforeCopyHookForTesting([](const std::string&) { throw PlatformError("disk went away"); });
  const std::string src = source("x", "payload");
  EXPECT_THROW(store.store(src, "G1", std::nullopt, std::nullopt, "ann", manifest), PlatformError);
  EXPECT_FALSE(fs::exists(store.objectPath(AttachmentStore::md5(src))));
  for (const auto& e : fs::recursive_directory_iterator(store.objectsDir()))
    EXPECT_FALSE(e.is_regular_file()) << e.path();
}

TEST_F(AttachmentStoreTest, SourcesThatAreNotRegularFilesAreRefused) {
  const std::string fifo = dir.file("src/pipe");
  makeFifo(fifo);
  // The link's target is an ordinary readable file, so the refusal can only be due to the link
  // itself. Following it would have succeeded.
  const std::string target = source("target", "abc");
  const std::string link = dir.file("src/link");
  fs::create_symlink(target, link);
  fs::create_directories(dir.file("src/folder"));
  for (const std::string& path : {fifo, link, dir.file("src/folder"), dir.file("src/absent")}) {
    SCOPED_TRACE(path);
    try {
      store.store(path, "G1", std::nullopt, std::nullopt, "ann", manifest);  // a FIFO would block here if opened
      ADD_FAILURE() << "no error";
    } catch (const VorpError& e) {
      // All four get the same kind of error, whether something of the wrong type lies at the path
      // or nothing at all. The detail holds the bare path, without the prefix that what() puts in
      // front.
      EXPECT_EQ(e.kind(), VorpError::Kind::blobMissing);
      EXPECT_EQ(e.detail(), path);
    }
  }
  EXPECT_TRUE(manifest.entries.empty());
  // Hashing on its own refuses a FIFO as well; opening one to read would wait for a writer.
  EXPECT_THROW(AttachmentStore::md5(fifo), VorpError);
}

TEST_F(AttachmentStoreTest, ManifestRoundTripsInSettingsForm) {
  // One entry with every optional field set and one with none, so that both forms go through the
  // file.
  store.store(source("a", "abc"), "G1", "a b.jpg", "image/jpeg", "ann", manifest);
  store.store(source("e", ""), "G2", std::nullopt, std::nullopt, "ann", manifest);
  store.saveManifest(manifest);
  EXPECT_EQ(modeOf(store.manifestPath()), 0600u);

  const AttachmentStore::Manifest loaded = store.loadManifest();
  ASSERT_EQ(loaded.entries.size(), 2u);
  for (const auto& [hash, entry] : manifest.entries) {
    const auto& back = loaded.entries.at(hash);
    // The file keeps whole seconds, rounded down: a time of 1700000000.75 would come back as
    // 1700000000.
    EXPECT_EQ(back.storedAt.secondsSince1970, std::floor(entry.storedAt.secondsSince1970));  // whole seconds
    // The original time is put back into a copy of the loaded entry, so that one comparison covers
    // all the other fields.
    auto same = back;
    same.storedAt = entry.storedAt;
    EXPECT_EQ(same, entry);
  }

  const std::string text = FileSystem::readFile(store.manifestPath());
  // Pins the written form to the character: a space on both sides of the colon, and the slash in
  // the type escaped.
  EXPECT_NE(text.find("\"mimeType\" : \"image\\/jpeg\""), std::string::npos) << text;
  // An optional field without a value is left out and not written as null. The two contains()
  // checks below confirm it for the entry that has neither a name nor a type.
  EXPECT_EQ(text.find("\"mimeType\" : null"), std::string::npos);
  const Json doc = Json::parse(text);
  const Json& empty = doc.at("entries").at(kEmptyMD5);
  EXPECT_FALSE(empty.contains("originalFilename"));
  EXPECT_FALSE(empty.contains("mimeType"));
  EXPECT_TRUE(Iso8601::parse(empty.at("storedAt").get<std::string>()).has_value());
}

TEST_F(AttachmentStoreTest, ReadersGetAnEmptyManifestAndChangeNothing) {
  EXPECT_TRUE(store.loadManifest().entries.empty());  // absent
  // JSON that breaks off in the middle. A reader gets an empty manifest from it without an error,
  // and the file must stay under its own name, since moving it aside is left to the writer's load.
  writeFile(store.manifestPath(), "{\"entries\": {\"abc\": {\"hash\": \"abc\"");
  EXPECT_TRUE(store.loadManifest().entries.empty());
  EXPECT_EQ(namesIn(store.root), std::vector<std::string>{"attachments-manifest.json"});
}

// The writer's load moves a damaged manifest aside and says so, instead of
// letting the next save replace it silently.
TEST_F(AttachmentStoreTest, WriterMovesDamagedManifestAside) {
  struct Case {
    const char* name;
    std::string text;
  };
  // Damage is more than broken JSON: the second and third texts parse, but one entry lacks a field
  // and the other document has no entries at all. An absent file does not count as damage, as the
  // test of a sound manifest shows.
  const std::vector<Case> cases = {
      {"truncated JSON", "{\"entries\": {\"abc\": {\"hash\": \"abc\""},
      {"an entry without storedAt",
       "{\"entries\":{\"abc\":{\"hash\":\"abc\",\"size\":1,\"owner\":\"o\",\"referencedBy\":[]}}}"},
      {"no entries key", "{}"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A folder for each case, so that the counts of files below cover this case alone.
    test::TempDir local;
    // Loading for writing, moving aside and saving all work on a const store, since what they
    // change is on disk.
    const AttachmentStore s(local.file("attachments"));
    writeFile(s.manifestPath(), k.text);
    std::vector<std::string> problems;
    EXPECT_TRUE(s.loadManifestForWriting(problems).entries.empty());
    ASSERT_EQ(problems.size(), 1u);
    const auto names = namesIn(s.root);
    // Exactly one file: the damaged manifest has been renamed, not copied, and the load itself
    // writes no new one.
    ASSERT_EQ(names.size(), 1u);
    const std::string aside = Path::join(s.root, names[0]);
    // rfind with position 0 looks at the start only, which makes it a test for a prefix. What
    // follows the prefix must parse as a date and time.
    EXPECT_EQ(names[0].rfind("attachments-manifest.json.damaged-", 0), 0u) << names[0];
    EXPECT_TRUE(Iso8601::parse(names[0].substr(std::string("attachments-manifest.json.damaged-").size())));
    EXPECT_EQ(FileSystem::readFile(aside), k.text);
    // The message is checked in two parts because the reason between the parentheses differs from
    // case to case.
    EXPECT_EQ(problems[0].rfind("the attachment manifest " + s.manifestPath() + " could not be read (", 0), 0u)
        << problems[0];
    EXPECT_NE(problems[0].find("; it was moved aside to " + aside + " and a new manifest was started"),
              std::string::npos)
        << problems[0];

    // The next save starts afresh beside the kept copy.
    s.saveManifest({});
    // The copy moved aside and the new manifest. Had the save touched the damaged copy, there
    // would be one file or other names.
    EXPECT_EQ(namesIn(s.root).size(), 2u);
  }
}

TEST_F(AttachmentStoreTest, WriterNeverReplacesAnEarlierDamagedCopy) {
  // Earlier damaged copies under every name the move could pick in the next
  // few seconds.
  const double now = std::floor(TimePoint::now().secondsSince1970);
  std::vector<std::string> expected;
  // Takes the names for this second and the next three. If the move happens within that time, the
  // plain name with the current second is already in use and the store has to find another.
  for (int s = 0; s < 4; ++s) {
    const std::string name = store.manifestPath() + ".damaged-" + Iso8601::format(TimePoint{now + s});
    writeFile(name, "earlier " + std::to_string(s));
    expected.push_back("earlier " + std::to_string(s));
  }
  writeFile(store.manifestPath(), "latest damage");
  expected.push_back("latest damage");
  std::vector<std::string> problems;
  store.loadManifestForWriting(problems);
  EXPECT_EQ(problems.size(), 1u);
  // Compares contents, not names, because the name the store falls back to is not known here. Five
  // texts must survive: "earlier 0" to "earlier 3" and the latest damage.
  std::vector<std::string> kept;
  for (const auto& name : namesIn(store.root)) kept.push_back(FileSystem::readFile(Path::join(store.root, name)));
  std::sort(kept.begin(), kept.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(kept, expected);
  EXPECT_FALSE(fs::exists(store.manifestPath()));
}

TEST_F(AttachmentStoreTest, WriterLoadsASoundManifestQuietly) {
  // Shared by both loads, so the check at the end shows that neither the absent file nor the sound
  // one added a message.
  std::vector<std::string> problems;
  EXPECT_TRUE(store.loadManifestForWriting(problems).entries.empty());  // absent
  store.store(source("a", "abc"), "G1", std::nullopt, std::nullopt, "ann", manifest);
  store.saveManifest(manifest);
  EXPECT_EQ(store.loadManifestForWriting(problems).entries.size(), 1u);
  EXPECT_TRUE(problems.empty());
}

TEST_F(AttachmentStoreTest, IndexesByAttachment) {
  // G2 stands in both entries on purpose, to fix which one wins. The index built over all entries
  // ends with the later one, "bb", while the single lookup stops at the first, "aa".
  manifest.entries["aa"] = AttachmentStore::Entry{"aa", 1, std::nullopt, std::nullopt, "o", {"G1", "G2"}, {}};
  manifest.entries["bb"] = AttachmentStore::Entry{"bb", 1, std::nullopt, std::nullopt, "o", {"G2", "G3"}, {}};
  const auto index = manifest.hashIndex();
  EXPECT_EQ(index, (std::map<std::string, std::string>{{"G1", "aa"}, {"G2", "bb"}, {"G3", "bb"}}));
  EXPECT_EQ(manifest.hash("G2"), "aa");
  EXPECT_EQ(manifest.hash("G3"), "bb");
  EXPECT_EQ(manifest.hash("G4"), std::nullopt);
}

TEST_F(AttachmentStoreTest, VerifySamplesLowestHashesAndReportsDamage) {
  std::vector<std::string> hashes;
  // Each word serves as file name, content and attachment id at once, which gives four different
  // objects.
  for (const char* bytes : {"one", "two", "three", "four"})
    hashes.push_back(store.store(source(bytes, bytes), bytes, std::nullopt, std::nullopt, "o", manifest));
  // Puts the hashes in the order in which verify() takes its sample, which is not the order of
  // storing.
  std::sort(hashes.begin(), hashes.end());
  // Damage: the lowest hash altered, the third deleted.
  writeFile(store.objectPath(hashes[0]), "tampered");
  fs::remove(store.objectPath(hashes[2]));

  struct Case {
    std::optional<int64_t> limit;
    int64_t checked, ok;
    std::vector<std::string> missing, corrupt;
  };
  // In hash order the objects are altered, sound, deleted, sound. A limit of 2 sees the first two,
  // so one is good and the deleted one goes unreported. A limit of 99 is cut to the 4 that exist,
  // a limit of 0 or below checks nothing, and no limit checks everything.
  const std::vector<Case> cases = {
      {0, 0, 0, {}, {}},
      {-3, 0, 0, {}, {}},
      {1, 1, 0, {}, {hashes[0]}},
      {2, 2, 1, {}, {hashes[0]}},
      {99, 4, 2, {hashes[2]}, {hashes[0]}},
      {std::nullopt, 4, 2, {hashes[2]}, {hashes[0]}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.limit ? std::to_string(*k.limit) : "no limit");
    const auto report = store.verify(manifest, k.limit);
    EXPECT_EQ(report, (AttachmentStore::VerificationReport{k.checked, k.ok, k.missing, k.corrupt}));
    // Follows the two lists alone: with a limit of 0 the result is true although nothing was
    // checked.
    EXPECT_EQ(report.isClean(), k.missing.empty() && k.corrupt.empty());
  }
}

// Objects the archive names beside those the manifest lists: one sample
// over both in hash order, each object once.
TEST_F(AttachmentStoreTest, VerifyTakesNamedObjectsIntoTheSampleOnce) {
  std::vector<std::string> hashes;
  // Collects the entries of all five objects, so that the files exist while the fixture's manifest
  // lists only those chosen below.
  AttachmentStore::Manifest unlisted;
  for (const char* bytes : {"one", "two", "three", "four", "five"})
    hashes.push_back(store.store(source(bytes, bytes), bytes, std::nullopt, std::nullopt, "o", unlisted));
  std::sort(hashes.begin(), hashes.end());
  // The manifest lists the 2nd and 4th; the archive names the 1st, 2nd, 3rd
  // and 5th. The 1st is gone, the 4th and 5th altered.
  for (const size_t i : {size_t{1}, size_t{3}}) manifest.entries[hashes[i]] = unlisted.entries.at(hashes[i]);
  const std::vector<std::string> named = {hashes[0], hashes[1], hashes[2], hashes[4]};
  fs::remove(store.objectPath(hashes[0]));
  writeFile(store.objectPath(hashes[3]), "tampered");
  writeFile(store.objectPath(hashes[4]), "tampered");

  struct Case {
    std::optional<int64_t> limit;
    int64_t checked, ok;
    std::vector<std::string> missing, corrupt;
  };
  // The sample runs over missing, sound, sound, altered, altered. A limit of 3 stops before the
  // first altered object; a limit of 4 takes it in. The second hash is both listed and named, and
  // counting it twice would give 6 checked instead of 5 without a limit.
  const std::vector<Case> cases = {
      {std::nullopt, 5, 2, {hashes[0]}, {hashes[3], hashes[4]}},
      {1, 1, 0, {hashes[0]}, {}},
      {3, 3, 2, {hashes[0]}, {}},
      {4, 4, 2, {hashes[0]}, {hashes[3]}},
      {0, 0, 0, {}, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.limit ? std::to_string(*k.limit) : "no limit");
    EXPECT_EQ(store.verify(manifest, named, k.limit),
              (AttachmentStore::VerificationReport{k.checked, k.ok, k.missing, k.corrupt}));
  }
  // Names that are no object's (here one that leads to the manifest's
  // folder, where a file lies) are missing, not hashed as a file elsewhere.
  const std::string outside = "..//attachments/attachments-manifest.json";
  writeFile(store.manifestPath(), "{}");
  // Makes sure that a file really is reachable by that path. The verdict of missing then comes
  // from the form of the name and not from an absent file.
  ASSERT_TRUE(fs::exists(store.objectPath(outside)));
  EXPECT_EQ(store.verify({}, {outside}, std::nullopt), (AttachmentStore::VerificationReport{1, 0, {outside}, {}}));
}

// Everything in the objects folder that is not an object (a temporary file
// left behind).
std::vector<std::string> strayFilesIn(const std::string& objectsDir) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(objectsDir))
    if (e.is_regular_file() && e.path().filename().string().rfind(".", 0) == 0) out.push_back(e.path().string());
  return out;
}

// A damaged object takes the bytes of a source file only when they hash to
// its name; the damaged bytes are kept aside, and nothing else changes.
TEST_F(AttachmentStoreTest, RepairPutsBackTheSourcesBytesAndKeepsTheDamagedCopy) {
  const std::string good(5000, 'g');
  std::string flipped = good;
  flipped[2500] = 'h';  // what a disk does: same size, other bytes
  struct Case {
    const char* name;
    std::optional<std::string> objectBytes;  // none: the object is missing
    std::string sourceBytes;
    AttachmentStore::Repair::Outcome outcome;
    bool keptAside;
  };
  using Outcome = AttachmentStore::Repair::Outcome;
  // Bytes are kept aside only when a present object is really replaced: a missing object has none
  // to keep, a source that hashes otherwise changes nothing, and a sound object is left as it is.
  const std::vector<Case> cases = {
      {"damaged, source sound", flipped, good, Outcome::repaired, true},
      {"truncated, source sound", good.substr(0, 100), good, Outcome::repaired, true},
      {"missing, source sound", std::nullopt, good, Outcome::repaired, false},
      {"damaged, source damaged too", flipped, flipped, Outcome::sourceDiffers, false},
      {"sound already", good, good, Outcome::alreadySound, false},
  };
  // The name under which the object belongs comes from the good bytes, whatever a case then writes
  // there.
  const std::string hash = AttachmentStore::md5(source("good", good));
  const std::string object = store.objectPath(hash);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Clears the damaged copies of the case before as well; without this the check that no such
    // folder exists would fail after the first case.
    fs::remove_all(store.root);
    if (k.objectBytes) writeFile(object, *k.objectBytes);
    const auto result = store.repairObject(hash, source("candidate", k.sourceBytes));
    EXPECT_EQ(result.outcome, k.outcome);
    // Dereferences the object's bytes for a differing source, so a case with that outcome must
    // always give some.
    const std::string expected = k.outcome == Outcome::sourceDiffers ? *k.objectBytes : good;
    EXPECT_EQ(FileSystem::readFile(object), expected);
    if (k.outcome != Outcome::sourceDiffers) {
      EXPECT_EQ(result.size, 5000);
    }
    EXPECT_EQ(result.damagedCopy.has_value(), k.keptAside);
    if (result.damagedCopy) {
      EXPECT_EQ(Path::parent(*result.damagedCopy), store.damagedDir());
      // The kept copy is named after the object it came from, with a suffix after a dash that
      // tells several copies apart.
      EXPECT_EQ(fs::path(*result.damagedCopy).filename().string().rfind(hash + "-", 0), 0u);
      EXPECT_EQ(FileSystem::readFile(*result.damagedCopy), *k.objectBytes);
      EXPECT_EQ(modeOf(store.damagedDir()), 0700u);
    } else {
      EXPECT_FALSE(fs::exists(store.damagedDir()));
    }
    // The mode is checked only after a repair. An object that was sound already keeps whatever
    // mode writeFile gave it.
    if (k.outcome == Outcome::repaired) {
      EXPECT_EQ(modeOf(object), 0600u);
    }
    EXPECT_TRUE(strayFilesIn(store.objectsDir()).empty());
  }
}

// Two repairs of one object in the same second keep both damaged copies.
TEST_F(AttachmentStoreTest, RepairNeverReplacesAnEarlierDamagedCopy) {
  const std::string src = source("good", "the right bytes");
  const std::string hash = AttachmentStore::md5(src);
  writeFile(store.objectPath(hash), "first damage");
  const auto first = store.repairObject(hash, src);
  writeFile(store.objectPath(hash), "second damage");
  const auto second = store.repairObject(hash, src);
  // Checked with an ASSERT because the lines below dereference both values.
  ASSERT_TRUE(first.damagedCopy && second.damagedCopy);
  EXPECT_NE(*first.damagedCopy, *second.damagedCopy);
  EXPECT_EQ(FileSystem::readFile(*first.damagedCopy), "first damage");
  EXPECT_EQ(FileSystem::readFile(*second.damagedCopy), "second damage");
  EXPECT_EQ(FileSystem::readFile(store.objectPath(hash)), "the right bytes");
}

// The new bytes are checked as they are copied: a source that changes after
// its hash was taken replaces nothing. A source that is not a regular file
// is never read.
TEST_F(AttachmentStoreTest, RepairReplacesNothingWithBytesThatDoNotMatch) {
  HookGuard guard;
  const std::string src = source("good", std::string(3000, 'r'));
  const std::string hash = AttachmentStore::md5(src);
  writeFile(store.objectPath(hash), "damaged");
  // Rewrites the source with the same length but other bytes, after its hash was found to match. A
  // check of the size alone would let this through.
  AttachmentStore::setBeforeCopyHookForTesting([&](const std::string& path) { writeFile(path, std::string(3000, 's')); });
  EXPECT_THROW(store.repairObject(hash, src), VorpError);
  // Cleared by hand here, since the second half of the test needs the source to stay as it is
  // written.
  AttachmentStore::setBeforeCopyHookForTesting(nullptr);
  EXPECT_EQ(FileSystem::readFile(store.objectPath(hash)), "damaged");
  // The damaged object may be moved aside only once the new bytes have been checked, or a failed
  // repair would leave nothing under the name.
  EXPECT_FALSE(fs::exists(store.damagedDir()));
  EXPECT_TRUE(strayFilesIn(store.objectsDir()).empty());

  // With the right bytes back in the source, the link leads to a file that would repair the
  // object, so the error can only come from its being a link.
  writeFile(src, std::string(3000, 'r'));
  fs::create_symlink(src, dir.file("src/link"));
  EXPECT_THROW(store.repairObject(hash, dir.file("src/link")), VorpError);
  EXPECT_EQ(FileSystem::readFile(store.objectPath(hash)), "damaged");
}

TEST_F(AttachmentStoreTest, VerifyReportsAnObjectReplacedByAFifoAsCorrupt) {
  const std::string hash = store.store(source("a", "abc"), "G1", std::nullopt, std::nullopt, "o", manifest);
  fs::remove(store.objectPath(hash));
  // Something still lies under the object's name, so it is corrupt and not missing. Verification
  // must find this out without opening the FIFO, which would wait for a writer.
  makeFifo(store.objectPath(hash));
  const auto report = store.verify(manifest, std::nullopt);
  EXPECT_EQ(report.corrupt, std::vector<std::string>{hash});
}

// Large files are copied a piece at a time while another thread hashes
// each piece: every piece differs here, so a piece hashed out of order, or
// written other than hashed, shows in the hash or the object's bytes. Sizes
// straddle the piece boundaries; the batch and the one-file path alike.
TEST_F(AttachmentStoreTest, LargeCopiesHashAndKeepEveryPieceInOrder) {
  // Exactly 1 MiB, one byte more, and 5 MiB with an odd remainder: a last piece that is full, one
  // of a single byte, and a partial one after several full ones.
  for (const size_t size : {size_t{1024 * 1024}, size_t{1024 * 1024 + 1}, size_t{5 * 1024 * 1024 + 4093}}) {
    SCOPED_TRACE(size);
    std::string content(size, '\0');
    // A simple generator whose unsigned arithmetic wraps by definition, so the same size gives the
    // same bytes on every run. The top eight bits of each value become one byte of the content.
    uint32_t x = static_cast<uint32_t>(size);
    for (char& c : content) {
      x = x * 1664525u + 1013904223u;
      c = static_cast<char>(x >> 24);
    }
    // Computed from the string in memory, so it does not depend on the copying under test.
    const std::string expected = Digest::hex(Digest::Algorithm::md5, content);
    const std::string name = "big" + std::to_string(size);
    AttachmentStore::Manifest batchManifest;
    // The batch and the single call each get a store of their own; in a shared one the second
    // would find the object in place and copy nothing.
    AttachmentStore batchStore(dir.file("batch" + std::to_string(size)));
    {
      AttachmentStore::Batch batch(batchStore);
      EXPECT_EQ(batch.store(source(name, content), "G", std::nullopt, std::nullopt, "o", batchManifest), expected);
      batch.commit();
    }
    AttachmentStore::Manifest oneManifest;
    AttachmentStore oneStore(dir.file("one" + std::to_string(size)));
    EXPECT_EQ(oneStore.store(source(name, content), "G", std::nullopt, std::nullopt, "o", oneManifest), expected);
    for (const AttachmentStore* s : {&batchStore, &oneStore}) {
      std::ifstream in(s->objectPath(expected), std::ios::binary);
      const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, megabytes of
      // bytes, on a mismatch.
      EXPECT_TRUE(stored == content);
    }
  }
}

// A large file on another file system than the store (here a RAM-backed
// one) may not be copied by the kernel between the two; the copy then goes
// through memory, and the object is the same, in the batch and on the
// one-file path. The bytes differ from piece to piece, so a piece lost or
// repeated where one way of copying hands over to the other shows.
TEST_F(AttachmentStoreTest, LargeCopyFromAnotherFileSystemKeepsEveryByte) {
  // mkdtemp writes the chosen name over the six X's in this string, so from then on it holds the
  // real folder.
  std::string shm = "/dev/shm/tessaly-attachments-XXXXXX";
  if (!fs::is_directory("/dev/shm") || ::mkdtemp(shm.data()) == nullptr) GTEST_SKIP() << "no /dev/shm";
  // This folder lies outside the fixture's temporary one and has to be removed separately, also
  // when the test ends early.
  struct Remove {
    std::string path;
    ~Remove() { fs::remove_all(path); }
  } remove{shm};
  // 9437307 bytes, so the content does not end on a whole MiB.
  std::string content(9 * 1024 * 1024 + 123, '\0');
  uint32_t x = 7;
  for (char& c : content) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  const std::string file = shm + "/big.mov";
  writeFile(file, content);
  const std::string expected = Digest::hex(Digest::Algorithm::md5, content);
  AttachmentStore batchStore(dir.file("batch"));
  AttachmentStore oneStore(dir.file("one"));
  AttachmentStore::Manifest batchManifest;
  AttachmentStore::Manifest oneManifest;
  {
    AttachmentStore::Batch batch(batchStore);
    EXPECT_EQ(batch.store(file, "G", std::nullopt, std::nullopt, "o", batchManifest), expected);
    batch.commit();
  }
  EXPECT_EQ(oneStore.store(file, "G", std::nullopt, std::nullopt, "o", oneManifest), expected);
  for (const AttachmentStore* s : {&batchStore, &oneStore}) {
    std::ifstream in(s->objectPath(expected), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(stored == content);
  }
  EXPECT_EQ(batchManifest.entries.at(expected).size, static_cast<int64_t>(content.size()));
}

// A batch names no object before its commit; small files (hashed, then
// copied) and large ones (copied while hashed) end alike.
TEST_F(AttachmentStoreTest, ABatchNamesObjectsOnlyOnCommit) {
  const std::string large(3 * 1024 * 1024 + 7, 'L');
  const std::string smallHash = AttachmentStore::md5(source("s1", "small"));
  const std::string largeHash = AttachmentStore::md5(source("l1", large));
  // Counts the copies that wait under a temporary name directly in the objects folder; each
  // comparison adds 0 or 1. Before the first store the folder may not exist, which counts as none.
  auto incoming = [&] {
    int n = 0;
    if (fs::exists(store.objectsDir()))
      for (const auto& e : fs::directory_iterator(store.objectsDir()))
        n += e.path().filename().string().rfind(".incoming-", 0) == 0;
    return n;
  };
  {
    AttachmentStore::Batch batch(store);
    EXPECT_EQ(batch.store(source("s1", "small"), "G1", "a.txt", std::nullopt, "o", manifest), smallHash);
    EXPECT_EQ(batch.store(source("s2", "small"), "G2", "b.txt", std::nullopt, "o", manifest), smallHash);
    EXPECT_EQ(batch.store(source("l1", large), "G3", "big.mov", std::nullopt, "o", manifest), largeHash);
    EXPECT_EQ(batch.store(source("l2", large), "G4", "big2.mov", std::nullopt, "o", manifest), largeHash);
    // Four calls but two contents. The batch has to recognise a repeat among its own pending
    // copies, since no object carries its final name yet.
    EXPECT_EQ(batch.pendingObjects(), 2);
    EXPECT_EQ(incoming(), 2);
    EXPECT_FALSE(store.objectExists(smallHash));
    EXPECT_FALSE(store.objectExists(largeHash));
    batch.commit();
  }
  EXPECT_EQ(incoming(), 0);
  EXPECT_EQ(AttachmentStore::md5(store.objectPath(smallHash)), smallHash);
  EXPECT_EQ(AttachmentStore::md5(store.objectPath(largeHash)), largeHash);
  EXPECT_EQ(manifest.entries.at(smallHash).referencedBy, (std::vector<std::string>{"G1", "G2"}));
  EXPECT_EQ(manifest.entries.at(largeHash).referencedBy, (std::vector<std::string>{"G3", "G4"}));
  EXPECT_EQ(manifest.entries.at(largeHash).size, static_cast<int64_t>(large.size()));
  EXPECT_EQ(fs::status(store.objectPath(largeHash)).permissions(), fs::perms(0600));

  // Stored content is not copied again; an uncommitted batch leaves nothing.
  {
    // The large content was named by the commit above, so only the small new one is pending. The
    // batch then ends without a commit, and its destructor has to remove that copy.
    AttachmentStore::Batch batch(store);
    batch.store(source("l3", large), "G5", std::nullopt, std::nullopt, "o", manifest);
    batch.store(source("s3", "other"), "G6", std::nullopt, std::nullopt, "o", manifest);
    EXPECT_EQ(batch.pendingObjects(), 1);
  }
  EXPECT_EQ(incoming(), 0);
  EXPECT_FALSE(store.objectExists(AttachmentStore::md5(source("s3", "other"))));

  // A large file that changes while it is copied is refused.
  AttachmentStore::setBeforeCopyHookForTesting([](const std::string& file) {
    std::ofstream(file, std::ios::app) << "more";
  });
  AttachmentStore::Batch batch(store);
  EXPECT_THROW(batch.store(source("l4", std::string(2 * 1024 * 1024, 'M')), "G7", std::nullopt, std::nullopt, "o",
                           manifest),
               VorpError);
  // EXPECT_THROW goes on after a failure, so the hook is cleared in either case and no guard is
  // needed.
  AttachmentStore::setBeforeCopyHookForTesting(nullptr);
  // The batch is still alive here, so the refused call itself must have removed its copy, not the
  // batch's destructor.
  EXPECT_EQ(incoming(), 0);
}

// A batch of a few objects syncs them and their folders one by one, a
// larger one syncs the file system; either way every object ends under its
// name in private folders, with its bytes, and no copy is left behind. A
// large object (synced as it was copied) is among them.
TEST_F(AttachmentStoreTest, CommitsOfFewAndOfManyObjectsNameEveryObject) {
  const std::string large(9 * 1024 * 1024 + 5, 'B');
  for (const int count : {1, 8, 9, 40}) {
    SCOPED_TRACE(count);
    AttachmentStore batchStore(dir.file("store" + std::to_string(count)));
    AttachmentStore::Manifest batchManifest;
    std::map<std::string, std::string> stored;  // hash -> content
    {
      AttachmentStore::Batch batch(batchStore);
      for (int i = 0; i < count; ++i) {
        // Count and index are part of each content, so no two are equal and the number pending
        // equals the number stored. The large one has index 1, which means that the run with a
        // single object has none.
        const std::string content = i == 1 ? large : "content " + std::to_string(count) + "/" + std::to_string(i);
        const std::string name = "f" + std::to_string(count) + "-" + std::to_string(i);
        // Keyed by the hash the batch returned. The later check of the map's size would show two
        // contents ending under one hash.
        stored[batch.store(source(name, content), "G" + std::to_string(i), std::nullopt, std::nullopt, "o",
                           batchManifest)] = content;
      }
      EXPECT_EQ(batch.pendingObjects(), count);
      batch.commit();
      EXPECT_EQ(batch.pendingObjects(), 0);
    }
    ASSERT_EQ(stored.size(), static_cast<size_t>(count));
    for (const auto& [hash, content] : stored) {
      std::ifstream in(batchStore.objectPath(hash), std::ios::binary);
      const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(bytes == content) << hash;
      // Checks both fan-out levels, the folder that holds the object and the one above it.
      const fs::path folder = fs::path(batchStore.objectPath(hash)).parent_path();
      EXPECT_EQ(fs::status(folder).permissions(), fs::perms(0700));
      EXPECT_EQ(fs::status(folder.parent_path()).permissions(), fs::perms(0700));
    }
    for (const auto& e : fs::directory_iterator(batchStore.objectsDir()))
      EXPECT_NE(e.path().filename().string().rfind(".incoming-", 0), 0u) << e.path();
  }
}

// ---- Resolving attachment paths inside a source ----

class ResolveSourcePathTest : public ::testing::Test {
 protected:
  // Lays out files in the places the rules tell apart: in the attachments folder, elsewhere in the
  // home's Library, in the home but outside its Library, and outside the home. HOME then points
  // into the temporary folder, so no real home is involved.
  void SetUp() override {
    // Copied into a string at once, because the setenv call below may make the pointer from getenv
    // invalid.
    if (const char* home = std::getenv("HOME")) oldHome_ = home;
    writeFile(dir.file("home/Library/Messages/Attachments/ab/01/X/photo.jpg"), "jpg");
    writeFile(dir.file("home/Library/Messages/Attachments/rel/a.txt"), "a");
    writeFile(dir.file("home/Pictures/elsewhere.png"), "png");
    writeFile(dir.file("home/Library/Containers/X/sticker.png"), "png");
    writeFile(dir.file("outside/secret.txt"), "secret");
    fs::create_directories(dir.file("home/Library/Messages/Attachments/folder"));
    ::setenv("HOME", dir.file("home").c_str(), 1);
  }
  void TearDown() override {
    // A HOME that was not set before is removed again, which is not the same as leaving it empty.
    if (oldHome_) {
      ::setenv("HOME", oldHome_->c_str(), 1);
    } else {
      ::unsetenv("HOME");
    }
  }

  test::TempDir dir;
  std::string root() const { return dir.file("home/Library/Messages/Attachments"); }

  // A path as the database records it, and the file it must resolve to
  // under root() (none: it must not resolve).
  struct Resolution {
    const char* name;
    std::string recorded;
    std::optional<std::string> expected;
  };
  // Every case is resolved against root() without the argument for a live database. An expected
  // path goes through real(), so it must exist, and links in it are resolved before comparing.
  void expectResolutions(const std::vector<Resolution>& cases) const {
    for (const Resolution& k : cases) {
      SCOPED_TRACE(k.name);
      const auto got = AttachmentStore::resolveSourcePath(k.recorded, root());
      if (k.expected) {
        EXPECT_EQ(got, real(*k.expected));
      } else {
        EXPECT_EQ(got, std::nullopt);
      }
    }
  }

 private:
  std::optional<std::string> oldHome_;
};

TEST_F(ResolveSourcePathTest, Cases) {
  // These lie inside the folder, so their names alone look acceptable; only what they are, or
  // where they lead, decides.
  makeFifo(root() + "/pipe");
  fs::create_symlink(dir.file("outside/secret.txt"), root() + "/escape.txt");
  fs::create_symlink(dir.file("outside"), root() + "/escapedir");
  fs::create_symlink(root() + "/rel/a.txt", root() + "/inner-link.txt");

  struct Case {
    const char* name;
    std::string recorded;
    // None stands for a source without an attachments folder. Then nothing resolves, not even the
    // path of a file that exists.
    std::optional<std::string> root;
    bool live;
    std::optional<std::string> expected;  // before resolving links
  };
  const std::string photo = root() + "/ab/01/X/photo.jpg";
  // Whatever follows Library/Messages/Attachments/ in a recorded path is looked up under the given
  // folder, so /Users/x/Library/Messages/Attachments/ab/01/X/photo.jpg becomes ab/01/X/photo.jpg
  // there. A live database widens the permitted area by the home's Library and no further. A path
  // with ".." is refused even where it would end at a valid file.
  const std::vector<Case> cases = {
      {"no attachments folder, absolute path", photo, std::nullopt, false, std::nullopt},
      {"tilde path mapped into the folder", "~/Library/Messages/Attachments/ab/01/X/photo.jpg", root(), false, photo},
      {"another Mac's absolute path mapped too", "/Users/x/Library/Messages/Attachments/ab/01/X/photo.jpg", root(),
       false, photo},
      {"mapped but absent", "~/Library/Messages/Attachments/ab/01/X/none.jpg", root(), false, std::nullopt},
      {"relative path under the folder", "rel/a.txt", root(), false, root() + "/rel/a.txt"},
      {"absolute path inside the folder", root() + "/rel/a.txt", root(), false, root() + "/rel/a.txt"},
      {"absolute path outside the folder", dir.file("outside/secret.txt"), root(), false, std::nullopt},
      {"absolute path in home, not the live database", dir.file("home/Pictures/elsewhere.png"), root(), false,
       std::nullopt},
      {"absolute path in the home's Library, live database", dir.file("home/Library/Containers/X/sticker.png"),
       root(), true, dir.file("home/Library/Containers/X/sticker.png")},
      {"absolute path in home outside its Library, live database", dir.file("home/Pictures/elsewhere.png"), root(),
       true, std::nullopt},
      {"absolute path outside home, live database", dir.file("outside/secret.txt"), root(), true, std::nullopt},
      {"dot-dot that would stay inside is still refused", "rel/../rel/a.txt", root(), false, std::nullopt},
      {"dot-dot after the marker", "~/Library/Messages/Attachments/../../../../outside/secret.txt", root(), true,
       std::nullopt},
      {"symbolic link leading outside", "escape.txt", root(), false, std::nullopt},
      {"folder link leading outside", "escapedir/secret.txt", root(), false, std::nullopt},
      {"symbolic link staying inside resolves to its target", "inner-link.txt", root(), false, root() + "/rel/a.txt"},
      {"FIFO", "pipe", root(), false, std::nullopt},
      {"folder", "folder", root(), false, std::nullopt},
      {"empty recorded path names the folder itself", "", root(), false, std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto got = AttachmentStore::resolveSourcePath(k.recorded, k.root, k.live);
    if (k.expected) {
      EXPECT_EQ(got, real(*k.expected));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
}

// A home folder of "/" (or a relative one) would open every file of the
// machine to a path that the live database names.
TEST_F(ResolveSourcePathTest, AHomeOfRootOrARelativeHomeAddsNoRoot) {
  // The file outside exists and the database counts as live, so only the rejected HOME keeps it
  // from resolving. Paths under the attachments folder do not depend on HOME and still resolve.
  for (const char* home : {"/", "//", "relative/home"}) {
    SCOPED_TRACE(home);
    ::setenv("HOME", home, 1);
    EXPECT_EQ(AttachmentStore::resolveSourcePath(dir.file("outside/secret.txt"), root(), true), std::nullopt);
    EXPECT_EQ(AttachmentStore::resolveSourcePath("/etc/passwd", root(), true), std::nullopt);
    EXPECT_EQ(AttachmentStore::resolveSourcePath("rel/a.txt", root(), true), real(root() + "/rel/a.txt"));
  }
}

// A folder copied from a Mac's file system may hold a name in the other
// Unicode form than the database records: decomposed on disk and composed in
// the database, or the reverse. Either way it is found, and only under the
// same rules as the recorded form.
TEST_F(ResolveSourcePathTest, ANameInTheOtherNormalisationFormIsFound) {
  // A hex escape in a string literal takes in all hex digits that follow, so a letter from a to f
  // must not come right after one; here a space or an "s" ends each.
  const std::string composed = "caf\xc3\xa9 \xc3\x85se.jpg";      // é and Å as single code points
  const std::string decomposed = "cafe\xcc\x81 A\xcc\x8ase.jpg";  // each a letter and a combining mark
  writeFile(root() + "/ab/01/N/" + decomposed, "nfd on disk");
  writeFile(root() + "/cd/02/C/" + composed, "nfc on disk");
  // The link exists in the decomposed form only, so it is reached solely through the search for
  // the other form. The rule about leaving the folder must hold on that way too.
  fs::create_symlink(dir.file("outside/secret.txt"), root() + "/ab/01/N/link" + decomposed);
  writeFile(dir.file("outside/") + decomposed, "outside");

  const std::vector<Resolution> cases = {
      {"composed in the database, decomposed on disk", "~/Library/Messages/Attachments/ab/01/N/" + composed,
       root() + "/ab/01/N/" + decomposed},
      {"decomposed in the database, composed on disk", "~/Library/Messages/Attachments/cd/02/C/" + decomposed,
       root() + "/cd/02/C/" + composed},
      {"relative path", "ab/01/N/" + composed, root() + "/ab/01/N/" + decomposed},
      {"absolute path inside the folder", root() + "/cd/02/C/" + decomposed, root() + "/cd/02/C/" + composed},
      {"the other form is a link leading outside", "ab/01/N/link" + composed, std::nullopt},
      {"the other form lies outside the folder", dir.file("outside/") + composed, std::nullopt},
      {"no form exists", "~/Library/Messages/Attachments/ab/01/N/none-" + composed, std::nullopt},
  };
  expectResolutions(cases);
}

// Each component of the path may be in its own form: a decomposed folder
// holding a composed name, or the reverse, recorded in either form.
TEST_F(ResolveSourcePathTest, FoldersAndNamesInDifferentFormsAreFoundComponentByComponent) {
  const std::string folderC = "R\xc3\xa9sum\xc3\xa9";        // composed
  const std::string folderD = "Re\xcc\x81sume\xcc\x81";      // decomposed
  const std::string nameC = "\xc3\x85se.jpg";
  const std::string nameD = "A\xcc\x8ase.jpg";
  // Folder and name are in opposite forms in both trees. Converting a whole path to one form would
  // give a path that exists in neither, so the search has to decide for each component by itself.
  writeFile(root() + "/ab/" + folderD + "/" + nameC, "nfd folder, nfc name");
  writeFile(root() + "/cd/" + folderC + "/" + nameD, "nfc folder, nfd name");
  fs::create_directories(dir.file("outside/") + folderD);
  writeFile(dir.file("outside/") + folderD + "/" + nameC, "outside");
  // Leads to a folder outside that has the same mixed forms, so the name can be found there but
  // must still be refused.
  fs::create_symlink(dir.file("outside/") + folderD, root() + "/ef");

  const std::vector<Resolution> cases = {
      {"NFD folder and NFC name, recorded composed", "ab/" + folderC + "/" + nameC,
       root() + "/ab/" + folderD + "/" + nameC},
      {"NFD folder and NFC name, recorded decomposed", "~/Library/Messages/Attachments/ab/" + folderD + "/" + nameD,
       root() + "/ab/" + folderD + "/" + nameC},
      {"NFC folder and NFD name, recorded composed", "~/Library/Messages/Attachments/cd/" + folderC + "/" + nameC,
       root() + "/cd/" + folderC + "/" + nameD},
      {"NFC folder and NFD name, recorded decomposed", "cd/" + folderD + "/" + nameD,
       root() + "/cd/" + folderC + "/" + nameD},
      {"absolute, mixed", root() + "/ab/" + folderC + "/" + nameD, root() + "/ab/" + folderD + "/" + nameC},
      {"mixed forms through a link leading outside", "ef/" + folderC + "/" + nameD, std::nullopt},
      {"mixed forms outside the folder", dir.file("outside/") + folderC + "/" + nameD, std::nullopt},
  };
  expectResolutions(cases);
}

TEST_F(ResolveSourcePathTest, AttachmentsFolderReachedThroughALink) {
  // The attachments folder itself may be a link. Containment is then judged against the folder it
  // leads to, and the result is the path in that real folder.
  fs::create_symlink(root(), dir.file("linked-root"));
  EXPECT_EQ(AttachmentStore::resolveSourcePath("rel/a.txt", dir.file("linked-root")), real(root() + "/rel/a.txt"));
}

// ---- Resolving attachments inside an iPhone backup ----

class BackupResolveTest : public ::testing::Test {
 protected:
  // A backup folder whose name needs escaping in a URI.
  test::TempDir dir;
  // In an SQLite URI "#" starts a fragment, "?" starts the parameters and "%20" is decoded to a
  // space. Unless these are escaped, the index would be looked for under another name.
  std::string backup = dir.file("Backup #1 ?x%20");

  // Each row gives the relative path first and the file id second, the reverse of the table's
  // columns. An id without a value is stored as NULL.
  void makeIndex(const std::vector<std::pair<std::string, std::optional<std::string>>>& rows) {
    fs::create_directories(backup);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open((backup + "/Manifest.db").c_str(), &raw), SQLITE_OK);
    SqliteConnection db(raw);
    ASSERT_EQ(sqlite3_exec(db.get(), "CREATE TABLE Files (fileID TEXT, relativePath TEXT);", nullptr, nullptr, nullptr),
              SQLITE_OK);
    for (const auto& [relative, id] : rows) {
      SqliteStatement insert(db.get(), "INSERT INTO Files (fileID, relativePath) VALUES (?, ?);");
      insert.bind(1, id);
      insert.bind(2, std::string_view(relative));
      ASSERT_EQ(insert.step(), SQLITE_DONE);
    }
  }
};

TEST_F(BackupResolveTest, Cases) {
  const std::string nested(40, 'a');
  const std::string flat(40, 'b');
  const std::string absent(40, 'c');
  const std::string linked(40, 'd');
  // Each row prepares one outcome: an id with its file in a folder, one with its file at the top,
  // one with no file, one that is a link leading out, one that is a path, one in upper case, and a
  // NULL.
  makeIndex({{"Library/SMS/Attachments/n/1.jpg", nested},
             {"Library/SMS/Attachments/f/2.jpg", flat},
             {"Library/SMS/Attachments/c/3.jpg", absent},
             {"Library/SMS/Attachments/l/4.jpg", linked},
             {"Library/SMS/Attachments/x/5.jpg", "../../outside/secret"},
             {"Library/SMS/Attachments/u/6.jpg", std::string(40, 'A')},
             {"Library/SMS/Attachments/z/7.jpg", std::nullopt}});
  // A file lies either in a folder named by the first two characters of its id, here aa, or
  // directly in the backup folder. Both places have to be tried.
  writeFile(backup + "/aa/" + nested, "n");
  writeFile(backup + "/" + flat, "f");
  writeFile(dir.file("outside/secret"), "s");
  // The file for the upper-case id does exist, so the empty result in its case comes from the form
  // of the id.
  writeFile(backup + "/" + std::string(40, 'A'), "u");
  fs::create_directories(backup + "/dd");
  fs::create_symlink(dir.file("outside/secret"), backup + "/dd/" + linked);

  struct Case {
    const char* name;
    std::string recorded;
    std::optional<std::string> expected;
  };
  // A leading "~/" is dropped before the rest is compared with the relative paths in the index, so
  // both spellings of the first path find the same file.
  const std::vector<Case> cases = {
      {"two-character folder candidate", "~/Library/SMS/Attachments/n/1.jpg", backup + "/aa/" + nested},
      {"without the tilde", "Library/SMS/Attachments/n/1.jpg", backup + "/aa/" + nested},
      {"flat candidate", "~/Library/SMS/Attachments/f/2.jpg", backup + "/" + flat},
      {"file absent from the backup", "~/Library/SMS/Attachments/c/3.jpg", std::nullopt},
      {"link out of the backup", "~/Library/SMS/Attachments/l/4.jpg", std::nullopt},
      {"file id that is a path", "~/Library/SMS/Attachments/x/5.jpg", std::nullopt},
      {"file id in upper case", "~/Library/SMS/Attachments/u/6.jpg", std::nullopt},
      {"NULL file id", "~/Library/SMS/Attachments/z/7.jpg", std::nullopt},
      {"not in the index", "~/Library/SMS/Attachments/q/8.jpg", std::nullopt},
      {"outside Library/SMS/Attachments", "~/Library/Other/n/1.jpg", std::nullopt},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto got = AttachmentStore::resolveIOSBackupAttachment(k.recorded, backup);
    if (k.expected) {
      EXPECT_EQ(got, real(*k.expected));
    } else {
      EXPECT_EQ(got, std::nullopt);
    }
  }
  // Read immutably: no journal or lock files appear beside the index.
  EXPECT_EQ(fs::exists(backup + "/Manifest.db-journal") || fs::exists(backup + "/Manifest.db-wal"), false);
}

TEST_F(BackupResolveTest, NoIndexNoResult) {
  // The file is there, but without an index nothing ties the recorded path to its id.
  writeFile(backup + "/aa/" + std::string(40, 'a'), "n");
  EXPECT_EQ(AttachmentStore::resolveIOSBackupAttachment("~/Library/SMS/Attachments/n/1.jpg", backup), std::nullopt);
}

}  // namespace
}  // namespace tessaly
