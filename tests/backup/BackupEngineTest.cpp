#include "backup/BackupEngine.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "backup/BackupError.h"
#include "backup/BackupTestFiles.h"
#include "backup/LocalDestination.h"
#include "backup/ScriptedDestination.h"
#include "common/Digest.h"
#include "common/Path.h"
#include "crypto/VorpKeyMaterial.h"
#include "platform/FileSystem.h"
#include "records/VorpError.h"
#include "support/ForwardingDestination.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::bytesOf;
using test::ScriptedDestination;
using Bytes = std::vector<uint8_t>;

constexpr int64_t kPart = BackupDestination::partBytes;
constexpr int64_t kStride = kPart + VorpCrypto::envelopeOverhead;
static_assert(kStride == 16777249);
const std::string kKey = "alice/vorp.db";

// Waits are recorded, never slept.
struct NoSleep {
  std::vector<uint64_t> waits;
  RetryPolicy::Waiting waiting() {
    return {[this](uint64_t ns) { waits.push_back(ns); }, [] { return uint64_t{0}; }};
  }
};

std::string hex(std::span<const uint8_t> bytes) { return Digest::toHex(bytes.data(), bytes.size()); }

// Opens every envelope of an object stored by a large upload and compares
// it with the file's part.
void expectPartsOpenToFile(const VorpCrypto& crypto, const std::string& object, const std::string& file) {
  const int64_t size = static_cast<int64_t>(std::filesystem::file_size(file));
  const int64_t parts = (size + kPart - 1) / kPart;
  ASSERT_EQ(static_cast<int64_t>(std::filesystem::file_size(object)), size + parts * VorpCrypto::envelopeOverhead);
  for (int64_t i = 0; i < parts; ++i) {
    const Bytes envelope = test::readRange(object, i * kStride, kStride);
    ASSERT_EQ(crypto.open(envelope), test::readRange(file, i * kPart, kPart)) << "part " << i + 1;
  }
}

// The partial files of an object's unfinished uploads (each upload names
// its own).
std::vector<std::string> partialFiles(const std::string& object) {
  std::vector<std::string> found;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(Path::parent(object), ec)) {
    const std::string name = entry.path().filename().string();
    const std::string head = Path::lastComponent(object) + ".";
    if (name.rfind(head, 0) == 0 && name.size() > 8 && name.compare(name.size() - 8, 8, ".partial") == 0)
      found.push_back(entry.path().string());
  }
  return found;
}

class BackupEngineTest : public ::testing::Test {
 protected:
  std::shared_ptr<ScriptedDestination> scripted(const std::string& label = "Drive") {
    return std::make_shared<ScriptedDestination>(LocalDestination::volume(dir.path() + "/dest", label));
  }
  // One that takes anything over a kilobyte in parts.
  std::shared_ptr<ScriptedDestination> inParts(const std::string& label = "Drive") {
    auto d = scripted(label);
    d->singlePutLimit = 1024;
    return d;
  }
  std::unique_ptr<BackupEngine> engine(std::shared_ptr<const BackupDestination> d, bool persistent = true) {
    return std::make_unique<BackupEngine>(crypto, std::move(d), "tessaly",
                                          persistent ? std::optional(resumePath) : std::nullopt, noSleep.waiting());
  }
  std::string objectPath(const std::string& logicalKey = kKey) const {
    return Path::join(dir.path() + "/dest", crypto.remoteKey(logicalKey, "tessaly"));
  }
  std::string resumeFile() const { return FileSystem::exists(resumePath) ? FileSystem::readFile(resumePath) : ""; }

  test::TempDir dir;
  SymmetricKey master = VorpKeyMaterial::generate();
  VorpCrypto crypto{master, {}};
  std::string resumePath = dir.path() + "/settings/resume-state.json";
  NoSleep noSleep;
};

TEST_F(BackupEngineTest, SmallFileIsReadBackInFull) {
  const auto d = scripted();
  const std::string file = dir.file("small.db");
  test::writePatternFile(file, 1000, 3);
  const UploadReceipt r = engine(d)->uploadFile(kKey, file, true);
  EXPECT_EQ(r.logicalKey, kKey);
  EXPECT_EQ(r.remoteKey, crypto.remoteKey(kKey, "tessaly"));
  EXPECT_EQ(r.plaintextBytes, 1000);
  EXPECT_EQ(r.storedBytes, 1033);
  EXPECT_TRUE(r.verified());
  EXPECT_FALSE(r.resumed);
  EXPECT_EQ(r.remoteDigest, test::sha256OfFile(objectPath()));
  EXPECT_EQ(r.remoteDigest->size(), 64u);
  const std::string stored = FileSystem::readFile(objectPath());
  EXPECT_EQ(crypto.open(bytesOf(stored)), test::readRange(file, 0, 1000));
  EXPECT_EQ(engine(d)->download(kKey), test::readRange(file, 0, 1000));

  const UploadReceipt unverified = engine(d)->upload("x", bytesOf("hello"), false);
  EXPECT_EQ(unverified.verification, UploadReceipt::Verification::none);
  EXPECT_FALSE(unverified.remoteDigest);
  const UploadReceipt empty = engine(d)->upload("empty", {}, true);
  EXPECT_EQ(empty.plaintextBytes, 0);
  EXPECT_EQ(empty.storedBytes, 33);
}

TEST(BackupEngineLeakGuard, RefusesPayloadsThatAreNotSealed) {
  const VorpCrypto crypto(VorpKeyMaterial::generate(), {});
  const Bytes p15 = bytesOf("fifteen bytes!!");
  const Bytes p16 = bytesOf("sixteen bytes!!!");
  Bytes p300(300);
  for (size_t i = 0; i < p300.size(); ++i) p300[i] = uint8_t(i);
  Bytes padded(p15);
  padded.resize(48, 0);
  Bytes embedded = crypto.seal(p300);
  embedded.insert(embedded.begin() + 40, p300.begin(), p300.begin() + 256);

  struct Case {
    const char* name;
    Bytes payload;
    Bytes plaintext;
    bool refused;
  };
  const Case cases[] = {
      {"15 bytes sealed", crypto.seal(p15), p15, false},
      {"15 bytes unsealed", p15, p15, true},
      {"15 bytes padded without the magic", padded, p15, true},
      {"16 bytes unsealed", p16, p16, true},
      {"16 bytes sealed", crypto.seal(p16), p16, false},
      {"first 256 of 300 bytes inside", embedded, p300, true},
      {"300 bytes sealed", crypto.seal(p300), p300, false},
      {"empty plaintext", {}, {}, false},
  };
  for (const Case& c : cases) {
    try {
      BackupEngine::ensureNoPlaintextLeak(c.payload, c.plaintext, "alice/vorp.db");
      EXPECT_FALSE(c.refused) << c.name;
    } catch (const BackupError& e) {
      EXPECT_TRUE(c.refused) << c.name;
      EXPECT_EQ(e.kind(), BackupError::Kind::plaintextLeak);
      EXPECT_STREQ(e.what(), "REFUSING TO UPLOAD alice/vorp.db: the payload is not encrypted");
    }
  }
}

TEST_F(BackupEngineTest, ReadBackThatDiffersFails) {
  const auto d = scripted();
  // Another valid envelope of the same length.
  d->readBack = [this](Bytes) { return crypto.seal(bytesOf("other")); };
  try {
    engine(d)->upload(kKey, bytesOf("hello"), true);
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_STREQ(e.what(), "verification failed for alice/vorp.db: read back 5 bytes, expected 5");
  }
  // A damaged object fails with the envelope's own text.
  d->readBack = [](Bytes b) {
    b.back() ^= 1;
    return b;
  };
  try {
    engine(d)->upload(kKey, bytesOf("hello"), true);
    FAIL() << "no error";
  } catch (const VorpError& e) {
    EXPECT_EQ(e.detail(), "could not decrypt: the object was modified, or this is the wrong key");
  }
}

TEST_F(BackupEngineTest, PutsAreRetriedOnlyWhenTransient) {
  const auto d = scripted();
  d->putFailures = {std::make_exception_ptr(BackupError::http(503, "")),
                    std::make_exception_ptr(BackupError::transport("reset"))};
  EXPECT_TRUE(engine(d)->upload(kKey, bytesOf("hello"), true).verified());
  EXPECT_EQ(d->puts, 3);
  EXPECT_EQ(noSleep.waits.size(), 2u);

  d->puts = 0;
  d->putFailures = {std::make_exception_ptr(BackupError::http(403, "denied"))};
  EXPECT_THROW(engine(d)->upload(kKey, bytesOf("hello"), true), BackupError);
  EXPECT_EQ(d->puts, 1);
}

// A single put against what its caller looked at, on a folder whose put
// first lets `meanwhile` store (another backup's copy landing), and, with
// `answerLost`, stores and then loses its answer once.
class RacedDestination final : public test::ForwardingDestination {
 public:
  explicit RacedDestination(LocalDestination inner) : inner(std::move(inner)) {}
  LocalDestination inner;
  std::function<void(const std::string& key)> meanwhile;
  mutable bool answerLost = false;
  void putIf(const std::string& key, std::span<const uint8_t> body, const std::optional<std::string>& expected,
             const CancelTest& stop) const override {
    if (meanwhile) meanwhile(key);
    inner.putIf(key, body, expected, stop);
    if (std::exchange(answerLost, false)) throw BackupError::transport("connection reset");
  }

 private:
  const BackupDestination& next() const override { return inner; }
};

TEST_F(BackupEngineTest, APutReplacesOnlyTheCopyItsCallerLookedAt) {
  struct Case {
    const char* name;
    // How many of the puts another copy lands just before.
    int raced;
    bool answerLost;
    // How often the caller is asked to look, and whether the upload lands.
    int looks;
    bool lands;
  };
  for (const Case& c :
       {Case{"none", 0, false, 1, true}, Case{"once", 1, false, 2, true},
        Case{"every time", BackupEngine::conditionalPutAttempts, false, BackupEngine::conditionalPutAttempts, false},
        // Sent again after its answer was lost, the put finds its own copy.
        Case{"answer lost", 0, true, 1, true}}) {
    SCOPED_TRACE(c.name);
    const auto d = std::make_shared<RacedDestination>(LocalDestination::volume(dir.path() + "/" + c.name, "Drive"));
    const auto e = engine(d, false);
    const std::string remote = crypto.remoteKey(kKey, "tessaly");
    d->put(remote, bytesOf("earlier copy"), BackupDestination::neverStopped());
    int raced = 0;
    d->meanwhile = [&](const std::string& key) {
      if (raced < c.raced)
        d->inner.put(key, bytesOf("another copy " + std::to_string(++raced)), BackupDestination::neverStopped());
    };
    d->answerLost = c.answerLost;
    int looks = 0;
    e->beforeStoring([&](const std::string& key) -> std::optional<BackupEngine::Checked> {
      ++looks;
      return BackupEngine::Checked{d->tag(key, BackupDestination::neverStopped())};
    });
    if (c.lands) {
      EXPECT_TRUE(e->upload(kKey, bytesOf("this copy"), true).verified());
      EXPECT_EQ(e->download(kKey), bytesOf("this copy"));
    } else {
      try {
        e->upload(kKey, bytesOf("this copy"), true);
        ADD_FAILURE() << "no error";
      } catch (const BackupError& error) {
        EXPECT_EQ(error.kind(), BackupError::Kind::busy);
        EXPECT_NE(error.description().find("nothing was replaced"), std::string::npos) << error.description();
      }
      // The last copy that landed stays as it was.
      EXPECT_EQ(d->get(remote, BackupDestination::neverStopped()), bytesOf("another copy " + std::to_string(c.raced)));
    }
    EXPECT_EQ(looks, c.looks);
  }
}

TEST_F(BackupEngineTest, DownloadFindsObjectsUnderAnOlderKey) {
  const auto d = scripted();
  const SymmetricKey old = VorpKeyMaterial::generate();
  BackupEngine before(VorpCrypto(old, {}), d, "tessaly", std::nullopt, noSleep.waiting());
  before.upload(kKey, bytesOf("kept from before"), false);

  BackupEngine now(VorpCrypto(master, {old}), d, "tessaly", std::nullopt, noSleep.waiting());
  EXPECT_EQ(now.download(kKey), bytesOf("kept from before"));
  EXPECT_TRUE(now.exists(kKey));
  EXPECT_TRUE(now.verifyStored(kKey, bytesOf("kept from before")));
  try {
    now.download("bob/vorp.db");
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_EQ(std::string(e.what()), "HTTP 404: no object at " + now.crypto().remoteKey("bob/vorp.db", "tessaly"));
  }
  now.deleteOwnObject(kKey);  // the current key holds nothing; the old object stays
  EXPECT_TRUE(now.exists(kKey));
}

TEST_F(BackupEngineTest, CancelStopsALargeUploadBeforeItsFirstPart) {
  const auto d = inParts();
  const std::string file = dir.file("db");
  test::writePatternFile(file, 4096, 5);
  auto e = engine(d);
  e->cancel();
  try {
    e->uploadFile(kKey, file, true);
    FAIL() << "no error";
  } catch (const BackupError& err) {
    EXPECT_STREQ(err.what(), "cancelled");
  }
  for (const std::string& partial : partialFiles(objectPath())) EXPECT_EQ(std::filesystem::file_size(partial), 0u);
  EXPECT_TRUE(e->upload("small", bytesOf("not affected"), true).verified());
  e->resetCancellation();
  const UploadReceipt r = e->uploadFile(kKey, file, true);
  EXPECT_TRUE(r.verified());
  expectPartsOpenToFile(crypto, objectPath(), file);
}

// The 64 MiB boundary, and the large object checked part by part with
// Python's cryptography.
TEST_F(BackupEngineTest, LargeFilesGoUpAsOneEnvelopePerPart) {
  const std::string file = dir.file("vorp.db");
  test::writePatternFile(file, 64 * 1024 * 1024, 9);
  const auto d = std::make_shared<LocalDestination>(LocalDestination::volume(dir.path() + "/dest", "Drive"));
  const UploadReceipt single = engine(d)->uploadFile(kKey, file, true);
  EXPECT_TRUE(single.verified());
  EXPECT_EQ(single.storedBytes, 64 * 1024 * 1024 + 33);

  {
    std::ofstream grow(file, std::ios::binary | std::ios::app);
    grow.put('!');
  }
  std::vector<BackupProgress> reports;
  const UploadReceipt large =
      engine(d)->uploadFile(kKey, file, true, [&](const BackupProgress& p) { reports.push_back(p); });
  // Read back part by part, so it counts as verified like a single put.
  EXPECT_EQ(large.verification, UploadReceipt::Verification::fullReadBack);
  EXPECT_TRUE(large.verified());
  EXPECT_EQ(large.remoteDigest, test::sha256OfFile(objectPath()));
  EXPECT_FALSE(large.resumed);
  EXPECT_EQ(large.plaintextBytes, 64 * 1024 * 1024 + 1);
  EXPECT_EQ(large.storedBytes, 64 * 1024 * 1024 + 1);
  ASSERT_EQ(reports.size(), 5u);
  EXPECT_EQ(reports.back().bytesSent, 64 * 1024 * 1024 + 1);
  EXPECT_EQ(std::filesystem::file_size(objectPath()), uint64_t(4 * kStride + 1 + 33));

  const std::string checked = test::runCommand("/usr/bin/python3 " TESSALY_SOURCE_DIR
                                               "/tests/backup/envelope_parts_peer.py " +
                                               hex(master.bytes()) + " '" + objectPath() + "' '" + file + "' " +
                                               std::to_string(kStride));
  EXPECT_EQ(checked, "5\n");
  // Nothing is left to resume.
  EXPECT_EQ(resumeFile(), "{}");
}

TEST_F(BackupEngineTest, AKilledUploadResumesOnTheNextRun) {
  const std::string file = dir.file("vorp.db");
  test::writePatternFile(file, 4 * kPart + 1, 13);
  const auto d = scripted();

  // The child is killed while recording its third part: two parts are
  // recorded, and a third is in the partial file beyond them.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    d->killAtCheckpoint = 3;
    try {
      engine(d)->uploadFile(kKey, file, true);
    } catch (...) {
    }
    ::_exit(3);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_NE(resumeFile().find("\"uploadedBytes\":33554432"), std::string::npos) << resumeFile();
  EXPECT_FALSE(FileSystem::exists(objectPath()));

  std::vector<BackupProgress> reports;
  const UploadReceipt r = engine(scripted())->uploadFile(kKey, file, true, [&](const BackupProgress& p) {
    reports.push_back(p);
  });
  EXPECT_TRUE(r.resumed);
  // The parts the killed process sent are checked against the digests it
  // recorded with its checkpoints.
  EXPECT_TRUE(r.verified());
  EXPECT_EQ(r.storedBytes, 4 * kPart + 1);
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports.front().bytesSent, 3 * kPart);
  expectPartsOpenToFile(crypto, objectPath(), file);
  EXPECT_EQ(resumeFile(), "{}");
}

TEST_F(BackupEngineTest, OnlyTheSameFileToTheSameDestinationResumes) {
  const std::string file = dir.file("vorp.db");
  test::writePatternFile(file, kPart + 1, 17);
  const auto failing = [&] {
    auto d = inParts();
    d->failAfterCheckpoints = 1;
    return d;
  };
  EXPECT_THROW(engine(failing())->uploadFile(kKey, file, true), BackupError);
  EXPECT_NE(resumeFile().find("\"uploadedBytes\":16777216"), std::string::npos) << resumeFile();

  // Another destination: a fresh upload there.
  EXPECT_FALSE(engine(inParts("Other drive"))->uploadFile(kKey, file, true).resumed);

  // The file changed: a fresh upload of the new bytes.
  EXPECT_THROW(engine(failing())->uploadFile(kKey, file, true), BackupError);
  test::writePatternFile(file, kPart + 1, 18);
  const UploadReceipt r = engine(inParts())->uploadFile(kKey, file, true);
  EXPECT_FALSE(r.resumed);
  expectPartsOpenToFile(crypto, objectPath(), file);

  // Unchanged: resumed.
  EXPECT_THROW(engine(failing())->uploadFile(kKey, file, true), BackupError);
  EXPECT_TRUE(engine(inParts())->uploadFile(kKey, file, true).resumed);
  expectPartsOpenToFile(crypto, objectPath(), file);
}

// A backup to a folder stopped part-way, then the owner's key replaced
// (key-replace vouches for the unfinished upload with the new key), then
// the next backup, with the file changed or not: the partial file of that
// upload cannot be resumed (its parts are sealed with the old key) and is
// removed under the name it was started under, also when the next backup
// goes to another destination first.
TEST_F(BackupEngineTest, AStoppedUploadUnderAReplacedKeyLeavesNoPartialFile) {
  const std::string file = dir.file("vorp.db");
  for (const bool changed : {false, true}) {
    for (const bool otherFirst : {false, true}) {
      SCOPED_TRACE(std::string(changed ? "changed" : "unchanged") + (otherFirst ? ", another destination first" : ""));
      test::writePatternFile(file, kPart + 1, 17);
      auto failing = inParts();
      failing->failAfterCheckpoints = 1;
      EXPECT_THROW(engine(failing)->uploadFile(kKey, file, true), BackupError);
      const std::string oldObject = objectPath();
      ASSERT_EQ(partialFiles(oldObject).size(), 1u);

      const VorpCrypto before = crypto;
      crypto = VorpCrypto(VorpKeyMaterial::generate(), {});
      EXPECT_EQ(BackupEngine::vouchForReplacedKey(resumePath, before, crypto), 1);
      if (changed) test::writePatternFile(file, kPart + 1, 18);
      if (otherFirst) {
        EXPECT_TRUE(engine(inParts("Other drive"))->uploadFile(kKey, file, true).verified());
        EXPECT_EQ(partialFiles(oldObject).size(), 1u);
      }
      const UploadReceipt r = engine(inParts())->uploadFile(kKey, file, true);
      EXPECT_FALSE(r.resumed);
      EXPECT_TRUE(r.verified());
      expectPartsOpenToFile(crypto, objectPath(), file);
      EXPECT_TRUE(partialFiles(oldObject).empty());
      EXPECT_TRUE(partialFiles(objectPath()).empty());
      EXPECT_EQ(resumeFile(), "{}");
    }
  }
}

TEST_F(BackupEngineTest, AForgottenUploadStartsOverOnce) {
  const std::string file = dir.file("vorp.db");
  test::writePatternFile(file, 4096, 19);
  auto first = inParts();
  first->failAfterCheckpoints = 1;
  EXPECT_THROW(engine(first)->uploadFile(kKey, file, true), BackupError);

  auto forgetful = inParts();
  forgetful->forgetsUploads = true;
  const UploadReceipt r = engine(forgetful)->uploadFile(kKey, file, true);
  EXPECT_FALSE(r.resumed);
  EXPECT_EQ(forgetful->largePuts, 2);
  expectPartsOpenToFile(crypto, objectPath(), file);
}

TEST_F(BackupEngineTest, AResumeTheDestinationCouldNotUseIsNotReported) {
  const std::string file = dir.file("vorp.db");
  test::writePatternFile(file, 4096, 29);
  auto first = inParts();
  first->failAfterCheckpoints = 1;
  EXPECT_THROW(engine(first)->uploadFile(kKey, file, true), BackupError);
  // The partial file is lost, so the folder destination starts over.
  for (const std::string& partial : partialFiles(objectPath())) std::filesystem::remove(partial);
  auto working = inParts();
  EXPECT_FALSE(engine(working)->uploadFile(kKey, file, true).resumed);
  expectPartsOpenToFile(crypto, objectPath(), file);
}

// A large object is read back by range, one part at a time, and each part
// compared with the one that was sent; the object is verified only when
// every part is there as sent and nothing follows.
TEST_F(BackupEngineTest, LargeUploadsAreReadBackPartByPartAgainstWhatWasSent) {
  const std::string file = dir.file("vorp.db");
  test::writePatternFile(file, kPart + 5, 37);
  const std::string detail = "verification failed for " + kKey + ": ";
  struct Case {
    std::string name;
    // Changes the stored object (its path) after the upload.
    std::function<void(const std::string&)> change;
    std::string error;
    // Every read after the first part's fails.
    bool laterPartsUnreadable = false;
  };
  const auto rewrite = [](const std::string& object, const std::function<void(std::string&)>& edit) {
    std::string bytes = FileSystem::readFile(object);
    edit(bytes);
    FileSystem::writeAtomically(object, bytes);
  };
  const std::vector<Case> cases{
      {"as sent", {}, ""},
      // A sound envelope of other bytes of the same length: it opens.
      {"a part replaced",
       [&](const std::string& object) {
         rewrite(object, [&](std::string& bytes) {
           const Bytes other = crypto.seal(bytesOf("other"));
           bytes.replace(static_cast<size_t>(kStride), other.size(), std::string(other.begin(), other.end()));
         });
       },
       detail + "part 2 of 2 is not the part this upload sent: it was changed, moved or replaced"},
      // The next part is read while this one is checked: a read that fails
      // is told only after the part before it passed.
      {"part 1 replaced and part 2 unreadable",
       [&](const std::string& object) {
         rewrite(object, [&](std::string& bytes) {
           const Bytes other = crypto.seal(bytesOf("other"));
           bytes.replace(0, other.size(), std::string(other.begin(), other.end()));
         });
       },
       detail + "part 1 of 2 is not the part this upload sent: it was changed, moved or replaced", true},
      {"part 2 unreadable", {}, "transport: link down", true},
      {"cut short",
       [&](const std::string& object) { rewrite(object, [](std::string& bytes) { bytes.resize(bytes.size() - 1); }); },
       detail + "the object ends inside part 2 of 2: parts are missing or cut short"},
      {"a byte added",
       [&](const std::string& object) { rewrite(object, [](std::string& bytes) { bytes.push_back('x'); }); },
       detail + "the object holds more than the 2 parts this upload stored: parts were added or repeated"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = inParts();
    if (c.change) d->afterLargePut = [&](const std::string& key) { c.change(Path::join(dir.path() + "/dest", key)); };
    if (c.laterPartsUnreadable)
      d->beforeRangeRead = [](int64_t offset) {
        if (offset > 0) throw BackupError::transport("link down");
      };
    try {
      const UploadReceipt r = engine(d)->uploadFile(kKey, file, true);
      EXPECT_TRUE(c.error.empty()) << "no error";
      EXPECT_EQ(r.verification, UploadReceipt::Verification::fullReadBack);
      EXPECT_EQ(r.remoteDigest, test::sha256OfFile(objectPath()));
      // By range only: never the whole object in memory.
      EXPECT_EQ(d->gets, 0);
      EXPECT_EQ(d->rangeReads, 3);
    } catch (const BackupError& e) {
      EXPECT_EQ(e.kind(), c.change ? BackupError::Kind::verificationMismatch : BackupError::Kind::transport);
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
  // Without verify, nothing is read.
  auto quiet = inParts();
  EXPECT_EQ(engine(quiet)->uploadFile(kKey, file, false).verification, UploadReceipt::Verification::none);
  EXPECT_EQ(quiet->rangeReads, 0);
}

// Parts sent by a version that recorded no digests are opened instead, and
// the whole plaintext compared with the file's digest.
TEST_F(BackupEngineTest, AResumedUploadWithoutRecordedDigestsIsVerifiedByOpeningItsParts) {
  const std::string file = dir.file("vorp.db");
  test::writePatternFile(file, kPart + 5, 41);
  auto failing = inParts();
  failing->failAfterCheckpoints = 1;
  EXPECT_THROW(engine(failing)->uploadFile(kKey, file, true), BackupError);
  Json saved = JsonRead::parse(resumeFile());
  ASSERT_EQ(saved.at(kKey).at("sentParts").size(), 1u);
  EXPECT_EQ(saved.at(kKey).at("sentParts").at("1").get<std::string>().size(), 64u);
  saved[kKey].erase("sentParts");
  test::writeFile(resumePath, saved.dump());

  auto working = inParts();
  const UploadReceipt r = engine(working)->uploadFile(kKey, file, true);
  EXPECT_TRUE(r.resumed);
  EXPECT_TRUE(r.verified());
  expectPartsOpenToFile(crypto, objectPath(), file);
}

TEST_F(BackupEngineTest, AnUnreadableResumeFileIsIgnoredAndReplaced) {
  test::writeFile(resumePath, "[1, 2, 3]");
  const std::string file = dir.file("vorp.db");
  test::writePatternFile(file, 4096, 23);
  auto d = inParts();
  d->failAfterCheckpoints = 1;
  auto e = engine(d);
  EXPECT_THROW(e->uploadFile(kKey, file, true), BackupError);
  const Json saved = JsonRead::parse(resumeFile());
  EXPECT_EQ(saved.at(kKey).at("uploadedBytes"), 4096);
  EXPECT_EQ(saved.at(kKey).at("complete"), false);
  struct stat st {};
  ASSERT_EQ(::stat(resumePath.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Without a path, the checkpoint lives as long as the engine.
  auto memoryOnly = engine(d, /*persistent=*/false);
  EXPECT_THROW(memoryOnly->uploadFile("bob/vorp.db", file, true), BackupError);
  d->failAfterCheckpoints.reset();
  EXPECT_TRUE(memoryOnly->uploadFile("bob/vorp.db", file, true).resumed);
}

// A database in WAL mode whose latest rows are only in the write-ahead log.
class DatabaseUpload : public BackupEngineTest {
 protected:
  void SetUp() override {
    ASSERT_EQ(sqlite3_open(database.c_str(), &writer), SQLITE_OK);
    exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
         "CREATE TABLE message(id INTEGER PRIMARY KEY, text TEXT);");
    for (int i = 0; i < 200; ++i) exec("INSERT INTO message(text) VALUES (hex(randomblob(100)));");
  }
  void TearDown() override { sqlite3_close(writer); }
  void exec(const std::string& sql) { ASSERT_EQ(sqlite3_exec(writer, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK); }
  // 17 MiB more: a database sent in two parts.
  void padToTwoParts() {
    exec("CREATE TABLE pad(b BLOB);");
    for (int i = 0; i < 17; ++i) exec("INSERT INTO pad VALUES (randomblob(1048576));");
  }

  int64_t countIn(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* st = nullptr;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, "SELECT COUNT(*) FROM message", -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
  std::vector<std::string> snapshots() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir.path() + "/settings/snapshots", ec))
      names.push_back(e.path().string());
    return names;
  }

  std::string database = dir.file("vorp.db");
  sqlite3* writer = nullptr;
};

TEST_F(DatabaseUpload, SendsAConsistentSnapshotNotTheLiveFile) {
  const UploadReceipt r = engine(scripted())->uploadDatabase(kKey, database, true);
  EXPECT_TRUE(r.verified());
  const Bytes plaintext = engine(scripted())->download(kKey);
  const std::string restored = dir.file("restored.db");
  test::writeFile(restored, std::string(plaintext.begin(), plaintext.end()));
  EXPECT_EQ(countIn(restored), 200);
  EXPECT_TRUE(snapshots().empty());
}

// A backup killed while it made its snapshot left a temporary copy as large
// as the archive, once per kill; the next backup of that archive removes it
// (and a killed save of the resume state), and nothing of another archive.
TEST_F(DatabaseUpload, RemovesTheTemporaryCopiesOfKilledBackups) {
  const std::string folder = dir.path() + "/settings/snapshots/";
  const std::string own = "." + Digest::hex(Digest::Algorithm::sha256, kKey) + ".db.tmp-";
  const std::string other = "." + Digest::hex(Digest::Algorithm::sha256, "bob/vorp.db") + ".db.tmp-";
  const std::vector<std::string> leftovers{folder + own + "0123456789abcdef", folder + own + "fedcba9876543210",
                                           dir.path() + "/settings/.resume-state.json.tmp-0123456789abcdef"};
  for (const std::string& path : leftovers) test::writeFile(path, std::string(1 << 16, 'x'));
  test::writeFile(folder + other + "0123456789abcdef", "another archive's");

  EXPECT_TRUE(engine(scripted())->uploadDatabase(kKey, database, true).verified());
  for (const std::string& path : leftovers) EXPECT_FALSE(FileSystem::exists(path)) << path;
  EXPECT_EQ(snapshots(), std::vector<std::string>{folder + other + "0123456789abcdef"});
}

// A backup interrupted between parts, after which the archive changes (the
// nightly run adds a message): finishing the kept snapshot's upload would
// only be replaced at once, so the next backup abandons it (its partial file
// goes) and stores the archive as it is, costing no more part uploads and
// reads than a backup that starts fresh; it holds the new message and is
// dated by the snapshot it holds. Interrupted again with nothing changed
// since, the next backup sends only the missing part.
TEST_F(DatabaseUpload, AResumeAfterTheArchiveChangedCostsNoMoreThanStartingOver) {
  padToTwoParts();
  auto failing = inParts();
  failing->failAfterCheckpoints = 1;
  EXPECT_THROW(engine(failing)->uploadDatabase(kKey, database, true), BackupError);
  const auto kept = snapshots();
  ASSERT_EQ(kept.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(kept[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(countIn(kept[0]), 200);
  ASSERT_EQ(partialFiles(objectPath()).size(), 1u);

  exec("INSERT INTO message(text) VALUES ('later');");
  // What a backup that starts fresh costs, to a destination of its own.
  auto fresh = std::make_shared<ScriptedDestination>(LocalDestination::volume(dir.path() + "/elsewhere", "Other"));
  fresh->singlePutLimit = 1024;
  BackupEngine(crypto, fresh, "tessaly", std::nullopt, noSleep.waiting()).uploadDatabase(kKey, database, true);
  ASSERT_EQ(fresh->partsSent, 2);

  auto working = inParts();
  const TimePoint startedAt{1765600000.0};
  BackupEngine resuming(crypto, working, "tessaly", resumePath, noSleep.waiting(), [&] { return startedAt; });
  const UploadReceipt r = resuming.uploadDatabase(kKey, database, true);
  EXPECT_FALSE(r.resumed);
  EXPECT_TRUE(r.verified());
  EXPECT_EQ(r.snapshotAt, startedAt);
  EXPECT_EQ(working->abandoned, 1);
  EXPECT_EQ(working->partsSent, fresh->partsSent);
  EXPECT_EQ(working->rangeReads, fresh->rangeReads);
  EXPECT_EQ(working->largePuts, 1);
  EXPECT_TRUE(partialFiles(objectPath()).empty());
  EXPECT_TRUE(snapshots().empty());
  EXPECT_EQ(resumeFile(), "{}");
  const std::string restored = dir.file("restored.db");
  resuming.restore(r, restored);
  EXPECT_EQ(countIn(restored), 201);

  EXPECT_THROW(engine(failing)->uploadDatabase(kKey, database, true), BackupError);
  auto unchanged = inParts();
  const UploadReceipt again = engine(unchanged)->uploadDatabase(kKey, database, true);
  EXPECT_TRUE(again.resumed);
  EXPECT_TRUE(again.verified());
  EXPECT_TRUE(again.snapshotAt.has_value());
  EXPECT_EQ(unchanged->abandoned, 0);
  EXPECT_EQ(unchanged->partsSent, 1);
  EXPECT_EQ(unchanged->rangeReads, fresh->rangeReads);
  EXPECT_TRUE(snapshots().empty());
  engine(unchanged)->restore(again, restored);
  EXPECT_EQ(countIn(restored), 201);
}

// An interruption of a resume that abandoned the kept snapshot for a fresh
// one leaves the fresh snapshot to resume, and nothing else.
TEST_F(DatabaseUpload, TheFreshSnapshotOfAnInterruptedResumeIsKeptForTheNextOne) {
  auto failing = inParts();
  failing->failAfterCheckpoints = 1;
  EXPECT_THROW(engine(failing)->uploadDatabase(kKey, database, true), BackupError);
  exec("INSERT INTO message(text) VALUES ('later');");
  EXPECT_THROW(engine(failing)->uploadDatabase(kKey, database, true), BackupError);
  const auto kept = snapshots();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(countIn(kept[0]), 201);
  auto working = inParts();
  const UploadReceipt r = engine(working)->uploadDatabase(kKey, database, true);
  EXPECT_TRUE(r.resumed);
  EXPECT_EQ(working->largePuts, 1);
  const std::string restored = dir.file("restored.db");
  engine(working)->restore(r, restored);
  EXPECT_EQ(countIn(restored), 201);
  EXPECT_TRUE(snapshots().empty());
}

// A quit is answered within a part wherever the backup is: while the
// snapshot is copied, while a kept snapshot is compared with a fresh one,
// while the object is read back. What each stop leaves is what the next
// backup resumes (an unfinished upload) or starts over from (a completed
// one).
TEST_F(DatabaseUpload, AStopIsAnsweredWithinAPartAndTheNextBackupGoesOnFromWhatItLeft) {
  padToTwoParts();
  const auto expectStopped = [](BackupEngine& e, const std::string& database) {
    try {
      e.uploadDatabase(kKey, database, true);
      ADD_FAILURE() << "not stopped";
    } catch (const BackupError& error) {
      EXPECT_EQ(error.kind(), BackupError::Kind::cancelled);
    }
  };

  // During the snapshot copy, after its first step: nothing was sent and
  // no copy is left.
  {
    auto d = inParts();
    auto e = engine(d);
    int asked = 0;
    e->stopWhen([&] { return ++asked >= 2; });
    expectStopped(*e, database);
    EXPECT_EQ(d->partsSent, 0);
    EXPECT_TRUE(snapshots().empty());
    EXPECT_EQ(resumeFile(), "");
  }
  // During the read-back, after its first part: the store holds the object,
  // so nothing is left to resume and the next backup starts over.
  {
    auto d = inParts();
    auto e = engine(d);
    e->stopWhen([&] { return d->rangeReads >= 1; });
    expectStopped(*e, database);
    EXPECT_EQ(d->partsSent, 2);
    EXPECT_EQ(d->rangeReads, 1);
    EXPECT_TRUE(snapshots().empty());
    EXPECT_EQ(resumeFile(), "{}");
    auto next = inParts();
    EXPECT_TRUE(engine(next)->uploadDatabase(kKey, database, true).verified());
    EXPECT_EQ(next->partsSent, 2);
  }
  // While an interrupted backup's kept snapshot is compared with a fresh
  // one: the kept upload stays, and the next backup sends its missing part
  // only.
  {
    auto failing = inParts();
    failing->failAfterCheckpoints = 1;
    EXPECT_THROW(engine(failing)->uploadDatabase(kKey, database, true), BackupError);
    ASSERT_EQ(snapshots().size(), 1u);
    const std::string fresh = snapshots()[0].substr(0, snapshots()[0].size() - 3) + ".next.db";
    auto d = inParts();
    auto e = engine(d);
    e->stopWhen([&] { return FileSystem::exists(fresh); });
    expectStopped(*e, database);
    EXPECT_EQ(d->partsSent, 0);
    EXPECT_EQ(snapshots().size(), 1u);
    auto next = inParts();
    const UploadReceipt r = engine(next)->uploadDatabase(kKey, database, true);
    EXPECT_TRUE(r.resumed);
    EXPECT_TRUE(r.verified());
    EXPECT_EQ(next->partsSent, 1);
  }
}

// ---------------------------------------------------------------- reading large objects back

class LargeReadBack : public BackupEngineTest {
 protected:
  void SetUp() override {
    test::writePatternFile(file, 3 * kPart + 5, 61);
    destination = scripted();
    destination->singlePutLimit = 1024;
    receipt = engine(destination)->uploadFile(kKey, file, true);
  }
  Bytes plaintext() const { return test::readRange(file, 0, 4 * kPart); }
  // Rewrites the stored object from its envelopes in the given order.
  void rearrange(const std::vector<int>& order) {
    const std::string object = objectPath();
    std::vector<Bytes> envelopes;
    for (int64_t at = 0;; at += kStride) {
      Bytes e = test::readRange(object, at, kStride);
      if (e.empty()) break;
      envelopes.push_back(std::move(e));
    }
    std::string out;
    for (int i : order) out.append(envelopes.at(i).begin(), envelopes.at(i).end());
    FileSystem::writeAtomically(object, out);
  }

  std::string file = dir.file("vorp.db");
  std::shared_ptr<ScriptedDestination> destination;
  UploadReceipt receipt;
};

TEST_F(LargeReadBack, AnHonestLargeObjectVerifiesDownloadsAndRestores) {
  EXPECT_EQ(receipt.partCount, 4);
  EXPECT_EQ(receipt.plaintextSHA256, Digest::hex(Digest::Algorithm::sha256, FileSystem::readFile(file)));
  const auto e = engine(destination);
  EXPECT_NO_THROW(e->verify(receipt));
  EXPECT_TRUE(e->verifyStored(kKey, plaintext()));
  Bytes other = plaintext();
  other[2 * kPart + 7] ^= 1;
  EXPECT_FALSE(e->verifyStored(kKey, other));
  EXPECT_EQ(e->download(kKey), plaintext());
  const std::string restored = dir.path() + "/restored.db";
  e->restore(receipt, restored);
  EXPECT_EQ(test::readRange(restored, 0, 4 * kPart), plaintext());
  struct stat st {};
  ASSERT_EQ(::stat(restored.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Every envelope still opens after each of these; only the receipt tells.
TEST_F(LargeReadBack, PartsOutOfPlaceFailVerificationAndRestore) {
  struct Case {
    std::string name;
    std::vector<int> order;
    std::string detail;
  };
  const std::string reordered =
      "every part opens, but together they are not what this upload stored: another backup of this archive (from "
      "another computer sharing the destination, or a later one from this computer) has replaced the object since, "
      "or its parts were reordered or exchanged";
  for (const Case& c : std::vector<Case>{
           {"a part dropped", {0, 1, 3}, "the object ends inside part 3 of 4: parts are missing or cut short"},
           {"two parts swapped", {1, 0, 2, 3}, reordered},
           {"a part repeated in place of another", {0, 0, 2, 3}, reordered},
           {"a part repeated at the end", {0, 1, 2, 3, 3},
            "the object holds more than the 4 parts this upload stored: parts were added or repeated"},
       }) {
    SCOPED_TRACE(c.name);
    const std::string object = objectPath();
    const std::string saved = FileSystem::readFile(object);
    rearrange(c.order);
    const std::string restored = dir.path() + "/restored.db";
    for (const auto& check : std::vector<std::function<void()>>{
             [&] { engine(destination)->verify(receipt); },
             [&] { engine(destination)->restore(receipt, restored); },
         }) {
      try {
        check();
        ADD_FAILURE() << "no error";
      } catch (const BackupError& e) {
        EXPECT_EQ(e.kind(), BackupError::Kind::verificationMismatch);
        EXPECT_EQ(std::string(e.what()), "verification failed for " + kKey + ": " + c.detail);
      }
    }
    EXPECT_FALSE(FileSystem::exists(restored));
    FileSystem::writeAtomically(object, saved);
  }
}

// Another backup of the same archive (another computer sharing the
// destination, with the same owner's key) stores its own copy under the same
// object: reading back the earlier receipt says so, rather than suggesting
// that someone moved parts about.
TEST_F(BackupEngineTest, AnObjectAnotherBackupReplacedSaysSo) {
  const std::string replaced =
      "another backup of this archive (from another computer sharing the destination, or a later one from this "
      "computer) has replaced ";
  struct Case {
    std::string name;
    int64_t bytes;
    std::string detail;
  };
  const Case cases[] = {
      {"one put", 1000, "the object opens with this archive's key but is not the copy this backup stored: " + replaced +
                            "it since"},
      {"in parts", 3 * kPart + 5,
       "every part opens, but together they are not what this upload stored: " + replaced +
           "the object since, or its parts were reordered or exchanged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir computers;
    const std::string ours = computers.file("ours.db");
    const std::string theirs = computers.file("theirs.db");
    test::writePatternFile(ours, c.bytes, 61);
    test::writePatternFile(theirs, c.bytes, 62);
    const auto d = inParts();
    const UploadReceipt earlier =
        BackupEngine(crypto, d, "tessaly", computers.file("ours/resume-state.json"), noSleep.waiting())
            .uploadFile(kKey, ours, true);
    BackupEngine(crypto, d, "tessaly", computers.file("theirs/resume-state.json"), noSleep.waiting())
        .uploadFile(kKey, theirs, true);
    try {
      engine(d)->verify(earlier);
      ADD_FAILURE() << "no error";
    } catch (const BackupError& e) {
      EXPECT_EQ(e.kind(), BackupError::Kind::verificationMismatch);
      EXPECT_EQ(std::string(e.what()), "verification failed for " + kKey + ": " + c.detail);
    }
  }
}

TEST_F(LargeReadBack, AnOlderReceiptWithoutTheNewFieldsStillReads) {
  Json json = toJson(receipt);
  json.erase("partCount");
  json.erase("plaintextSHA256");
  const UploadReceipt older = fromJson<UploadReceipt>(json);
  EXPECT_FALSE(older.partCount.has_value());
  EXPECT_FALSE(older.plaintextSHA256.has_value());
  EXPECT_NO_THROW(engine(destination)->verify(older));
  // Without the digest only the shape is checked: a cut object still fails.
  rearrange({0, 1, 2});
  EXPECT_THROW(engine(destination)->verify(older), BackupError);
}

TEST_F(LargeReadBack, AChangedPartIsADecryptionFailureNotAMismatch) {
  const std::string object = objectPath();
  std::string bytes = FileSystem::readFile(object);
  bytes[kStride + 100] ^= 1;
  FileSystem::writeAtomically(object, bytes);
  EXPECT_THROW(engine(destination)->verify(receipt), std::exception);
  try {
    engine(destination)->verify(receipt);
  } catch (const BackupError& e) {
    ADD_FAILURE() << "a damaged envelope is not a shape mismatch: " << e.what();
  } catch (const std::exception&) {
  }
}

TEST_F(BackupEngineTest, SmallObjectsCarryTheirDigestAndVerifyAgainstTheReceipt) {
  const auto e = engine(scripted());
  const UploadReceipt r = e->upload(kKey, bytesOf("a small archive"), false);
  EXPECT_EQ(r.partCount, 1);
  EXPECT_EQ(r.plaintextSHA256, Digest::hex(Digest::Algorithm::sha256, "a small archive"));
  EXPECT_NO_THROW(e->verify(r));
  const UploadReceipt empty = e->upload("bob/vorp.db", {}, false);
  EXPECT_NO_THROW(e->verify(empty));
}

// One backup of an owner at a time on this computer, whichever process
// (another engine over the same settings folder stands for one) starts it.
TEST_F(BackupEngineTest, ASecondBackupOfTheSameOwnerOnThisComputerIsRefused) {
  const std::string file = dir.file("vorp.db");
  test::writePatternFile(file, kPart + 1, 71);
  const auto d = inParts();
  std::optional<std::string> refusal;
  const UploadReceipt r = engine(d)->uploadFile(kKey, file, true, [&](const BackupProgress&) {
    if (refusal) return;
    try {
      engine(scripted())->uploadFile(kKey, file, true);
      ADD_FAILURE() << "not refused";
      refusal = "";
    } catch (const BackupError& e) {
      EXPECT_EQ(e.kind(), BackupError::Kind::busy);
      refusal = e.what();
    }
    // Another owner is not held up.
    EXPECT_NO_THROW(engine(scripted())->uploadFile("bob/vorp.db", file, false));
  });
  EXPECT_EQ(refusal, "another backup of " + kKey + " is already running on this computer. Try again when it has finished.");
  EXPECT_EQ(r.storedBytes, kPart + 1);
  // Released afterwards.
  EXPECT_NO_THROW(engine(scripted())->uploadFile(kKey, file, true));
}

}  // namespace
}  // namespace tessaly
