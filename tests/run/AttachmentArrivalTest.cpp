// Every attachment arrives whole: a file still being written when it is read
// is kept but waited for until a source holds it whole; the files of rows a
// run read without copying are stored by the next run that copies; a file
// absent from two sources is one file waited for; a path the containment
// rules refuse is said once and never waited for; and the deletion verdicts
// name the real cause of each attachment they cannot vouch for, a repair
// that could not be written among them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/ReportFormatter.h"
#include "ingest/AttachmentRepair.h"
#include "ingest/AttachmentStore.h"
#include "ingest/IngesterRegistry.h"
#include "platform/FileSystem.h"
#include "run/AttachmentCopy.h"
#include "run/VorpEngine.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

using test::makeSource;

VorpEngine::RunOptions persisting(bool copyAttachments = true, bool fullRescan = false) {
  VorpEngine::RunOptions options;
  options.fullRescan = fullRescan;
  options.copyAttachments = copyAttachments;
  options.verifySampleLimit = 50;
  options.persist = true;
  return options;
}

bool contains(const std::vector<std::string>& texts, const std::string& text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool mentions(const std::vector<std::string>& texts, const std::string& part) {
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

const std::string kOnlyAttachmentReason =
    "only 0 of 1 attachments are hash-verified in the vorp's object store \u2014 ";

class AttachmentArrivalTest : public test::ArchiveRunTest {
 protected:
  VorpEngine engine(std::shared_ptr<SourceRegistry> registry) {
    return VorpEngine(std::move(registry), dest, IngesterRegistry::standard(), nullptr, {});
  }
  std::string vorp() const { return dest + "/alice/vorp.db"; }
  std::vector<test::SqlRow> awaited() const {
    return test::queryFile(vorp(), "SELECT guid, state FROM attachment_awaited ORDER BY guid");
  }
  std::optional<std::string> rowHash(const std::string& guid) const {
    return test::queryFile(vorp(), "SELECT content_hash FROM attachment WHERE guid = '" + guid + "'").at(0).at(0);
  }
  SourceDeletionReport verdictOf(const DeletionSafetyReport& report, const std::string& id) {
    for (const SourceDeletionReport& r : report.sources)
      if (r.sourceID == id) return r;
    ADD_FAILURE() << "no verdict for " << id;
    return {};
  }
};

// --- A file still being written ---------------------------------------------

constexpr int64_t kRecordedBytes = 14551;
constexpr int64_t kBytesWhenRead = 1000;
const std::string kPhoto = "PHOTO-1";
const std::string kPhotoPath = "ab/cd/PHOTO-1/photo.jpg";

// A Messages database of three messages in one conversation; the second
// has a photo recorded at `recordedPath`, whose row records kRecordedBytes
// and `transferState`. Its file is not written here.
void writeMessagesDatabase(const std::string& path, const std::string& recordedPath,
                           std::optional<int64_t> transferState) {
  fs::create_directories(fs::path(path).parent_path());
  fixture::MessagesDatabase db(path);
  const int64_t handle = db.addHandle("+15550100");
  const int64_t chat = db.addChat("+15550100");
  db.linkChatHandle(chat, handle);
  for (int i = 0; i < 3; ++i) {
    fixture::MessagesDatabase::Message m;
    m.guid = "ARRIVAL-" + std::to_string(i);
    m.text = "message " + std::to_string(i);
    m.date = fixture::rawDate(700000000 + i * 60, fixture::DateUnit::nanoseconds);
    m.handleRowID = handle;
    const int64_t row = db.addMessage(m);
    db.linkChatMessage(chat, row);
    if (i == 1)
      db.linkAttachment(
          row, db.addAttachment({kPhoto, recordedPath, std::string("image/jpeg"), kRecordedBytes,
                                 std::string("photo.jpg"), transferState}));
  }
}

// The same as a Mac's Messages folder.
void writeMessagesFolder(const std::string& folder, std::optional<int64_t> transferState) {
  writeMessagesDatabase(folder + "/chat.db", "~/Library/Messages/Attachments/" + kPhotoPath, transferState);
}

std::string photoBytes() {
  return fixture::attachmentContent(kPhoto, kRecordedBytes);
}

// The photo's file in a folder, holding its first `bytes` bytes.
void writePhoto(const std::string& folder, int64_t bytes) {
  const std::string path = folder + "/Attachments/" + kPhotoPath;
  fs::create_directories(fs::path(path).parent_path());
  test::writeFile(path, photoBytes().substr(0, static_cast<size_t>(bytes)));
}

void setTransferState(const std::string& folder, int64_t state) {
  test::execFile(folder + "/chat.db",
                 "UPDATE attachment SET transfer_state = " + std::to_string(state) + " WHERE guid = '" + kPhoto + "';");
}

std::string md5Of(const std::string& bytes, const test::TempDir& dir) {
  const std::string path = dir.file("md5-input");
  test::writeFile(path, bytes);
  return AttachmentStore::md5(path);
}

const std::string kStillBeingWritten =
    "1 attachment file was still being written when read; each ingest with --attachments looks for it again and "
    "stores it once it is whole";

// Messages writes a file while it downloads: a run that reads it then keeps
// the 1000 bytes that are there, says the file was still being written and
// waits for it; once the download has finished, the next run stores the
// whole file and points the row at it, the shorter object staying.
TEST_F(AttachmentArrivalTest, AFileStillBeingWrittenIsKeptAndWaitedForUntilItIsWhole) {
  for (const bool secondFolder : {false, true}) {
    SCOPED_TRACE(secondFolder ? "with a second folder holding the message but not the file" : "one folder");
    fs::remove_all(dest);
    fs::remove_all(dir.file("sources"));
    const std::string mac = dir.file("sources/mac");
    const std::string copy = dir.file("sources/copy");
    writeMessagesFolder(mac, 2);
    writePhoto(mac, kBytesWhenRead);
    std::vector<Source> sources{makeSource("mac", "alice", mac, SourceFormat::macosMessagesFolder)};
    if (secondFolder) {
      writeMessagesFolder(copy, 2);
      sources.push_back(makeSource("copy", "alice", copy, SourceFormat::macosMessagesFolder));
    }
    VorpEngine e = engine(registryWith(sources));

    const CoverageReport first = e.run(persisting());
    const std::string partial = md5Of(photoBytes().substr(0, kBytesWhenRead), dir);
    EXPECT_EQ(first.attachmentsBeingWritten, 1);
    EXPECT_EQ(first.attachmentsAwaited, 0);
    EXPECT_EQ(first.attachmentsMissing, 1);
    EXPECT_EQ(first.attachmentsTotal, 1);  // the bytes that were there are kept
    EXPECT_NE(ReportFormatter::text(first).find("  WAITING: 1 attachment file was still being written when read; "
                                                "each run looks for it again"),
              std::string::npos)
        << ReportFormatter::text(first);
    EXPECT_EQ(rowHash(kPhoto), partial);
    EXPECT_EQ(awaited(), (std::vector<test::SqlRow>{{kPhoto, "being-written"}}));
    // Not a failure: the watermark moves on.
    EXPECT_TRUE(SourceRegistry::load(registryPath)->source("mac")->lastIngestedWatermark.has_value());

    // Never hash-verified while it is short: the folder that will hold the
    // only whole copy is not safe to delete.
    const DeletionSafetyReport whileShort = e.deletionSafety(false);
    const SourceDeletionReport macWhileShort = verdictOf(whileShort, "mac");
    EXPECT_EQ(macWhileShort.verdict, DeletionVerdict::notSafe);
    EXPECT_EQ(macWhileShort.attachmentsHashVerified, 0);
    EXPECT_TRUE(contains(macWhileShort.reasons, kOnlyAttachmentReason + kStillBeingWritten))
        << testing::PrintToString(macWhileShort.reasons);

    // Nothing new and still short: still kept and waited for, nothing written.
    const CoverageReport still = e.run(persisting());
    EXPECT_EQ(still.totalRowsRead, 0);
    EXPECT_EQ(still.attachmentsBeingWritten, 1);
    EXPECT_EQ(awaited(), (std::vector<test::SqlRow>{{kPhoto, "being-written"}}));

    // The download finishes: the file is whole and its transfer finished.
    writePhoto(mac, kRecordedBytes);
    setTransferState(mac, 5);
    const CoverageReport whole = e.run(persisting());
    const std::string wholeHash = md5Of(photoBytes(), dir);
    EXPECT_EQ(whole.totalRowsRead, 0);
    EXPECT_EQ(whole.attachmentsBeingWritten, 0);
    EXPECT_EQ(whole.attachmentsMissing, 0);
    EXPECT_EQ(whole.attachmentsTotal, 2);  // the shorter object stays
    EXPECT_TRUE(whole.verificationErrors.empty()) << testing::PrintToString(whole.verificationErrors);
    EXPECT_EQ(ReportFormatter::text(whole).find("WAITING"), std::string::npos);
    EXPECT_EQ(rowHash(kPhoto), wholeHash);
    EXPECT_TRUE(awaited().empty());
    const AttachmentStore objects = e.attachmentStore("alice");
    EXPECT_TRUE(objects.objectExists(partial));
    const AttachmentStore::Manifest manifest = objects.loadManifest();
    EXPECT_EQ(manifest.hash(kPhoto), wholeHash);
    EXPECT_TRUE(manifest.entries.at(partial).referencedBy.empty());

    const DeletionSafetyReport once = e.deletionSafety(false);
    const SourceDeletionReport macWhole = verdictOf(once, "mac");
    EXPECT_EQ(macWhole.attachmentsHashVerified, 1);
    EXPECT_FALSE(mentions(macWhole.reasons, "being written")) << testing::PrintToString(macWhole.reasons);
    if (secondFolder) {
      EXPECT_EQ(macWhole.verdict, DeletionVerdict::safeToDelete) << testing::PrintToString(macWhole.reasons);
    }
  }
}

// A source that recorded a size its file never reaches says so by finishing
// the transfer: the shorter file is then the whole file, and nothing waits
// for ever.
TEST_F(AttachmentArrivalTest, AFinishedTransferMakesAShorterFileWhole) {
  const std::string mac = dir.file("sources/mac");
  writeMessagesFolder(mac, 2);
  writePhoto(mac, kBytesWhenRead);
  VorpEngine e = engine(registryWith({makeSource("mac", "alice", mac, SourceFormat::macosMessagesFolder)}));
  EXPECT_EQ(e.run(persisting()).attachmentsBeingWritten, 1);

  setTransferState(mac, 5);
  const CoverageReport finished = e.run(persisting());
  EXPECT_EQ(finished.attachmentsBeingWritten, 0);
  EXPECT_EQ(finished.attachmentsMissing, 0);
  EXPECT_EQ(rowHash(kPhoto), md5Of(photoBytes().substr(0, kBytesWhenRead), dir));
  EXPECT_TRUE(awaited().empty());
  EXPECT_EQ(verdictOf(e.deletionSafety(false), "mac").attachmentsHashVerified, 1);
}

// Read with its transfer finished, a shorter file is the whole file at once,
// whether a size was recorded or not; with no size recorded and no word of
// the transfer, too. A row that says the transfer has not finished never
// makes it whole, whatever size it recorded.
TEST_F(AttachmentArrivalTest, AShorterFileIsWholeOnlyWhenItsRowDoesNotSayItIsUnfinished) {
  struct Case {
    std::string what;
    std::optional<int64_t> transferState;
    bool sizeRecorded;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"transfer finished", 5, true, true},
      {"transfer finished, no size recorded", 5, false, true},
      {"no word of the transfer, no size recorded", std::nullopt, false, true},
      {"transfer unfinished, no size recorded", 2, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    fs::remove_all(dir.file("sources"));
    const std::string mac = dir.file("sources/mac");
    writeMessagesFolder(mac, c.transferState);
    if (!c.sizeRecorded) test::execFile(mac + "/chat.db", "UPDATE attachment SET total_bytes = 0;");
    writePhoto(mac, kBytesWhenRead);
    VorpEngine e = engine(registryWith({makeSource("mac", "alice", mac, SourceFormat::macosMessagesFolder)}));
    const CoverageReport report = e.run(persisting());
    EXPECT_EQ(report.attachmentsBeingWritten, c.whole ? 0 : 1);
    EXPECT_EQ(report.attachmentsMissing, c.whole ? 0 : 1);
    EXPECT_EQ(awaited().empty(), c.whole);
    EXPECT_EQ(verdictOf(e.deletionSafety(false), "mac").attachmentsHashVerified, c.whole ? 1 : 0);
  }
}

// --- Each file whole by its own source ----------------------------------------

// Where a phone backup records the photo (under "~/"); its file is stored
// under the file id the backup's index names for it.
const std::string kPhoneRelative = "Library/SMS/Attachments/ab/11/IMG_0002.jpeg";

// A source that holds the photo's file, `bytes` long, with its row saying
// `transferState`.
struct Holder {
  bool phone;
  int64_t bytes;
  int64_t transferState;
};

struct Written {
  Source source;
  std::string file;      // where its copy of the photo is
  std::string database;  // its Messages database
};

// Writes the holder under `root` and returns its source (id `id`).
Written writeHolder(const Holder& h, const std::string& root, const std::string& id) {
  if (!h.phone) {
    writeMessagesFolder(root, h.transferState);
    writePhoto(root, h.bytes);
    return {makeSource(id, "alice", root, SourceFormat::macosMessagesFolder), root + "/Attachments/" + kPhotoPath,
            root + "/chat.db"};
  }
  fixture::BackupOptions options;
  options.storeSMSDatabase = false;
  const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(root, options);
  writeMessagesDatabase(backup.smsPath, "~/" + kPhoneRelative, h.transferState);
  const std::string fileID = fixture::backupFileID("HomeDomain", kPhoneRelative);
  const std::string file = backup.folder + "/" + fileID.substr(0, 2) + "/" + fileID;
  fs::create_directories(fs::path(file).parent_path());
  test::writeFile(file, photoBytes().substr(0, static_cast<size_t>(h.bytes)));
  return {makeSource(id, "alice", backup.folder, SourceFormat::iosDeviceBackup), file, backup.smsPath};
}

// Whether a file is the whole photo is decided by its own source's row and
// its size, never by another source's: the whole copy is stored wherever it
// is, a short one only when no source holds it whole (and then it is waited
// for and never counts as verified), a kept short copy is never given up for
// a shorter one, and no folder that holds the only whole copy is offered for
// removal. A phone backup's file that its database says is still being
// written is that attachment, not one of the backup's other files.
TEST_F(AttachmentArrivalTest, AFileIsWholeByItsOwnSourceAndTheWholeCopyIsStored) {
  struct Case {
    std::string what;
    std::vector<Holder> first;            // registered for the first run
    std::vector<Holder> later;            // registered before a second run
    std::optional<int64_t> firstShrinks;  // the first holder's file, before a second run
    int64_t stored;                       // the size of the object the row points at
  };
  const Holder shortMac{false, kBytesWhenRead, 0};
  const Holder wholeMac{false, kRecordedBytes, 5};
  const Holder shortPhone{true, kBytesWhenRead, 0};
  const Holder wholePhone{true, kRecordedBytes, 5};
  const std::vector<Case> cases = {
      {"two folders, the short copy first", {shortMac, wholeMac}, {}, std::nullopt, kRecordedBytes},
      {"two folders, the whole copy first", {wholeMac, shortMac}, {}, std::nullopt, kRecordedBytes},
      {"a phone backup's short copy before the Mac folder", {shortPhone, wholeMac}, {}, std::nullopt, kRecordedBytes},
      {"the Mac folder still downloading, a phone backup whole", {shortMac, wholePhone}, {}, std::nullopt,
       kRecordedBytes},
      {"the whole copy's folder registered later", {shortMac}, {wholeMac}, std::nullopt, kRecordedBytes},
      {"a phone backup still writing the only copy", {shortPhone}, {}, std::nullopt, kBytesWhenRead},
      {"a file that shrank while being written", {{false, 5000, 0}}, {}, kBytesWhenRead, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dest);
    fs::remove_all(dir.file("sources"));
    fs::remove(registryPath);
    std::vector<Written> written;
    std::vector<Holder> holders;
    for (const Holder& h : c.first) {
      holders.push_back(h);
      written.push_back(writeHolder(h, dir.file("sources/s" + std::to_string(written.size())),
                                    "s" + std::to_string(written.size())));
    }
    std::vector<Source> sources;
    for (const Written& w : written) sources.push_back(w.source);
    CoverageReport report = engine(registryWith(sources)).run(persisting());
    if (!c.later.empty() || c.firstShrinks) {
      std::shared_ptr<SourceRegistry> registry = SourceRegistry::load(registryPath);
      for (const Holder& h : c.later) {
        holders.push_back(h);
        written.push_back(writeHolder(h, dir.file("sources/s" + std::to_string(written.size())),
                                      "s" + std::to_string(written.size())));
        registry->add(written.back().source);
      }
      registry->save();
      if (c.firstShrinks) test::writeFile(written.front().file, photoBytes().substr(0, *c.firstShrinks));
      report = engine(registry).run(persisting());
    }

    const bool whole = c.stored == kRecordedBytes;
    const std::optional<std::string> hash = rowHash(kPhoto);
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(engine(SourceRegistry::load(registryPath))
                                                     .attachmentStore("alice")
                                                     .objectPath(*hash))),
              c.stored);
    const std::string text = ReportFormatter::text(report);
    EXPECT_EQ(text.find("WAITING: 1 attachment file was still being written") != std::string::npos, !whole) << text;
    EXPECT_EQ(awaited().empty(), whole);
    const DeletionSafetyReport safety = engine(SourceRegistry::load(registryPath)).deletionSafety(false);
    const std::string script = ReportFormatter::deletionDryRunScript(safety);
    for (size_t i = 0; i < written.size(); ++i) {
      const SourceDeletionReport verdict = verdictOf(safety, written[i].source.id);
      EXPECT_EQ(verdict.attachmentsHashVerified, whole ? 1 : 0) << written[i].source.id;
      if (holders[i].phone) {
        EXPECT_FALSE(mentions(verdict.reasons, "other files")) << testing::PrintToString(verdict.reasons);
      }
      // The only whole copy is never offered for removal.
      if (holders[i].bytes == kRecordedBytes && !whole) {
        EXPECT_EQ(script.find("rm -rf -- '" + written[i].source.path), std::string::npos) << script;
      }
    }
  }
}

// Every copy a source holds is looked for, at the path that source recorded
// (a phone's is not a Mac's), and the longest wins: a copy shorter than
// recorded is final only when its own row says its transfer finished and no
// source holds a longer one; otherwise the longest is stored and waited for,
// and once a source holds the whole file the next run stores it, though no
// row is read again. Each case in every order of its sources.
TEST_F(AttachmentArrivalTest, EveryCopyIsLookedForAndTheLongestWins) {
  struct Case {
    std::string what;
    std::vector<Holder> holders;
    bool sizeRecorded;
    int64_t storedFirst;  // the longest copy
    // Before the second run: the holder whose file becomes whole, and one
    // whose row then says its transfer finished while its file stays short.
    size_t completes;
    std::optional<size_t> saysFinished;
  };
  const std::vector<Case> cases = {
      {"a phone backup and a Mac folder still downloading; the Mac's completes, the phone's row says finished",
       {{true, kBytesWhenRead, 0}, {false, 5000, 0}},
       true,
       5000,
       1,
       0},
      {"a phone backup and a Mac folder still downloading; the Mac's completes",
       {{true, kBytesWhenRead, 0}, {false, 5000, 0}},
       true,
       5000,
       1,
       std::nullopt},
      {"a Mac folder and a phone backup still downloading; the phone's completes",
       {{false, kBytesWhenRead, 0}, {true, 5000, 0}},
       true,
       5000,
       1,
       std::nullopt},
      {"a copy cut short says finished, a longer one still downloading",
       {{false, kBytesWhenRead, 5}, {false, 5000, 0}},
       true,
       5000,
       1,
       std::nullopt},
      {"three folders, the middle one cut short",
       {{false, kBytesWhenRead, 0}, {false, 5000, 5}, {false, 9000, 0}},
       true,
       9000,
       2,
       std::nullopt},
      {"no size recorded, both still downloading",
       {{false, kBytesWhenRead, 0}, {false, kBytesWhenRead, 0}},
       false,
       kBytesWhenRead,
       0,
       std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<size_t> order(c.holders.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    do {
      std::string orderText;
      for (const size_t i : order) orderText += " " + std::to_string(i);
      SCOPED_TRACE(c.what + "; sources in the order" + orderText);
      fs::remove_all(dest);
      fs::remove_all(dir.file("sources"));
      fs::remove(registryPath);
      std::vector<Written> written(c.holders.size());
      std::vector<Source> sources;
      for (const size_t i : order) {
        written[i] = writeHolder(c.holders[i], dir.file("sources/s" + std::to_string(i)), "s" + std::to_string(i));
        if (!c.sizeRecorded) test::execFile(written[i].database, "UPDATE attachment SET total_bytes = 0;");
        sources.push_back(written[i].source);
      }
      const auto storedSize = [&] {
        const std::optional<std::string> hash = rowHash(kPhoto);
        return hash ? static_cast<int64_t>(fs::file_size(
                          engine(SourceRegistry::load(registryPath)).attachmentStore("alice").objectPath(*hash)))
                    : int64_t{-1};
      };
      // The longest copy, then the whole one, is never offered for removal
      // while the archive does not hold it.
      const auto neverRemoved = [&](size_t holder) {
        const DeletionSafetyReport safety = engine(SourceRegistry::load(registryPath)).deletionSafety(false);
        EXPECT_EQ(ReportFormatter::deletionDryRunScript(safety).find("rm -rf -- '" + written[holder].source.path),
                  std::string::npos)
            << ReportFormatter::deletionDryRunScript(safety);
        for (size_t i = 0; i < written.size(); ++i) {
          const SourceDeletionReport verdict = verdictOf(safety, written[i].source.id);
          EXPECT_EQ(verdict.attachmentsHashVerified, 0);
          // A phone backup's copy, longer than the one stored, is the attachment.
          if (c.holders[i].phone) {
            EXPECT_FALSE(mentions(verdict.reasons, "other files")) << testing::PrintToString(verdict.reasons);
          }
        }
      };
      size_t longest = 0;
      for (size_t i = 0; i < c.holders.size(); ++i)
        if (c.holders[i].bytes > c.holders[longest].bytes) longest = i;

      const CoverageReport first = engine(registryWith(sources)).run(persisting());
      EXPECT_EQ(storedSize(), c.storedFirst);
      EXPECT_EQ(first.attachmentsBeingWritten, 1);
      EXPECT_NE(ReportFormatter::text(first).find("WAITING: 1 attachment file was still being written"),
                std::string::npos)
          << ReportFormatter::text(first);
      EXPECT_EQ(awaited(), (std::vector<test::SqlRow>{{kPhoto, "being-written"}}));
      neverRemoved(longest);

      test::writeFile(written[c.completes].file, photoBytes());
      test::execFile(written[c.completes].database, "UPDATE attachment SET transfer_state = 5;");
      if (c.saysFinished)
        test::execFile(written[*c.saysFinished].database, "UPDATE attachment SET transfer_state = 5;");
      neverRemoved(c.completes);

      const CoverageReport second = engine(SourceRegistry::load(registryPath)).run(persisting());
      EXPECT_EQ(storedSize(), kRecordedBytes);
      EXPECT_EQ(second.attachmentsBeingWritten, 0);
      EXPECT_EQ(second.attachmentsMissing, 0);
      EXPECT_EQ(ReportFormatter::text(second).find("WAITING"), std::string::npos) << ReportFormatter::text(second);
      EXPECT_TRUE(awaited().empty());
      const DeletionSafetyReport safety = engine(SourceRegistry::load(registryPath)).deletionSafety(false);
      for (const Written& w : written) EXPECT_EQ(verdictOf(safety, w.source.id).attachmentsHashVerified, 1);
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

// --- Rows read without copying ------------------------------------------------

// A run without --attachments reads the rows; the next run that copies
// stores their files although it reads no row again, so the deletion
// report's advice to run one holds.
TEST_F(AttachmentArrivalTest, TheFilesOfRowsReadWithoutCopyingAreStoredByTheNextRunThatCopies) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 400;
  options.conversationCount = 4;
  options.attachmentCount = 24;
  options.guidPrefix = "LATER-";
  fixture::generateMessagesFolder(dir.file("sources/mac"), options);
  VorpEngine e =
      engine(registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)}));

  const CoverageReport reading = e.run(persisting(false));
  EXPECT_EQ(reading.totalRowsRead, 400);
  EXPECT_EQ(reading.attachmentsTotal, 0);
  EXPECT_NE(ReportFormatter::text(reading).find("NOT CHECKED THIS RUN"), std::string::npos);
  EXPECT_EQ(test::queryFile(vorp(), "SELECT COUNT(*), MIN(state), MAX(state) FROM attachment_awaited"),
            (std::vector<test::SqlRow>{{"24", "not-looked-for", "not-looked-for"}}));
  const SourceDeletionReport before = verdictOf(e.deletionSafety(false), "mac");
  EXPECT_TRUE(contains(before.reasons,
                       "only 0 of 24 attachments are hash-verified in the vorp's object store \u2014 "
                       "run an ingest with --attachments"))
      << testing::PrintToString(before.reasons);

  const CoverageReport copying = e.run(persisting());
  EXPECT_EQ(copying.totalRowsRead, 0);
  // The files it stores are counted where their source's read is.
  EXPECT_NE(ReportFormatter::text(copying).find("messages read: 0   attachments: 24"), std::string::npos)
      << ReportFormatter::text(copying);
  EXPECT_EQ(copying.attachmentsTotal, 24);
  EXPECT_EQ(copying.attachmentsVerified, 24);
  EXPECT_EQ(copying.attachmentsMissing, 0);
  EXPECT_EQ(copying.attachmentsAwaited, 0);
  EXPECT_EQ(ReportFormatter::text(copying).find("NONE STORED"), std::string::npos) << ReportFormatter::text(copying);
  EXPECT_TRUE(awaited().empty());
  EXPECT_EQ(test::queryFile(vorp(), "SELECT COUNT(*) FROM attachment WHERE content_hash IS NULL")[0][0], "0");
  const SourceDeletionReport after = verdictOf(e.deletionSafety(false), "mac");
  EXPECT_EQ(after.attachmentsHashVerified, 24);
  EXPECT_FALSE(mentions(after.reasons, "attachments are hash-verified")) << testing::PrintToString(after.reasons);

  // Read whole again without copying: rows whose files are stored are not
  // waited for again.
  e.run(persisting(false, true));
  EXPECT_TRUE(awaited().empty());
  // Nor counted again by a later run that copies.
  EXPECT_NE(ReportFormatter::text(e.run(persisting())).find("messages read: 0   attachments: 0"), std::string::npos);
}

// --- What is waited for, counted and refused ----------------------------------

// One attachment absent from both folders that hold its row is one file
// waited for, on the first run as on every later one.
TEST_F(AttachmentArrivalTest, AFileAbsentFromTwoSourcesIsOneFileWaitedFor) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 30;
  options.conversationCount = 2;
  options.attachmentCount = 3;
  options.guidPrefix = "TWICE-";
  const auto generated = fixture::generateMessagesFolder(dir.file("sources/mac"), options);
  fs::remove(generated.attachmentFiles.at(1));
  fs::copy(dir.file("sources/mac"), dir.file("sources/copy"), fs::copy_options::recursive);
  VorpEngine e =
      engine(registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder),
                           makeSource("copy", "alice", dir.file("sources/copy"), SourceFormat::macosMessagesFolder)}));
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(run == 0 ? "first run" : "nothing new");
    const CoverageReport report = e.run(persisting());
    EXPECT_EQ(report.attachmentsAwaited, 1);
    EXPECT_EQ(report.attachmentsMissing, 1);
    EXPECT_NE(ReportFormatter::text(report).find(
                  "  WAITING: 1 attachment file was not on disk yet; each run looks for it again"),
              std::string::npos)
        << ReportFormatter::text(report);
  }
}

// Two computers archive one owner into one archive in turns, each with a
// Messages folder of the same id: a file still downloading on B is B's to
// wait for. A's runs look for it but neither count nor report it; B's do,
// night after night.
TEST_F(AttachmentArrivalTest, EachComputerCountsOnlyTheFilesItsOwnSourcesAwait) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 10;
  options.conversationCount = 2;
  options.attachmentCount = 3;
  options.guidPrefix = "ON-A-";
  fixture::generateMessagesFolder(dir.file("sources/a"), options);
  options.guidPrefix = "ON-B-";
  fs::remove(fixture::generateMessagesFolder(dir.file("sources/b"), options).attachmentFiles.at(1));
  const auto computer = [&](const std::string& name) {
    registryPath = dir.file("settings-" + name + "/sources.json");
    return engine(registryWith({makeSource("mac", "alice", dir.file("sources/" + name),
                                           SourceFormat::macosMessagesFolder)}));
  };
  VorpEngine a = computer("a");
  VorpEngine b = computer("b");
  const auto night = [&](VorpEngine& e, const std::string& machineID) {
    VorpEngine::RunOptions run = persisting();
    run.machineID = machineID;
    return e.run(run);
  };
  const std::string waitingLine = "  WAITING: 1 attachment file was not on disk yet; each run looks for it again";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "first nights" : "nothing new");
    const CoverageReport onB = night(b, "computer-b");
    EXPECT_EQ(onB.attachmentsAwaited, 1);
    EXPECT_EQ(onB.attachmentsMissing, 1);
    EXPECT_NE(ReportFormatter::text(onB).find(waitingLine), std::string::npos) << ReportFormatter::text(onB);
    const CoverageReport onA = night(a, "computer-a");
    EXPECT_EQ(onA.attachmentsAwaited, 0);
    EXPECT_EQ(onA.attachmentsMissing, 0);
    EXPECT_EQ(ReportFormatter::text(onA).find("WAITING"), std::string::npos) << ReportFormatter::text(onA);
    // Still waited for, as B's.
    EXPECT_EQ(test::queryFile(vorp(), "SELECT state, machine_id FROM attachment_awaited"),
              (std::vector<test::SqlRow>{{"not-on-disk", "computer-b"}}));
  }
}

// A Messages database of `count` messages in ten conversations, each with a
// small attachment.
fixture::MessagesDatabaseOptions eachWithAFile(int64_t count, const std::string& guidPrefix) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = count;
  options.conversationCount = 10;
  options.attachmentCount = count;
  options.attachmentBytes = 16;
  options.guidPrefix = guidPrefix;
  return options;
}

// An archive can wait for thousands of files, which a run reads and looks
// for in parts side by side: exactly the files that arrived, wherever they
// are in the list, are stored and counted, and every other one is still
// waited for, on that run and on the next.
TEST_F(AttachmentArrivalTest, OfThousandsWaitedForExactlyThoseThatArrivedAreStored) {
  fixture::MessagesDatabaseOptions options = eachWithAFile(9000, "MANY-");
  const auto generated = fixture::generateMessagesFolder(dir.file("sources/mac"), options);
  fs::rename(dir.file("sources/mac/Attachments"), dir.file("aside"));
  VorpEngine e =
      engine(registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)}));
  EXPECT_EQ(e.run(persisting()).attachmentsAwaited, 9000);

  const std::vector<size_t> arrived = {0, 1, 2249, 2250, 4499, 4500, 6749, 6750, 8998, 8999};
  for (const size_t i : arrived) {
    const fs::path file = generated.attachmentFiles.at(i);
    const fs::path relative = fs::relative(file, dir.file("sources/mac/Attachments"));
    fs::create_directories(file.parent_path());
    fs::copy_file(dir.file("aside") / relative, file);
  }
  const CoverageReport report = e.run(persisting());
  EXPECT_EQ(report.attachmentsAwaited, 9000 - static_cast<int64_t>(arrived.size()));
  EXPECT_EQ(report.attachmentsMissing, 9000 - static_cast<int64_t>(arrived.size()));
  EXPECT_NE(ReportFormatter::text(report).find("messages read: 0   attachments: 10"), std::string::npos)
      << ReportFormatter::text(report);
  EXPECT_EQ(test::queryFile(vorp(), "SELECT COUNT(*) FROM attachment WHERE content_hash IS NOT NULL")[0][0], "10");
  EXPECT_EQ(test::queryFile(vorp(), "SELECT COUNT(*) FROM attachment_awaited WHERE guid IN (SELECT guid FROM "
                                    "attachment WHERE content_hash IS NOT NULL)")[0][0],
            "0");
  EXPECT_EQ(test::queryFile(vorp(), "SELECT COUNT(*), MIN(state), MAX(state) FROM attachment_awaited"),
            (std::vector<test::SqlRow>{{"8990", "not-on-disk", "not-on-disk"}}));

  const CoverageReport again = e.run(persisting());
  EXPECT_EQ(again.attachmentsAwaited, 8990);
  EXPECT_NE(ReportFormatter::text(again).find("messages read: 0   attachments: 0"), std::string::npos);
  EXPECT_NE(ReportFormatter::text(again).find(
                "  WAITING: 8990 attachment files were not on disk yet; each run looks for them again"),
            std::string::npos)
      << ReportFormatter::text(again);
}

// One message, "look", in a conversation of its own, for a test to link
// attachments to; returns its row.
int64_t addLookMessage(fixture::MessagesDatabase& db, const std::string& guid) {
  const int64_t handle = db.addHandle("+15550100");
  const int64_t chat = db.addChat("+15550100");
  db.linkChatHandle(chat, handle);
  fixture::MessagesDatabase::Message m;
  m.guid = guid;
  m.text = "look";
  m.date = fixture::rawDate(700000000, fixture::DateUnit::nanoseconds);
  m.handleRowID = handle;
  const int64_t row = db.addMessage(m);
  db.linkChatMessage(chat, row);
  return row;
}

// A phone's backup that holds no file, its Messages database as `fill`
// writes it.
fixture::GeneratedBackup phoneBackupWith(const std::string& folder,
                                         const std::function<void(fixture::MessagesDatabase&)>& fill) {
  fixture::BackupOptions options;
  options.storeSMSDatabase = false;
  const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(folder, options);
  fs::create_directories(fs::path(backup.smsPath).parent_path());
  fixture::MessagesDatabase db(backup.smsPath);
  fill(db);
  return backup;
}

// A phone records the place of an attachment's file in several forms; each
// is the same place in its backup, so every file is stored, byte for byte,
// and none is waited for. A path that maps to no place in a backup is said
// once and never waited for.
TEST_F(AttachmentArrivalTest, APhonesPathFormsAllLeadToTheFileInItsBackup) {
  struct Form {
    std::string guid;
    std::string prefix;  // before "Library/SMS/Attachments/<guid>/photo.jpg"
  };
  const std::vector<Form> forms = {
      {"FORM-TILDE", "~/"},
      {"FORM-DOUBLED", "~//"},
      {"FORM-VAR", "/var/mobile/"},
      {"FORM-PRIVATE", "/private/var/mobile/"},
      {"FORM-BARE", ""},
  };
  fixture::BackupOptions options;
  options.storeSMSDatabase = false;
  const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(dir.file("sources/backups"), options);
  fs::create_directories(fs::path(backup.smsPath).parent_path());
  std::string index;
  {
    fixture::MessagesDatabase db(backup.smsPath);
    const int64_t row = addLookMessage(db, "FORMS-MSG");
    for (const Form& f : forms) {
      const std::string relative = "Library/SMS/Attachments/" + f.guid + "/photo.jpg";
      const std::string id = fixture::backupFileID("MediaDomain", relative);
      test::writeFile(backup.folder + "/" + id.substr(0, 2) + "/" + id, fixture::attachmentContent(f.guid, 700));
      index += "INSERT INTO Files VALUES ('" + id + "', 'MediaDomain', '" + relative + "', 1, NULL);";
      db.linkAttachment(row, db.addAttachment({f.guid, f.prefix + relative, std::string("image/jpeg"), 700,
                                               std::string("photo.jpg")}));
    }
    db.linkAttachment(row, db.addAttachment({"FORM-NOWHERE", std::string("/var/mobile/Media/DCIM/IMG_0001.jpg"),
                                             std::string("image/jpeg"), 700, std::string("IMG_0001.jpg")}));
  }
  test::execFile(backup.folder + "/Manifest.db", index);

  VorpEngine e = engine(registryWith({makeSource("phone", "alice", backup.folder, SourceFormat::iosDeviceBackup)}));
  const CoverageReport first = e.run(persisting());
  EXPECT_EQ(first.attachmentsAwaited, 0);
  EXPECT_EQ(first.attachmentsTotal, static_cast<int64_t>(forms.size()));
  for (const Form& f : forms) {
    SCOPED_TRACE(f.prefix);
    const std::optional<std::string> hash = rowHash(f.guid);
    ASSERT_TRUE(hash.has_value());
    const std::string object = dest + "/alice/attachments/objects/" + hash->substr(0, 2) + "/" + hash->substr(2, 2) +
                               "/" + *hash;
    EXPECT_EQ(FileSystem::readFile(object), fixture::attachmentContent(f.guid, 700));
  }
  EXPECT_TRUE(contains(first.verificationErrors,
                       "attachment FORM-NOWHERE of alice: its recorded path \"/var/mobile/Media/DCIM/IMG_0001.jpg\" "
                       "leads outside every source that could hold it, so it was refused; it is not read or waited "
                       "for"))
      << testing::PrintToString(first.verificationErrors);
  EXPECT_EQ(awaited(), (std::vector<test::SqlRow>{{"FORM-NOWHERE", "refused"}}));
  EXPECT_EQ(ReportFormatter::text(first).find("WAITING"), std::string::npos);

  const CoverageReport again = e.run(persisting());
  EXPECT_FALSE(mentions(again.verificationErrors, "refused")) << testing::PrintToString(again.verificationErrors);
}

// Files a phone's backup lacks (offloaded, or gone for good) come to it only
// from the phone while the phone can still download them, else only from
// another device: the deletion report names that one remedy, not a wait,
// and promises no download.
TEST_F(AttachmentArrivalTest, FilesAPhonesBackupLacksAreBroughtInFromThePhone) {
  const fixture::GeneratedBackup backup =
      phoneBackupWith(dir.file("sources/backups"), [](fixture::MessagesDatabase& db) {
        const int64_t row = addLookMessage(db, "GONE-MSG");
        for (const std::string guid : {"GONE-1", "GONE-2"})
          db.linkAttachment(row, db.addAttachment({guid, "~/Library/SMS/Attachments/" + guid + "/photo.jpg",
                                                   std::string("image/jpeg"), 700, std::string("photo.jpg")}));
      });
  VorpEngine e = engine(registryWith({makeSource("phone", "alice", backup.folder, SourceFormat::iosDeviceBackup)}));
  const CoverageReport first = e.run(persisting());
  EXPECT_EQ(first.attachmentsAwaited, 2);
  const DeletionSafetyReport verdicts = e.deletionSafety(false);
  ASSERT_EQ(verdicts.sources.size(), 1u);
  EXPECT_TRUE(contains(verdicts.sources[0].reasons,
                       "only 0 of 2 attachments are hash-verified in the vorp's object store \u2014 2 attachment "
                       "files were not on disk when their messages were read and the archive has no copy \u2014 "
                       "if Messages on the phone can still download them, open them there, back the phone up again, "
                       "then run an ingest with --attachments; if the phone no longer has them, only another source "
                       "that still holds them (a backup or Messages folder of another device) can bring them in"))
      << testing::PrintToString(verdicts.sources[0].reasons);
}

// An attachment whose source recorded no file for it (a phone's row of a
// file it never kept) is found by no ingest: the deletion report says so
// and what alone can bring it in, not to run an ingest again; a row beside
// it whose file is gone gets the remedy of a file not on disk.
TEST_F(AttachmentArrivalTest, AnAttachmentNoSourceRecordedAFileForIsNotSentToAnIngest) {
  const fixture::GeneratedBackup backup =
      phoneBackupWith(dir.file("sources/backups"), [](fixture::MessagesDatabase& db) {
        const int64_t row = addLookMessage(db, "NOFILE-MSG");
        db.linkAttachment(row, db.addAttachment({"NOFILE-1", std::nullopt, std::string("image/jpeg"), 700,
                                                 std::string("photo.jpg")}));
        db.linkAttachment(row, db.addAttachment({"GONE-1", "~/Library/SMS/Attachments/GONE-1/photo.jpg",
                                                 std::string("image/jpeg"), 700, std::string("photo.jpg")}));
      });
  VorpEngine e = engine(registryWith({makeSource("phone", "alice", backup.folder, SourceFormat::iosDeviceBackup)}));
  e.run(persisting());
  const DeletionSafetyReport verdicts = e.deletionSafety(false);
  ASSERT_EQ(verdicts.sources.size(), 1u);
  EXPECT_EQ(verdicts.sources[0].verdict, DeletionVerdict::notSafe);
  EXPECT_TRUE(contains(verdicts.sources[0].reasons,
                       "only 0 of 2 attachments are hash-verified in the vorp's object store \u2014 1 attachment "
                       "file was not on disk when its message was read and the archive has no copy \u2014 if "
                       "Messages on the phone can still download it, open it there, back the phone up again, then "
                       "run an ingest with --attachments; if the phone no longer has it, only another source that "
                       "still holds it (a backup or Messages folder of another device) can bring it in; 1 attachment "
                       "has no file recorded by any source that names it, so no ingest finds it \u2014 only another "
                       "source that still holds it (a backup or Messages folder of another device) can bring it in"))
      << testing::PrintToString(verdicts.sources[0].reasons);
}

// Every file a source lists under its Messages library is stored, byte for
// byte, from the source that holds it: a Mac folder's stickers (recorded
// under ~/Library/Messages/StickerCache, or by a Mac's absolute path), a
// phone's (Library/SMS/StickerCache in its backup's index), and a file the
// index lists twice whose first row's file is not stored. A path that leaves
// the library is still refused.
TEST_F(AttachmentArrivalTest, EveryFileUnderTheMessagesLibraryIsStored) {
  const std::string mac = dir.file("sources/mac");
  const std::map<std::string, std::string> macFiles = {
      {"STICKER-TILDE", "StickerCache/ab/STICKER-TILDE/sticker.heic"},
      {"STICKER-MAC", "StickerCache/cd/STICKER-MAC/sticker.heic"},
  };
  {
    fs::create_directories(mac);
    fixture::MessagesDatabase db(mac + "/chat.db");
    const int64_t row = addLookMessage(db, "MAC-STICKERS");
    for (const auto& [guid, relative] : macFiles) {
      test::writeFile(mac + "/" + relative, fixture::attachmentContent(guid, 300));
      const std::string recorded =
          (guid == "STICKER-TILDE" ? "~/Library/Messages/" : "/Users/ada/Library/Messages/") + relative;
      db.linkAttachment(row, db.addAttachment({guid, recorded, std::string("image/heic"), 300, std::nullopt}));
    }
    test::writeFile(dir.file("sources/secret.heic"), "not the library's");
    db.linkAttachment(row, db.addAttachment({"STICKER-OUT", std::string("~/Library/Messages/../secret.heic"),
                                             std::string("image/heic"), 17, std::nullopt}));
  }

  fixture::BackupOptions options;
  options.storeSMSDatabase = false;
  const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(dir.file("sources/backups"), options);
  fs::create_directories(fs::path(backup.smsPath).parent_path());
  const std::string phoneSticker = "Library/SMS/StickerCache/ef/STICKER-PHONE/sticker.heic";
  const std::string listedTwice = "Library/SMS/Attachments/aa/TWICE/photo.jpg";
  const auto store = [&](const std::string& id, const std::string& guid) {
    test::writeFile(backup.folder + "/" + id.substr(0, 2) + "/" + id, fixture::attachmentContent(guid, 400));
  };
  const std::string stickerID = fixture::backupFileID("MediaDomain", phoneSticker);
  const std::string missingID = fixture::backupFileID("MediaDomain", listedTwice);
  const std::string secondID = fixture::backupFileID("HomeDomain", listedTwice);
  store(stickerID, "STICKER-PHONE");
  store(secondID, "TWICE");
  test::execFile(backup.folder + "/Manifest.db",
                 "INSERT INTO Files VALUES ('" + stickerID + "', 'MediaDomain', '" + phoneSticker +
                     "', 1, NULL);"
                     "INSERT INTO Files VALUES ('" + missingID + "', 'MediaDomain', '" + listedTwice +
                     "', 1, NULL);"
                     "INSERT INTO Files VALUES ('" + secondID + "', 'HomeDomain', '" + listedTwice + "', 1, NULL);");
  {
    fixture::MessagesDatabase db(backup.smsPath);
    const int64_t row = addLookMessage(db, "PHONE-STICKERS");
    db.linkAttachment(row, db.addAttachment({"STICKER-PHONE", "~/" + phoneSticker, std::string("image/heic"), 400,
                                             std::nullopt}));
    db.linkAttachment(row, db.addAttachment({"TWICE", "/var/mobile/" + listedTwice, std::string("image/jpeg"), 400,
                                             std::nullopt}));
  }

  VorpEngine e = engine(registryWith({makeSource("mac", "alice", mac, SourceFormat::macosMessagesFolder),
                                      makeSource("phone", "alice", backup.folder, SourceFormat::iosDeviceBackup)}));
  const CoverageReport report = e.run(persisting());
  std::map<std::string, std::string> sourceBytes = {
      {"STICKER-PHONE", fixture::attachmentContent("STICKER-PHONE", 400)},
      {"TWICE", fixture::attachmentContent("TWICE", 400)},
  };
  for (const auto& [guid, relative] : macFiles) sourceBytes[guid] = FileSystem::readFile(mac + "/" + relative);
  for (const auto& [guid, bytes] : sourceBytes) {
    SCOPED_TRACE(guid);
    const std::optional<std::string> hash = rowHash(guid);
    ASSERT_TRUE(hash.has_value());
    EXPECT_EQ(FileSystem::readFile(dest + "/alice/attachments/objects/" + hash->substr(0, 2) + "/" +
                                   hash->substr(2, 2) + "/" + *hash),
              bytes);
  }
  EXPECT_EQ(report.attachmentsAwaited, 0);
  EXPECT_EQ(awaited(), (std::vector<test::SqlRow>{{"STICKER-OUT", "refused"}}));
}

// An archive whose earlier runs refused a file under the Messages library
// (as they did before such files were looked for there) stores it once the
// source holds it, without its row being read again.
TEST_F(AttachmentArrivalTest, AFileRefusedBeforeIsStoredOnceItsSourceHoldsIt) {
  const std::string mac = dir.file("sources/mac");
  const std::string relative = "StickerCache/ab/OLD-STICKER/sticker.heic";
  {
    fs::create_directories(mac);
    fixture::MessagesDatabase db(mac + "/chat.db");
    db.linkAttachment(addLookMessage(db, "OLD-MSG"),
                      db.addAttachment({"OLD-STICKER", "~/Library/Messages/" + relative, std::string("image/heic"),
                                        300, std::nullopt}));
  }
  VorpEngine e = engine(registryWith({makeSource("mac", "alice", mac, SourceFormat::macosMessagesFolder)}));
  e.run(persisting());
  ASSERT_EQ(awaited(), (std::vector<test::SqlRow>{{"OLD-STICKER", "not-on-disk"}}));
  test::execFile(vorp(), "UPDATE attachment_awaited SET state = 'refused' WHERE guid = 'OLD-STICKER'");
  test::writeFile(mac + "/" + relative, fixture::attachmentContent("OLD-STICKER", 300));

  const CoverageReport report = e.run(persisting());
  EXPECT_EQ(report.sources.at(0).messagesIngested, 0);
  const std::optional<std::string> hash = rowHash("OLD-STICKER");
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(FileSystem::readFile(dest + "/alice/attachments/objects/" + hash->substr(0, 2) + "/" + hash->substr(2, 2) +
                                 "/" + *hash),
            fixture::attachmentContent("OLD-STICKER", 300));
  EXPECT_TRUE(awaited().empty());
}

// Thousands of files waited for that a Mac folder and a phone backup both
// name, each at its own path: a file that arrives in either is stored, and
// counted in the entry of the source that held it.
TEST_F(AttachmentArrivalTest, OfThousandsWaitedForInAMacFolderAndAPhoneBackupEveryArrivalIsStored) {
  fixture::MessagesDatabaseOptions options = eachWithAFile(12000, "MIXED-");
  const std::string mac = dir.file("sources/mac");
  const auto generated = fixture::generateMessagesFolder(mac, options);
  fs::rename(mac + "/Attachments", dir.file("aside"));
  fixture::BackupOptions backupOptions;
  backupOptions.storeSMSDatabase = false;
  const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(dir.file("sources/phone"), backupOptions);
  options.attachmentFilesFolder = dir.file("phone-aside");
  options.attachmentPathPrefix = "~/Library/SMS/Attachments";
  fixture::generateMessagesDatabase(backup.smsPath, options);
  VorpEngine e = engine(registryWith({makeSource("mac", "alice", mac, SourceFormat::macosMessagesFolder),
                                      makeSource("phone", "alice", backup.folder, SourceFormat::iosDeviceBackup)}));
  EXPECT_EQ(e.run(persisting()).attachmentsAwaited, 12000);

  // Every 30th file arrives, alternately in the Mac folder and in the backup.
  std::string indexed = "BEGIN;";
  for (size_t i = 0; i < 12000; i += 30) {
    const std::string relative = fs::relative(generated.attachmentFiles.at(i), mac + "/Attachments").generic_string();
    if (i % 60 == 0) {
      fs::create_directories(fs::path(generated.attachmentFiles.at(i)).parent_path());
      fs::copy_file(dir.file("aside/" + relative), generated.attachmentFiles.at(i));
      continue;
    }
    const std::string phoneRelative = "Library/SMS/Attachments/" + relative;
    const std::string fileID = fixture::backupFileID("HomeDomain", phoneRelative);
    const std::string file = backup.folder + "/" + fileID.substr(0, 2) + "/" + fileID;
    fs::create_directories(fs::path(file).parent_path());
    fs::copy_file(dir.file("phone-aside/" + relative), file);
    indexed += "INSERT INTO Files VALUES ('" + fileID + "', 'HomeDomain', '" + phoneRelative + "', 1, NULL);";
  }
  test::execFile(backup.folder + "/Manifest.db", indexed + "COMMIT;");

  const CoverageReport report = e.run(persisting());
  EXPECT_EQ(report.attachmentsAwaited, 12000 - 400);
  EXPECT_EQ(test::queryFile(vorp(), "SELECT COUNT(*) FROM attachment WHERE content_hash IS NOT NULL")[0][0], "400");
  EXPECT_EQ(test::queryFile(vorp(), "SELECT COUNT(*) FROM attachment_awaited")[0][0], "11600");
  for (const SourceCoverage& entry : report.sources) EXPECT_EQ(entry.attachmentsSeen, 200) << entry.sourceID;
}

// A list of files waited for whose page is damaged cannot be read by any run
// until the archive is mended: the run says so as damage, names the archive
// and how to check it, and fails; whether the list is read beside the
// store's writer (a write-ahead log) or on the store's own connection.
TEST_F(AttachmentArrivalTest, ADamagedListOfFilesWaitedForIsSaidAsDamage) {
  fixture::MessagesDatabaseOptions options = eachWithAFile(5000, "DAMAGED-");
  const std::string mac = dir.file("sources/mac");
  fixture::generateMessagesFolder(mac, options);
  fs::rename(mac + "/Attachments", dir.file("aside"));
  const std::vector<Source> sources{makeSource("mac", "alice", mac, SourceFormat::macosMessagesFolder)};
  VorpEngine e = engine(registryWith(sources));
  ASSERT_EQ(e.run(persisting()).attachmentsAwaited, 5000);
  fs::rename(dir.file("aside"), mac + "/Attachments");  // every file arrives
  test::damageRootPage(vorp(), "attachment_awaited");
  const std::string said = "the list of attachment files the archive of alice waits for is damaged (";
  const std::string advice = "): until it is mended, no run looks for them; check " + vorp() + " with qxctl verify";
  const auto saysDamage = [&](const CoverageReport& report) {
    EXPECT_TRUE(report.archiveDamaged);
    EXPECT_TRUE(std::any_of(report.verificationErrors.begin(), report.verificationErrors.end(),
                            [&](const std::string& e) { return e.rfind(said, 0) == 0 && e.ends_with(advice); }))
        << testing::PrintToString(report.verificationErrors);
    EXPECT_FALSE(mentions(report.verificationErrors, "the next run looks for them again"));
  };
  {
    SCOPED_TRACE("read beside the store's writer");
    saysDamage(e.run(persisting()));
  }
  {
    SCOPED_TRACE("read on the store's connection");
    AttachmentCopy copy(e.attachmentStore("alice"));
    std::vector<std::string> problems;
    copy.openManifest(problems);
    VorpStore store(vorp());
    copy.readAwaited(store, "alice");
    CoverageReport report;
    std::set<std::string> held;
    copy.run(
        store, "alice", sources, 50, [] { return false; }, report, held);
    saysDamage(report);
  }
}

// A path that leads outside its source is refused, not waited for: the run
// that meets it says so once, later runs neither look for it nor say it
// again, and the deletion report names why no ingest stores it.
TEST_F(AttachmentArrivalTest, APathOutsideItsSourceIsRefusedOnceAndNotWaitedFor) {
  const std::string mac = dir.file("sources/mac");
  fs::create_directories(mac);
  const std::string outside = dir.file("outside/secret.jpg");
  test::writeFile(outside, "not the source's to give");
  {
    fixture::MessagesDatabase db(mac + "/chat.db");
    const int64_t row = addLookMessage(db, "REFUSED-MSG");
    db.linkAttachment(row, db.addAttachment({"OUT-1", outside, std::string("image/jpeg"), 24, std::nullopt}));
    db.linkAttachment(row, db.addAttachment({"OUT-2", std::string("~/Library/Messages/Attachments/../../../secret.jpg"),
                                             std::string("image/jpeg"), 24, std::nullopt}));
    db.linkAttachment(row, db.addAttachment({"OUT-3", std::string("/nowhere/at/all.jpg"), std::string("image/jpeg"), 24,
                                             std::nullopt}));
  }
  VorpEngine e = engine(registryWith({makeSource("mac", "alice", mac, SourceFormat::macosMessagesFolder)}));
  const CoverageReport first = e.run(persisting());
  EXPECT_EQ(first.attachmentsAwaited, 0);
  EXPECT_EQ(first.attachmentsTotal, 0);
  const std::string said =
      "3 attachments of alice have recorded paths that lead outside every source that could "
      "hold them (the first: \"" +
      outside + "\"), so they were refused; they are not read or waited for";
  EXPECT_TRUE(contains(first.verificationErrors, said)) << testing::PrintToString(first.verificationErrors);
  EXPECT_EQ(awaited(), (std::vector<test::SqlRow>{{"OUT-1", "refused"}, {"OUT-2", "refused"}, {"OUT-3", "refused"}}));

  const CoverageReport again = e.run(persisting());
  EXPECT_EQ(again.attachmentsAwaited, 0);
  EXPECT_FALSE(mentions(again.verificationErrors, "refused")) << testing::PrintToString(again.verificationErrors);
  EXPECT_EQ(ReportFormatter::text(again).find("WAITING"), std::string::npos);

  // Read whole again, the rows are met again but said no more.
  const CoverageReport whole = e.run(persisting(true, true));
  EXPECT_FALSE(mentions(whole.verificationErrors, "refused")) << testing::PrintToString(whole.verificationErrors);

  const SourceDeletionReport verdict = verdictOf(e.deletionSafety(false), "mac");
  EXPECT_TRUE(contains(verdict.reasons,
                       "only 0 of 3 attachments are hash-verified in the vorp's object store \u2014 "
                       "3 attachment files are recorded at paths outside their source, which no "
                       "ingest reads"))
      << testing::PrintToString(verdict.reasons);
}

// --- A repair that could not be written ---------------------------------------

// The source holds the bytes of a damaged object, but the repair cannot be
// written (the folder its damaged copy is kept in cannot be made, as with a
// full disk or a failed rename): the deletion report says the write failed
// and the next run tries again, not that no source holds the bytes; and the
// next run, with the way clear, repairs it.
TEST_F(AttachmentArrivalTest, TheDeletionReportSaysARepairCouldNotBeWritten) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 20;
  options.conversationCount = 2;
  options.attachmentCount = 2;
  options.guidPrefix = "W-";
  const auto generated = fixture::generateMessagesFolder(dir.file("sources/mac"), options);
  VorpEngine e =
      engine(registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)}));
  ASSERT_EQ(e.run(persisting()).attachmentsVerified, 2);
  const AttachmentStore attachments = e.attachmentStore("alice");
  const std::string hash = AttachmentStore::md5(fs::canonical(generated.attachmentFiles.at(0)).string());
  test::flipAByte(attachments.objectPath(hash));
  fs::remove_all(attachments.damagedDir());
  test::writeFile(attachments.damagedDir(), "in the way");

  const CoverageReport failed = e.run(persisting());
  EXPECT_EQ(failed.attachmentRepairsNotWritten, std::vector<std::string>{hash});
  const SourceDeletionReport verdict = verdictOf(e.deletionSafety(false), "mac");
  EXPECT_TRUE(contains(verdict.reasons, "only 1 of 2 attachments are hash-verified in the vorp's object store \u2014 " +
                                            AttachmentRepair::notWrittenSentence(1)))
      << testing::PrintToString(verdict.reasons);
  EXPECT_EQ(AttachmentRepair::notWrittenSentence(1),
            "a source holds the bytes of 1 damaged attachment, but writing its repair failed; the next ingest with "
            "--attachments tries again");
  EXPECT_FALSE(mentions(verdict.reasons, "no source holds")) << testing::PrintToString(verdict.reasons);

  fs::remove(attachments.damagedDir());
  const CoverageReport repaired = e.run(persisting());
  EXPECT_TRUE(repaired.attachmentRepairsNotWritten.empty());
  EXPECT_TRUE(repaired.damagedAttachmentObjects.empty()) << testing::PrintToString(repaired.verificationErrors);
  EXPECT_EQ(verdictOf(e.deletionSafety(false), "mac").attachmentsHashVerified, 2);
}

}  // namespace
}  // namespace tessaly
