// The attachment manifest lists every object that the archive's rows point
// at, whatever moment a run stopped at: a run killed at the manifest's
// rename, or one that found the disk full there, leaves rows pointing at
// objects the manifest lacks, and the next run enters them.
#include "run/ManifestFromArchive.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/AttachmentStore.h"
#include "ingest/IngesterRegistry.h"
#include "run/VorpEngine.h"
#include "platform/FileSystem.h"
#include "store/VorpStore.h"
#include "support/ChildProcess.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// What the rename that puts a manifest in place does: its work, or the
// process ends there as a kill would, or it fails as on a full disk.
enum class AtManifestRename { rename, kill, fullDisk };
std::atomic<AtManifestRename> atManifestRename = AtManifestRename::rename;

}  // namespace
}  // namespace tessaly

// Every rename of this process passes here (the library's atomic writes
// call rename); only the manifest's is stopped, and only when armed.
extern "C" int rename(const char* from, const char* to) {
  using tessaly::AtManifestRename;
  if (std::string_view(to).ends_with("/attachments-manifest.json")) {
    switch (tessaly::atManifestRename.load()) {
      case AtManifestRename::kill: ::_exit(9);
      case AtManifestRename::fullDisk: errno = ENOSPC; return -1;
      case AtManifestRename::rename: break;
    }
  }
  return ::renameat(AT_FDCWD, from, AT_FDCWD, to);
}

namespace tessaly {
namespace {

namespace fs = std::filesystem;

using test::makeSource;

VorpEngine::RunOptions persisting() {
  VorpEngine::RunOptions options;
  options.copyAttachments = true;
  options.verifySampleLimit = 50;
  options.persist = true;
  return options;
}

class ManifestFromArchiveTest : public test::ArchiveRunTest {
 protected:
  VorpEngine engine() {
    return VorpEngine(SourceRegistry::load(registryPath), dest, IngesterRegistry::standard(), nullptr, {});
  }
  std::string vorp() const { return dest + "/alice/vorp.db"; }
  // The objects the archive's rows point at.
  std::set<std::string> pointedAt() const {
    std::set<std::string> out;
    for (const test::SqlRow& row : test::queryFile(
             vorp(), "SELECT DISTINCT content_hash FROM attachment WHERE COALESCE(content_hash, '') != ''"))
      out.insert(*row.at(0));
    return out;
  }
  // The attachments whose rows point at each object.
  std::map<std::string, std::set<std::string>> pointingAt() const {
    std::map<std::string, std::set<std::string>> out;
    for (const test::SqlRow& row :
         test::queryFile(vorp(), "SELECT content_hash, guid FROM attachment WHERE COALESCE(content_hash, '') != ''"))
      out[*row.at(0)].insert(*row.at(1));
    return out;
  }
  static std::set<std::string> listed(const AttachmentStore::Manifest& manifest) {
    std::set<std::string> out;
    for (const auto& [hash, entry] : manifest.entries) out.insert(hash);
    return out;
  }
  std::string macFolder() const { return dir.file("sources/mac"); }
  // A case's start: no archive, and a new folder (makeFolder()) registered.
  fixture::GeneratedMessages newCase();
  // One run stopped at the manifest's rename as `stop` says; false when it
  // went on to its end instead.
  bool runStoppedAtTheRename(AtManifestRename stop) {
    if (stop == AtManifestRename::fullDisk) {
      atManifestRename = stop;
      bool failed = false;
      try {
        engine().run(persisting());
      } catch (const std::exception& e) {
        // A manifest that could not be saved fails the run: it is not said
        // to have succeeded.
        failed = std::string_view(e.what()).find("attachments-manifest.json") != std::string_view::npos;
        EXPECT_TRUE(failed) << e.what();
      }
      atManifestRename = AtManifestRename::rename;
      return failed;
    }
    const int status = test::statusOfForked([&] {
      atManifestRename = stop;
      engine().run(persisting());
    });
    return WIFEXITED(status) && WEXITSTATUS(status) == 9;
  }
};

// A Messages folder of five attachments whose downloads have not finished:
// each file holds half its bytes.
fixture::GeneratedMessages makeFolder(const std::string& folder) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 20;
  options.conversationCount = 2;
  options.attachmentCount = 5;
  options.guidPrefix = "MF-";
  const fixture::GeneratedMessages made = fixture::generateMessagesFolder(folder, options);
  for (const std::string& file : made.attachmentFiles)
    test::writeFile(file, fixture::attachmentContent(fs::path(file).parent_path().filename().string(),
                                                     options.attachmentBytes / 2));
  test::execFile(folder + "/chat.db", "UPDATE attachment SET transfer_state = 0;");
  return made;
}

fixture::GeneratedMessages ManifestFromArchiveTest::newCase() {
  fs::remove_all(dest);
  fs::remove_all(dir.file("sources"));
  const fixture::GeneratedMessages made = makeFolder(macFolder());
  registryWith({makeSource("mac", "alice", macFolder(), SourceFormat::macosMessagesFolder)});
  return made;
}

// One more attachment, finished, whose file holds the bytes the first file
// will hold once whole: a copy of it, as a forwarded photo is.
void addItsDuplicate(const std::string& folder, const fixture::GeneratedMessages& made) {
  const fs::path first = made.attachmentFiles.front();
  const std::string file = folder + "/Attachments/du/pl/MF-DUPLICATE/copy.jpg";
  fs::create_directories(fs::path(file).parent_path());
  test::writeFile(file, fixture::attachmentContent(first.parent_path().filename().string(), 1024));
  test::execFile(folder + "/chat.db",
                 "INSERT INTO attachment (guid, filename, mime_type, transfer_name, total_bytes, transfer_state) "
                 "VALUES ('MF-DUPLICATE', '~/Library/Messages/Attachments/du/pl/MF-DUPLICATE/copy.jpg', "
                 "'image/jpeg', 'copy.jpg', 1024, 5);"
                 "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (1, last_insert_rowid());");
}

// The downloads end: every file whole, every transfer finished.
std::set<std::string> finishDownloads(const std::string& folder, const fixture::GeneratedMessages& made) {
  std::set<std::string> hashes;
  for (const std::string& file : made.attachmentFiles) {
    test::writeFile(file, fixture::attachmentContent(fs::path(file).parent_path().filename().string(), 1024));
    hashes.insert(AttachmentStore::md5(file));
  }
  test::execFile(folder + "/chat.db", "UPDATE attachment SET transfer_state = 5;");
  return hashes;
}

// A run that replaces partial copies by whole ones, or stores attachments
// for the first time, stopped at the manifest's rename after the archive
// took the new objects: one run later the manifest lists every object the
// rows point at, each under the attachments whose rows point at it and no
// others, and a full verification checks each of them.
TEST_F(ManifestFromArchiveTest, TheNextRunListsEveryObjectTheRowsPointAt) {
  struct Case {
    const char* name;
    AtManifestRename stop;
    bool replacing;
    bool duplicate = false;  // a whole copy holds the bytes of another attachment's object
  };
  const Case cases[] = {
      {"killed while replacing partial copies", AtManifestRename::kill, true},
      {"full disk while replacing partial copies", AtManifestRename::fullDisk, true},
      {"killed while storing new attachments", AtManifestRename::kill, false},
      {"full disk while storing new attachments", AtManifestRename::fullDisk, false},
      {"killed while replacing, a whole copy the same as a stored object", AtManifestRename::kill, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mac = macFolder();
    const fixture::GeneratedMessages made = newCase();
    if (c.duplicate) addItsDuplicate(mac, made);
    if (c.replacing) {
      ASSERT_EQ(engine().run(persisting()).attachmentsBeingWritten, 5);
    }
    const std::set<std::string> whole = finishDownloads(mac, made);

    ASSERT_TRUE(runStoppedAtTheRename(c.stop));
    if (c.replacing) {
      // The archive took the whole objects before the manifest's rename.
      EXPECT_EQ(test::queryFile(vorp(), "SELECT COUNT(*) FROM attachment_awaited")[0][0], "0");
      EXPECT_EQ(pointedAt().size(), 5u);
    }
    const std::map<std::string, std::set<std::string>> pointing = pointingAt();

    const CoverageReport next = engine().run(persisting());
    const AttachmentStore objects = engine().attachmentStore("alice");
    const AttachmentStore::Manifest manifest = objects.loadManifest();
    const std::set<std::string> rows = pointedAt();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows, whole);
    const std::set<std::string> entries = listed(manifest);
    for (const std::string& hash : rows) EXPECT_EQ(entries.count(hash), 1u) << hash;
    // The partial copies stay, as every object does, and are listed too.
    EXPECT_EQ(entries.size(), c.replacing ? 10u : 5u);
    EXPECT_EQ(next.attachmentsTotal, static_cast<int64_t>(entries.size()));
    for (const auto& [hash, entry] : manifest.entries) {
      const auto rowsOfIt = pointing.find(hash);
      EXPECT_EQ(std::set<std::string>(entry.referencedBy.begin(), entry.referencedBy.end()),
                rowsOfIt == pointing.end() ? std::set<std::string>{} : rowsOfIt->second)
          << hash;
      EXPECT_EQ(entry.referencedBy.size(), rowsOfIt == pointing.end() ? 0u : rowsOfIt->second.size()) << hash;
    }
    const AttachmentStore::VerificationReport full = objects.verify(manifest, std::nullopt);
    EXPECT_EQ(full.checked, static_cast<int64_t>(entries.size()));
    EXPECT_EQ(full.ok, full.checked);
    for (const SourceDeletionReport& r : engine().deletionSafety(false).sources)
      EXPECT_EQ(r.attachmentsHashVerified, c.duplicate ? 6 : 5) << r.sourceID;
  }
}

// An object the manifest lacks is listed only once its file hashes to its
// name: one that is gone, or whose bytes changed, is named instead, on each
// run, and never vouched for.
TEST_F(ManifestFromArchiveTest, AnObjectTheRowsPointAtIsListedOnlyWhenItsFileHoldsItsBytes) {
  const std::string mac = dir.file("sources/mac");
  const fixture::GeneratedMessages made = makeFolder(mac);
  const std::set<std::string> whole = finishDownloads(mac, made);
  registryWith({makeSource("mac", "alice", mac, SourceFormat::macosMessagesFolder)});
  ASSERT_TRUE(runStoppedAtTheRename(AtManifestRename::fullDisk));
  const AttachmentStore objects = engine().attachmentStore("alice");
  ASSERT_TRUE(objects.loadManifest().entries.empty());
  const std::string gone = *whole.begin();
  const std::string changed = *std::next(whole.begin());
  fs::remove(objects.objectPath(gone));
  test::writeFile(objects.objectPath(changed), "other bytes");

  VorpStore store(vorp());
  AttachmentStore::Manifest manifest;
  std::vector<std::string> problems;
  const std::vector<ManifestFromArchive::Lost> lost =
      ManifestFromArchive::complete(store, objects, "alice", manifest, false, problems);
  std::set<std::string> expected = whole;
  expected.erase(gone);
  expected.erase(changed);
  EXPECT_EQ(listed(manifest), expected);
  // Handed back for the repair after the copy, which says what stays lost.
  std::set<std::string> lostHashes;
  for (const ManifestFromArchive::Lost& l : lost) lostHashes.insert(l.hash);
  EXPECT_EQ(lostHashes, (std::set<std::string>{gone, changed}));
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);

  // Listing them all as the rows do, the manifest costs one scan and says
  // nothing.
  problems.clear();
  AttachmentStore::Manifest before = manifest;
  const std::map<std::string, std::set<std::string>> pointing = pointingAt();
  for (const std::string& hash : {gone, changed}) {
    const std::vector<std::string> guids(pointing.at(hash).begin(), pointing.at(hash).end());
    before.entries.emplace(hash, AttachmentStore::Entry{hash, 1, {}, {}, "alice", guids, TimePoint{}});
  }
  AttachmentStore::Manifest after = before;
  ManifestFromArchive::complete(store, objects, "alice", after, false, problems);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(problems.empty()) << testing::PrintToString(problems);
}

// An object gone together with the manifest (deleted, or the manifest
// unreadable) is put back by the run that finds it gone, from the source's
// file that holds its bytes; when no source holds them, that run says so
// after the copy, for that attachment only, with advice that works.
TEST_F(ManifestFromArchiveTest, AnObjectLostWithTheManifestIsRestoredByTheRunThatFindsIt) {
  // What the source holds of the lost object's attachment by the next run.
  enum class Source { itsBytes, nothing, otherBytesReadAgain };
  struct Case {
    const char* name;
    bool manifestUnreadable;
    Source source;
  };
  const Case cases[] = {
      {"manifest deleted, the source holds the file", false, Source::itsBytes},
      {"manifest unreadable, the source holds the file", true, Source::itsBytes},
      {"manifest deleted, no source holds the file", false, Source::nothing},
      // The row then points at the new object, and the lost one is not the
      // attachment's any more.
      {"manifest deleted, the file changed and read again", false, Source::otherBytesReadAgain},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mac = macFolder();
    const fixture::GeneratedMessages made = newCase();
    std::set<std::string> whole = finishDownloads(mac, made);
    ASSERT_EQ(engine().run(persisting()).attachmentsVerified, 5);
    const AttachmentStore objects = engine().attachmentStore("alice");
    const std::string file = made.attachmentFiles.front();
    const std::string lost = AttachmentStore::md5(file);
    fs::remove(objects.objectPath(lost));
    if (c.manifestUnreadable)
      test::writeFile(objects.manifestPath(), "{ not a manifest");
    else
      fs::remove(objects.manifestPath());
    VorpEngine::RunOptions options = persisting();
    if (c.source == Source::nothing) fs::remove(file);
    if (c.source == Source::otherBytesReadAgain) {
      test::writeFile(file, fixture::attachmentContent("OTHER", 1024));
      whole.erase(lost);
      whole.insert(AttachmentStore::md5(file));
      options.fullRescan = true;
    }

    const CoverageReport report = engine().run(options);
    const auto says = [&](const std::string& part) {
      return std::any_of(report.verificationErrors.begin(), report.verificationErrors.end(),
                         [&](const std::string& e) { return e.find(part) != std::string::npos; });
    };
    EXPECT_FALSE(says("lacks the objects")) << testing::PrintToString(report.verificationErrors);
    EXPECT_EQ(says("no source holds the bytes of 1 damaged attachment; restore it from a backup copy of the archive"),
              c.source == Source::nothing)
        << testing::PrintToString(report.verificationErrors);
    EXPECT_EQ(says("could not be repaired"), c.source == Source::nothing)
        << testing::PrintToString(report.verificationErrors);
    EXPECT_EQ(fs::exists(objects.objectPath(lost)), c.source == Source::itsBytes);
    if (c.source == Source::itsBytes) {
      EXPECT_EQ(AttachmentStore::md5(objects.objectPath(lost)), lost);
    }
    const AttachmentStore::Manifest manifest = objects.loadManifest();
    EXPECT_EQ(listed(manifest), whole);
    const std::map<std::string, std::set<std::string>> pointing = pointingAt();
    for (const auto& [hash, entry] : manifest.entries)
      EXPECT_EQ(std::set<std::string>(entry.referencedBy.begin(), entry.referencedBy.end()), pointing.at(hash)) << hash;
    for (const SourceDeletionReport& r : engine().deletionSafety(false).sources)
      EXPECT_EQ(r.attachmentsHashVerified, c.source == Source::nothing ? 4 : 5) << r.sourceID;
  }
}

}  // namespace
}  // namespace tessaly
