// The backup engine over the S3 destination, against an in-memory store
// that can hold a request unanswered, refuse a request or see its client
// killed: a stop is answered whatever the store does, and no multipart
// upload is ever left on the store without a record that names it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "backup/BackupEngine.h"
#include "backup/BackupError.h"
#include "backup/S3Destination.h"
#include "crypto/VorpKeyMaterial.h"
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
class InParts final : public BackupDestination {
 public:
  explicit InParts(S3Destination inner) : inner(std::move(inner)) {}
  S3Destination inner;

  std::string id() const override { return inner.id(); }
  std::string displayName() const override { return inner.displayName(); }
  std::string protectionNote() const override { return inner.protectionNote(); }
  void put(const std::string& key, std::span<const uint8_t> body) const override { inner.put(key, body); }
  void putCancellable(const std::string& key, std::span<const uint8_t> body,
                      const CancelTest& isCancelled) const override {
    inner.putCancellable(key, body, isCancelled);
  }
  ResumeState putLarge(const std::string& key, const std::string& localFile, const Transform& transform,
                       const std::optional<ResumeState>& resume, const ProgressCallback& progress,
                       const CheckpointCallback& checkpoint, const CancelTest& isCancelled) const override {
    return inner.putLarge(key, localFile, transform, resume, progress, checkpoint, isCancelled);
  }
  void abandon(const std::string& key, const ResumeState& state) const override { inner.abandon(key, state); }
  void abandonCancellable(const std::string& key, const ResumeState& state,
                          const CancelTest& isCancelled) const override {
    inner.abandonCancellable(key, state, isCancelled);
  }
  Bytes get(const std::string& key) const override { return inner.get(key); }
  Bytes getCancellable(const std::string& key, const CancelTest& isCancelled) const override {
    return inner.getCancellable(key, isCancelled);
  }
  Bytes getRange(const std::string& key, int64_t offset, int64_t length) const override {
    return inner.getRange(key, offset, length);
  }
  Bytes getRangeCancellable(const std::string& key, int64_t offset, int64_t length,
                            const CancelTest& isCancelled) const override {
    return inner.getRangeCancellable(key, offset, length, isCancelled);
  }
  std::vector<RemoteObject> list(const std::string& prefix) const override { return inner.list(prefix); }
  bool exists(const std::string& key) const override { return inner.exists(key); }
  bool existsCancellable(const std::string& key, const CancelTest& isCancelled) const override {
    return inner.existsCancellable(key, isCancelled);
  }
  void remove(const std::string& key) const override { inner.remove(key); }
  bool supportsResume() const override { return true; }
  int64_t maxSinglePutBytes() const override { return 1 << 20; }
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
  std::unique_ptr<BackupEngine> engine() const {
    const auto destination = std::make_shared<InParts>(S3Destination(
        "test", "Test", "note", "bucket", store.endpoint(), SigV4Signer("AK", "SECRET", "us-east-1", "s3"),
        std::nullopt, std::make_shared<HttpSession>(), noWaits()));
    return std::make_unique<BackupEngine>(crypto, destination, "tessaly", resumePath, noWaits());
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
  void expectABackupSucceeds() {
    EXPECT_TRUE(engine()->uploadDatabase(kKey, database, true).verified());
    EXPECT_TRUE(store.openUploads().empty());
  }

  static constexpr const char* kKey = "alice/vorp.db";
  test::TempDir work;
  test::S3StoreDouble store;
  const VorpCrypto crypto{VorpKeyMaterial::generate(), {}};
  std::string database = work.file("vorp.db");
  std::string resumePath = work.path() + "/settings/resume-state.json";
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
    std::atomic<pid_t> child{0};
    store.setFault([&](const FakeS3Server::Request& r) -> std::optional<FakeS3Server::Response> {
      if (r.method == "PUT" && r.target.find("partNumber=1&") != std::string::npos) {
        while (child == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ::kill(child, SIGKILL);
      }
      return std::nullopt;
    });
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      try {
        engine()->uploadDatabase(kKey, database, true);
      } catch (...) {
      }
      ::_exit(3);
    }
    child = pid;
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    store.setFault(nullptr);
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
