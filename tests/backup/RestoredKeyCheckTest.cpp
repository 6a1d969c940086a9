// A key read from a recovery phrase is checked against the owner's backup
// at a destination, on a folder and on an S3 server: the phrase with one
// character wrong opens nothing there; the right one opens the copy.

#include "backup/RestoredKeyCheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "backup/ArchiveBackup.h"
#include "backup/BackupEngine.h"
#include "backup/BackupError.h"
#include "backup/HostHealthNaming.h"
#include "backup/HttpSession.h"
#include "backup/LocalDestination.h"
#include "backup/OwnerHealthRecord.h"
#include "backup/S3Destination.h"
#include "crypto/VorpCrypto.h"
#include "crypto/VorpKeyMaterial.h"
#include "platform/FileSystem.h"
#include "store/VorpStore.h"
#include "support/DestinationUnderTest.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::noWaits;
using Kind = test::DestinationKind;

// The phrase as typed from paper with its first character misread.
std::string misread(std::string phrase) {
  phrase[0] = phrase[0] == 'A' ? 'B' : 'A';
  return phrase;
}

class RestoredKeyChecks : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (auto reason = test::DestinationUnderTest::unavailableReason(GetParam())) GTEST_SKIP() << *reason;
    under_ = std::make_unique<test::DestinationUnderTest>(GetParam(), storage_.path());
    destination_ = under_->destination();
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
  std::unique_ptr<test::DestinationUnderTest> under_;
  std::shared_ptr<const BackupDestination> destination_;
};

TEST_P(RestoredKeyChecks, APhraseWithOneCharacterWrongOpensNothingWhereTheRightOneOpensTheCopy) {
  const SymmetricKey key = VorpKeyMaterial::generate();
  const std::string phrase = VorpKeyMaterial::recoveryString(key);
  // The folder the user chose is there before anything is stored in it.
  if (GetParam() == Kind::folder) FileSystem::createFolders(storage_.path() + "/dest");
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

// The owner's health record was never written (its write failed), so only
// copies say a backup lies there; and the copy lies under a name the key
// alone does not give (a kept copy). A misread phrase opens none of them and
// is refused; the right one opens the copy wherever it lies. Another owner's
// copy, which that owner's record claims, is no reason to refuse a key.
TEST_P(RestoredKeyChecks, ACopyWithoutItsOwnersRecordIsOneTheKeyMustOpen) {
  const SymmetricKey key = VorpKeyMaterial::generate();
  const std::string phrase = VorpKeyMaterial::recoveryString(key);
  backUp(key, "alice", "a");
  const auto stop = BackupDestination::neverStopped();
  destination_->remove(HostHealthNaming::healthKey("alice", prefix), stop);
  EXPECT_EQ(check(misread(phrase)), RestoredKeyCheck::Verdict::opensNone);
  EXPECT_EQ(check(phrase), RestoredKeyCheck::Verdict::opens);

  // The copy moved to a name of its own, as a keep moves it.
  const std::string remote = VorpCrypto(key, {}).remoteKey(ArchiveBackup::logicalKey("alice"), prefix);
  const std::string elsewhere = VorpCrypto(key, {}).remoteKey("alice/kept/elsewhere/vorp.db", prefix);
  destination_->put(elsewhere, destination_->get(remote, stop), stop);
  destination_->remove(remote, stop);
  EXPECT_EQ(check(misread(phrase)), RestoredKeyCheck::Verdict::opensNone);
  EXPECT_EQ(check(phrase), RestoredKeyCheck::Verdict::opens);

  // bob's backup beside it, described by bob's record: alice's phrase is
  // judged by alice's copy alone, and a phrase of carol, who has none
  // there, by nothing but the copy no record claims.
  const SymmetricKey bobs = VorpKeyMaterial::generate();
  backUp(bobs, "bob", "b");
  EXPECT_EQ(check(misread(phrase)), RestoredKeyCheck::Verdict::opensNone);
  EXPECT_EQ(check(phrase), RestoredKeyCheck::Verdict::opens);
  EXPECT_EQ(check(VorpKeyMaterial::recoveryString(bobs), "bob"), RestoredKeyCheck::Verdict::opens);
  destination_->remove(elsewhere, stop);
  EXPECT_EQ(check(VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate()), "carol"),
            RestoredKeyCheck::Verdict::nothingThere);
}

// bob's copy lies there without bob's record, beside alice's backup: bob's
// phrase opens bob's copy, which alice's record does not name, so it is no
// key of alice's backup.
TEST_P(RestoredKeyChecks, AnotherOwnersCopyWithoutItsRecordDoesNotVouchForTheirKey) {
  const SymmetricKey alices = VorpKeyMaterial::generate();
  const SymmetricKey bobs = VorpKeyMaterial::generate();
  backUp(alices, "alice", "a");
  backUp(bobs, "bob", "b");
  destination_->remove(HostHealthNaming::healthKey("bob", prefix), BackupDestination::neverStopped());
  EXPECT_EQ(check(VorpKeyMaterial::recoveryString(bobs)), RestoredKeyCheck::Verdict::opensNone);
  EXPECT_EQ(check(VorpKeyMaterial::recoveryString(alices)), RestoredKeyCheck::Verdict::opens);
  EXPECT_EQ(check(VorpKeyMaterial::recoveryString(bobs), "bob"), RestoredKeyCheck::Verdict::opens);
}

// bob's record, as an earlier build wrote it, names bob's archive and no
// copy, so no record claims bob's copy; alice has nothing there. Wherever a
// backup puts bob's copy under bob's names (his own, or kept under his
// archive's), bob's key names it as bob's: it is no key of alice's, while
// it is still bob's.
TEST_P(RestoredKeyChecks, ACopyTheKeyNamesAsAnotherOwnersDoesNotVouchForIt) {
  const SymmetricKey bobs = VorpKeyMaterial::generate();
  const std::string phrase = VorpKeyMaterial::recoveryString(bobs);
  const auto stop = BackupDestination::neverStopped();
  backUp(bobs, "bob", "b");
  const std::string record = HostHealthNaming::healthKey("bob", prefix);
  const BackupDestination::Bytes written = destination_->get(record, stop);
  OwnerHealthRecord earlier =
      OwnerHealthRecord::decode(std::string_view(reinterpret_cast<const char*>(written.data()), written.size()));
  earlier.copyHead.reset();
  earlier.storedHeads.reset();
  const std::string encoded = earlier.encoded();
  destination_->put(record, std::span(reinterpret_cast<const uint8_t*>(encoded.data()), encoded.size()), stop);
  ASSERT_TRUE(earlier.archiveID);
  const VorpCrypto crypto(bobs, {});
  std::string lies = crypto.remoteKey(ArchiveBackup::logicalKey("bob"), prefix);
  for (const std::string& logical :
       {ArchiveBackup::logicalKey("bob"), ArchiveBackup::keptSlotKey("bob", *earlier.archiveID, 1),
        ArchiveBackup::keptSlotKey("bob", *earlier.archiveID, 3)}) {
    SCOPED_TRACE(logical);
    const std::string remote = crypto.remoteKey(logical, prefix);
    if (remote != lies) {
      destination_->put(remote, destination_->get(lies, stop), stop);
      destination_->remove(lies, stop);
      lies = remote;
    }
    EXPECT_EQ(check(phrase), RestoredKeyCheck::Verdict::opensNone);
    EXPECT_EQ(check(phrase, "bob"), RestoredKeyCheck::Verdict::opens);
  }
}

// A destination that cannot be read as it stands is never taken for one
// that holds nothing: a drive that is not mounted, a folder that is not
// there (unplugged, not synced yet), a bucket that is not there.
TEST_P(RestoredKeyChecks, ADestinationThatCannotBeReadIsNotTakenForAnEmptyOne) {
  const std::string phrase = VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate());
  std::vector<std::shared_ptr<const BackupDestination>> unreadable;
  if (GetParam() == Kind::s3) {
    unreadable.push_back(std::make_shared<S3Destination>(
        "s3rver", "s3rver", "test", "absent", under_->peer()->endpoint(), SigV4Signer("S3RVER", "S3RVER", "us-east-1", "s3"),
        std::nullopt, std::make_shared<HttpSession>(), noWaits()));
  } else {
    unreadable.push_back(
        std::make_shared<LocalDestination>(LocalDestination::volume(storage_.path() + "/unplugged", "Drive")));
    // Under a place where drives are mounted, with no drive there.
    unreadable.push_back(std::make_shared<LocalDestination>(
        LocalDestination::volume("/mnt/tessaly-absent-" + FileSystem::randomSuffix() + "/Backups", "Drive")));
  }
  for (const auto& destination : unreadable) {
    EXPECT_THROW(RestoredKeyCheck::check(*destination, prefix, "alice", VorpKeyMaterial::key(phrase),
                                         BackupDestination::neverStopped(), noWaits()),
                 BackupError);
  }
}

INSTANTIATE_TEST_SUITE_P(Destinations, RestoredKeyChecks, ::testing::Values(Kind::folder, Kind::s3),
                         [](const auto& info) { return test::destinationKindName(info.param); });

}  // namespace
}  // namespace tessaly
