// OwnerKeyStore over the in-memory secret store: one normalised account per
// owner, damaged keys left alone, keyrings with the legacy key, and restores
// that never replace a different key.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/SecretStoreInMemory.h"
#include "backup/OwnerKeyStore.h"
#include "crypto/VorpKeyMaterial.h"
#include "records/VorpError.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// item() and put() address the store with this name directly, so it has to be the one the keychain
// is built with.
const std::string kService = "org.tessaly.Penwold";

// Each member is built from the one before it, so their order matters. keys_ has neither a lock
// file nor a folder for replaced keys; tests that need one build a store of their own over the
// same keychain.
class OwnerKeyStoreTest : public testing::Test {
 protected:
  std::shared_ptr<SecretStoreInMemory> store_ = std::make_shared<SecretStoreInMemory>();
  VorpKeychain keychain_{kService, store_};
  OwnerKeyStore keys_{keychain_};
  test::TempDir dir_;

  // Looks into the secret store behind the key store's back, so a test can see the exact bytes,
  // damaged ones included, that ownerKey() would refuse to return. An absent item gives nullopt.
  std::optional<std::string> item(const std::string& account) const {
    const auto items = store_->items();
    auto it = items.find({kService, account});
    if (it == items.end()) return std::nullopt;
    return it->second;
  }
  // Stores a value without the key store's checks, which is how the tests plant damaged items.
  void put(const std::string& account, const std::string& value) { store_->write(kService, account, value); }
  // The length is passed along because a key is arbitrary bytes and may contain a zero, where a C
  // string would end.
  static std::string raw(const SymmetricKey& key) {
    return std::string(reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size());
  }
};

// Turns the outcome of a call into text, so that one comparison covers both that it failed and
// why. A call that succeeds gives a marker that no expected message equals.
template <typename F>
std::string failureText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "<no failure>";
}

TEST_F(OwnerKeyStoreTest, OneAccountPerNormalisedOwner) {
  // The name is trimmed and lower-cased, and the colon and slash become underscores: "
  // Sam:Home/Mac \t" gives sam_home_mac.
  EXPECT_EQ(OwnerKeyStore::account("  Sam:Home/Mac \t"), "owner-key.sam_home_mac");
  const SymmetricKey key = VorpKeyMaterial::generate();
  keys_.setOwnerKey(key, " Sam:Home/Mac ");
  EXPECT_EQ(item("owner-key.sam_home_mac"), raw(key));
  EXPECT_EQ(keys_.ownerKey("SAM:HOME/MAC"), key);
  // The normalised form maps to itself, so looking it up finds the same key. It also means that
  // owners whose names differ just in such characters share one account.
  EXPECT_EQ(keys_.ownerKey("sam_home_mac"), key);
}

// An undo takes away only the key it stored: one another program put in
// meanwhile stays.
TEST_F(OwnerKeyStoreTest, AKeyIsRemovedOnlyWhileItIsTheOneHeld) {
  const SymmetricKey joined = VorpKeyMaterial::generate();
  const SymmetricKey since = VorpKeyMaterial::generate();
  keys_.setOwnerKey(since, "alice");
  // The caller passes the key it believes is stored. The comparison fails here, so the key that
  // came later survives.
  EXPECT_FALSE(keys_.removeOwnerKeyIfHeld("alice", joined));
  EXPECT_EQ(keys_.ownerKey("alice"), since);
  EXPECT_TRUE(keys_.removeOwnerKeyIfHeld("Alice", since));
  EXPECT_EQ(keys_.ownerKey("alice"), std::nullopt);
  // With nothing stored the answer is false as well, not an error.
  EXPECT_FALSE(keys_.removeOwnerKeyIfHeld("alice", since));
}

// isNew tells a caller whether this very call made the key. The second call spells the owner
// differently and still has to find the first key rather than make another.
TEST_F(OwnerKeyStoreTest, LoadOrCreateCreatesOnce) {
  const VorpKeychain::LoadedKey first = keys_.loadOrCreateOwnerKey("alice");
  EXPECT_TRUE(first.isNew);
  const VorpKeychain::LoadedKey second = keys_.loadOrCreateOwnerKey("Alice");
  EXPECT_FALSE(second.isNew);
  EXPECT_EQ(second.key, first.key);
}

TEST_F(OwnerKeyStoreTest, DamagedKeyFailsEverywhereAndIsLeftUntouched) {
  // Half the length of a key, so it can be recognised as damaged without trying to use it.
  put("owner-key.sam", std::string(16, 'k'));
  // The message repeats the owner as the caller wrote it, SAM, although the account is in lower
  // case.
  const std::string damaged =
      "verification failed: the stored key for SAM is 16 bytes, expected 32. It is damaged. Restore it from that "
      "owner's recovery key.";
  EXPECT_EQ(failureText([&] { keys_.ownerKey("SAM"); }), damaged);
  // The call that creates missing keys is the critical one: taking a damaged key for a missing one
  // would overwrite the bytes that might still be recovered.
  EXPECT_EQ(failureText([&] { keys_.loadOrCreateOwnerKey("SAM"); }), damaged);
  EXPECT_EQ(failureText([&] { keys_.existingKeyring("SAM"); }), damaged);
  EXPECT_EQ(failureText([&] { keys_.keyring("SAM"); }), damaged);
  EXPECT_EQ(item("owner-key.sam"), std::string(16, 'k'));
}

TEST_F(OwnerKeyStoreTest, KeyringsCarryTheLegacyMasterKeyWhenThereIsOne) {
  const SymmetricKey owner = VorpKeyMaterial::generate();
  keys_.setOwnerKey(owner, "bob");
  const std::optional<OwnerKeyring> plain = keys_.existingKeyring("Bob");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->primary, owner);
  EXPECT_TRUE(plain->legacy.empty());
  // The ring keeps the caller's spelling of the owner; normalising is confined to finding the
  // account.
  EXPECT_EQ(plain->owner, "Bob");
  EXPECT_FALSE(keys_.hasLegacyMasterKey());

  const SymmetricKey master = VorpKeyMaterial::generate();
  keychain_.setMasterKey(master);
  EXPECT_TRUE(keys_.hasLegacyMasterKey());
  const OwnerKeyring ring = keys_.keyring("bob");
  // The shared master key joins as a legacy key, while the owner's own key stays primary, the one
  // new data is sealed with.
  ASSERT_EQ(ring.legacy.size(), 1u);
  EXPECT_EQ(ring.legacy[0], master);
  EXPECT_EQ(ring.primary, owner);
}

TEST_F(OwnerKeyStoreTest, WithoutAnOwnerKeyTheDamagedMasterKeyIsNotRead) {
  put("master-encryption-key", "short");
  // Without an owner key the answer is settled before the master key is looked at, so its damage
  // does not surface here.
  EXPECT_FALSE(keys_.existingKeyring("nobody").has_value());
  // A damaged master key is an error rather than "there is none": a false would hide that older
  // data may exist which cannot be opened at the moment.
  EXPECT_THROW(keys_.hasLegacyMasterKey(), VorpError);
  // keyring() creates the owner's key first; the master key's failure then
  // ends the call and the new key stays.
  EXPECT_THROW(keys_.keyring("carol"), VorpError);
  EXPECT_TRUE(item("owner-key.carol").has_value());
}

TEST_F(OwnerKeyStoreTest, RestoreForgivesCaseBlanksAndDashesAndConfirms) {
  const SymmetricKey key = VorpKeyMaterial::generate();
  // Builds a badly typed phrase: lower case, blanks for the dashes, and a stray " - " whenever the
  // length reaches a multiple of nine. At 9 characters it grows to 12, so the next one comes at
  // 18.
  std::string typed;
  for (char c : VorpKeyMaterial::recoveryString(key)) {
    // The cast to unsigned char is required: tolower is undefined for negative values, which a
    // plain char may hold.
    typed.push_back(c == '-' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (typed.size() % 9 == 0) typed += " - ";
  }
  EXPECT_EQ(keys_.restoreOwnerKey(" Sam:Home/Mac ", typed).key, key);
  EXPECT_EQ(keys_.ownerKey("sam_home_mac"), key);
  // The confirmation is stored per normalised owner too, so another spelling finds it.
  EXPECT_TRUE(keychain_.hasConfirmedRecoveryKey("SAM:HOME/MAC"));
}

TEST_F(OwnerKeyStoreTest, RestoreOfTheSameKeyOnlyConfirms) {
  const SymmetricKey key = VorpKeyMaterial::generate();
  keys_.setOwnerKey(key, "sam");
  const int writesBefore = store_->writeCount();
  EXPECT_EQ(keys_.restoreOwnerKey("Sam", VorpKeyMaterial::recoveryString(key)).key, key);
  // The one write is the confirmation flag. The key is already there and is not stored a second
  // time.
  EXPECT_EQ(store_->writeCount(), writesBefore + 1);
  EXPECT_EQ(item("recovery-confirmed.sam"), "confirmed");
}

TEST_F(OwnerKeyStoreTest, RestoreNeverReplacesADifferentKeyOrOneItCannotRead) {
  const SymmetricKey stored = VorpKeyMaterial::generate();
  const SymmetricKey other = VorpKeyMaterial::generate();
  keys_.setOwnerKey(stored, "sam");
  const int writesBefore = store_->writeCount();
  // Overwriting would lose the one key that opens this owner's existing backups, so restore
  // refuses; replacing on purpose goes through replaceOwnerKey(), which keeps the old key first.
  EXPECT_EQ(failureText([&] { keys_.restoreOwnerKey("Sam", VorpKeyMaterial::recoveryString(other)); }),
            "verification failed: refusing to restore the key for Sam: this computer already holds a different key for "
            "that owner, and replacing it would make everything sealed with it unreadable. Check that the recovery "
            "key belongs to this archive.");
  EXPECT_EQ(store_->writeCount(), writesBefore);
  EXPECT_EQ(keys_.ownerKey("sam"), stored);
  EXPECT_FALSE(keychain_.hasConfirmedRecoveryKey("sam"));

  // Fails the reading of this one account. The phrase typed next is even the right one, but
  // without reading the stored key that cannot be known, so nothing is written.
  store_->failWith(SecretStoreInMemory::Operation::read, SecretStore::interactionNotAllowed, "owner-key.sam");
  EXPECT_EQ(failureText([&] { keys_.restoreOwnerKey("sam", VorpKeyMaterial::recoveryString(stored)); }),
            "the keyring is locked, so sam's encryption key could not be read. Unlock it and try again.");
  EXPECT_EQ(store_->writeCount(), writesBefore);
}

// A locked keyring says nothing about whether a key exists: nothing that
// would create a key where one may already be creates one.
TEST_F(OwnerKeyStoreTest, ALockedKeyringIsNeverTakenForNoKey) {
  const SymmetricKey stored = VorpKeyMaterial::generate();
  keys_.setOwnerKey(stored, "erin");
  // Without an account name the failure applies to reads in general, as with a keyring that is
  // locked as a whole.
  store_->failWith(SecretStoreInMemory::Operation::read, SecretStore::interactionNotAllowed);
  const int writesBefore = store_->writeCount();
  const std::string locked =
      "the keyring is locked, so erin's encryption key could not be read. Unlock it and try again.";
  EXPECT_EQ(failureText([&] { keys_.ownerKey("erin"); }), locked);
  EXPECT_EQ(failureText([&] { keys_.loadOrCreateOwnerKey("erin"); }), locked);
  EXPECT_EQ(failureText([&] { keys_.keyring("erin"); }), locked);
  EXPECT_EQ(failureText([&] { keys_.existingKeyring("erin"); }), locked);
  EXPECT_EQ(failureText([&] { keys_.restoreOwnerKey("erin", VorpKeyMaterial::recoveryString(stored)); }), locked);
  EXPECT_EQ(store_->writeCount(), writesBefore);
  // Setting the result back to success ends the simulated failure. The key found afterwards is the
  // one from before, so none of the refused calls touched it.
  store_->failWith(SecretStoreInMemory::Operation::read, SecretStore::success);
  EXPECT_EQ(keys_.ownerKey("erin"), stored);
}

TEST_F(OwnerKeyStoreTest, ReplacingAWrongKeyKeepsTheOldOneInAPrivateFileFirst) {
  const SymmetricKey wrong = VorpKeyMaterial::generate();
  const SymmetricKey right = VorpKeyMaterial::generate();
  keys_.setOwnerKey(wrong, "sam");
  // Neither of the two folder levels exists yet, so the replacement has to create them.
  const std::string folder = dir_.path() + "/settings/replaced-keys";
  // The given seconds since 1970 are the time in the file name expected below, where dashes take
  // the place of the colons.
  const OwnerKeyStore::Replacement done = keys_.replaceOwnerKey(
      "Sam", VorpKeyMaterial::recoveryString(right), folder, TimePoint::fromSeconds(1767225600));
  EXPECT_EQ(done.key, right);
  EXPECT_EQ(keys_.ownerKey("sam"), right);
  EXPECT_TRUE(keychain_.hasConfirmedRecoveryKey("sam"));
  ASSERT_EQ(done.oldKeyFile, folder + "/replaced-key-sam-2026-01-01T00-00-00Z.txt");
  struct stat st {};
  ASSERT_EQ(::stat(done.oldKeyFile->c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: owner-only for the file here and
  // for its folder below, since the file holds a usable key.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string kept = FileSystem::readFile(*done.oldKeyFile);
  // The file holds the old key in the form a user can type back in, and must not contain the new
  // one.
  EXPECT_NE(kept.find(VorpKeyMaterial::recoveryString(wrong)), std::string::npos);
  EXPECT_EQ(kept.find(VorpKeyMaterial::recoveryString(right)), std::string::npos);

  // The same key again: nothing to keep.
  EXPECT_FALSE(keys_.replaceOwnerKey("sam", VorpKeyMaterial::recoveryString(right), folder, TimePoint::now())
                   .oldKeyFile.has_value());
  EXPECT_EQ(OwnerKeyStore::replacementWarning("Sam", folder),
            "Replacing Sam's encryption key on this computer makes every backup made with the current key unreadable "
            "here, with everything else sealed with it. The current key is kept first, as a recovery file only you "
            "can read, in " + folder + ".");
}

// Keys kept within one second each get a file of their own: the one kept
// first is never in the way of the next, nor written over by it.
TEST_F(OwnerKeyStoreTest, KeysKeptWithinOneSecondEachGetTheirOwnFile) {
  const std::string folder = dir_.file("replaced-keys");
  const OwnerKeyStore keys(keychain_, std::nullopt, folder);
  const TimePoint at = TimePoint::fromSeconds(1767225600);
  const std::string stamp = folder + "/replaced-key-sam-2026-01-01T00-00-00Z";
  // held[0] is the starting key and each round appends its successor. The file written in a round
  // keeps the key from before it, so file i belongs to held[i].
  std::vector<SymmetricKey> held = {VorpKeyMaterial::generate()};
  keys.setOwnerKey(held[0], "sam");
  // The time is the same in each round, so the names would collide; from the second file on a
  // number is added before the ending.
  for (const std::string& expected : {stamp + ".txt", stamp + "-2.txt", stamp + "-3.txt"}) {
    held.push_back(VorpKeyMaterial::generate());
    const OwnerKeyStore::Replacement done =
        keys.replaceOwnerKey("sam", VorpKeyMaterial::recoveryString(held.back()), folder, at);
    EXPECT_EQ(done.oldKeyFile, expected);
    EXPECT_EQ(keys.ownerKey("sam"), held.back());
  }
  // Stops one short of the end: after three rounds there are four keys, and the last is still in
  // use and kept in no file.
  for (size_t i = 0; i + 1 < held.size(); ++i) {
    const std::string file = i == 0 ? stamp + ".txt" : stamp + "-" + std::to_string(i + 1) + ".txt";
    EXPECT_EQ(OwnerKeyStore::keyInKeptFile(file), held[i]) << file;
  }

  // A damaged item twice within the same second.
  for (const std::string expected : {"damaged-key-carol-2026-01-01T00-00-00Z.bin",
                                      "damaged-key-carol-2026-01-01T00-00-00Z-2.bin"}) {
    // Each round plants different bytes, so a second file written over the first would show in the
    // comparison below. Planting also undoes the good key that the previous round stored.
    put("owner-key.carol", "damaged " + expected);
    const OwnerKeyStore::Replacement done =
        keys.replaceOwnerKey("carol", VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate()), folder, at);
    EXPECT_EQ(done.oldKeyFile, folder + "/" + expected);
    EXPECT_EQ(FileSystem::readFile(folder + "/" + expected), "damaged " + expected);
  }
}

TEST_F(OwnerKeyStoreTest, AReplacementThatCannotKeepTheOldKeyChangesNothing) {
  const SymmetricKey wrong = VorpKeyMaterial::generate();
  keys_.setOwnerKey(wrong, "sam");
  const int writesBefore = store_->writeCount();
  // A file where the folder should be.
  const std::string blocked = dir_.path() + "/not-a-folder";
  // A plain file occupies the folder's path, so the folder cannot be created and the old key
  // cannot be kept.
  FileSystem::writeAtomically(blocked, "x");
  EXPECT_THROW(keys_.replaceOwnerKey("sam", VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate()), blocked,
                                     TimePoint::now()),
               std::exception);
  // This relies on the order inside the replacement: the old key is kept first and the new one
  // written after that. The other way round, a full disk or a bad path would cost the old key.
  EXPECT_EQ(keys_.ownerKey("sam"), wrong);
  EXPECT_EQ(store_->writeCount(), writesBefore);

  // When the current key cannot be read, it cannot be kept either. The call ends before it creates
  // a folder or writes anything.
  store_->failWith(SecretStoreInMemory::Operation::read, SecretStore::interactionNotAllowed);
  EXPECT_THROW(keys_.replaceOwnerKey("sam", VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate()),
                                     dir_.path() + "/kept", TimePoint::now()),
               VorpError);
  EXPECT_FALSE(FileSystem::exists(dir_.path() + "/kept"));
  EXPECT_EQ(store_->writeCount(), writesBefore);
}

TEST_F(OwnerKeyStoreTest, RestoreRepairsADamagedKey) {
  put("owner-key.sam", std::string(16, 'k'));
  const SymmetricKey key = VorpKeyMaterial::generate();
  // A keep folder is given because repairing means writing over the damaged bytes, and those have
  // to be put somewhere first.
  const OwnerKeyStore keys(keychain_, std::nullopt, dir_.file("kept"));
  EXPECT_EQ(keys.restoreOwnerKey("sam", VorpKeyMaterial::recoveryString(key)).key, key);
  EXPECT_EQ(keys_.ownerKey("sam"), key);
}

// A damaged item may still hold the only copy of a key (here one with a line
// break after it, as an edit leaves it): whatever writes over it, a restore
// or a replacement, keeps its bytes in a private file first.
TEST_F(OwnerKeyStoreTest, ADamagedKeyIsKeptInAFileBeforeAnythingWritesOverIt) {
  const SymmetricKey old = VorpKeyMaterial::generate();
  const std::string folder = dir_.file("settings/replaced-keys");
  const OwnerKeyStore keys(keychain_, std::nullopt, folder);
  const TimePoint at = TimePoint::fromSeconds(1767225600);
  using Write = std::function<OwnerKeyStore::Replacement(const std::string& phrase)>;
  // Gives both operations one signature, so the same checks run on each. The replacement takes a
  // fixed time, the restore has no such parameter.
  const std::vector<std::pair<std::string, Write>> writes = {
      {"restore", [&](const std::string& phrase) { return keys.restoreOwnerKey("Carol", phrase); }},
      {"replace", [&](const std::string& phrase) { return keys.replaceOwnerKey("Carol", phrase, folder, at); }},
  };
  for (const auto& [name, write] : writes) {
    SCOPED_TRACE(name);
    // The item is 33 bytes long: a whole key and a line break. It is damaged by its length, yet
    // its key could still be recovered.
    put("owner-key.carol", raw(old) + "\n");
    const SymmetricKey other = VorpKeyMaterial::generate();
    const OwnerKeyStore::Replacement done = write(VorpKeyMaterial::recoveryString(other));
    EXPECT_EQ(keys_.ownerKey("carol"), other);
    // Tells the caller that the file holds the item's raw bytes and not a recovery phrase.
    EXPECT_TRUE(done.oldKeyDamaged);
    ASSERT_TRUE(done.oldKeyFile.has_value());
    // Only the beginning of the name is compared, because the restore stamps the file with a time
    // the test does not choose.
    EXPECT_EQ(done.oldKeyFile->rfind(folder + "/damaged-key-carol-", 0), 0u) << *done.oldKeyFile;
    const std::string kept = FileSystem::readFile(*done.oldKeyFile);
    // Kept byte for byte, with the line break, rather than trimmed to what looks like a key. The
    // next line shows that the key can be cut back out of its first 32 bytes.
    EXPECT_EQ(kept, raw(old) + "\n");
    EXPECT_EQ(kept.substr(0, 32), raw(old));
    struct stat st {};
    ASSERT_EQ(::stat(done.oldKeyFile->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    ::unlink(done.oldKeyFile->c_str());
  }

  // With nowhere to keep it, nothing writes over it.
  put("owner-key.carol", raw(old) + "\n");
  const int writesBefore = store_->writeCount();
  // keys_ has no keep folder. The refusal is what protects the bytes, so the item and the write
  // count must be as before.
  EXPECT_THROW(keys_.restoreOwnerKey("carol", VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate())),
               VorpError);
  EXPECT_EQ(item("owner-key.carol"), raw(old) + "\n");
  EXPECT_EQ(store_->writeCount(), writesBefore);
}

// One key belongs to one owner: a restore (the join's too) or a replacement
// with a key another owner here holds is refused, naming that owner, and
// changes nothing; the owner's own key and a key nobody holds are taken.
TEST_F(OwnerKeyStoreTest, AKeyAnotherOwnerHoldsIsRefusedNamingThatOwner) {
  const std::string folder = dir_.file("kept");
  // Whose key the typed phrase holds: that of mo, another owner; the one lena already has; or one
  // that nobody holds.
  enum class Phrase { another, own, fresh };
  struct Case {
    std::string operation;
    std::string owner;  // lena holds a key of her own, nell none
    Phrase phrase;
    bool accepted;
  };
  // Restoring a fresh key for Lena is left out: that is refused too, but because she holds a
  // different key, not because of another owner.
  const Case cases[] = {
      {"restore", "nell", Phrase::another, false}, {"restore", "nell", Phrase::fresh, true},
      {"restore", "Lena", Phrase::own, true},      {"replace", "Lena", Phrase::another, false},
      {"replace", "Lena", Phrase::own, true},      {"replace", "Lena", Phrase::fresh, true},
      {"replace", "nell", Phrase::another, false}, {"replace", "nell", Phrase::fresh, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.owner + " " + std::to_string(static_cast<int>(c.phrase)));
    // A new store for each case, so no key carries over. put() now writes to it, while keychain_
    // and keys_ were built on the earlier one, which is why the case builds its own.
    store_ = std::make_shared<SecretStoreInMemory>();
    const VorpKeychain keychain(kService, store_);
    const OwnerKeyStore keys(keychain);
    const SymmetricKey mo = VorpKeyMaterial::generate();
    const SymmetricKey lena = VorpKeyMaterial::generate();
    keys.setOwnerKey(mo, "mo");
    keys.setOwnerKey(lena, "lena");
    put("owner-key.zed", "damaged");  // holds no key: passed over
    // mo's key and lena's are generated anew for each case, so the phrase is chosen here and not
    // in the table.
    const SymmetricKey typed = c.phrase == Phrase::another ? mo
                               : c.phrase == Phrase::own   ? lena
                                                           : VorpKeyMaterial::generate();
    const std::string phrase = VorpKeyMaterial::recoveryString(typed);
    // For nell this is nullopt, so the comparison after a refusal also proves that no key was
    // created for her.
    const std::optional<SymmetricKey> before = keys.ownerKey(c.owner);
    const int writesBefore = store_->writeCount();
    const std::string failure = failureText([&] {
      if (c.operation == "restore")
        keys.restoreOwnerKey(c.owner, phrase);
      else
        keys.replaceOwnerKey(c.owner, phrase, folder, TimePoint::now());
    });
    if (c.accepted) {
      EXPECT_EQ(failure, "<no failure>");
      EXPECT_EQ(keys.ownerKey(c.owner), typed);
    } else {
      // The verb and the owner's spelling are those of the refused call, but the holder, mo, comes
      // from the stored account.
      EXPECT_EQ(failure, "verification failed: refusing to " + c.operation + " the key for " + c.owner +
                             ": mo already holds that key on this computer, and one key belongs to one owner, or "
                             "each could read the other's backups. Nothing was changed. Use " + c.owner +
                             "'s own recovery key.");
      EXPECT_EQ(keys.ownerKey(c.owner), before);
      EXPECT_EQ(store_->writeCount(), writesBefore);
    }
  }
}

// A damaged item still holds a key for the sharing check: the key with a
// line break after it, or its recovery phrase stored as text, is refused for
// another owner as the whole key is, and so is a damaged older shared key;
// bytes that hold no key are passed over.
TEST_F(OwnerKeyStoreTest, ADamagedItemStillHoldsTheKeyItCanBeReadAs) {
  const std::string folder = dir_.file("kept");
  const SymmetricKey bea = VorpKeyMaterial::generate();
  struct Case {
    std::string name;
    std::string account;
    std::string value;
    std::string holder;  // who the refusal names; empty: accepted
  };
  const std::string shared = ": that recovery key is the older shared key";
  // The items are 33 and 34 bytes, a phrase as text, a damaged shared key, and one byte less than
  // a key. From the last no key can be read, so its phrase is free for another owner.
  const Case cases[] = {
      {"key and a line break", "owner-key.bea", raw(bea) + "\n", ": bea already holds"},
      {"key and two bytes", "owner-key.bea", raw(bea) + "\r\n", ": bea already holds"},
      {"its phrase as text", "owner-key.bea", VorpKeyMaterial::recoveryString(bea) + "\n", ": bea already holds"},
      {"older shared key and a line break", "master-encryption-key", raw(bea) + "\n", shared},
      {"a short item", "owner-key.bea", raw(bea).substr(0, 31), ""},
  };
  for (const Case& c : cases) {
    for (const std::string operation : {"restore", "replace"}) {
      SCOPED_TRACE(c.name + ", " + operation);
      store_ = std::make_shared<SecretStoreInMemory>();
      const OwnerKeyStore keys(VorpKeychain(kService, store_), std::nullopt, folder);
      put(c.account, c.value);
      keys.setOwnerKey(VorpKeyMaterial::generate(), "carol");
      // abe has no key; carol's own key is replaced (a restore refuses to for
      // another reason).
      const std::vector<std::string> owners =
          operation == "restore" ? std::vector<std::string>{"abe"} : std::vector<std::string>{"abe", "carol"};
      for (const std::string& owner : owners) {
        // The raw item is compared rather than the key, so that having no item at all counts as a
        // state to be kept too.
        const std::optional<std::string> before = item(OwnerKeyStore::account(owner));
        const std::string failure = failureText([&] {
          if (operation == "restore")
            keys.restoreOwnerKey(owner, VorpKeyMaterial::recoveryString(bea));
          else
            keys.replaceOwnerKey(owner, VorpKeyMaterial::recoveryString(bea), folder, TimePoint::now());
        });
        if (c.holder.empty()) {
          // abe takes the key, which no one held.
          EXPECT_EQ(failure, "<no failure>") << owner;
          // Ends the loop before carol's turn: abe now holds the key himself, so giving it to her
          // would rightly be refused, naming abe.
          break;
        }
        // The holder column is the text that follows the owner in the message, for instance
        // "refusing to restore the key for abe" and then ": bea already holds".
        EXPECT_NE(failure.find("refusing to " + operation + " the key for " + owner + c.holder), std::string::npos)
            << owner << ": " << failure;
        EXPECT_EQ(item(OwnerKeyStore::account(owner)), before);
      }
      // The damaged item is only read for the comparison. It is neither repaired nor removed, even
      // when the other owner's key is accepted.
      EXPECT_EQ(item(c.account), c.value);
    }
  }
}

// A kept file's owner is read from its name as the keep folder names it.
TEST_F(OwnerKeyStoreTest, AKeptFilesOwnerIsReadFromItsName) {
  // The beginning and the ending belong together, replaced with .txt and damaged with .bin; a
  // mixed pair has no owner. An owner may contain dashes, so ann-lee is what remains in front of
  // the time stamp and its optional number. A year may have more than four digits but not fewer. A
  // blank owner gives an empty string, which differs from a name that is no kept file's at all.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"replaced-key-bea-2026-01-01T00-00-00Z.txt", "bea"},
      {"damaged-key-bea-2026-01-01T00-00-00Z.bin", "bea"},
      {"replaced-key-bea-2026-01-01T00-00-00Z-12.txt", "bea"},
      {"replaced-key-ann-lee-2026-01-01T00-00-00Z.txt", "ann-lee"},
      {"damaged-key-bob2-2026-01-01T00-00-00Z-2.bin", "bob2"},
      {"replaced-key-zoë_x-12026-01-01T00-00-00Z.txt", "zoë_x"},
      {"replaced-key-bea-2026-01-01T00-00-00Z.bin", std::nullopt},
      {"damaged-key-bea-2026-01-01T00-00-00Z.txt", std::nullopt},
      {"replaced-key-bea-2026-01-01T00:00:00Z.txt", std::nullopt},
      {"replaced-key-bea-26-01-01T00-00-00Z.txt", std::nullopt},
      {"replaced-key--2026-01-01T00-00-00Z.txt", ""},
      {"replaced-key-bea.txt", std::nullopt},
      {"replaced-key-.txt", std::nullopt},
      {"notes.txt", std::nullopt},
  };
  for (const auto& [name, owner] : cases) EXPECT_EQ(OwnerKeyStore::keptFileOwner(name), owner) << name;
}

// A key kept in a file (replaced, or a damaged item written over) is one
// restore away from being its owner's again and opens that owner's earlier
// backups: another owner is refused it as if the owner still held it, while
// the owner it was kept for can still put it back.
TEST_F(OwnerKeyStoreTest, AKeyKeptForAnOwnerIsRefusedToAnother) {
  const std::string folder = dir_.file("replaced-keys");
  const OwnerKeyStore keys(keychain_, std::nullopt, folder);
  const TimePoint at = TimePoint::fromSeconds(1767225600);
  const SymmetricKey beaOld = VorpKeyMaterial::generate();
  keys.setOwnerKey(beaOld, "bea");
  // Leaves bea with a new key in the keyring and her old one just in a file.
  keys.replaceOwnerKey("bea", VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate()), folder, at);
  const SymmetricKey carolOld = VorpKeyMaterial::generate();
  // carol's old key reaches the folder by the other way: it was a damaged item, and the restore
  // kept its bytes before writing the new key.
  put("owner-key.carol", raw(carolOld) + "\n");
  keys.restoreOwnerKey("carol", VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate()));
  keys.setOwnerKey(VorpKeyMaterial::generate(), "dan");

  struct Case {
    std::string name;
    SymmetricKey key;
    std::string holder;
  };
  const Case cases[] = {{"a replaced key", beaOld, "bea"}, {"a damaged item's key", carolOld, "carol"}};
  using Write = std::function<void(const std::string& phrase)>;
  // Each entry pairs a verb with an owner for whom nothing else would stand in the way: abe holds
  // no key, and dan's may be replaced. The verb also appears in the expected message.
  const std::vector<std::tuple<std::string, std::string, Write>> writes = {
      {"restore", "abe", [&](const std::string& phrase) { keys.restoreOwnerKey("abe", phrase); }},
      {"replace", "dan", [&](const std::string& phrase) { keys.replaceOwnerKey("dan", phrase, folder, at); }},
      {"share", "abe",
       [&](const std::string& phrase) { keys.refuseSharedKey(VorpKeyMaterial::key(phrase), "abe", "share"); }},
  };
  for (const Case& c : cases) {
    // The lookup covers the kept files as well as the keyring; neither bea nor carol has this key
    // in the keyring any more.
    EXPECT_EQ(keys.otherOwnersWithKey(c.key, "abe"), std::vector<std::string>{c.holder}) << c.name;
    for (const auto& operation : writes) {
      const std::string& verb = std::get<0>(operation);
      const std::string& owner = std::get<1>(operation);
      const Write& write = std::get<2>(operation);
      SCOPED_TRACE(c.name + ", " + verb);
      // The whole content is compared, so a changed value would be noticed as well as an added
      // item.
      const auto itemsBefore = store_->items();
      EXPECT_EQ(failureText([&] { write(VorpKeyMaterial::recoveryString(c.key)); }),
                "verification failed: refusing to " + verb + " the key for " + owner + ": " + c.holder +
                    " already holds that key on this computer, and one key belongs to one owner, or each could read "
                    "the other's backups. Nothing was changed. Use " + owner + "'s own recovery key.");
      EXPECT_EQ(store_->items(), itemsBefore);
    }
  }

  // Each owner's own kept key goes back to them.
  EXPECT_EQ(keys.replaceOwnerKey(" Bea ", VorpKeyMaterial::recoveryString(beaOld), folder, at).key, beaOld);
  EXPECT_EQ(keys.ownerKey("bea"), beaOld);
  EXPECT_EQ(keys.replaceOwnerKey("carol", VorpKeyMaterial::recoveryString(carolOld), folder, at).key, carolOld);
  EXPECT_EQ(keys.ownerKey("carol"), carolOld);
}

// A damaged item is read the same way in the keyring and once kept in its
// file: every key it was read as stays held by its owner, and the file puts
// back the one key it stands for, or is refused naming no key when it could
// be more than one or none.
TEST_F(OwnerKeyStoreTest, AKeptDamagedItemIsReadAsTheKeyringReadIt) {
  const std::string folder = dir_.file("replaced-keys");
  const OwnerKeyStore keys(keychain_, std::nullopt, folder);
  const SymmetricKey first = VorpKeyMaterial::generate();
  const SymmetricKey other = VorpKeyMaterial::generate();
  const std::string phrase = VorpKeyMaterial::recoveryString(first);
  std::string lower = phrase;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  struct Case {
    std::string name;
    std::string item;
    size_t putBack;  // how many keys it gives back; one: `first`
  };
  // Damage of different kinds with the number of keys that can be put back: the fourth item
  // contains two different keys, the raw one and the one spelled out after it, and the last
  // contains none.
  const Case cases[] = {
      {"its phrase in lower case", lower, 1},
      {"its phrase on a line", phrase + "\n", 1},
      {"the key and a line break", raw(first) + "\n", 1},
      {"the key and another key's phrase", raw(first) + "\n" + VorpKeyMaterial::recoveryString(other) + "\n", 2},
      {"too short", raw(first).substr(0, 16), 0},
  };
  const TimePoint at = TimePoint::fromSeconds(1767225600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put("owner-key.alice", c.item);
    // The key store's own reading of the bytes is used as the reference, so the test compares the
    // keyring with the kept file instead of repeating the rules. It yields nothing for the short
    // item, and the loops over it then do nothing.
    const std::vector<SymmetricKey> held = OwnerKeyStore::keysReadableFrom(c.item);
    for (const SymmetricKey& key : held) EXPECT_EQ(keys.otherOwnersWithKey(key, "bob"), std::vector<std::string>{"alice"});
    const OwnerKeyStore::Replacement done =
        keys.replaceOwnerKey("alice", VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate()), folder, at);
    ASSERT_TRUE(done.oldKeyFile.has_value());
    EXPECT_EQ(done.oldKeysReadable, c.putBack);
    for (const SymmetricKey& key : held) {
      EXPECT_EQ(keys.otherOwnersWithKey(key, "bob"), std::vector<std::string>{"alice"});
      // find() returns where the text starts. It has to be right behind the standard opening of
      // the message, that is at position 21.
      EXPECT_EQ(failureText([&] { keys.restoreOwnerKey("bob", VorpKeyMaterial::recoveryString(key)); })
                    .find("refusing to restore the key for bob: alice already holds"),
                0u + std::string("verification failed: ").size());
    }
    // Covers both outcomes: a key that is read is compared with first inside the call, and a
    // refusal ends up as text for the branches below.
    const std::string failure = failureText([&] {
      EXPECT_EQ(OwnerKeyStore::keyInRecoveryFile(*done.oldKeyFile, folder), first);
    });
    if (c.putBack == 1) {
      EXPECT_EQ(failure, "<no failure>");
    } else if (c.putBack == 0) {
      EXPECT_EQ(failure, "verification failed: " + *done.oldKeyFile +
                             " holds no recovery phrase and no key (it is 16 bytes, a key is 32); nothing was read "
                             "from it");
    } else {
      // With two candidates a guess could put back the wrong key, so the file is refused and the
      // message gives the number of keys without showing either.
      EXPECT_EQ(failure, "verification failed: " + *done.oldKeyFile +
                             " is a damaged key kept as it was stored, and it can be read as 2 different keys, so "
                             "which one to put back is not clear; nothing was read from it");
    }
    // Removed so that in the next case alice is found through that case's item and file and not
    // through this one, which may hold the same key.
    std::filesystem::remove(*done.oldKeyFile);
  }
}

// Only a file this program kept from a damaged item, where it kept it, is
// read loosely; the same words anywhere else, or under another name, are
// read as a recovery file is.
TEST_F(OwnerKeyStoreTest, OnlyAKeptDamagedItemsFileIsReadLoosely) {
  const std::string folder = dir_.file("settings/replaced-keys");
  const SymmetricKey key = VorpKeyMaterial::generate();
  std::string lower = VorpKeyMaterial::recoveryString(key);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string stamp = "-2026-01-01T00-00-00Z";
  const std::string kept = folder + "/damaged-key-alice" + stamp + ".bin";
  // Four files with the same content, a phrase in lower case, which a recovery file is not allowed
  // to have. They differ in name and place, so a difference in reading can come from nothing else.
  test::writeFile(kept, lower);
  test::writeFile(folder + "/replaced-key-alice" + stamp + ".txt", lower);
  test::writeFile(folder + "/old/damaged-key-alice" + stamp + ".bin", lower);
  test::writeFile(dir_.file("elsewhere/damaged-key-alice" + stamp + ".bin"), lower);
  std::filesystem::create_symlink(kept, dir_.file("link-to-kept.bin"));
  std::filesystem::create_symlink(folder, dir_.file("folder-link"));
  struct Case {
    std::string path;
    std::optional<std::string> keepFolder;
    bool loose;
  };
  // Links are resolved on both sides: the kept file may be reached by a link with another name,
  // and the keep folder may be given as a link. A subfolder of the keep folder does not count as
  // the folder, and without a keep folder nothing is read loosely.
  const Case cases[] = {
      {kept, folder, true},
      {dir_.file("link-to-kept.bin"), folder, true},
      {kept, dir_.file("folder-link"), true},
      {dir_.file("folder-link/damaged-key-alice" + stamp + ".bin"), folder, true},
      {kept, std::nullopt, false},
      {folder + "/replaced-key-alice" + stamp + ".txt", folder, false},
      {folder + "/old/damaged-key-alice" + stamp + ".bin", folder, false},
      {dir_.file("elsewhere/damaged-key-alice" + stamp + ".bin"), folder, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " in " + c.keepFolder.value_or("<none>"));
    const std::string failure = failureText([&] { EXPECT_EQ(OwnerKeyStore::keyInRecoveryFile(c.path, c.keepFolder), key); });
    // The strict cases must fail although a key could be read from the same bytes, and the message
    // gives their length.
    if (c.loose)
      EXPECT_EQ(failure, "<no failure>");
    else
      EXPECT_EQ(failure, "verification failed: " + c.path +
                             " holds no recovery phrase and no key (it is 64 bytes, a key is 32); nothing was read "
                             "from it");
  }
}

// No key is ever written for an owner blank once trimmed (its item would be
// the bare prefix); one written before still counts as held, as does a key
// kept for it.
TEST_F(OwnerKeyStoreTest, ABlankOwnerGetsNoKeyAndOneItHoldsIsNoOneElses) {
  const std::string folder = dir_.file("replaced-keys");
  const OwnerKeyStore keys(keychain_, std::nullopt, folder);
  const std::string phrase = VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate());
  using Write = std::function<void(const std::string& owner)>;
  // The four operations that could end with a key stored for an owner; the verb is the one that
  // appears in the refusal.
  const std::vector<std::pair<std::string, Write>> writes = {
      {"restore", [&](const std::string& owner) { keys.restoreOwnerKey(owner, phrase); }},
      {"replace", [&](const std::string& owner) { keys.replaceOwnerKey(owner, phrase, folder, TimePoint::now()); }},
      {"create", [&](const std::string& owner) { keys.loadOrCreateOwnerKey(owner); }},
      {"share", [&](const std::string& owner) { keys.refuseSharedKey(VorpKeyMaterial::key(phrase), owner, "share"); }},
  };
  for (const auto& [verb, write] : writes) {
    // The last name consists of a blank, a tab and a no-break space, which trimming must remove as
    // well.
    for (const std::string owner : {"", " ", " \t\u00a0"}) {
      SCOPED_TRACE(verb + " '" + owner + "'");
      EXPECT_EQ(failureText([&] { write(owner); }),
                "verification failed: refusing to " + verb +
                    " a key for a blank owner name: a key belongs to one named owner. Nothing was changed.");
      EXPECT_EQ(store_->writeCount(), 0);
    }
  }

  const SymmetricKey blank = VorpKeyMaterial::generate();
  // The account that a blank owner maps to is the bare prefix. Planting it directly is the one way
  // to get it here, as the calls above refuse to.
  put("owner-key.", raw(blank));
  // Loading an existing key for a blank owner still works; the refusal concerns making a new one.
  EXPECT_EQ(keys.loadOrCreateOwnerKey(" ").key, blank);
  // The holder is reported by its empty name. Messages put words in place of it, as the next check
  // and ownersInWords() show.
  EXPECT_EQ(keys.otherOwnersWithKey(blank, "alice"), std::vector<std::string>{""});
  EXPECT_EQ(failureText([&] { keys.restoreOwnerKey("alice", VorpKeyMaterial::recoveryString(blank)); }),
            "verification failed: refusing to restore the key for alice: an owner with a blank name already holds "
            "that key on this computer, and one key belongs to one owner, or each could read the other's backups. "
            "Nothing was changed. Use alice's own recovery key.");
  EXPECT_EQ(OwnerKeyStore::ownersInWords({"", "bea"}), "an owner with a blank name and bea");

  const SymmetricKey kept = VorpKeyMaterial::generate();
  // A blank owner leaves two dashes in a row in the file's name, which is still read as a kept
  // file.
  test::writeFile(folder + "/replaced-key--2026-01-01T00-00-00Z.txt",
                  "Kept.\n\n" + VorpKeyMaterial::recoveryString(kept) + "\n");
  EXPECT_EQ(keys.otherOwnersWithKey(kept, "alice"), std::vector<std::string>{""});
  EXPECT_EQ(item("owner-key.alice"), std::nullopt);
}

// Only what a restore could read as one owner's key counts: a file under
// another name, a folder under a kept file's name, or a file holding two
// phrases (a restore refuses it) is passed over; no keep folder yet is
// nothing kept.
TEST_F(OwnerKeyStoreTest, OnlyAKeptFileThatGivesAKeyCountsAsHeld) {
  const std::string folder = dir_.file("replaced-keys");
  const OwnerKeyStore keys(keychain_, std::nullopt, folder);
  const SymmetricKey key = VorpKeyMaterial::generate();
  const std::string phrase = VorpKeyMaterial::recoveryString(key);
  // The keep folder does not exist at this point, and that must not be an error.
  EXPECT_TRUE(keys.otherOwnersWithKey(key, "abe").empty());
  const std::string stamp = "-2026-01-01T00-00-00Z";
  test::writeFile(folder + "/notes.txt", phrase + "\n");
  // A folder that carries a kept file's name: opening it as a file would fail, so it has to be
  // passed over rather than end the search.
  FileSystem::createFolders(folder + "/replaced-key-yan" + stamp + ".txt");
  test::writeFile(folder + "/replaced-key-zed" + stamp + ".txt",
                  phrase + "\n" + VorpKeyMaterial::recoveryString(VorpKeyMaterial::generate()) + "\n");
  EXPECT_TRUE(keys.otherOwnersWithKey(key, "abe").empty());
  test::writeFile(folder + "/damaged-key-xi" + stamp + "-2.bin", raw(key) + "\r\n");
  test::writeFile(folder + "/replaced-key-mo" + stamp + ".txt", "Kept.\n\n" + phrase + "\n");
  // The names come back sorted, although the file for xi was written first.
  EXPECT_EQ(keys.otherOwnersWithKey(key, "abe"), (std::vector<std::string>{"mo", "xi"}));
  // The owner asked about is left out, again in whatever spelling, so just the other holder
  // remains.
  EXPECT_EQ(keys.otherOwnersWithKey(key, "XI"), (std::vector<std::string>{"mo"}));
}

// The older shared key opens for every owner's keyring: sealing an owner's
// new backups with it would share them with everyone here.
TEST_F(OwnerKeyStoreTest, TheOlderSharedKeyIsNoOwnersKey) {
  const SymmetricKey master = VorpKeyMaterial::generate();
  keychain_.setMasterKey(master);
  keys_.setOwnerKey(VorpKeyMaterial::generate(), "lena");
  const std::string phrase = VorpKeyMaterial::recoveryString(master);
  // The two refusals share this text and differ in the verb and the owner around it.
  const std::string tail = ": that recovery key is the older shared key from before keys were split per person, and "
                           "every owner on this computer can read what it seals. Nothing was changed. Use ";
  const int writesBefore = store_->writeCount();
  EXPECT_EQ(failureText([&] { keys_.restoreOwnerKey("nell", phrase); }),
            "verification failed: refusing to restore the key for nell" + tail + "nell's own recovery key.");
  // Replacing is refused as well, before the old key is kept or the new one written: the write
  // count covers both calls.
  EXPECT_EQ(failureText([&] { keys_.replaceOwnerKey("lena", phrase, dir_.file("kept"), TimePoint::now()); }),
            "verification failed: refusing to replace the key for lena" + tail + "lena's own recovery key.");
  EXPECT_EQ(store_->writeCount(), writesBefore);
  EXPECT_TRUE(keys_.isLegacyMasterKey(master));
  put("master-encryption-key", "damaged");
  // Here a damaged master key gives false, unlike hasLegacyMasterKey(), which throws: a key is
  // compared with one that cannot be read as equal to it.
  EXPECT_FALSE(keys_.isLegacyMasterKey(master));
}

TEST_F(OwnerKeyStoreTest, OtherOwnersWithTheSameKeyAreFoundByTheKeyItself) {
  const SymmetricKey shared = VorpKeyMaterial::generate();
  keys_.setOwnerKey(shared, "mo");
  keys_.setOwnerKey(shared, "nell");
  keys_.setOwnerKey(shared, "lena");
  keys_.setOwnerKey(VorpKeyMaterial::generate(), "amy");
  // The owner asking is left out under a different spelling, and amy because her key differs. The
  // result is in alphabetical order, not in the order of storing.
  EXPECT_EQ(keys_.otherOwnersWithKey(shared, " Mo "), (std::vector<std::string>{"lena", "nell"}));
  EXPECT_EQ(OwnerKeyStore::ownersInWords({"lena", "nell", "zoe"}), "lena, nell and zoe");
  store_->failWith(SecretStoreInMemory::Operation::read, SecretStore::interactionNotAllowed, "owner-key.nell");
  // One account that cannot be read ends the search. Skipping it would report a list that looks
  // complete and might lack a holder.
  EXPECT_THROW(keys_.otherOwnersWithKey(shared, "mo"), VorpError);
  // Now the list of accounts itself fails, which has a message of its own because no single owner
  // is concerned.
  store_->failWith(SecretStoreInMemory::Operation::list, SecretStore::notAvailable);
  EXPECT_EQ(failureText([&] { keys_.otherOwnersWithKey(shared, "amy"); }),
            "no keyring service is running, so the list of keys stored on this computer could not be read. Start "
            "your desktop's keyring (GNOME Keyring, KWallet or another Secret Service), or log in to a desktop "
            "session that runs one, then try again.");
}

TEST_F(OwnerKeyStoreTest, RestoreKeepsTheKeyWhenTheFlagCannotBeStored) {
  // Only the write of the confirmation fails. The key is stored before it, so the call throws and
  // the key is nevertheless in place; repeating the restore is then a matter of the flag alone.
  store_->failWith(SecretStoreInMemory::Operation::write, SecretStore::notAvailable, "recovery-confirmed.sam");
  const SymmetricKey key = VorpKeyMaterial::generate();
  EXPECT_THROW(keys_.restoreOwnerKey("sam", VorpKeyMaterial::recoveryString(key)), VorpError);
  EXPECT_EQ(keys_.ownerKey("sam"), key);
  EXPECT_FALSE(keychain_.hasConfirmedRecoveryKey("sam"));
}

TEST_F(OwnerKeyStoreTest, OwnersWithKeysKeepsTheCallersFormAndOrder) {
  keys_.setOwnerKey(VorpKeyMaterial::generate(), "bob");
  // Names are returned as they were passed in, duplicates included: " BOB " and "bob" are one
  // owner but two entries.
  EXPECT_EQ(keys_.ownersWithKeys({"alice", " BOB ", "carol", "bob"}), (std::vector<std::string>{" BOB ", "bob"}));
  store_->failWith(SecretStoreInMemory::Operation::read, SecretStore::notAvailable, "owner-key.carol");
  // carol's state cannot be known, so the call fails instead of leaving her out as if she had no
  // key.
  EXPECT_THROW(keys_.ownersWithKeys({"bob", "carol"}), VorpError);
}

TEST_F(OwnerKeyStoreTest, KeyringCryptoOpensWhatTheLegacyKeySealed) {
  const SymmetricKey master = VorpKeyMaterial::generate();
  // Sealed with the master key alone, as data was before owners had keys of their own.
  const std::vector<uint8_t> old = VorpCrypto(master, {}).seal(std::vector<uint8_t>{1, 2, 3});
  keychain_.setMasterKey(master);
  // dora has no key yet, so one is created here. It cannot open the old data; the master key added
  // as legacy has to.
  const OwnerKeyring ring = keys_.keyring("dora");
  EXPECT_EQ(ring.crypto().open(old), (std::vector<uint8_t>{1, 2, 3}));
}

// Two reads of one account that meet: the first of them waits (a few
// seconds at most) until the second has come too, so both answer before
// either caller goes on, the way two key creations that start together
// read. Every other read passes at once.
class MeetingStore final : public SecretStore {
 public:
  // Wraps the store under test and watches a single account; other calls go straight through.
  MeetingStore(std::shared_ptr<SecretStoreInMemory> inner, std::string account)
      : inner_(std::move(inner)), account_(std::move(account)) {}

  ReadResult read(const std::string& service, const std::string& account) override {
    // The read comes before the waiting. The other way round, the second reader could still see
    // what the first wrote, and the race would not be forced.
    ReadResult result = inner_->read(service, account);
    if (account != account_) return result;
    std::unique_lock<std::mutex> hold(mutex_);
    // Counting and waking happen under the mutex, so the second arrival cannot slip between the
    // first one's check and its wait. From the third read on nobody waits.
    if (++reads_ <= 2) {
      changed_.notify_all();
      // The condition guards against waking without cause. The time limit is needed because the
      // other reader may be held back, for example by the lock file, and would then never arrive
      // while this one waits.
      changed_.wait_for(hold, std::chrono::seconds(5), [this] { return reads_ >= 2; });
    }
    return result;
  }
  int32_t write(const std::string& service, const std::string& account, std::string_view value) override {
    return inner_->write(service, account, value);
  }
  int32_t remove(const std::string& service, const std::string& account) override {
    return inner_->remove(service, account);
  }
  ListResult accounts(const std::string& service) override { return inner_->accounts(service); }

 private:
  std::shared_ptr<SecretStoreInMemory> inner_;
  std::string account_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // Counts the reads of the watched account, guarded by mutex_.
  int reads_ = 0;
};

// Two creations of a new owner's key at once: one key, reported as new
// once, and the other creation finds it instead of replacing it.
TEST_F(OwnerKeyStoreTest, TwoCreationsAtOnceMakeOneKey) {
  // Built over the fixture's store, so item() and writeCount() see what both creators did.
  const auto meeting = std::make_shared<MeetingStore>(store_, "owner-key.erin");
  const std::string lock = dir_.file("settings/" + std::string(OwnerKeyStore::lockFileName));
  std::vector<VorpKeychain::LoadedKey> created;
  std::mutex createdLock;
  std::vector<std::thread> creators;
  for (int i = 0; i < 2; ++i) {
    creators.emplace_back([&] {
      // Each thread has a key store of its own, and the two have just the secret store and the
      // lock file in common, much like two running programs.
      const OwnerKeyStore keys(VorpKeychain(kService, meeting), lock);
      const VorpKeychain::LoadedKey loaded = keys.loadOrCreateOwnerKey("erin");
      std::lock_guard<std::mutex> hold(createdLock);
      created.push_back(loaded);
    });
  }
  // After the joins no thread touches the results, so they are read without the mutex.
  for (std::thread& t : creators) t.join();
  ASSERT_EQ(created.size(), 2u);
  // Two flags that differ mean that exactly one creation reports the key as new.
  EXPECT_NE(created[0].isNew, created[1].isNew);
  EXPECT_EQ(created[0].key, created[1].key);
  EXPECT_EQ(item("owner-key.erin"), raw(created[0].key));
  // A single write shows that the loser did not store a key and then replace it, which equal keys
  // at the end would not prove.
  EXPECT_EQ(store_->writeCount(), 1);
  struct stat st {};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Another process that writes a key holds the settings folder's key lock:
// no key is read for creating, or written, until it lets go.
TEST_F(OwnerKeyStoreTest, AKeyIsCreatedOnlyWhileNoOtherProcessHoldsTheKeyLock) {
  const std::string lock = dir_.file(OwnerKeyStore::lockFileName);
  // Taken before the thread starts, so the creator finds the lock held from the beginning.
  std::optional<FileSystem::FileLock> otherProcess = FileSystem::FileLock::tryAcquire(lock);
  ASSERT_TRUE(otherProcess.has_value());
  std::optional<VorpKeychain::LoadedKey> created;
  std::thread creator([&] { created = OwnerKeyStore(keychain_, lock).loadOrCreateOwnerKey("sam"); });
  // Gives the creator time to get as far as it can. A creation that ignored the lock would have
  // written by now, and the count would show it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(store_->writeCount(), 0);
  // Meanwhile the other process stored sam's key; this creation finds it.
  const SymmetricKey theirs = VorpKeyMaterial::generate();
  // keys_ was built without a lock file, so this write goes through while the lock is held; it
  // plays the other process storing its key.
  keys_.setOwnerKey(theirs, "sam");
  // Released after the key is stored. The creator can go on only now, and it has to read again
  // under the lock instead of acting on an earlier answer.
  otherProcess.reset();
  creator.join();
  ASSERT_TRUE(created.has_value());
  EXPECT_FALSE(created->isNew);
  EXPECT_EQ(created->key, theirs);
  // The one write is the other process's; the creator added none.
  EXPECT_EQ(store_->writeCount(), 1);
}

}  // namespace
}  // namespace tessaly
