// A key read from a recovery phrase is checked against the owner's backup
// at a destination, on a folder and on an S3 server: the phrase with one
// character wrong opens nothing there; the right one opens the copy.

#include "backup/RestoredKeyCheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "backup/ArchiveBackup.h"
#include "backup/BackupEngine.h"
#include "backup/HttpSession.h"
#include "backup/LocalDestination.h"
#include "backup/S3Destination.h"
#include "crypto/VorpKeyMaterial.h"
#include "store/VorpStore.h"
#include "support/S3rverPeer.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

RetryPolicy::Waiting noWaits() {
  return {[](uint64_t) {}, [] { return uint64_t{0}; }};
}

// The phrase as typed from paper with its first character misread.
std::string misread(std::string phrase) {
  phrase[0] = phrase[0] == 'A' ? 'B' : 'A';
  return phrase;
}

enum class Kind { folder, s3 };

class RestoredKeyChecks : public ::testing::TestWithParam<Kind> {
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

  // Backs up a small archive of `owner` sealed with `key`.
  void backUp(const SymmetricKey& key, const std::string& owner, const std::string& name) {
    const std::string database = work_.path() + "/" + name + "/vorp.db";
    { VorpStore store(database); }
    BackupEngine engine(VorpCrypto(key, {}), destination_, prefix, work_.path() + "/" + name + "/resume.json",
                        noWaits());
    ArchiveBackup(engine, owner, noWaits()).run(database);
  }

  RestoredKeyCheck::Verdict check(const std::string& phrase, const std::string& owner = "alice") const {
    return RestoredKeyCheck::check(*destination_, prefix, owner, VorpKeyMaterial::key(phrase),
                                   BackupDestination::neverStopped(), noWaits());
  }

  const std::string prefix = "tessaly";
  test::TempDir storage_;
  test::TempDir work_;
  std::unique_ptr<test::S3rverPeer> peer_;
  std::shared_ptr<const BackupDestination> destination_;
};

TEST_P(RestoredKeyChecks, APhraseWithOneCharacterWrongOpensNothingWhereTheRightOneOpensTheCopy) {
  const SymmetricKey key = VorpKeyMaterial::generate();
  const std::string phrase = VorpKeyMaterial::recoveryString(key);
  // Nothing of alice's there yet: nothing to check against.
  EXPECT_EQ(check(phrase), RestoredKeyCheck::Verdict::nothingThere);
  EXPECT_EQ(check(misread(phrase)), RestoredKeyCheck::Verdict::nothingThere);

  backUp(key, "alice", "a");
  EXPECT_EQ(check(phrase), RestoredKeyCheck::Verdict::opens);
  // Case and separators are the parser's: the same key.
  std::string typed = phrase;
  for (char& c : typed) c = c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(check(typed), RestoredKeyCheck::Verdict::opens);
  EXPECT_EQ(check(misread(phrase)), RestoredKeyCheck::Verdict::opensNone);
  // Another owner's backup says nothing about bob's phrase.
  EXPECT_EQ(check(phrase, "bob"), RestoredKeyCheck::Verdict::nothingThere);

  // A second key of the owner (another computer made its own) backs up its
  // own archive: each key still opens its own copy; a misread one neither.
  const SymmetricKey second = VorpKeyMaterial::generate();
  backUp(second, "alice", "b");
  EXPECT_EQ(check(phrase), RestoredKeyCheck::Verdict::opens);
  EXPECT_EQ(check(VorpKeyMaterial::recoveryString(second)), RestoredKeyCheck::Verdict::opens);
  EXPECT_EQ(check(misread(VorpKeyMaterial::recoveryString(second))), RestoredKeyCheck::Verdict::opensNone);
}

// The owner's health record alone (a first backup that failed, or copies
// under other names) is a backup the key must open.
TEST_P(RestoredKeyChecks, TheOwnersHealthRecordAloneAsksForACopyTheKeyOpens) {
  const SymmetricKey key = VorpKeyMaterial::generate();
  BackupEngine engine(VorpCrypto(key, {}), destination_, prefix, std::nullopt, noWaits());
  ArchiveBackup(engine, "alice", noWaits()).publishFailure("backup did not complete", TimePoint{1765000000.0});
  EXPECT_EQ(check(VorpKeyMaterial::recoveryString(key)), RestoredKeyCheck::Verdict::opensNone);
}

INSTANTIATE_TEST_SUITE_P(Destinations, RestoredKeyChecks, ::testing::Values(Kind::folder, Kind::s3),
                         [](const auto& info) { return info.param == Kind::folder ? "Folder" : "S3"; });

}  // namespace
}  // namespace tessaly
