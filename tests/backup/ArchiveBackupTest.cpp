// Two archives sealed with one owner's key back up under one name, on a
// folder and on an S3 server: neither ever replaces the other's copy.

#include "backup/ArchiveBackup.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "backup/BackupError.h"
#include "backup/HostHealthNaming.h"
#include "backup/LocalDestination.h"
#include "backup/OwnerHealthPublisher.h"
#include "backup/S3Destination.h"
#include "crypto/VorpKeyMaterial.h"
#include "platform/FileSystem.h"
#include "store/ArchiveInfo.h"
#include "store/VorpStore.h"
#include "support/ForwardingDestination.h"
#include "support/S3rverPeer.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

RetryPolicy::Waiting noWaits() {
  return {[](uint64_t) {}, [] { return uint64_t{0}; }};
}

enum class Kind { folder, s3 };

// One computer of the owner: its own archive and its own settings folder.
struct Computer {
  std::string database;
  std::string settings;
  std::string identity;
};

class ArchiveBackups : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (GetParam() == Kind::s3) {
      if (auto reason = test::S3rverPeer::unavailableReason()) GTEST_SKIP() << *reason;
      peer_ = std::make_unique<test::S3rverPeer>(TESSALY_SOURCE_DIR, storage_.path());
      destination_ = std::make_shared<S3Destination>("s3rver", "s3rver", "test", "bucket", peer_->endpoint(),
                                                     SigV4Signer("S3RVER", "S3RVER", "us-east-1", "s3"), std::nullopt,
                                                     std::make_shared<HttpSession>(), noWaits());
    } else {
      destination_ = std::make_shared<LocalDestination>(LocalDestination::volume(storage_.path() + "/dest", "Drive"));
    }
  }

  // A new archive in a settings folder of its own, with `messages` rows
  // that tell it from any other.
  Computer computer(const std::string& name, int messages) const {
    Computer c{work_.path() + "/" + name + "/vorp/vorp.db", work_.path() + "/" + name + "/settings", {}};
    {
      VorpStore store(c.database);
      store.exec("CREATE TABLE marker (n INTEGER);");
      for (int n = 0; n < messages; ++n) store.exec("INSERT INTO marker VALUES (" + std::to_string(n) + ");");
    }
    c.identity = *ArchiveInfo::archiveID(c.database);
    return c;
  }

  std::unique_ptr<BackupEngine> engine(const Computer& c) const {
    return std::make_unique<BackupEngine>(crypto_, destination_, "tessaly", c.settings + "/resume-state.json",
                                          noWaits());
  }

  ArchiveBackup::Outcome backUp(const Computer& c) const {
    const auto e = engine(c);
    return ArchiveBackup(*e, "alice", noWaits()).run(c.database);
  }

  // The archive identity and row count of the copy under `logicalKey`,
  // downloaded and opened as the owner would.
  std::pair<std::string, int> downloaded(const std::string& logicalKey) const {
    BackupEngine reader(crypto_, destination_, "tessaly", std::nullopt, noWaits());
    const BackupEngine::Bytes bytes = reader.download(logicalKey);
    const std::string file = work_.file("downloaded-" + std::to_string(++downloads_) + ".db");
    FileSystem::writeAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM marker;", -1, &count, nullptr);
    sqlite3_step(count);
    const int rows = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    return {ArchiveInfo::archiveID(file).value_or(""), rows};
  }

  std::optional<OwnerHealthRecord> record() const {
    const auto e = engine(Computer{"", work_.path() + "/reader", ""});
    return ArchiveBackup(*e, "alice", noWaits()).currentRecord();
  }

  test::TempDir storage_;
  test::TempDir work_;
  std::unique_ptr<test::S3rverPeer> peer_;
  std::shared_ptr<const BackupDestination> destination_;
  const VorpCrypto crypto_{VorpKeyMaterial::generate(), {}};
  mutable int downloads_ = 0;
};

// Each backup keeps the other archive's copy under a name of its own and
// says where; a copy of the same archive is replaced there next time.
TEST_P(ArchiveBackups, EachOrderKeepsTheOtherArchivesCopy) {
  const Computer a = computer("a", 105);
  const Computer b = computer("b", 12);
  ASSERT_NE(a.identity, b.identity);

  EXPECT_TRUE(backUp(a).kept.empty());
  const ArchiveBackup::Outcome second = backUp(b);
  ASSERT_EQ(second.kept.size(), 1u);
  EXPECT_EQ(second.kept[0].archiveID, a.identity);
  EXPECT_EQ(second.kept[0].logicalKey, "alice/archives/" + a.identity + "/vorp.db");
  EXPECT_NE(ArchiveBackup::keptSentence(second.kept[0], "alice", "Drive").find(second.kept[0].logicalKey),
            std::string::npos);
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(b.identity, 12));
  EXPECT_EQ(downloaded(second.kept[0].logicalKey), std::make_pair(a.identity, 105));
  EXPECT_EQ(record()->archiveID, b.identity);

  const ArchiveBackup::Outcome third = backUp(a);
  ASSERT_EQ(third.kept.size(), 1u);
  EXPECT_EQ(third.kept[0].archiveID, b.identity);
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(a.identity, 105));
  EXPECT_EQ(downloaded(third.kept[0].logicalKey), std::make_pair(b.identity, 12));
  // The archive's own copy under its name is replaced as always.
  EXPECT_TRUE(backUp(a).kept.empty());
}

// Two backups started at once both end with their archive on the
// destination: the one whose copy was replaced keeps the other's and
// stores its own again, and neither says OK over a replaced copy.
TEST_P(ArchiveBackups, BackupsAtOnceLeaveBothArchives) {
  const Computer a = computer("a", 105);
  const Computer b = computer("b", 12);
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    auto first = std::async(std::launch::async, [&] { return backUp(a); });
    auto second = std::async(std::launch::async, [&] { return backUp(b); });
    const ArchiveBackup::Outcome oa = first.get();
    const ArchiveBackup::Outcome ob = second.get();
    std::set<std::pair<std::string, int>> found{downloaded("alice/vorp.db")};
    for (const auto* outcome : {&oa, &ob})
      for (const auto& kept : outcome->kept) found.insert(downloaded(kept.logicalKey));
    EXPECT_TRUE(found.count({a.identity, 105})) << "a's archive is lost";
    EXPECT_TRUE(found.count({b.identity, 12})) << "b's archive is lost";
    // The record names the copy that lies under the name.
    EXPECT_EQ(record()->archiveID, downloaded("alice/vorp.db").first);
  }
}

// The destination as one computer sees it while another backs up:
// `meanwhile` runs once, when `key` is about to be stored. With `inParts`,
// every file goes up in parts, and it runs when the last part of `key` is
// stored and the upload is not yet complete.
class MeanwhileDestination final : public test::ForwardingDestination {
 public:
  MeanwhileDestination(std::shared_ptr<const BackupDestination> inner, std::string key, bool inParts)
      : inner_(std::move(inner)), key_(std::move(key)), inParts_(inParts) {}
  mutable std::function<void()> meanwhile;

  int64_t maxSinglePutBytes() const override { return inParts_ ? 0 : inner_->maxSinglePutBytes(); }
  void put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const override {
    if (key == key_) fire();
    inner_->put(key, body, stop);
  }
  ResumeState putLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                       const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                       const CheckpointCallback& checkpoint, const CancelTest& stop) const override {
    const ProgressCallback watched = [&](const BackupProgress& p) {
      if (key == key_ && p.bytesSent == p.totalBytes) fire();
      if (progress) progress(p);
    };
    return inner_->putLarge(key, localFile, transform, resume, watched, checkpoint, stop);
  }

 protected:
  const BackupDestination& next() const override { return *inner_; }

 private:
  void fire() const {
    if (meanwhile) std::exchange(meanwhile, {})();
  }
  std::shared_ptr<const BackupDestination> inner_;
  std::string key_;
  bool inParts_;
};

// Another archive's backup that stores its copy, and finishes, while this
// archive's copy goes up in parts: that copy is kept before this one's
// upload completes over it.
TEST_P(ArchiveBackups, ACopyStoredWhileAnotherGoesUpInPartsIsKept) {
  const Computer a = computer("a", 105);
  const Computer b = computer("b", 12);
  const auto inParts =
      std::make_shared<MeanwhileDestination>(destination_, crypto_.remoteKey("alice/vorp.db", "tessaly"), true);
  std::optional<ArchiveBackup::Outcome> ob;
  inParts->meanwhile = [&] { ob = backUp(b); };
  BackupEngine engineA(crypto_, inParts, "tessaly", a.settings + "/resume-state.json", noWaits());
  const ArchiveBackup::Outcome oa = ArchiveBackup(engineA, "alice", noWaits()).run(a.database);
  ASSERT_TRUE(ob);
  std::set<std::pair<std::string, int>> found{downloaded("alice/vorp.db")};
  for (const ArchiveBackup::Outcome* outcome : std::initializer_list<const ArchiveBackup::Outcome*>{&oa, &*ob})
    for (const auto& kept : outcome->kept) found.insert(downloaded(kept.logicalKey));
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(a.identity, 105));
  EXPECT_TRUE(found.count({b.identity, 12})) << "b's copy was replaced without being kept";
  EXPECT_EQ(record()->archiveID, a.identity);
}

// A backup of the other archive that stores a newer copy while this backup
// keeps its older one: that newer copy is kept too before this backup
// stores over it.
TEST_P(ArchiveBackups, ACopyStoredWhileTheEarlierIsKeptIsKeptToo) {
  const Computer a = computer("a", 105);
  const Computer b = computer("b", 12);
  backUp(a);
  { VorpStore(a.database).exec("INSERT INTO marker VALUES (105);"); }
  const std::string keptKey = crypto_.remoteKey("alice/archives/" + a.identity + "/vorp.db", "tessaly");
  const auto slow = std::make_shared<MeanwhileDestination>(destination_, keptKey, false);
  std::optional<ArchiveBackup::Outcome> oa;
  slow->meanwhile = [&] { oa = backUp(a); };
  BackupEngine engineB(crypto_, slow, "tessaly", b.settings + "/resume-state.json", noWaits());
  const ArchiveBackup::Outcome ob = ArchiveBackup(engineB, "alice", noWaits()).run(b.database);
  ASSERT_TRUE(oa);
  std::set<std::pair<std::string, int>> found{downloaded("alice/vorp.db")};
  for (const ArchiveBackup::Outcome* outcome : std::initializer_list<const ArchiveBackup::Outcome*>{&*oa, &ob})
    for (const auto& kept : outcome->kept) found.insert(downloaded(kept.logicalKey));
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(b.identity, 12));
  EXPECT_TRUE(found.count({a.identity, 106})) << "a's newer copy was replaced without being kept";
  EXPECT_EQ(record()->archiveID, b.identity);
}

// A computer set up again with the recovery phrase, a fresh settings folder
// and a new archive does not replace the lost computer's copy, even one
// whose record predates archive identities.
TEST_P(ArchiveBackups, ANewComputerKeepsTheLostComputersCopy) {
  const Computer lost = computer("lost", 105);
  {
    // Stored as a build that named no archive did.
    const auto e = engine(lost);
    const UploadReceipt receipt = e->uploadDatabase("alice/vorp.db", lost.database, true);
    OwnerHealthRecord old;
    old.lastRunSucceeded = true;
    old.objectCount = 1;
    old.storedBytes = receipt.storedBytes;
    OwnerHealthPublisher("alice", "tessaly", destination_, noWaits()).publish(old, BackupDestination::neverStopped());
  }
  const Computer fresh = computer("new", 12);
  const ArchiveBackup::Outcome outcome = backUp(fresh);
  ASSERT_EQ(outcome.kept.size(), 1u);
  EXPECT_FALSE(outcome.kept[0].archiveID);
  EXPECT_EQ(outcome.kept[0].logicalKey.rfind("alice/kept/", 0), 0u);
  EXPECT_EQ(downloaded(outcome.kept[0].logicalKey), std::make_pair(lost.identity, 105));
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(fresh.identity, 12));
  // Next night the copy under the name is the new archive's own.
  EXPECT_TRUE(backUp(fresh).kept.empty());
}

// Two computers writing one shared archive hold one archive: each replaces
// the other's copy as always, and nothing is kept aside.
TEST_P(ArchiveBackups, OneSharedArchiveIsReplacedAsAlways) {
  const Computer a = computer("a", 5);
  const Computer b{a.database, work_.path() + "/b/settings", a.identity};
  EXPECT_TRUE(backUp(a).kept.empty());
  EXPECT_TRUE(backUp(b).kept.empty());
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(a.identity, 5));
}

// A failure record names the archive whose copy still lies there, so the
// next backup of that archive does not take its own copy for another's.
TEST_P(ArchiveBackups, AFailedRunKeepsTheNamedArchive) {
  const Computer a = computer("a", 5);
  backUp(a);
  const auto e = engine(a);
  ArchiveBackup(*e, "alice", noWaits()).publishFailure("backup did not complete", TimePoint::now());
  EXPECT_EQ(record()->archiveID, a.identity);
  EXPECT_FALSE(record()->lastRunSucceeded);
  EXPECT_TRUE(backUp(a).kept.empty());
}

INSTANTIATE_TEST_SUITE_P(Destinations, ArchiveBackups, ::testing::Values(Kind::folder, Kind::s3),
                         [](const auto& info) { return info.param == Kind::folder ? "Folder" : "S3"; });

TEST(ArchiveIdentity, AnArchiveIsGivenOneIdentityThatItKeeps) {
  test::TempDir dir;
  const std::string path = dir.file("vorp.db");
  { VorpStore store(path); }
  const std::optional<std::string> id = ArchiveInfo::archiveID(path);
  ASSERT_TRUE(id);
  { VorpStore store(path); }
  EXPECT_EQ(ArchiveInfo::archiveID(path), id);
  EXPECT_EQ(ArchiveBackup::identityOf(path), *id);
  EXPECT_FALSE(ArchiveInfo::archiveID(dir.file("none.db")));
}

TEST(ArchiveIdentity, TheHealthRecordNamesTheArchiveAndOlderRecordsStillRead) {
  OwnerHealthRecord r;
  r.owner = "alice";
  r.archiveID = "A-1";
  EXPECT_NE(r.encoded().find("\"archiveId\":\"A-1\""), std::string::npos);
  EXPECT_EQ(OwnerHealthRecord::decode(r.encoded()), r);
  const OwnerHealthRecord old =
      OwnerHealthRecord::decode(R"({"owner":"alice","lastRunSucceeded":true,"objectCount":1,"storedBytes":10})");
  EXPECT_FALSE(old.archiveID);
}

}  // namespace
}  // namespace tessaly
