// The S3 destination against an independent S3 server that checks
// signatures (s3rver on loopback): round trip, paging, multipart, resume, a
// wrong secret, puts of one key at once, and backups that recover by
// themselves from what a failed read-back, a kill after the completion or a
// stop leaves.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "backup/BackupEngine.h"
#include "backup/BackupError.h"
#include "backup/S3Destination.h"
#include "crypto/VorpKeyMaterial.h"
#include "platform/FileSystem.h"
#include "support/ForwardingDestination.h"
#include "support/PaddedDatabase.h"
#include "support/S3rverPeer.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// A test is no job that a quit could end.
const BackupDestination::CancelTest neverStopped = BackupDestination::neverStopped();

using test::S3rverPeer;

class S3rverIntegration : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto reason = S3rverPeer::unavailableReason()) {
      std::printf("skipped: %s\n", reason->c_str());
      GTEST_SKIP() << *reason;
    }
    peer_ = std::make_unique<S3rverPeer>(TESSALY_SOURCE_DIR, storage_.path());
  }

  S3Destination destination(const std::string& secret = "S3RVER") const {
    return S3Destination("s3rver", "s3rver", "test", "bucket", peer_->endpoint(),
                         SigV4Signer("S3RVER", secret, "us-east-1", "s3"), std::nullopt,
                         std::make_shared<HttpSession>());
  }

  test::TempDir storage_;
  test::TempDir work_;
  std::unique_ptr<S3rverPeer> peer_;
};

std::span<const uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST_F(S3rverIntegration, RoundTripExistsDelete) {
  const auto d = destination();
  const std::string body = "sealed \x00\xff bytes";
  const std::string key = "objects/ab/cd ef+1~";
  d.put(key, bytesOf(body), neverStopped);
  const auto back = d.get(key, neverStopped);
  EXPECT_EQ(std::string(back.begin(), back.end()), body);
  EXPECT_TRUE(d.exists(key, neverStopped));
  EXPECT_FALSE(d.exists("objects/none", neverStopped));
  d.remove(key, neverStopped);
  d.remove(key, neverStopped);
  EXPECT_FALSE(d.exists(key, neverStopped));
}

TEST_F(S3rverIntegration, ListingOf2500ObjectsInThreePages) {
  const auto d = destination();
  std::vector<std::string> keys;
  for (int i = 0; i < 2500; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "p/%05d", i);
    keys.push_back(key);
    d.put(key, bytesOf(std::to_string(i)), neverStopped);
  }
  d.put("q/other", bytesOf("x"), neverStopped);
  const auto objects = d.list("p/", neverStopped);
  ASSERT_EQ(objects.size(), 2500u);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(objects[i].key, keys[i]);
    EXPECT_EQ(objects[i].size, static_cast<int64_t>(std::to_string(i).size()));
    EXPECT_TRUE(objects[i].modified);
  }
}

TEST_F(S3rverIntegration, WrongSecretIsRefusedWith403) {
  try {
    destination("WRONG").put("k", bytesOf("x"), neverStopped);
    FAIL();
  } catch (const BackupError& error) {
    EXPECT_EQ(error.kind(), BackupError::Kind::http);
    EXPECT_EQ(error.statusCode(), 403);
    EXPECT_NE(std::string(error.what()).find("SignatureDoesNotMatch"), std::string::npos) << error.what();
  }
}

std::string writeFile(const std::string& path, int64_t size) {
  std::string content(static_cast<size_t>(size), '\0');
  for (int64_t i = 0; i < size; ++i) content[static_cast<size_t>(i)] = static_cast<char>((i * 31 + i / 4096) % 256);
  std::ofstream(path, std::ios::binary).write(content.data(), size);
  return content;
}

void identity(BackupDestination::Bytes&) {}

TEST_F(S3rverIntegration, LargeFileInFourPartsAndResumeAfterAKill) {
  const int64_t size = 3 * S3Destination::partSize + 1;
  const std::string path = work_.file("archive");
  const std::string content = writeFile(path, size);
  const auto d = destination();

  // The first run stops after part 2 (as a killed process would: its last
  // checkpoint is all that is left).
  std::optional<ResumeState> saved;
  EXPECT_THROW(d.putLarge(
                   "big", path, identity, std::nullopt, nullptr, [&](const ResumeState& s) { saved = s; },
                   [&] { return saved && saved->completedParts.size() == 2; }),
               BackupError);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->completedParts.size(), 2u);

  std::vector<size_t> sentParts;
  const ResumeState done = d.putLarge(
      "big", path, identity, saved, nullptr,
      [&](const ResumeState& s) { sentParts.push_back(s.completedParts.size()); }, neverStopped);
  EXPECT_EQ(sentParts, (std::vector<size_t>{3, 4}));
  EXPECT_TRUE(done.complete);
  EXPECT_EQ(done.uploadedBytes, size);
  const auto back = d.get("big", neverStopped);
  ASSERT_EQ(back.size(), content.size());
  EXPECT_TRUE(std::string(back.begin(), back.end()) == content);
}

// Through the backup engine with encryption: a run stopped after part 2
// continues with the missing parts only; a source changed in between starts
// the upload over.
TEST_F(S3rverIntegration, EngineResumesOnlyAnUnchangedSource) {
  const auto d = std::make_shared<S3Destination>(destination());
  const VorpCrypto crypto(VorpKeyMaterial::generate(), {});
  const std::string resumePath = work_.file("resume-state.json");
  const std::string path = work_.file("vorp-copy");
  writeFile(path, S3Destination::singlePutLimit + 1);  // five parts

  auto stoppedAfterPart2 = [&] {
    BackupEngine engine(crypto, d, "tessaly", resumePath);
    // The checkpoint of part 2 is recorded before its progress report; a
    // throw there ends the run as a kill would.
    EXPECT_THROW(engine.uploadFile("alice/vorp.db", path, false,
                                   [&](const BackupProgress& p) {
                                     if (p.partsDone == 2) throw std::runtime_error("killed");
                                   }),
                 std::runtime_error);
  };
  auto finish = [&] {
    BackupEngine engine(crypto, d, "tessaly", resumePath);
    std::vector<int> partsDone;
    const UploadReceipt receipt = engine.uploadFile("alice/vorp.db", path, false,
                                                    [&](const BackupProgress& p) { partsDone.push_back(p.partsDone); });
    return std::make_pair(receipt, partsDone);
  };

  stoppedAfterPart2();
  const auto [resumed, resumedParts] = finish();
  EXPECT_TRUE(resumed.resumed);
  EXPECT_EQ(resumedParts, (std::vector<int>{3, 4, 5}));

  stoppedAfterPart2();
  writeFile(path, S3Destination::singlePutLimit + 2);
  const auto [restarted, restartedParts] = finish();
  EXPECT_FALSE(restarted.resumed);
  EXPECT_EQ(restartedParts, (std::vector<int>{1, 2, 3, 4, 5}));
}

// The S3 destination with faults a test arms on top of it: a part read back
// with one byte flipped, ranged reads or presence checks that get no
// answer, a process killed right after the store completed a large upload
// (the state such a kill leaves: every part recorded, the completion not),
// and a stop asked for during the first ranged read. Parts and reads are
// counted.
class FaultyStore final : public test::ForwardingDestination {
 public:
  enum class Fault { none, flippedByte, rangeReadUnanswered, presenceUnanswered, killedAfterCompletion };

  explicit FaultyStore(S3Destination inner) : inner(std::move(inner)) {}
  S3Destination inner;
  mutable Fault fault = Fault::none;
  mutable std::function<void()> onRangeRead;
  mutable int partsSent = 0;
  mutable int rangeReads = 0;
  mutable int abandoned = 0;

  ResumeState storeLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                         const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                         const CheckpointCallback& checkpoint, const CancelTest& isCancelled,
                         const BeforeCompleting& beforeCompleting) const override {
    const Transform counted = [&](Bytes& part) {
      ++partsSent;
      transform(part);
    };
    ResumeState state =
        inner.putLarge(key, localFile, counted, resume, progress, checkpoint, isCancelled, beforeCompleting);
    if (fault == Fault::killedAfterCompletion) {
      fault = Fault::none;
      throw std::runtime_error("killed");
    }
    return state;
  }
  void abandon(const std::string& key, const ResumeState& state, const CancelTest& stop) const override {
    ++abandoned;
    inner.abandon(key, state, stop);
  }
  Bytes getRange(const std::string& key, int64_t offset, int64_t length, const CancelTest& stop) const override {
    if (stop()) throw BackupError::cancelled();
    ++rangeReads;
    if (onRangeRead) onRangeRead();
    if (fault == Fault::rangeReadUnanswered) throw BackupError::transport("connection reset by peer");
    Bytes bytes = inner.getRange(key, offset, length, stop);
    if (fault == Fault::flippedByte && !bytes.empty()) {
      fault = Fault::none;
      bytes[bytes.size() / 2] ^= 0x01;
    }
    return bytes;
  }
  bool exists(const std::string& key, const CancelTest& stop) const override {
    if (stop()) throw BackupError::cancelled();
    if (fault == Fault::presenceUnanswered) throw BackupError::transport("operation timed out");
    return inner.exists(key, stop);
  }
  bool supportsResume() const override { return true; }
  // Small archives go up in parts too.
  int64_t maxSinglePutBytes() const override { return 1 << 20; }

 private:
  const BackupDestination& next() const override { return inner; }
};

// Waits are skipped: a store's refusal is retried several times.
RetryPolicy::Waiting noWaits() {
  return {[](uint64_t) {}, [] { return uint64_t{0}; }};
}

class S3rverBackups : public S3rverIntegration {
 protected:
  void SetUp() override {
    S3rverIntegration::SetUp();
    if (IsSkipped()) return;
    test::writePaddedDatabase(database, test::twoPartsMiB);
    store = std::make_shared<FaultyStore>(
        S3Destination("s3rver", "s3rver", "test", "bucket", peer_->endpoint(),
                      SigV4Signer("S3RVER", "S3RVER", "us-east-1", "s3"), std::nullopt,
                      std::make_shared<HttpSession>(), noWaits()));
  }

  std::unique_ptr<BackupEngine> engine() const {
    return std::make_unique<BackupEngine>(crypto, store, "tessaly", resumePath, noWaits());
  }
  void changeArchive() const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO pad VALUES (randomblob(100));", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  std::string resumeFile() const { return FileSystem::exists(resumePath) ? FileSystem::readFile(resumePath) : ""; }
  bool snapshotKept() const {
    std::error_code ec;
    return !std::filesystem::is_empty(work_.path() + "/settings/snapshots", ec) && !ec;
  }
  // Three backups, the archive changed before the second: each succeeds
  // and is read back in full.
  void expectThreeBackupsSucceed() {
    for (int run = 0; run < 3; ++run) {
      if (run == 1) changeArchive();
      const UploadReceipt receipt = engine()->uploadDatabase(kKey, database, true);
      EXPECT_TRUE(receipt.verified()) << "backup " << run + 1;
      EXPECT_FALSE(snapshotKept()) << "backup " << run + 1;
      EXPECT_EQ(resumeFile(), "{}") << "backup " << run + 1;
    }
  }

  static constexpr const char* kKey = "alice/vorp.db";
  const VorpCrypto crypto{VorpKeyMaterial::generate(), {}};
  std::string database = work_.file("vorp.db");
  std::string resumePath = work_.path() + "/settings/resume-state.json";
  std::shared_ptr<FaultyStore> store;
};

// Once the store has accepted the completion nothing of the upload is left
// to resume, whatever the read-back then finds: that backup fails, and the
// next ones start from a fresh snapshot and succeed.
TEST_F(S3rverBackups, AFailedReadBackOfACompletedUploadLeavesNothingToResume) {
  using Fault = FaultyStore::Fault;
  for (const Fault fault : {Fault::flippedByte, Fault::rangeReadUnanswered, Fault::presenceUnanswered}) {
    SCOPED_TRACE(static_cast<int>(fault));
    std::filesystem::remove_all(work_.path() + "/settings");
    store->fault = fault;
    EXPECT_THROW(engine()->uploadDatabase(kKey, database, true), BackupError);
    store->fault = Fault::none;
    EXPECT_EQ(resumeFile(), "{}");
    EXPECT_FALSE(snapshotKept());
    expectThreeBackupsSucceed();
  }
}

// A process killed between the store's answer to the completion and its
// own record leaves every part recorded and the completion not. With the
// archive unchanged, the next backup finds the store refuses the
// completion, reads the object back, and it is what was sent: done,
// without sending a part again. With the archive changed, the old upload
// is abandoned and the fresh snapshot goes up.
TEST_F(S3rverBackups, AKillAfterTheCompletionNeverFailsTheBackupsAfterIt) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "archive changed" : "archive unchanged");
    std::filesystem::remove_all(work_.path() + "/settings");
    store->fault = FaultyStore::Fault::killedAfterCompletion;
    EXPECT_THROW(engine()->uploadDatabase(kKey, database, true), std::runtime_error);
    ASSERT_TRUE(snapshotKept());
    ASSERT_NE(resumeFile().find("\"complete\":false"), std::string::npos) << resumeFile();
    if (changed) changeArchive();

    store->partsSent = 0;
    store->abandoned = 0;
    const UploadReceipt receipt = engine()->uploadDatabase(kKey, database, true);
    EXPECT_TRUE(receipt.verified());
    EXPECT_EQ(store->partsSent, changed ? 2 : 0);
    EXPECT_EQ(store->abandoned, changed ? 1 : 0);
    EXPECT_EQ(resumeFile(), "{}");
    EXPECT_FALSE(snapshotKept());
    expectThreeBackupsSucceed();
  }
}

// A stop asked for while the first part is read back ends the backup
// before the next read; the completion was accepted, so the next backup
// starts over and succeeds.
TEST_F(S3rverBackups, AStopDuringTheReadBackIsAnsweredBeforeTheNextPart) {
  std::atomic<bool> quit{false};
  store->onRangeRead = [&] { quit = true; };
  auto stopping = engine();
  stopping->stopWhen([&] { return quit.load(); });
  try {
    stopping->uploadDatabase(kKey, database, true);
    FAIL() << "not stopped";
  } catch (const BackupError& e) {
    EXPECT_EQ(e.kind(), BackupError::Kind::cancelled);
  }
  EXPECT_EQ(store->rangeReads, 1);
  store->onRangeRead = nullptr;
  EXPECT_EQ(resumeFile(), "{}");
  expectThreeBackupsSucceed();
}

// A stop while a single put is on its way ends it there.
TEST_F(S3rverIntegration, AStopEndsASinglePutOnItsWay) {
  const auto d = destination();
  const std::vector<uint8_t> body(size_t{48} << 20, 0x5a);
  int asked = 0;
  try {
    // No on the check before the attempt, yes once the transfer asks.
    d.put("k", body, [&] { return ++asked > 1; });
    FAIL() << "not stopped";
  } catch (const BackupError& e) {
    EXPECT_EQ(e.kind(), BackupError::Kind::cancelled);
  }
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(d.exists("k", neverStopped));
}

// Two puts of one key at once leave one of the two bodies whole, and a read
// meanwhile finds one body whole, never a part of one or a mix of both: a
// put replaces an object at once, as on any S3 store.
TEST_F(S3rverIntegration, PutsOfOneKeyAtOnceLeaveOneBodyWhole) {
  const auto d = destination();
  const std::vector<uint8_t> first(size_t{1} << 20, 0x11);
  const std::vector<uint8_t> second((size_t{1} << 20) - 4096, 0x22);
  d.put("k", first, neverStopped);
  const auto whole = [&](const BackupDestination::Bytes& read) { return read == first || read == second; };
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    auto a = std::async(std::launch::async, [&] { d.put("k", first, neverStopped); });
    auto b = std::async(std::launch::async, [&] { d.put("k", second, neverStopped); });
    EXPECT_TRUE(whole(d.get("k", neverStopped)));
    a.get();
    b.get();
    EXPECT_TRUE(whole(d.get("k", neverStopped)));
  }
}

}  // namespace
}  // namespace tessaly
