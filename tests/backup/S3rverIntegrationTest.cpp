// The S3 destination against an independent S3 server that checks
// signatures (s3rver on loopback): round trip, paging, multipart, resume and
// a wrong secret.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "backup/BackupEngine.h"
#include "backup/BackupError.h"
#include "backup/S3Destination.h"
#include "crypto/VorpKeyMaterial.h"
#include "support/S3rverPeer.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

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
  d.put(key, bytesOf(body));
  const auto back = d.get(key);
  EXPECT_EQ(std::string(back.begin(), back.end()), body);
  EXPECT_TRUE(d.exists(key));
  EXPECT_FALSE(d.exists("objects/none"));
  d.remove(key);
  d.remove(key);
  EXPECT_FALSE(d.exists(key));
}

TEST_F(S3rverIntegration, ListingOf2500ObjectsInThreePages) {
  const auto d = destination();
  std::vector<std::string> keys;
  for (int i = 0; i < 2500; ++i) {
    char key[32];
    std::snprintf(key, sizeof key, "p/%05d", i);
    keys.push_back(key);
    d.put(key, bytesOf(std::to_string(i)));
  }
  d.put("q/other", bytesOf("x"));
  const auto objects = d.list("p/");
  ASSERT_EQ(objects.size(), 2500u);
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(objects[i].key, keys[i]);
    EXPECT_EQ(objects[i].size, static_cast<int64_t>(std::to_string(i).size()));
    EXPECT_TRUE(objects[i].modified);
  }
}

TEST_F(S3rverIntegration, WrongSecretIsRefusedWith403) {
  try {
    destination("WRONG").put("k", bytesOf("x"));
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

BackupDestination::Bytes identity(std::span<const uint8_t> part) {
  return {part.begin(), part.end()};
}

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
      [&](const ResumeState& s) { sentParts.push_back(s.completedParts.size()); }, nullptr);
  EXPECT_EQ(sentParts, (std::vector<size_t>{3, 4}));
  EXPECT_TRUE(done.complete);
  EXPECT_EQ(done.uploadedBytes, size);
  const auto back = d.get("big");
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

}  // namespace
}  // namespace tessaly
