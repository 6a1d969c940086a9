// The backup engine over the S3 destination, against an in-memory store
// that can hold a request unanswered, refuse a request or see its client
// killed: a stop is answered whatever the store does, and no multipart
// upload is ever left on the store without a record that names it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>
#include <tuple>

#include "backup/AbandonedUploads.h"
#include "backup/BackupEngine.h"
#include "common/Iso8601.h"
#include "backup/BackupError.h"
#include "backup/ResumeStore.h"
#include "backup/S3Destination.h"
#include "crypto/VorpKeyMaterial.h"
#include "support/ChildProcess.h"
#include "support/ForwardingDestination.h"
#include "support/PaddedDatabase.h"
#include "support/S3StoreDouble.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::FakeS3Server;

RetryPolicy::Waiting noWaits() {
  return {[](uint64_t) {}, [] { return uint64_t{0}; }};
}

// The S3 destination with a single-put limit of 1 MiB, so that a small
// archive goes up in parts.
class InParts final : public test::ForwardingDestination {
 public:
  explicit InParts(S3Destination inner) : inner(std::move(inner)) {}
  S3Destination inner;

  bool supportsResume() const override { return true; }
  int64_t maxSinglePutBytes() const override { return 1 << 20; }

 private:
  const BackupDestination& next() const override { return inner; }
};

class BackupEngineS3 : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writePaddedDatabase(database, test::twoPartsMiB);
  }
  void changeArchive() const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "INSERT INTO pad VALUES (randomblob(100));", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }
  std::unique_ptr<BackupEngine> engine(
      std::chrono::milliseconds housekeepingWait = S3Destination::defaultHousekeepingWait) {
    const auto destination = std::make_shared<InParts>(S3Destination(
        "test", "Test", "note", "bucket", store.endpoint(), SigV4Signer("AK", "SECRET", "us-east-1", "s3"),
        std::nullopt, std::make_shared<HttpSession>(), noWaits(), housekeepingWait));
    return std::make_unique<BackupEngine>(crypto, destination, "tessaly", resumePath, noWaits(), &TimePoint::now,
                                          SystemLog("backup", [this](std::string_view, std::string_view entry) {
                                            std::lock_guard hold(logLock);
                                            logged.emplace_back(entry);
                                          }));
  }
  // The error a backup ends with; a watchdog fails the test, rather than
  // hang it, when the backup is still waiting after 20 seconds.
  BackupError failedBackup(BackupEngine& e) {
    auto run = std::async(std::launch::async, [&]() -> std::optional<BackupError> {
      try {
        e.uploadDatabase(kKey, database, true);
      } catch (const BackupError& error) {
        return error;
      }
      return std::nullopt;
    });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the backup did not end while the store held a request";
      store.server().release();
    }
    const std::optional<BackupError> error = run.get();
    if (!error) ADD_FAILURE() << "the backup succeeded";
    return error.value_or(BackupError::transport("none"));
  }
  // A backup in a forked child, killed by the store the moment it receives
  // the request `at` picks (which the store then carries out all the same).
  void killABackupAt(const std::function<bool(const FakeS3Server::Request&)>& at) {
    std::atomic<pid_t> child{0};
    store.setFault([&](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
      if (at(r)) {
        while (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(child, SIGKILL);
      }
      return std::nullopt;
    });
    const int status = test::statusOfForked([&] { engine()->uploadDatabase(kKey, database, true); },
                                            [&](pid_t pid) { child = pid; });
    store.setFault(nullptr);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  void expectABackupSucceeds() {
    EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
    EXPECT_TRUE(store.openUploads().empty());
  }
  // How far one backup, run in a child of its own, raises its resident
  // memory above where it started, in KiB. The child starts as a copy of
  // this process, whose size is no part of it.
  long growthOfABackupKiB() {
    const std::string result = work.file("growth");
    const int status = test::statusOfForked([&] {
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak starts here
      const long start = statusKiB("VmRSS:");
      engine()->uploadDatabase(kKey, database, true);
      std::ofstream(result) << statusKiB("VmHWM:") - start;
    });
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    long growth = -1;
    std::ifstream(result) >> growth;
    return growth;
  }
  static long statusKiB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
    return -1;
  }
  size_t requestsWhere(const std::function<bool(const FakeS3Server::Request&)>& which) {
    size_t n = 0;
    for (const FakeS3Server::Request& r : store.server().requests()) n += which(r) ? 1 : 0;
    return n;
  }
  static bool isListing(const FakeS3Server::Request& r) {
    return r.method == "GET" && r.target.find("uploads") != std::string::npos;
  }
  static bool isAbort(const FakeS3Server::Request& r) { return r.method == "DELETE"; }
  // A listing page of `count` uploads, each under a key of its own.
  static std::string pageOfOtherKeys(size_t count) {
    std::string xml = "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated>";
    for (size_t i = 0; i < count; ++i)
      xml += "<Upload><Key>tessaly/other-" + std::to_string(i) + "</Key><UploadId>upload-of-another-key-" +
             std::to_string(i) + "</UploadId></Upload>";
    return xml + "</ListMultipartUploadsResult>";
  }

  static constexpr const char* kKey = "alice/vorp.db";
  test::TempDir work;
  test::S3StoreDouble store;
  // Replaced as key-replace replaces the owner's key.
  VorpCrypto crypto{VorpKeyMaterial::generate(), {}};
  std::string database = work.file("vorp.db");
  std::string resumePath = work.path() + "/settings/resume-state.json";
  std::mutex logLock;
  std::vector<std::string> logged;
};

// A quit while the store holds a ranged read-back, or the completion,
// unanswered: the backup ends cancelled while the request is still held,
// begins no request after it, and the next backup succeeds.
TEST_F(BackupEngineS3, AStopIsAnsweredWhileTheStoreHoldsARequest) {
  struct Case {
    const char* name;
    std::function<bool(const FakeS3Server::Request&)> held;
  };
  for (const Case& c : std::vector<Case>{
           {"ranged read-back", [](const auto& r) { return r.headers.count("range") > 0; }},
           {"completion",
            [](const auto& r) { return r.method == "POST" && r.target.find("uploadId=") != std::string::npos; }},
       }) {
    SCOPED_TRACE(c.name);
    std::atomic<bool> quit{false};
    std::atomic<size_t> heldAt{0};
    store.setFault([&](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
      if (quit || !c.held(r)) return std::nullopt;
      heldAt = store.server().requests().size();
      quit = true;
      FakeS3Server::Response silent;
      silent.neverAnswer = true;
      return silent;
    });
    auto stopping = engine();
    stopping->stopWhen([&] { return quit.load(); });
    EXPECT_EQ(failedBackup(*stopping).kind(), BackupError::Kind::cancelled);
    EXPECT_EQ(store.server().requests().size(), heldAt.load());
    store.setFault(nullptr);
    expectABackupSucceeds();
  }
}

// A backup killed while its first part is on its way, before any part was
// stored: the next backup finds the upload it opened and finishes it (the
// archive unchanged) or aborts it (changed). No upload is left open.
TEST_F(BackupEngineS3, AKillDuringTheFirstPartLeavesNoUploadOnTheStore) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "archive changed" : "archive unchanged");
    ASSERT_NO_FATAL_FAILURE(killABackupAt([](const FakeS3Server::Request& r) {
      return r.method == "PUT" && r.target.find("partNumber=1&") != std::string::npos;
    }));
    ASSERT_EQ(store.openUploads().size(), 1u);
    if (changed) changeArchive();
    expectABackupSucceeds();
  }
}

// An upload given up while the store refuses its abort stays recorded and
// is aborted by a later backup.
TEST_F(BackupEngineS3, AnAbortTheStoreRefusedIsTriedAgainByTheNextBackup) {
  // Interrupted after its first part: the upload stays to resume.
  EXPECT_THROW(engine()->uploadDatabase(kKey, database, true,
                                        [](const BackupProgress& p) {
                                          if (p.partsDone == 1) throw std::runtime_error("interrupted");
                                        }),
               std::runtime_error);
  const std::set<std::string> interrupted = store.openUploads();
  ASSERT_EQ(interrupted.size(), 1u);

  // The archive changed, so the next backup gives that upload up; the
  // store refuses every abort meanwhile.
  changeArchive();
  store.setFault([](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
    if (r.method == "DELETE") return FakeS3Server::Response{503, {}, "<Error><Code>SlowDown</Code></Error>"};
    return std::nullopt;
  });
  EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
  EXPECT_EQ(store.openUploads(), interrupted);

  store.setFault(nullptr);
  expectABackupSucceeds();
}

// A completion the store keeps refusing fails the backup with the store's
// code and message, not its document; the upload stays recorded, and the
// next backup completes it.
TEST_F(BackupEngineS3, ARefusedCompletionSaysWhatTheStoreSaidAndTheNextBackupFinishes) {
  store.setFault([](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
    if (r.method == "POST" && r.target.find("uploadId=") != std::string::npos)
      return FakeS3Server::Response{500,
                                    {},
                                    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>InternalError</Code>"
                                    "<Message>We encountered an internal error. Please try again.</Message></Error>"};
    return std::nullopt;
  });
  try {
    engine()->uploadDatabase(kKey, database, true);
    FAIL() << "the backup succeeded";
  } catch (const BackupError& e) {
    EXPECT_EQ(std::string(e.what()),
              "the storage refused to complete the upload (InternalError: We encountered an internal error. Please "
              "try again.); the next backup tries again");
  }
  store.setFault(nullptr);
  expectABackupSucceeds();
}

// The store opens an upload but its answer never reaches the backup: the
// answer is lost (the backup's retry then opens a second upload and goes
// on), or the backup is killed in that moment. The next backup aborts the
// upload no resume state names, and only that one: uploads of other keys
// under the same prefix stay, found however the store pages its listing.
TEST_F(BackupEngineS3, AnUploadWhoseOpeningNeverReachedTheBackupIsAbortedByTheNextBackup) {
  const auto isOpening = [](const FakeS3Server::Request& r) {
    return r.method == "POST" && r.target.find("?uploads") != std::string::npos;
  };
  const std::string own = crypto.remoteKey(kKey, "tessaly");
  store.uploadsPerPage = 1;
  const std::set<std::string> others = {
      store.openUpload(own + "x"), store.openUpload(crypto.remoteKey("bob/vorp.db", "tessaly")),
      store.openUpload(VorpCrypto(VorpKeyMaterial::generate(), {}).remoteKey(kKey, "tessaly"))};
  for (const char* how : {"answer lost", "killed"}) {
    SCOPED_TRACE(how);
    if (std::string(how) == "answer lost") {
      std::atomic<bool> once{false};
      store.setLost([&](const FakeS3Server::Request& r) { return isOpening(r) && !once.exchange(true); });
      EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
      store.setLost(nullptr);
    } else {
      // Opened all the same, for a client that is gone.
      ASSERT_NO_FATAL_FAILURE(killABackupAt(isOpening));
    }
    ASSERT_EQ(store.openUploads().size(), others.size() + 1);
    EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
    EXPECT_EQ(store.openUploads(), others);
  }
}

// An upload opened lately under the owner's object may be another
// computer's backup under way (another archive of the owner, or this one
// from a second computer): it is left alone, so that backup is not cut
// short. One opened before any backup could still run is aborted.
TEST_F(BackupEngineS3, AnUploadOpenedLatelyIsLeftToWhoeverOpenedIt) {
  const std::string own = crypto.remoteKey(kKey, "tessaly");
  for (const double age : {60.0, 2 * BackupEngine::liveUploadSeconds}) {
    SCOPED_TRACE(age);
    const std::string other = store.openUpload(own);
    const std::string opened = Iso8601::format(TimePoint::fromSeconds(TimePoint::now().secondsSince1970 - age));
    store.setFault([&](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
      if (!isListing(r)) return std::nullopt;
      return FakeS3Server::Response{200, {},
                                    "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated><Upload><Key>" + own +
                                        "</Key><UploadId>" + other + "</UploadId><Initiated>" + opened +
                                        "</Initiated></Upload></ListMultipartUploadsResult>"};
    });
    EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
    store.setFault(nullptr);
    EXPECT_EQ(store.openUploads().count(other), age < BackupEngine::liveUploadSeconds ? 1u : 0u);
  }
}

// A store that does not implement the listing, told apart by its answer:
// the backup succeeds and says so once, in the log.
TEST_F(BackupEngineS3, AStoreThatCannotListItsUploadsCostsALineInTheLog) {
  struct Case {
    const char* name;
    FakeS3Server::Response answer;
  };
  for (const Case& c : std::vector<Case>{
           {"not implemented", {501, {}, "<Error><Code>NotImplemented</Code></Error>"}},
           {"refused as a bad request", {400, {}, "<Error><Code>InvalidArgument</Code></Error>"}},
           {"answered as a listing of objects",
            {200,
             {},
             "<ListBucketResult><IsTruncated>false</IsTruncated>"
             "</ListBucketResult>"}},
       }) {
    SCOPED_TRACE(c.name);
    logged.clear();
    store.setFault([&](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
      if (r.method == "GET" && r.target.find("uploads") != std::string::npos) return c.answer;
      return std::nullopt;
    });
    const size_t before = requestsWhere(isListing);
    EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0],
              "Test does not list the uploads left open on it; an upload whose opening never reached this computer "
              "stays there until the store's own rules end it");
    // Asked again, it would say the same.
    EXPECT_EQ(requestsWhere(isListing) - before, 1u);
  }
}

// A listing the store never answers, or answers with a page far longer than
// a real one: asked once, given up after the wait housekeeping is worth (or
// at the page's bound), said in the log, and the backup goes on.
TEST_F(BackupEngineS3, AListingThatHangsOrFloodsIsGivenUpAndTheBackupGoesOn) {
  FakeS3Server::Response silent;
  silent.neverAnswer = true;
  struct Case {
    const char* name;
    FakeS3Server::Response answer;
    std::chrono::milliseconds wait;
    const char* logged;
  };
  for (const Case& c : std::vector<Case>{
           {"never answered", silent, std::chrono::milliseconds(500),
            "could not list the uploads left open on Test: transport: Timeout was reached"},
           {"a page of 300,000 uploads",
            {200, {}, pageOfOtherKeys(300000)},
            S3Destination::defaultHousekeepingWait,
            "could not list the uploads left open on Test: transport: the answer is longer than 2097152 bytes"},
       }) {
    SCOPED_TRACE(c.name);
    logged.clear();
    store.setFault([&](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
      if (isListing(r)) return c.answer;
      return std::nullopt;
    });
    const size_t before = requestsWhere(isListing);
    auto run =
        std::async(std::launch::async, [&] { return engine(c.wait)->uploadDatabase(kKey, database, true).verified(); });
    if (run.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      ADD_FAILURE() << "the backup still waits for the listing";
      store.server().release();
    }
    EXPECT_TRUE(run.get());
    EXPECT_EQ(requestsWhere(isListing) - before, 1u);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].rfind(c.logged, 0), 0u) << logged[0];
  }
}

// What the store lists under other keys costs a backup no memory to speak
// of: a page of 300,000 of them, against none.
TEST_F(BackupEngineS3, UploadsListedUnderOtherKeysCostABackupNoMemory) {
  std::atomic<size_t> listed{0};
  store.setFault([&](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
    if (isListing(r)) return FakeS3Server::Response{200, {}, pageOfOtherKeys(listed)};
    return std::nullopt;
  });
  const long none = growthOfABackupKiB();
  listed = 300000;
  const long many = growthOfABackupKiB();
  ASSERT_GT(none, 0);
  EXPECT_LE(many - none, 40 * 1024) << "a backup's peak rises by " << many << " KiB against " << none << " KiB";
}

// Housekeeping costs a backup a bounded number of aborts: no more than the
// list of uploads still to abort holds, and none after one that got no
// answer. The rest are left to later backups.
TEST_F(BackupEngineS3, AbortsPerBackupAreBounded) {
  const std::string own = crypto.remoteKey(kKey, "tessaly");
  struct Case {
    const char* name;
    size_t openOnTheStore;
    bool abortsGetNoAnswer;
    size_t aborts;
  };
  for (const Case& c : std::vector<Case>{
           {"2,000 uploads of the backup's own key", 2000, false, AbandonedUploads::limit},
           {"aborts that get no answer", 3, true, 1},
       }) {
    SCOPED_TRACE(c.name);
    for (size_t i = 0; i < c.openOnTheStore; ++i) store.openUpload(own);
    // Every request held unanswered is closed at once.
    if (c.abortsGetNoAnswer) store.server().release();
    store.setFault([&](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
      if (!c.abortsGetNoAnswer || !isAbort(r)) return std::nullopt;
      FakeS3Server::Response silent;
      silent.neverAnswer = true;
      return silent;
    });
    const size_t before = requestsWhere(isAbort);
    EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
    EXPECT_EQ(requestsWhere(isAbort) - before, c.aborts);
    // What was not aborted is remembered for later backups.
    const auto remembered = AbandonedUploads(work.path() + "/settings/abandoned-uploads.json").forDestination("test");
    EXPECT_EQ(remembered.size(),
              std::min(c.openOnTheStore - (c.abortsGetNoAnswer ? 0 : c.aborts), AbandonedUploads::limit));
    store.setFault(nullptr);
    store.abortEveryUpload();
    std::filesystem::remove(work.path() + "/settings/abandoned-uploads.json");
  }
}

// Another computer of the owner backs up the same archive and aborts the
// upload this backup has under way (as it aborts every upload of the object
// that it did not open): the store answers NoSuchUpload to a part or to the
// completion. The backup starts over once, fresh or resumed; replaced again,
// it fails saying so, keeps nothing to resume, and the next backup starts
// over.
TEST_F(BackupEngineS3, AnUploadAnotherBackupReplacedStartsOverOnce) {
  struct Case {
    const char* name;
    std::function<bool(const FakeS3Server::Request&)> replacedAt;
    bool everyTime;
  };
  const auto part = [](const FakeS3Server::Request& r) {
    return r.method == "PUT" && r.target.find("partNumber=") != std::string::npos;
  };
  const auto completion = [](const FakeS3Server::Request& r) {
    return r.method == "POST" && r.target.find("uploadId=") != std::string::npos;
  };
  for (const Case& c : std::vector<Case>{
           {"a part, once", part, false},
           {"the completion, once", completion, false},
           {"a part, every time", part, true},
           {"the completion, every time", completion, true},
       }) {
    SCOPED_TRACE(c.name);
    std::atomic<int> replaced{0};
    store.setFault([&](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
      if (c.replacedAt(r) && (c.everyTime || replaced == 0)) {
        ++replaced;
        store.abortEveryUpload();
      }
      return std::nullopt;
    });
    if (!c.everyTime) {
      EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
      EXPECT_EQ(replaced.load(), 1);
    } else {
      const BackupError error = failedBackup(*engine());
      EXPECT_EQ(std::string(error.what()),
                "another backup of this archive replaced the upload under way; the next backup starts over");
      EXPECT_TRUE(error.startsOver());
      EXPECT_EQ(replaced.load(), 2);
      EXPECT_FALSE(ResumeStore(resumePath).entry(kKey));
    }
    store.setFault(nullptr);
    const UploadReceipt next = engine()->uploadDatabase(kKey, database, true);
    EXPECT_TRUE(next.verified());
    EXPECT_FALSE(next.resumed);
    EXPECT_TRUE(store.openUploads().empty());
  }
}

// The list of uploads still to abort is a file anyone with this account
// can write. An entry of any key but the object's own is dropped, not sent
// (a key of dot segments would reach another bucket, another owner's key
// that owner's upload), and a list far longer than the engine keeps costs
// no more than the engine's own.
TEST_F(BackupEngineS3, AHostileListOfUploadsToAbortReachesNothingButTheEnginesOwnKeys) {
  const std::string own = crypto.remoteKey(kKey, "tessaly");
  std::vector<AbandonedUpload> entries;
  const auto entry = [](std::string key, std::string id) {
    ResumeState state;
    state.uploadID = std::move(id);
    return AbandonedUpload{"test", std::move(key), state, std::nullopt};
  };
  for (int i = 0; i < 1000; ++i) entries.push_back(entry(own, "u" + std::to_string(i)));
  // Keys of the engine's own shape among them: another owner's object, and
  // this owner's under another key.
  const std::vector<std::string> hostile = {"../../../otherbucket/key",
                                            "tessaly/../../x",
                                            "other/" + own.substr(8),
                                            own + "/..",
                                            crypto.remoteKey("bob/vorp.db", "tessaly"),
                                            VorpCrypto(VorpKeyMaterial::generate(), {}).remoteKey(kKey, "tessaly")};
  for (const std::string& key : hostile) entries.push_back(entry(key, "hostile"));
  std::filesystem::create_directories(work.path() + "/settings");
  test::writeFile(work.path() + "/settings/abandoned-uploads.json", AbandonedUploads::encode(entries));

  EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
  size_t aborts = 0;
  for (const FakeS3Server::Request& r : store.server().requests()) {
    if (r.method != "DELETE") continue;
    ++aborts;
    EXPECT_EQ(r.target.rfind("/bucket/" + own + "?uploadId=u", 0), 0u) << r.target;
  }
  // The newest entries the engine would have kept, less those it refuses.
  EXPECT_EQ(aborts, AbandonedUploads::limit - hostile.size());
}

// A backup stopped part-way, then the owner's key replaced (key-replace
// vouches for the unfinished upload with the new key), then the next
// backup, with the archive changed or not: that upload cannot resume (its
// parts are sealed with the old key), so it is aborted under the name it
// was started under, also when the store refuses that abort once or the
// backup is killed as it sends it. No backup fails for it, and none leaves
// an upload open on the store.
TEST_F(BackupEngineS3, AnUploadStartedUnderAReplacedKeyIsAbortedUnderItsOwnName) {
  for (const bool changed : {false, true}) {
    for (const std::string how : {"aborted", "abort refused once", "killed at the abort"}) {
      SCOPED_TRACE(std::string(changed ? "archive changed, " : "archive unchanged, ") + how);
      EXPECT_THROW(engine()->uploadDatabase(kKey, database, true,
                                            [](const BackupProgress& p) {
                                              if (p.partsDone == 1) throw std::runtime_error("stopped");
                                            }),
                   std::runtime_error);
      ASSERT_EQ(store.openUploads().size(), 1u);
      const VorpCrypto before = crypto;
      crypto = VorpCrypto(VorpKeyMaterial::generate(), {});
      EXPECT_EQ(BackupEngine::vouchForReplacedKey(resumePath, before, crypto), 1);
      if (changed) changeArchive();

      if (how == "abort refused once") {
        store.setFault([](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
          if (isAbort(r)) return FakeS3Server::Response{503, {}, "<Error><Code>SlowDown</Code></Error>"};
          return std::nullopt;
        });
        EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
        EXPECT_EQ(store.openUploads().size(), 1u);
        store.setFault(nullptr);
      } else if (how == "killed at the abort") {
        ASSERT_NO_FATAL_FAILURE(killABackupAt(isAbort));
      }
      const size_t abortsBefore = requestsWhere(isAbort);
      const std::string oldName = before.remoteKey(kKey, "tessaly");
      expectABackupSucceeds();
      if (how != "aborted") {
        // The abort that was refused or cut short is sent again, under the
        // old name.
        size_t underOldName = 0;
        const auto& requests = store.server().requests();
        for (size_t i = abortsBefore; i < requests.size(); ++i)
          underOldName += isAbort(requests[i]) && requests[i].target.rfind("/bucket/" + oldName + "?", 0) == 0;
        EXPECT_GE(underOldName, 1u);
      }
      EXPECT_TRUE(engine()->exists(kKey));
      EXPECT_EQ(ResumeStore(resumePath).entries().size(), 0u);
    }
  }
}

// What may be aborted under another name than the current key's is only
// what that key vouched for: an entry of another owner stays as it is, and
// an entry of this owner naming another name (another owner's object,
// another prefix) without the current key's word, or with a word for
// another name, is dropped unsent.
TEST_F(BackupEngineS3, AnUploadUnderAnotherNameIsAbortedOnlyWhenTheKeyVouchesForIt) {
  const VorpCrypto bob(VorpKeyMaterial::generate(), {});
  const std::string bobsName = bob.remoteKey("bob/vorp.db", "tessaly");
  const std::string bobsUpload = store.openUpload(bobsName);
  const std::string otherPrefix = crypto.remoteKey(kKey, "other");
  const std::string otherUpload = store.openUpload(otherPrefix);
  struct stat st {};
  ASSERT_EQ(::stat(database.c_str(), &st), 0);
  const auto entry = [&](const std::string& name, const std::string& id, std::optional<std::string> vouch) {
    ResumeEntry e;
    e.state.uploadID = id;
    e.state.uploadedBytes = 1;
    e.state.completedParts[1] = "\"part-1\"";
    e.source = UploadSource::of(st, "test");
    e.remoteKey = name;
    e.vouch = std::move(vouch);
    return e;
  };
  for (const auto& [name, id, vouch] : std::vector<std::tuple<std::string, std::string, std::optional<std::string>>>{
           {bobsName, bobsUpload, std::nullopt},
           {bobsName, bobsUpload, BackupEngine::vouch(bob, bobsName, bobsUpload)},
           {otherPrefix, otherUpload, BackupEngine::vouch(crypto, bobsName, otherUpload)},
       }) {
    SCOPED_TRACE(name);
    {
      ResumeStore resume(resumePath);
      resume.record(kKey, entry(name, id, vouch));
      resume.record("bob/vorp.db", entry(bobsName, bobsUpload, BackupEngine::vouch(crypto, bobsName, bobsUpload)));
    }
    EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
    EXPECT_EQ(store.openUploads(), (std::set<std::string>{bobsUpload, otherUpload}));
    EXPECT_EQ(requestsWhere(isAbort), 0u);
    const std::map<std::string, ResumeEntry> left = ResumeStore(resumePath).entries();
    EXPECT_EQ(left.size(), 1u);
    EXPECT_EQ(left.count("bob/vorp.db"), 1u);
  }
}

// A read-back or an existence check that the store closes without any
// answer fails the backup saying so, and that the next backup tries again,
// with the connection's own text as detail; the next backup succeeds.
TEST_F(BackupEngineS3, AStoreThatDoesNotAnswerIsToldSo) {
  struct Case {
    const char* name;
    std::function<bool(const FakeS3Server::Request&)> unanswered;
  };
  // Every request held unanswered is closed at once.
  store.server().release();
  for (const Case& c : std::vector<Case>{
           {"existence check", [](const auto& r) { return r.method == "HEAD"; }},
           {"ranged read-back", [](const auto& r) { return r.headers.count("range") > 0; }},
       }) {
    SCOPED_TRACE(c.name);
    store.setFault([&](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
      if (!c.unanswered(r)) return std::nullopt;
      FakeS3Server::Response silent;
      silent.neverAnswer = true;
      return silent;
    });
    const BackupError error = failedBackup(*engine());
    EXPECT_EQ(std::string(error.what()),
              "the storage did not answer (Server returned nothing (no headers, no data) (Empty reply from server)); "
              "the next backup tries again");
    EXPECT_EQ(error.kind(), BackupError::Kind::transport);
    store.setFault(nullptr);
    expectABackupSucceeds();
  }
}

}  // namespace
}  // namespace tessaly
