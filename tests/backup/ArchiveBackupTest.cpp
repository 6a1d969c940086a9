// Two archives sealed with one owner's key back up under one name, on a
// folder and on an S3 server: neither ever replaces the other's copy.

#include "backup/ArchiveBackup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "backup/BackupError.h"
#include "backup/HostHealthNaming.h"
#include "backup/OwnerHealthPublisher.h"
#include "common/Iso8601.h"
#include "crypto/VorpKeyMaterial.h"
#include "platform/FileSystem.h"
#include "store/ArchiveInfo.h"
#include "store/VorpStore.h"
#include "support/ChildProcess.h"
#include "support/DestinationUnderTest.h"
#include "support/ForwardingDestination.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::noWaits;
using Kind = test::DestinationKind;

// One computer of the owner: its own archive and its own settings folder.
struct Computer {
  std::string database;
  std::string settings;
  std::string identity;
  // The owner's key this computer holds; none: the fixture's.
  const VorpCrypto* key = nullptr;
};

class ArchiveBackups : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (auto reason = test::DestinationUnderTest::unavailableReason(GetParam())) GTEST_SKIP() << *reason;
    under_ = std::make_unique<test::DestinationUnderTest>(GetParam(), storage_.path());
    destination_ = under_->destination();
  }

  // A new archive in a settings folder of its own, with `messages`
  // messages that tell it from any other.
  Computer computer(const std::string& name, int messages) const {
    Computer c{work_.path() + "/" + name + "/vorp/vorp.db", work_.path() + "/" + name + "/settings", {}};
    { VorpStore store(c.database); }
    grow(c, messages);
    c.identity = *ArchiveInfo::archiveID(c.database);
    return c;
  }

  // A copy of `from`'s archive folder in a settings folder of its own: a
  // home copied to a second computer, or brought back from a file backup.
  Computer copied(const Computer& from, const std::string& name) const {
    Computer c{work_.path() + "/" + name + "/vorp/vorp.db", work_.path() + "/" + name + "/settings", from.identity,
               from.key};
    std::filesystem::create_directories(work_.path() + "/" + name + "/vorp");
    for (const char* suffix : {"", "-wal"})
      if (FileSystem::exists(from.database + suffix))
        std::filesystem::copy_file(from.database + suffix, c.database + suffix);
    return c;
  }

  // Adds `rows` messages no other archive holds; returns how many it holds.
  static int grow(const Computer& c, int rows) {
    if (rows > 0)
      VorpStore(c.database)
          .exec("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < " + std::to_string(rows) +
                ") INSERT INTO message (guid, owner) SELECT lower(hex(randomblob(12))), 'alice' FROM k;");
    return messageCount(c.database);
  }

  static int messageCount(const std::string& file) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM message;", -1, &count, nullptr);
    sqlite3_step(count);
    const int rows = sqlite3_column_int(count, 0);
    sqlite3_finalize(count);
    sqlite3_close(db);
    return rows;
  }

  // `through`: the destination as this computer sees it, the shared one by
  // default.
  std::unique_ptr<BackupEngine> engine(const Computer& c,
                                       std::shared_ptr<const BackupDestination> through = nullptr) const {
    return std::make_unique<BackupEngine>(c.key ? *c.key : crypto_, through ? std::move(through) : destination_,
                                          "tessaly", c.settings + "/resume-state.json", noWaits());
  }

  ArchiveBackup::Outcome backUp(const Computer& c, std::shared_ptr<const BackupDestination> through = nullptr) const {
    const auto e = engine(c, std::move(through));
    return ArchiveBackup(*e, "alice", noWaits()).run(c.database);
  }

  // The archive identity and row count of the copy under `logicalKey`,
  // downloaded and opened as the owner would.
  std::pair<std::string, int> downloaded(const std::string& logicalKey) const {
    BackupEngine reader(crypto_, destination_, "tessaly", std::nullopt, noWaits());
    const BackupEngine::Bytes bytes = reader.download(logicalKey);
    const std::string file = work_.file("downloaded-" + std::to_string(++downloads_) + ".db");
    FileSystem::writeAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    const int rows = messageCount(file);
    return {ArchiveInfo::archiveID(file).value_or(""), rows};
  }

  // Every state of an archive the destination holds: the copy under the
  // owner's name and every copy the outcomes say they kept.
  std::set<std::pair<std::string, int>> found(const std::vector<ArchiveBackup::Outcome>& outcomes) const {
    std::set<std::pair<std::string, int>> states{downloaded("alice/vorp.db")};
    for (const auto& outcome : outcomes)
      for (const auto& kept : outcome.kept) states.insert(downloaded(kept.logicalKey));
    return states;
  }

  // The objects under the destination's prefix, the health record aside.
  size_t storedObjects() const {
    size_t n = 0;
    for (const RemoteObject& o : destination_->list("tessaly/", BackupDestination::neverStopped()))
      if (o.key.find("_health/") == std::string::npos) ++n;
    return n;
  }

  // Stores `c`'s archive under the owner's name as an earlier build did:
  // with a record that names no archive, or (`named`) one that names it and
  // its copy but no stored copies of the folder.
  void storedByEarlierBuild(const Computer& c, bool named = false) const {
    const auto e = engine(c);
    const UploadReceipt receipt = e->uploadDatabase("alice/vorp.db", c.database, true);
    OwnerHealthRecord old;
    old.owner = "alice";
    old.lastRunSucceeded = true;
    old.objectCount = 1;
    old.storedBytes = receipt.storedBytes;
    if (named) {
      old.archiveID = c.identity;
      old.copyHead = receipt.storedHead;
    }
    OwnerHealthPublisher("alice", "tessaly", destination_, noWaits()).publish(old, BackupDestination::neverStopped());
  }

  std::optional<OwnerHealthRecord> record() const {
    const auto e = engine(Computer{"", work_.path() + "/reader", ""});
    return ArchiveBackup(*e, "alice", noWaits()).currentRecord();
  }

  test::TempDir storage_;
  test::TempDir work_;
  std::unique_ptr<test::DestinationUnderTest> under_;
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
    const std::set<std::pair<std::string, int>> states = found({oa, ob});
    EXPECT_TRUE(states.count({a.identity, 105})) << "a's archive is lost";
    EXPECT_TRUE(states.count({b.identity, 12})) << "b's archive is lost";
    // The record names the copy that lies under the name.
    EXPECT_EQ(record()->archiveID, downloaded("alice/vorp.db").first);
  }
}

// The destination as one computer sees it while another backs up:
// `meanwhile` runs once, when `key` is about to be stored (a put of it has
// begun). With `inParts`, every file goes up in parts, and it runs when the
// last part of `key` is stored and the upload is not yet complete; with
// `afterLook` too, only once the backup has looked at what lies under the
// key before the completion.
class MeanwhileDestination final : public test::ForwardingDestination {
 public:
  MeanwhileDestination(std::shared_ptr<const BackupDestination> inner, std::string key, bool inParts)
      : inner_(std::move(inner)), key_(std::move(key)), inParts_(inParts) {}
  mutable std::function<void()> meanwhile;
  // Told the key of an upload in parts as each part is stored.
  std::function<void(const std::string&)> onPart;
  bool afterLook = false;

  int64_t maxSinglePutBytes() const override { return inParts_ ? 0 : inner_->maxSinglePutBytes(); }
  void put(const std::string& key, std::span<const uint8_t> body, const CancelTest& stop) const override {
    if (key == key_) fire();
    inner_->put(key, body, stop);
  }
  void putIf(const std::string& key, std::span<const uint8_t> body, const std::optional<std::string>& expected,
             const CancelTest& stop) const override {
    if (key == key_) fire();
    inner_->putIf(key, body, expected, stop);
  }
  ResumeState storeLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                         const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                         const CheckpointCallback& checkpoint, const CancelTest& stop,
                         const BeforeCompleting& beforeCompleting) const override {
    const ProgressCallback watched = [&](const BackupProgress& p) {
      if (onPart) onPart(key);
      if (key == key_ && p.bytesSent == p.totalBytes && !afterLook) fire();
      if (progress) progress(p);
    };
    const BeforeCompleting looked = [&]() -> std::optional<Expected> {
      std::optional<Expected> expected = beforeCompleting ? beforeCompleting() : std::nullopt;
      if (key == key_ && afterLook) fire();
      return expected;
    };
    return inner_->putLarge(key, localFile, transform, resume, watched, checkpoint, stop, looked);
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
  const ArchiveBackup::Outcome oa = backUp(a, inParts);
  ASSERT_TRUE(ob);
  const std::set<std::pair<std::string, int>> states = found({oa, *ob});
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(a.identity, 105));
  EXPECT_TRUE(states.count({b.identity, 12})) << "b's copy was replaced without being kept";
  EXPECT_EQ(record()->archiveID, a.identity);
}

// This archive's copy goes up in one put (an S3 PUT of up to 64 MiB takes
// minutes on a slow line; a folder's write and rename take a moment).
// Meanwhile another archive's backup keeps this archive's earlier copy,
// stores its own, checks it and says OK. This put then lands over that
// copy: it must not be lost, and no backup may have said OK over it.
TEST_P(ArchiveBackups, ACopyStoredWhileAnotherGoesUpInOnePutIsKept) {
  const Computer a = computer("a", 105);
  const Computer b = computer("b", 12);
  backUp(a);
  grow(a, 1);
  const auto slow =
      std::make_shared<MeanwhileDestination>(destination_, crypto_.remoteKey("alice/vorp.db", "tessaly"), false);
  std::optional<ArchiveBackup::Outcome> ob;
  slow->meanwhile = [&] { ob = backUp(b); };
  const ArchiveBackup::Outcome oa = backUp(a, slow);
  ASSERT_TRUE(ob) << "b's backup did not run while a's put was under way";
  const std::set<std::pair<std::string, int>> states = found({oa, *ob});
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(a.identity, 106));
  EXPECT_TRUE(states.count({b.identity, 12}))
      << "b's copy, which b's backup reported stored and verified, was replaced by a's without being kept; a said OK";
  // a says what it kept, and b's copy counts where a kept it.
  ASSERT_EQ(oa.kept.size(), 1u);
  EXPECT_EQ(oa.kept[0].archiveID, b.identity);
  const auto eb = engine(b);
  EXPECT_EQ(ArchiveBackup(*eb, "alice", noWaits()).standing(b.database).state, ArchiveBackup::Standing::State::current);
}

// The same where the other copy lands after this backup looked at the name
// for the last time, just before its upload in parts completes: the
// completion replaces only what was looked at, so the other copy is looked
// at and kept first.
TEST_P(ArchiveBackups, ACopyStoredJustBeforeAnUploadInPartsCompletesIsKept) {
  const Computer a = computer("a", 105);
  const Computer b = computer("b", 12);
  const auto inParts =
      std::make_shared<MeanwhileDestination>(destination_, crypto_.remoteKey("alice/vorp.db", "tessaly"), true);
  inParts->afterLook = true;
  std::optional<ArchiveBackup::Outcome> ob;
  inParts->meanwhile = [&] { ob = backUp(b); };
  const ArchiveBackup::Outcome oa = backUp(a, inParts);
  ASSERT_TRUE(ob);
  const std::set<std::pair<std::string, int>> states = found({oa, *ob});
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(a.identity, 105));
  EXPECT_TRUE(states.count({b.identity, 12})) << "b's copy was replaced without being kept";
  EXPECT_EQ(record()->archiveID, a.identity);
}

// A backup of the other archive that stores a newer copy while this backup
// keeps its older one: that newer copy is kept too before this backup
// stores over it.
TEST_P(ArchiveBackups, ACopyStoredWhileTheEarlierIsKeptIsKeptToo) {
  const Computer a = computer("a", 105);
  const Computer b = computer("b", 12);
  backUp(a);
  grow(a, 1);
  const std::string keptKey = crypto_.remoteKey("alice/archives/" + a.identity + "/vorp.db", "tessaly");
  const auto slow = std::make_shared<MeanwhileDestination>(destination_, keptKey, false);
  std::optional<ArchiveBackup::Outcome> oa;
  slow->meanwhile = [&] { oa = backUp(a); };
  const ArchiveBackup::Outcome ob = backUp(b, slow);
  ASSERT_TRUE(oa);
  const std::set<std::pair<std::string, int>> states = found({*oa, ob});
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(b.identity, 12));
  EXPECT_TRUE(states.count({a.identity, 106})) << "a's newer copy was replaced without being kept";
  EXPECT_EQ(record()->archiveID, b.identity);
}

// Another backup keeps a state of an archive under that archive's own name
// while this backup is about to keep another state of it there: the copy
// kept meanwhile is looked at, and neither is replaced unkept.
TEST_P(ArchiveBackups, ACopyKeptMeanwhileUnderTheSameNameStays) {
  const Computer a = computer("a", 105);
  const Computer b = computer("b", 12);
  backUp(a);
  // A state of a's archive that went its own way (its home copied, then
  // grown), sealed as any backup seals it.
  const Computer a2 = copied(a, "a2");
  grow(a2, 3);
  BackupEngine elsewhere(crypto_, destination_, "elsewhere", std::nullopt, noWaits());
  const UploadReceipt diverged = elsewhere.uploadDatabase("alice/vorp.db", a2.database, true);
  const BackupDestination::Bytes divergedBytes =
      destination_->get(diverged.remoteKey, BackupDestination::neverStopped());
  const std::string slot = ArchiveBackup::keptSlotKey("alice", a.identity, 1);
  const std::string slotKey = crypto_.remoteKey(slot, "tessaly");
  const auto slow = std::make_shared<MeanwhileDestination>(destination_, slotKey, false);
  slow->meanwhile = [&] { destination_->put(slotKey, divergedBytes, BackupDestination::neverStopped()); };
  const ArchiveBackup::Outcome ob = backUp(b, slow);
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(b.identity, 12));
  std::set<std::pair<std::string, int>> states{downloaded(slot)};
  for (const auto& kept : ob.kept) states.insert(downloaded(kept.logicalKey));
  EXPECT_TRUE(states.count({a.identity, 108})) << "the copy kept meanwhile was replaced without being kept";
  EXPECT_TRUE(states.count({a.identity, 105})) << "a's copy was not kept";
}

// A computer set up again with the recovery phrase, a fresh settings folder
// and a new archive does not replace the lost computer's copy, even one
// whose record predates archive identities.
TEST_P(ArchiveBackups, ANewComputerKeepsTheLostComputersCopy) {
  const Computer lost = computer("lost", 105);
  storedByEarlierBuild(lost);
  const Computer fresh = computer("new", 12);
  const ArchiveBackup::Outcome outcome = backUp(fresh);
  ASSERT_EQ(outcome.kept.size(), 1u);
  // The copy itself says which archive it holds.
  EXPECT_EQ(outcome.kept[0].archiveID, lost.identity);
  EXPECT_EQ(outcome.kept[0].logicalKey, "alice/archives/" + lost.identity + "/vorp.db");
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

// A home copied with its archive to a second computer: the two folders
// hold one archive in two states, each growing and backing up in turns.
// Neither replaces the other's copy: every state each backed up last
// downloads whole.
TEST_P(ArchiveBackups, ACopiedArchiveAndItsOriginalBothLast) {
  const Computer a = computer("a", 100);
  backUp(a);
  const Computer copy = copied(a, "copy");
  std::vector<ArchiveBackup::Outcome> outcomes;
  int rowsA = 100;
  int rowsCopy = 100;
  for (int night = 0; night < 3; ++night) {
    rowsA = grow(a, 25);
    outcomes.push_back(backUp(a));
    rowsCopy = grow(copy, 3);
    outcomes.push_back(backUp(copy));
  }
  const auto states = found(outcomes);
  EXPECT_TRUE(states.count({a.identity, rowsA})) << "the original's last state is lost";
  EXPECT_TRUE(states.count({a.identity, rowsCopy})) << "the copy's last state is lost";
  // Each keep says why, and the copies of the two folders settle under
  // names of their own instead of piling up.
  ASSERT_FALSE(outcomes[1].kept.empty());
  EXPECT_EQ(outcomes[1].kept[0].why, ArchiveBackup::KeptCopy::Why::anotherState);
  EXPECT_NE(ArchiveBackup::keptSentence(outcomes[1].kept[0], "alice", "Drive")
                .find("copy of this archive that this folder did not store: another computer with a copy of it, "
                      "or an older copy brought back"),
            std::string::npos);
  EXPECT_LE(storedObjects(), 3u);
}

// An archive brought back from the owner's own file backup (an older
// state, same identity) keeps the newer copy the lost computer stored.
TEST_P(ArchiveBackups, AnArchiveBroughtBackKeepsTheNewerCopy) {
  const Computer lost = computer("lost", 101);
  backUp(lost);
  const Computer restored = copied(lost, "restored");
  ASSERT_EQ(grow(lost, 4), 105);
  backUp(lost);
  const ArchiveBackup::Outcome outcome = backUp(restored);
  ASSERT_EQ(outcome.kept.size(), 1u);
  EXPECT_EQ(outcome.kept[0].why, ArchiveBackup::KeptCopy::Why::anotherState);
  EXPECT_EQ(downloaded(outcome.kept[0].logicalKey), std::make_pair(lost.identity, 105));
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(lost.identity, 101));
}

// An older drive holding a lost computer's archive is backed up after a
// new computer kept the lost computer's newer copy: the next backup keeps
// the older state beside the newer one, never over it.
TEST_P(ArchiveBackups, AnOlderStateNeverReplacesTheNewerKeptCopy) {
  const Computer lost = computer("lost", 40);
  backUp(lost);
  const Computer drive = copied(lost, "drive");
  ASSERT_EQ(grow(lost, 4), 44);
  backUp(lost);
  const Computer fresh = computer("new", 5);
  std::vector<ArchiveBackup::Outcome> outcomes{backUp(fresh), backUp(drive), backUp(fresh)};
  EXPECT_EQ(downloaded(ArchiveBackup::keptSlotKey("alice", lost.identity, 1)), std::make_pair(lost.identity, 44));
  const auto states = found(outcomes);
  EXPECT_TRUE(states.count({lost.identity, 40}));
  EXPECT_TRUE(states.count({fresh.identity, 5}));
  // Nothing more is kept night by night.
  const size_t settled = storedObjects();
  outcomes = {backUp(fresh), backUp(fresh)};
  EXPECT_TRUE(outcomes[0].kept.empty() && outcomes[1].kept.empty());
  EXPECT_EQ(storedObjects(), settled);
}

// Two computers of one owner with a key each (or one still on a build
// that names no archive in its record) back up in turns: neither keeps its
// own copy night by night, whatever the other's record says.
TEST_P(ArchiveBackups, TwoKeysOfOneOwnerKeepNothingNightByNight) {
  for (const bool earlierBuild : {false, true}) {
    SCOPED_TRACE(earlierBuild ? "one on an earlier build" : "both on this build");
    const std::string tag = earlierBuild ? "e" : "k";
    const VorpCrypto keyA{VorpKeyMaterial::generate(), {}};
    const VorpCrypto keyB{VorpKeyMaterial::generate(), {}};
    Computer a = computer(tag + "a", 30);
    a.key = &keyA;
    Computer b = computer(tag + "b", 12);
    b.key = &keyB;
    const size_t before = storedObjects();
    for (int night = 0; night < 5; ++night) {
      grow(a, 2);
      const ArchiveBackup::Outcome oa = backUp(a);
      EXPECT_TRUE(oa.kept.empty()) << night;
      grow(b, 1);
      if (earlierBuild) {
        storedByEarlierBuild(b);
      } else {
        EXPECT_TRUE(backUp(b).kept.empty()) << night;
      }
    }
    // One copy per archive under each key's names, none kept.
    EXPECT_EQ(storedObjects() - before, 2u);
  }
}

bool partialsUnder(const std::string& folder) {
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
    if (entry.path().string().find(".partial") != std::string::npos) return true;
  return false;
}

// The first backup after the update from a build that recorded no stored
// copies in the archive keeps its own earlier copy once, and says it is the
// user's own; later backups replace their copy as always.
TEST_P(ArchiveBackups, TheFirstBackupAfterTheUpdateKeepsTheOwnEarlierCopyOnce) {
  const Computer a = computer("a", 50);
  storedByEarlierBuild(a, true);
  grow(a, 5);
  const ArchiveBackup::Outcome first = backUp(a);
  ASSERT_EQ(first.kept.size(), 1u);
  EXPECT_EQ(first.kept[0].why, ArchiveBackup::KeptCopy::Why::ownEarlier);
  EXPECT_EQ(ArchiveBackup::keptSentence(first.kept[0], "alice", "Drive").rfind("Your own earlier backup", 0), 0u);
  EXPECT_EQ(downloaded(first.kept[0].logicalKey), std::make_pair(a.identity, 50));
  for (int night = 0; night < 3; ++night) {
    grow(a, 1);
    EXPECT_TRUE(backUp(a).kept.empty()) << night;
  }
  EXPECT_EQ(storedObjects(), 2u);
}

// A home copied to a second computer before either recorded what it
// stored, the copy growing on its own: neither calls the other's copy its
// own earlier backup.
TEST_P(ArchiveBackups, ADivergedCopyOfAHomeCopiedBeforeTheUpdateIsNotCalledYourOwn) {
  const Computer a = computer("a", 50);
  const Computer twin = copied(a, "twin");
  grow(twin, 7);
  storedByEarlierBuild(twin, true);
  grow(a, 3);
  const ArchiveBackup::Outcome first = backUp(a);
  ASSERT_EQ(first.kept.size(), 1u);
  EXPECT_EQ(first.kept[0].why, ArchiveBackup::KeptCopy::Why::anotherState);
  EXPECT_NE(ArchiveBackup::keptSentence(first.kept[0], "alice", "Drive")
                .find("copy of this archive that this folder did not store"),
            std::string::npos);
  EXPECT_EQ(downloaded(first.kept[0].logicalKey), std::make_pair(a.identity, 57));
  // The twin, updated in turn, finds a copy another folder recorded storing.
  grow(twin, 1);
  const ArchiveBackup::Outcome second = backUp(twin);
  ASSERT_EQ(second.kept.size(), 1u);
  EXPECT_EQ(second.kept[0].why, ArchiveBackup::KeptCopy::Why::anotherState);
  EXPECT_TRUE(found({first, second}).count({a.identity, 53}));
}

// A computer of the owner still on an earlier build, with the same key,
// stores over this archive's copy every night and records nothing of what
// it stored: its copy is kept once, each night's over the last, which it
// holds whole, and nothing piles up over 30 nights.
TEST_P(ArchiveBackups, AnEarlierBuildWithTheSameKeyPilesNothingUp) {
  const Computer n = computer("n", 40);
  const Computer e = computer("e", 30);
  for (int night = 0; night < 30; ++night) {
    grow(e, 2);
    storedByEarlierBuild(e, true);
    grow(n, 1);
    const ArchiveBackup::Outcome outcome = backUp(n);
    ASSERT_EQ(outcome.kept.size(), 1u) << night;
    EXPECT_EQ(outcome.kept[0].logicalKey, ArchiveBackup::keptSlotKey("alice", e.identity, 1)) << night;
  }
  // This archive's copy under the owner's name, the other's last one kept.
  EXPECT_EQ(storedObjects(), 2u);
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(n.identity, 70));
  EXPECT_EQ(downloaded(ArchiveBackup::keptSlotKey("alice", e.identity, 1)), std::make_pair(e.identity, 90));
}

// A quit while a copy is being kept in parts leaves no upload open under
// any name once the next backup has run.
TEST_P(ArchiveBackups, AKeepStoppedPartWayLeavesNoOpenUpload) {
  const Computer a = computer("a", 105);
  const Computer b = computer("b", 12);
  const std::string ownerKey = crypto_.remoteKey("alice/vorp.db", "tessaly");
  const auto inParts = std::make_shared<MeanwhileDestination>(destination_, "", true);
  backUp(a, inParts);
  // A quit once the keep's own upload (the first under another name) has
  // stored a part.
  std::atomic<bool> quit{false};
  const auto quitting = std::make_shared<MeanwhileDestination>(destination_, "", true);
  quitting->onPart = [&](const std::string& key) {
    if (key != ownerKey) quit = true;
  };
  {
    BackupEngine engineB(crypto_, quitting, "tessaly", b.settings + "/resume-state.json", noWaits());
    engineB.stopWhen([&] { return quit.load(); });
    EXPECT_THROW(ArchiveBackup(engineB, "alice", noWaits()).run(b.database), BackupError);
  }
  ASSERT_TRUE(quit);
  // The upload the quit cut short is recorded, to be ended by the next
  // backup if it could not be ended at once.
  const std::string keptName = crypto_.remoteKey(ArchiveBackup::keptSlotKey("alice", a.identity, 1), "tessaly");
  // The file writes "/" as "\/": the name's last part says which it is.
  const std::string keptKey = keptName.substr(keptName.rfind('/') + 1);
  const std::string abandoned = b.settings + "/abandoned-uploads.json";
  const bool endedAtOnce = GetParam() == Kind::folder && !partialsUnder(storage_.path() + "/dest");
  EXPECT_TRUE(endedAtOnce ||
              (FileSystem::exists(abandoned) && FileSystem::readFile(abandoned).find(keptKey) != std::string::npos));
  BackupEngine again(crypto_, inParts, "tessaly", b.settings + "/resume-state.json", noWaits());
  const ArchiveBackup::Outcome outcome = ArchiveBackup(again, "alice", noWaits()).run(b.database);
  ASSERT_EQ(outcome.kept.size(), 1u);
  for (const std::string& key : {ownerKey, outcome.kept[0].remoteKey}) {
    const auto open = destination_->unfinishedUploads(key, BackupDestination::neverStopped());
    if (open) {
      EXPECT_TRUE(open->empty()) << key;
    }
  }
  // Ended by then (the S3 peer refuses every abort with 405, so there it
  // stays recorded, to be tried again).
  if (GetParam() == Kind::folder) {
    EXPECT_FALSE(partialsUnder(storage_.path() + "/dest"));
    EXPECT_TRUE(!FileSystem::exists(abandoned) || FileSystem::readFile(abandoned).find(keptKey) == std::string::npos);
  }
  EXPECT_EQ(downloaded(outcome.kept[0].logicalKey), std::make_pair(a.identity, 105));
}

// A process killed while a copy is being kept in parts leaves that upload
// recorded from its opening on, and the next backup ends it.
TEST_P(ArchiveBackups, AKeepKilledPartWayIsEndedByTheNextBackup) {
  const Computer a = computer("a", 105);
  const Computer b = computer("b", 12);
  const std::string ownerKey = crypto_.remoteKey("alice/vorp.db", "tessaly");
  const auto inParts = std::make_shared<MeanwhileDestination>(destination_, "", true);
  backUp(a, inParts);
  // Killed once the keep's own upload (the first under another name) has
  // stored a part.
  const auto killing = std::make_shared<MeanwhileDestination>(destination_, "", true);
  killing->onPart = [&](const std::string& key) {
    if (key != ownerKey) ::raise(SIGKILL);
  };
  const int status = test::statusOfForked([&] {
    BackupEngine engineB(crypto_, killing, "tessaly", b.settings + "/resume-state.json", noWaits());
    ArchiveBackup(engineB, "alice", noWaits()).run(b.database);
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  const std::string keptName = crypto_.remoteKey(ArchiveBackup::keptSlotKey("alice", a.identity, 1), "tessaly");
  // The file writes "/" as "\/": the name's last part says which it is.
  const std::string keptKey = keptName.substr(keptName.rfind('/') + 1);
  const std::string abandoned = b.settings + "/abandoned-uploads.json";
  ASSERT_TRUE(FileSystem::exists(abandoned) && FileSystem::readFile(abandoned).find(keptKey) != std::string::npos);
  if (GetParam() == Kind::folder) {
    ASSERT_TRUE(partialsUnder(storage_.path() + "/dest"));
  }
  BackupEngine again(crypto_, inParts, "tessaly", b.settings + "/resume-state.json", noWaits());
  const ArchiveBackup::Outcome outcome = ArchiveBackup(again, "alice", noWaits()).run(b.database);
  ASSERT_EQ(outcome.kept.size(), 1u);
  const auto open = destination_->unfinishedUploads(keptName, BackupDestination::neverStopped());
  if (open) {
    EXPECT_TRUE(open->empty());
  }
  // Ended by then (the S3 peer refuses every abort with 405, so there it
  // stays recorded, to be tried again).
  if (GetParam() == Kind::folder) {
    EXPECT_FALSE(partialsUnder(storage_.path() + "/dest"));
    EXPECT_EQ(FileSystem::readFile(abandoned).find(keptKey), std::string::npos);
  }
  EXPECT_EQ(downloaded(outcome.kept[0].logicalKey), std::make_pair(a.identity, 105));
}

// A computer still on an earlier build stores over this archive's copy and
// keeps nothing: this computer is told, and the destination is not current
// until this archive stores again; a copy removed is told too.
TEST_P(ArchiveBackups, ACopyReplacedWithoutBeingKeptIsSaidSo) {
  const Computer a = computer("a", 200);
  const Computer earlier = computer("earlier", 3);
  const auto e = engine(a);
  ArchiveBackup backup(*e, "alice", noWaits());
  EXPECT_EQ(backup.standing(a.database).state, ArchiveBackup::Standing::State::none);
  backUp(a);
  EXPECT_EQ(backup.standing(a.database).state, ArchiveBackup::Standing::State::current);
  storedByEarlierBuild(earlier);
  const ArchiveBackup::Standing replaced = backup.standing(a.database);
  EXPECT_EQ(replaced.state, ArchiveBackup::Standing::State::replaced);
  const std::string sentence = replaced.sentence("Drive");
  EXPECT_NE(sentence.find("the copy this computer stored on " + Iso8601::format(*replaced.storedAt).substr(0, 10) +
                          " was replaced by a backup from a computer running an earlier version — update it"),
            std::string::npos)
      << sentence;
  const ArchiveBackup::Outcome next = backUp(a);
  EXPECT_EQ(next.before.state, ArchiveBackup::Standing::State::replaced);
  EXPECT_EQ(backup.standing(a.database).state, ArchiveBackup::Standing::State::current);

  destination_->remove(crypto_.remoteKey("alice/vorp.db", "tessaly"), BackupDestination::neverStopped());
  const ArchiveBackup::Standing removed = backup.standing(a.database);
  EXPECT_EQ(removed.state, ArchiveBackup::Standing::State::removed);
  EXPECT_NE(removed.sentence("Drive").find("was removed"), std::string::npos);
  // Another computer of this build that keeps what it replaces leaves the
  // destination current: this archive's copy lies under a name of its own.
  backUp(a);
  backUp(earlier);
  EXPECT_EQ(backup.standing(a.database).state, ArchiveBackup::Standing::State::current);
}

// A computer on an earlier build replaces this archive's copy and keeps
// nothing; a backup of another archive then keeps that copy and stores its
// own, saying that it keeps what it replaces. This archive's copy lies
// nowhere there: the destination is not current for it until it stores
// again.
TEST_P(ArchiveBackups, CurrentOnlyWhileThisArchivesCopyLiesThere) {
  const Computer a = computer("a", 200);
  const Computer earlier = computer("earlier", 3);
  const Computer other = computer("other", 7);
  backUp(a);
  storedByEarlierBuild(earlier);
  ASSERT_EQ(backUp(other).kept.size(), 1u);
  const auto e = engine(a);
  ArchiveBackup backup(*e, "alice", noWaits());
  EXPECT_EQ(backup.standing(a.database).state, ArchiveBackup::Standing::State::replaced);
  const ArchiveBackup::Outcome next = backUp(a);
  EXPECT_EQ(next.before.state, ArchiveBackup::Standing::State::replaced);
  EXPECT_EQ(backup.standing(a.database).state, ArchiveBackup::Standing::State::current);
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(a.identity, 200));
}

// A destination that answers nothing.
class UnreachableDestination final : public test::ForwardingDestination {
 public:
  explicit UnreachableDestination(std::shared_ptr<const BackupDestination> inner) : inner_(std::move(inner)) {}
  Bytes get(const std::string&, const CancelTest&) const override { throw BackupError::transport("down"); }
  Bytes getRange(const std::string&, int64_t, int64_t, const CancelTest&) const override {
    throw BackupError::transport("down");
  }

 protected:
  const BackupDestination& next() const override { return *inner_; }

 private:
  std::shared_ptr<const BackupDestination> inner_;
};

// An archive folder that recorded storing no copy at a destination has no
// current copy there, whatever lies under the owner's name: another
// archive's copy (a new archive started in another folder, or the owner's
// other computer), or a copy an earlier version stored, which recorded
// nothing inside the archive. Its next backup stores and records its own,
// and says nothing of what it found.
TEST_P(ArchiveBackups, AnArchiveThatRecordedNoCopyThereHasNoCurrentCopyThere) {
  using State = ArchiveBackup::Standing::State;
  const std::string none = "On Drive, this archive has no copy yet: back it up there.";
  const std::string unrecorded =
      "On Drive, this computer has recorded no copy of this archive (an earlier version records none): back it up "
      "there.";
  struct Case {
    const char* name;
    std::function<void(const Computer& mine, const Computer& other)> before;
    State state;
    const std::string& sentence;
    bool keptOwnEarlier;
  };
  const Case cases[] = {
      {"nothing there", [](const Computer&, const Computer&) {}, State::none, none, false},
      {"another archive's copy", [this](const Computer&, const Computer& o) { backUp(o); }, State::none, none,
       false},
      {"another archive's copy by an earlier version",
       [this](const Computer&, const Computer& o) { storedByEarlierBuild(o, true); }, State::none, none, false},
      {"its own copy by an earlier version",
       [this](const Computer& m, const Computer&) { storedByEarlierBuild(m, true); }, State::unrecorded, unrecorded,
       true},
      {"a copy by an earlier version naming no archive",
       [this](const Computer& m, const Computer&) { storedByEarlierBuild(m); }, State::unrecorded, unrecorded, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Computer mine = computer("mine" + std::to_string(n), 10);
    const Computer other = computer("other" + std::to_string(n++), 4);
    for (const RemoteObject& o : destination_->list("tessaly/", BackupDestination::neverStopped()))
      destination_->remove(o.key, BackupDestination::neverStopped());
    c.before(mine, other);
    const auto e = engine(mine);
    ArchiveBackup backup(*e, "alice", noWaits());
    const ArchiveBackup::Standing found = backup.standing(mine.database);
    EXPECT_EQ(found.state, c.state);
    EXPECT_EQ(found.sentence("Drive"), c.sentence);

    const ArchiveBackup::Outcome next = backUp(mine);
    EXPECT_EQ(next.before.sentence("Drive"), "");
    EXPECT_EQ(!next.kept.empty() && next.kept[0].why == ArchiveBackup::KeptCopy::Why::ownEarlier, c.keptOwnEarlier);
    EXPECT_EQ(backup.standing(mine.database).state, State::current);
  }
}

// The same store under another destination's id: the destination removed
// and added again.
class RenamedDestination final : public test::ForwardingDestination {
 public:
  explicit RenamedDestination(std::shared_ptr<const BackupDestination> inner) : inner_(std::move(inner)) {}
  std::string id() const override { return inner_->id() + "-again"; }

 protected:
  const BackupDestination& next() const override { return *inner_; }

 private:
  std::shared_ptr<const BackupDestination> inner_;
};

// A destination added again over the store this folder backed up to holds
// the copy it stored last there: current, though the folder recorded the
// copy under the destination's earlier id, wherever a backup of this build
// put it.
TEST_P(ArchiveBackups, ADestinationAddedAgainOverTheSameStoreIsCurrent) {
  const Computer a = computer("a", 10);
  backUp(a);
  BackupEngine e(crypto_, std::make_shared<RenamedDestination>(destination_), "tessaly", std::nullopt, noWaits());
  EXPECT_EQ(ArchiveBackup(e, "alice", noWaits()).standing(a.database).state, ArchiveBackup::Standing::State::current);
  // Another archive's backup keeps it under the archive's own name: still
  // current; removed from there too, the destination holds none of it.
  ASSERT_EQ(backUp(computer("b", 3)).kept.size(), 1u);
  EXPECT_EQ(ArchiveBackup(e, "alice", noWaits()).standing(a.database).state, ArchiveBackup::Standing::State::current);
  destination_->remove(crypto_.remoteKey(ArchiveBackup::keptSlotKey("alice", a.identity, 1), "tessaly"),
                       BackupDestination::neverStopped());
  EXPECT_EQ(ArchiveBackup(e, "alice", noWaits()).standing(a.database).state, ArchiveBackup::Standing::State::none);
}

// Where the destination cannot be asked, an archive folder that recorded
// no copy there is still not current, in words true of any copy there; one
// that recorded its copy is not judged (the caller keeps what it said).
TEST_P(ArchiveBackups, ADestinationThatCannotBeAskedIsNotCurrentForAnArchiveThatStoredNothingThere) {
  const Computer a = computer("a", 10);
  const Computer b = computer("b", 10);
  backUp(b);
  const auto down = std::make_shared<UnreachableDestination>(destination_);
  BackupEngine e(crypto_, down, "tessaly", std::nullopt, noWaits());
  const ArchiveBackup::Standing found = ArchiveBackup(e, "alice", noWaits()).standing(a.database);
  EXPECT_EQ(found.state, ArchiveBackup::Standing::State::unrecorded);
  EXPECT_NE(found.sentence("Drive").find("this computer has recorded no copy of this archive"), std::string::npos);
  EXPECT_THROW(ArchiveBackup(e, "alice", noWaits()).standing(b.database), BackupError);
}

// A store put back to a copy this archive stored before its last is not
// current, and says so; this archive's next backup replaces that older copy
// of its own.
TEST_P(ArchiveBackups, ADestinationPutBackToAnOlderCopyIsNotCurrent) {
  const Computer a = computer("a", 20);
  backUp(a);
  const std::string name = crypto_.remoteKey("alice/vorp.db", "tessaly");
  const BackupDestination::Bytes first = destination_->get(name, BackupDestination::neverStopped());
  grow(a, 5);
  backUp(a);
  destination_->put(name, first, BackupDestination::neverStopped());
  const auto e = engine(a);
  ArchiveBackup backup(*e, "alice", noWaits());
  const ArchiveBackup::Standing older = backup.standing(a.database);
  EXPECT_EQ(older.state, ArchiveBackup::Standing::State::older);
  EXPECT_NE(older.sentence("Drive").find("was replaced by an older copy of this archive"), std::string::npos);
  const ArchiveBackup::Outcome next = backUp(a);
  EXPECT_EQ(next.before.state, ArchiveBackup::Standing::State::older);
  EXPECT_TRUE(next.kept.empty());
  EXPECT_EQ(backup.standing(a.database).state, ArchiveBackup::Standing::State::current);
  EXPECT_EQ(downloaded("alice/vorp.db"), std::make_pair(a.identity, 25));
}

// Two computers of the owner with copies of one home, made before either
// backed up: the same messages (one iCloud account), but only the first saw
// a group's members change, which its archive keeps as a version of the
// group's members. The first computer's copy, kept under the archive's own
// name by another archive's backup, is later replaced there by the second
// computer's copy, which its folder never stored and which lacks that
// version: that copy is kept beside it, never over it.
TEST_P(ArchiveBackups, AKeptDivergedCopyIsNotReplacedByOneThatLacksAGroupsMembersVersion) {
  const Computer a = computer("a", 100);
  const Computer a2 = copied(a, "a2");
  const Computer b = computer("b", 12);
  VorpStore(a.database)
      .exec("INSERT INTO chat_member_version (owner, chat_identifier, digest, members) VALUES ('alice', "
            "'chat-family', 'd-ann-joined-then-left', X'616e6e');");
  backUp(a);
  // Another archive's backup keeps a's copy under the archive's own name.
  const ArchiveBackup::Outcome first = backUp(b);
  ASSERT_EQ(first.kept.size(), 1u);
  const std::string kept = first.kept[0].logicalKey;
  // The second computer keeps b's copy and stores its own; b's next backup
  // keeps that one under the archive's own name.
  backUp(a2);
  const ArchiveBackup::Outcome second = backUp(b);
  ASSERT_EQ(second.kept.size(), 1u);
  // Every copy the destination holds of archive a, wherever it lies.
  bool versionFound = false;
  BackupEngine reader(crypto_, destination_, "tessaly", std::nullopt, noWaits());
  for (int slot = 1; slot <= ArchiveBackup::archiveSlots; ++slot) {
    BackupEngine::Bytes bytes;
    try {
      bytes = reader.download(ArchiveBackup::keptSlotKey("alice", a.identity, slot));
    } catch (const BackupError&) {
      continue;
    }
    const std::string file = work_.file("slot-" + std::to_string(slot) + ".db");
    FileSystem::writeAtomically(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT count(*) FROM chat_member_version;", -1, &q, nullptr);
    if (sqlite3_step(q) == SQLITE_ROW && sqlite3_column_int(q, 0) > 0) versionFound = true;
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
  EXPECT_TRUE(versionFound) << "the first computer's copy, kept as " << kept
                            << ", was replaced by the second computer's, which lacks the group's members version";
}

INSTANTIATE_TEST_SUITE_P(Destinations, ArchiveBackups, ::testing::Values(Kind::folder, Kind::s3),
                         [](const auto& info) { return test::destinationKindName(info.param); });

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
  EXPECT_EQ(r.encoded().find("storedHeads"), std::string::npos);
  EXPECT_EQ(OwnerHealthRecord::decode(r.encoded()), r);
  r.storedHeads = std::vector<std::string>{"h1", "h2"};
  EXPECT_NE(r.encoded().find("\"storedHeads\":[\"h1\",\"h2\"]"), std::string::npos);
  EXPECT_EQ(OwnerHealthRecord::decode(r.encoded()), r);
  const OwnerHealthRecord old =
      OwnerHealthRecord::decode(R"({"owner":"alice","lastRunSucceeded":true,"objectCount":1,"storedBytes":10})");
  EXPECT_FALSE(old.archiveID);
}

}  // namespace
}  // namespace tessaly
