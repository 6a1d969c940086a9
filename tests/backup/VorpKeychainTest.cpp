// VorpKeychain over the in-memory secret store: the account names, the
// values, the texts of every failure, and the credentials' JSON form.

#include <gtest/gtest.h>
#include <sys/prctl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ProcessDumps.h"
#include "platform/SecretStoreInMemory.h"
#include "backup/LinkCode.h"
#include "backup/VorpKeychain.h"
#include "crypto/VorpKeyMaterial.h"
#include "records/VorpError.h"

namespace tessaly {
namespace {

const std::string kService = "org.tessaly.Penwold";

class VorpKeychainTest : public testing::Test {
 protected:
  std::shared_ptr<SecretStoreInMemory> store_ = std::make_shared<SecretStoreInMemory>();
  VorpKeychain keychain_{kService, store_};

  std::optional<std::string> item(const std::string& account) const {
    const auto items = store_->items();
    auto it = items.find({kService, account});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  void put(const std::string& account, const std::string& value) { store_->write(kService, account, value); }
};

template <typename F>
std::string failureText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST_F(VorpKeychainTest, AbsentItemIsNeverAFailure) {
  EXPECT_FALSE(keychain_.get("never-written").has_value());
  EXPECT_NO_THROW(keychain_.remove("never-written"));
  EXPECT_FALSE(keychain_.masterKey().has_value());
  EXPECT_FALSE(keychain_.credentials("r2").has_value());
  EXPECT_NO_THROW(keychain_.removeCredentials("r2"));
}

TEST_F(VorpKeychainTest, SetTwiceLeavesOneItemWithTheSecondValue) {
  keychain_.set("one", "acct");
  keychain_.set("two", "acct");
  EXPECT_EQ(store_->items().size(), 1u);
  EXPECT_EQ(item("acct"), "two");
}

// A store that does not answer is told in words: what is wrong, what did
// not happen and what to do, without a status number and without claiming
// that something failed verification.
TEST_F(VorpKeychainTest, StoreFailuresSayWhatIsWrongAndWhatToDo) {
  const std::string notRunning =
      "no keyring service is running, so sam's encryption key could not be read. Start your desktop's keyring (GNOME "
      "Keyring, KWallet or another Secret Service), or log in to a desktop session that runs one, then try again.";
  const std::string locked = "the keyring is locked, so sam's encryption key could not be read. Unlock it and try again.";
  const std::string cancelled =
      "the keyring's password prompt was cancelled, so sam's encryption key could not be read. Try again, and enter "
      "the keyring's password when it asks (unless you changed it, the password you log in with).";
  const std::string error =
      "the keyring answered with an error, so sam's encryption key could not be read. Try again; if it keeps failing, log "
      "out and back in to restart the keyring.";
  struct Case {
    int32_t status;
    std::string read;
  };
  for (const Case& c : std::vector<Case>{{SecretStore::notAvailable, notRunning},
                                         {SecretStore::interactionNotAllowed, locked},
                                         {SecretStore::userCanceled, cancelled},
                                         {SecretStore::internalError, error},
                                         {-25293, error}}) {
    SCOPED_TRACE(c.status);
    store_->failWith(SecretStoreInMemory::Operation::read, c.status);
    try {
      keychain_.get("owner-key.sam");
      ADD_FAILURE() << "no failure";
    } catch (const VorpError& e) {
      EXPECT_EQ(e.kind(), VorpError::Kind::keyring);
      EXPECT_EQ(std::string(e.what()), c.read);
      EXPECT_EQ(std::string(e.what()).find(std::to_string(c.status)), std::string::npos);
    }
  }
  store_->failWith(SecretStoreInMemory::Operation::write, SecretStore::interactionNotAllowed);
  store_->failWith(SecretStoreInMemory::Operation::remove, SecretStore::notAvailable);
  EXPECT_EQ(failureText([&] { keychain_.set("x", "destination.R2"); }),
            "the keyring is locked, so the backup destination's sign-in details were not saved. Unlock it and try "
            "again.");
  EXPECT_EQ(failureText([&] { keychain_.removeCredentials("R2"); }),
            "no keyring service is running, so the backup destination's sign-in details could not be removed. Start your desktop's keyring "
            "(GNOME Keyring, KWallet or another Secret Service), or log in to a desktop session that runs one, then "
            "try again.");
  EXPECT_EQ(failureText([&] { keychain_.masterKey(); }).rfind("the keyring answered with an error, so "
                                                             "the older shared key could not be read. ", 0),
            0u);
  // A cancelled prompt while saving (a new keyring's password, say), in the
  // user's words.
  store_->failWith(SecretStoreInMemory::Operation::write, SecretStore::userCanceled);
  EXPECT_EQ(failureText([&] { keychain_.set("x", "owner-key.demo"); }),
            "the keyring's password prompt was cancelled, so demo's encryption key was not saved. Try again, and "
            "enter the keyring's password when it asks (unless you changed it, the password you log in with).");
  // The flag queries swallow the failure.
  EXPECT_FALSE(keychain_.hasConfirmedRecoveryKey());
  EXPECT_FALSE(keychain_.hasConfirmedRecoveryKey("sam"));
}

// No message names an item as the keyring stores it.
TEST(VorpKeychainWords, ItemsAreNamedInTheUsersWords) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"owner-key.erin", "erin's encryption key"},
      {"recovery-confirmed.erin", "the note that erin's recovery key was saved"},
      {"destination.R2", "the backup destination's sign-in details"},
      {VorpKeychain::masterKeyAccount, "the older shared key"},
      {VorpKeychain::masterConfirmedAccount, "the note that the recovery key was saved"},
  };
  for (const auto& [account, words] : cases) EXPECT_EQ(VorpKeychain::itemWords(account), words) << account;
}

// A process that holds a key, a recovery phrase or a storage secret leaves
// no core file: each way one is loaded makes the process non-dumpable.
TEST_F(VorpKeychainTest, EveryWayASecretIsLoadedKeepsItOutOfCoreFiles) {
  const SymmetricKey key = VorpKeyMaterial::generate();
  const std::string phrase = VorpKeyMaterial::recoveryString(key);
  const std::string code = LinkCode::encode("awsS3", "b", std::nullopt, std::nullopt, "AKID", "SECRET", phrase, "sam");
  put("owner-key.sam", std::string(32, 'k'));
  struct Case {
    const char* name;
    std::function<void()> load;
  };
  const std::vector<Case> cases = {
      {"an owner key read from the keyring", [&] { keychain_.get("owner-key.sam"); }},
      {"credentials read from the keyring", [&] { keychain_.credentials("R2"); }},
      {"a secret written to the keyring", [&] { keychain_.set("secret", "destination.R2"); }},
      {"a new key", [] { VorpKeyMaterial::generate(); }},
      {"a key from its recovery phrase", [&] { VorpKeyMaterial::key(phrase); }},
      {"a link code read", [&] { LinkCode::decode(code); }},
      {"a link code made", [&] { LinkCode::encode("awsS3", "b", std::nullopt, std::nullopt, "AKID", "SECRET", phrase,
                                                  std::nullopt); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0), 0);
    ASSERT_TRUE(ProcessDumps::allowed());
    c.load();
    EXPECT_FALSE(ProcessDumps::allowed());
    EXPECT_EQ(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0), 0);
  }
}

TEST_F(VorpKeychainTest, MasterKeyIsStoredAsItsRawBytes) {
  const SymmetricKey key = VorpKeyMaterial::generate();
  keychain_.setMasterKey(key);
  const std::string raw(reinterpret_cast<const char*>(key.bytes().data()), 32);
  EXPECT_EQ(item("master-encryption-key"), raw);
  EXPECT_EQ(keychain_.masterKey(), key);
}

TEST_F(VorpKeychainTest, DamagedMasterKeyFailsAndIsNeverOverwritten) {
  put("master-encryption-key", std::string(31, 'x'));
  const std::string damaged =
      "verification failed: the stored encryption key is 31 bytes, expected 32 \u2014 it is damaged. Restore it from "
      "your recovery key.";
  EXPECT_EQ(failureText([&] { keychain_.masterKey(); }), damaged);
  EXPECT_EQ(failureText([&] { keychain_.loadOrCreateMasterKey(); }), damaged);
  EXPECT_EQ(item("master-encryption-key"), std::string(31, 'x'));
}

TEST_F(VorpKeychainTest, LoadOrCreateMasterKeyCreatesOnceAndDropsAKeyItCouldNotStore) {
  const VorpKeychain::LoadedKey first = keychain_.loadOrCreateMasterKey();
  EXPECT_TRUE(first.isNew);
  const VorpKeychain::LoadedKey second = keychain_.loadOrCreateMasterKey();
  EXPECT_FALSE(second.isNew);
  EXPECT_EQ(second.key, first.key);

  auto failing = std::make_shared<SecretStoreInMemory>();
  failing->failWith(SecretStoreInMemory::Operation::write, SecretStore::notAvailable);
  const VorpKeychain broken(kService, failing);
  EXPECT_THROW(broken.loadOrCreateMasterKey(), VorpError);
  EXPECT_TRUE(failing->items().empty());
}

TEST_F(VorpKeychainTest, RestoreMasterKeyStoresKeyAndConfirmation) {
  const SymmetricKey key = VorpKeyMaterial::generate();
  EXPECT_EQ(keychain_.restoreMasterKey(VorpKeyMaterial::recoveryString(key)), key);
  EXPECT_EQ(keychain_.masterKey(), key);
  EXPECT_EQ(item("master-key-recovery-confirmed"), "confirmed");
  EXPECT_TRUE(keychain_.hasConfirmedRecoveryKey());

  // An unusable recovery text writes nothing.
  VorpKeychain fresh(kService, std::make_shared<SecretStoreInMemory>());
  EXPECT_THROW(fresh.restoreMasterKey("not a recovery key!"), VorpError);
  EXPECT_FALSE(fresh.masterKey().has_value());
}

TEST_F(VorpKeychainTest, RestoreMasterKeyKeepsTheKeyWhenTheFlagCannotBeStored) {
  store_->failWith(SecretStoreInMemory::Operation::write, SecretStore::interactionNotAllowed,
                   "master-key-recovery-confirmed");
  const SymmetricKey key = VorpKeyMaterial::generate();
  EXPECT_THROW(keychain_.restoreMasterKey(VorpKeyMaterial::recoveryString(key)), VorpError);
  EXPECT_EQ(keychain_.masterKey(), key);
  EXPECT_FALSE(keychain_.hasConfirmedRecoveryKey());
}

TEST_F(VorpKeychainTest, OwnerFlagAccountIsNormalisedAndPresenceAloneCounts) {
  keychain_.confirmRecoveryKeySaved(" Sam:Home/Mac \n");
  EXPECT_EQ(item("recovery-confirmed.sam_home_mac"), "confirmed");
  EXPECT_TRUE(keychain_.hasConfirmedRecoveryKey("SAM:HOME/MAC"));
  EXPECT_FALSE(keychain_.hasConfirmedRecoveryKey("sam"));

  put("recovery-confirmed.alice", "");
  put("master-key-recovery-confirmed", "nope");
  EXPECT_TRUE(keychain_.hasConfirmedRecoveryKey("Alice"));
  EXPECT_TRUE(keychain_.hasConfirmedRecoveryKey());
}

TEST_F(VorpKeychainTest, CredentialsWriteOnlyPresentFieldsAndReadBackEqual) {
  VorpKeychain::DestinationCredentials c{"AKID",   "s3cr3t/+",   std::nullopt, std::nullopt, "us-east-1",
                                         "bucket", std::nullopt, std::nullopt, std::nullopt};
  keychain_.setCredentials(c, "R2-Main");
  const Json stored = Json::parse(*item("destination.R2-Main"));
  EXPECT_EQ(stored, Json::parse(R"({"accessKeyID":"AKID","secretAccessKey":"s3cr3t/+","region":"us-east-1",)"
                                R"("bucket":"bucket"})"));
  EXPECT_EQ(keychain_.credentials("R2-Main"), c);
  // The id is not normalised.
  EXPECT_FALSE(keychain_.credentials("r2-main").has_value());
  keychain_.removeCredentials("R2-Main");
  EXPECT_FALSE(item("destination.R2-Main").has_value());
}

TEST_F(VorpKeychainTest, CredentialsDecoding) {
  put("destination.empty", "{}");
  put("destination.extra", R"({"accessKeyID":"A","unknown":1,"endpoint":null})");
  put("destination.garbage", "not json");
  put("destination.wrongType", R"({"accessKeyID":5})");
  EXPECT_EQ(keychain_.credentials("empty"), VorpKeychain::DestinationCredentials{});
  VorpKeychain::DestinationCredentials onlyKey;
  onlyKey.accessKeyID = "A";
  EXPECT_EQ(keychain_.credentials("extra"), onlyKey);
  EXPECT_THROW(keychain_.credentials("garbage"), JsonDecodeError);
  EXPECT_THROW(keychain_.credentials("wrongType"), JsonDecodeError);
}

}  // namespace
}  // namespace tessaly
