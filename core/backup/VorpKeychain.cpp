/*
 * Keeps keys, recovery flags and destination credentials as items of one service in a secret
 * store. The methods for each kind build an account name and go through get(), set() and remove(),
 * where store statuses become results or errors. Failures are worded in two steps: itemWords()
 * names the item, and keyringProblem() puts the cause before it and the advice after it. No secret
 * is held as a member, so each call sees what the store holds at that moment.
 */
#include "backup/VorpKeychain.h"

#include <openssl/crypto.h>

#include "platform/ProcessDumps.h"
#include "crypto/VorpKeyMaterial.h"
#include "records/VorpError.h"
#include "settings/ArchiveIdentity.h"

namespace tessaly {
namespace {

// A view of the key's own bytes, which avoids another copy of the secret; it is valid only while
// the key lives.
std::string_view bytesOf(const SymmetricKey& key) {
  return {reinterpret_cast<const char*>(key.bytes().data()), key.bytes().size()};
}

// Stored key bytes are wiped once they have become a key (or been refused).
struct WipedBytes {
  // The destructor wipes only the buffer held at that time, so the vector must not grow while it
  // is in here: the old buffer would be freed unwiped.
  std::vector<uint8_t> bytes;
  // OPENSSL_cleanse is used because a plain memset just before the memory is freed may be
  // optimised away.
  ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

}  // namespace

VorpKeychain::VorpKeychain(std::string service, std::shared_ptr<SecretStore> store)
    : service_(std::move(service)), store_(std::move(store)) {}

std::optional<std::vector<uint8_t>> VorpKeychain::get(const std::string& account) const {
  // What comes back may be a key or a storage secret: no core file of this
  // process may hold it.
  ProcessDumps::forbid();
  SecretStore::ReadResult result = store_->read(service_, account);
  if (result.status == SecretStore::itemNotFound) return std::nullopt;
  // A locked keyring says nothing about whether the item exists: it is
  // never taken for "not found", so no caller makes a key in its place.
  if (result.status != SecretStore::success) throw keyringProblem(result.status, itemWords(account) + " could not be read");
  // Moved out, since copying would leave a second buffer with the secret to be freed unwiped.
  return std::move(result.value);
}

void VorpKeychain::set(std::string_view value, const std::string& account) const {
  ProcessDumps::forbid();
  const int32_t status = store_->write(service_, account, value);
  if (status != SecretStore::success) {
    const std::string what = itemWords(account);
    // The verb depends on how itemWords() ends its phrase: "sign-in details were not saved", but
    // "the older shared key was not saved". A new plural phrase there needs a matching case here.
    throw keyringProblem(status, what + (what.ends_with("details") ? " were" : " was") + " not saved");
  }
}

void VorpKeychain::remove(const std::string& account) const {
  const int32_t status = store_->remove(service_, account);
  if (status != SecretStore::success && status != SecretStore::itemNotFound)
    throw keyringProblem(status, itemWords(account) + " could not be removed");
}

// Filtering keeps the order in which the store listed the accounts, and an empty prefix keeps them
// all.
std::vector<std::string> VorpKeychain::accounts(std::string_view prefix) const {
  SecretStore::ListResult result = store_->accounts(service_);
  if (result.status != SecretStore::success)
    throw keyringProblem(result.status, "the list of keys stored on this computer could not be read");
  std::erase_if(result.accounts, [&](const std::string& account) { return !account.starts_with(prefix); });
  return std::move(result.accounts);
}

// Tries the prefixes first, then the two fixed names, and otherwise returns the account name
// itself. For example, "owner-key.home" becomes "home's encryption key". The destination phrase
// leaves out the id.
std::string VorpKeychain::itemWords(std::string_view account) {
  const auto after = [&](std::string_view prefix) -> std::optional<std::string> {
    // A bare prefix with nothing after it does not count as a match, so no phrase is built around
    // an empty owner name.
    if (account.substr(0, prefix.size()) != prefix || account.size() == prefix.size()) return std::nullopt;
    return std::string(account.substr(prefix.size()));
  };
  if (const auto owner = after("owner-key.")) return *owner + "'s encryption key";
  if (const auto owner = after(ownerConfirmedPrefix)) return "the note that " + *owner + "'s recovery key was saved";
  if (after(destinationPrefix)) return "the backup destination's sign-in details";
  if (account == masterKeyAccount) return "the older shared key";
  if (account == masterConfirmedAccount) return "the note that the recovery key was saved";
  return std::string(account);
}

// The consequence is set in the middle of a sentence, after "so" and before a full stop, so
// callers pass a clause without closing punctuation.
VorpError VorpKeychain::keyringProblem(int32_t status, const std::string& consequence) {
  // What is wrong and what to do, in words: a status number means nothing
  // to the person reading it.
  if (status == SecretStore::userCanceled)
    return VorpError::keyring("the keyring's password prompt was cancelled, so " + consequence +
                              ". Try again, and enter the keyring's password when it asks (unless you changed it, "
                              "the password you log in with).");
  // lockedText has to open the message, as callers can tell this case by the start of the text;
  // the same holds for notRunningText below.
  if (status == SecretStore::interactionNotAllowed)
    return VorpError::keyring(std::string(lockedText) + ", so " + consequence + ". Unlock it and try again.");
  if (status == SecretStore::notAvailable)
    return VorpError::keyring(std::string(notRunningText) + ", so " + consequence +
                              ". Start your desktop's keyring (GNOME Keyring, KWallet or another Secret Service), "
                              "or log in to a desktop session that runs one, then try again.");
  return VorpError::keyring("the keyring answered with an error, so " + consequence +
                            ". Try again; if it keeps failing, log out and back in to restart the keyring.");
}

std::optional<SymmetricKey> VorpKeychain::masterKey() const {
  std::optional<std::vector<uint8_t>> value = get(masterKeyAccount);
  if (!value) return std::nullopt;
  // Takes over the buffer from get(), so the bytes are wiped on the way out whether a key is
  // returned or the length check throws.
  const WipedBytes stored{std::move(*value)};
  if (stored.bytes.size() != SymmetricKey::byteCount) {
    // The message gives only the length found, never the bytes.
    throw VorpError::verificationFailed("the stored encryption key is " + std::to_string(stored.bytes.size()) +
                                        " bytes, expected 32 \u2014 it is damaged. Restore it from your recovery key.");
  }
  return SymmetricKey::fromBytes(stored.bytes);
}

void VorpKeychain::setMasterKey(const SymmetricKey& key) const {
  set(bytesOf(key), masterKeyAccount);
}

VorpKeychain::LoadedKey VorpKeychain::loadOrCreateMasterKey() const {
  // Only an absent item leads on to a new key. An exception from masterKey() passes through, so a
  // key that is locked away or damaged is not overwritten.
  if (std::optional<SymmetricKey> existing = masterKey()) return {*existing, false};
  const SymmetricKey key = VorpKeyMaterial::generate();
  // Stored before it is returned: if this throws, the caller gets no key and cannot encrypt
  // anything with one that was never saved.
  setMasterKey(key);
  return {key, true};
}

// The text is turned into a key first, so an exception there leaves the stored key as it was. The
// flag is set last and so is never written for a key that failed to be stored.
SymmetricKey VorpKeychain::restoreMasterKey(std::string_view recoveryString) const {
  const SymmetricKey key = VorpKeyMaterial::key(recoveryString);
  setMasterKey(key);
  confirmRecoveryKeySaved();
  return key;
}

bool VorpKeychain::hasConfirmedRecoveryKey() const {
  try {
    // Only VorpError is taken as "not confirmed"; other exceptions still reach the caller.
    return get(masterConfirmedAccount).has_value();
  } catch (const VorpError&) {
    return false;
  }
}

void VorpKeychain::confirmRecoveryKeySaved() const {
  set(confirmedValue, masterConfirmedAccount);
}

// Reading and writing the flag both build the name here, so spellings of an owner that normalise
// alike share one flag.
std::string VorpKeychain::confirmedAccount(std::string_view owner) {
  return ownerConfirmedPrefix + ArchiveIdentity::normalize(owner);
}

bool VorpKeychain::hasConfirmedRecoveryKey(std::string_view owner) const {
  try {
    return get(confirmedAccount(owner)).has_value();
  } catch (const VorpError&) {
    return false;
  }
}

void VorpKeychain::confirmRecoveryKeySaved(std::string_view owner) const {
  set(confirmedValue, confirmedAccount(owner));
}

std::optional<VorpKeychain::DestinationCredentials> VorpKeychain::credentials(const std::string& destinationID) const {
  std::optional<std::vector<uint8_t>> value = get(destinationPrefix + destinationID);
  if (!value) return std::nullopt;
  const WipedBytes stored{std::move(*value)};
  // The view points into the stored buffer, which therefore has to stay alive until the parse
  // below is done.
  const std::string_view text(reinterpret_cast<const char*>(stored.bytes.data()), stored.bytes.size());
  return fromJson<DestinationCredentials>(JsonRead::parse(text));
}

// Replaces the whole item without merging: a field left empty here is gone afterwards, even if the
// earlier value had it. To change one field, load the credentials, edit them and store them all.
void VorpKeychain::setCredentials(const DestinationCredentials& credentials, const std::string& destinationID) const {
  std::string json = toJson(credentials).dump();
  set(json, destinationPrefix + destinationID);
  OPENSSL_cleanse(json.data(), json.size());
}

void VorpKeychain::removeCredentials(const std::string& destinationID) const {
  remove(destinationPrefix + destinationID);
}

// The date form is ignored because none of the fields is a date.
Json JsonCodec<VorpKeychain::DestinationCredentials>::encode(const VorpKeychain::DestinationCredentials& c, DateForm) {
  Json j = Json::object();
  JsonWrite::optional(j, "accessKeyID", c.accessKeyID);
  JsonWrite::optional(j, "secretAccessKey", c.secretAccessKey);
  JsonWrite::optional(j, "accountID", c.accountID);
  JsonWrite::optional(j, "endpoint", c.endpoint);
  JsonWrite::optional(j, "region", c.region);
  JsonWrite::optional(j, "bucket", c.bucket);
  JsonWrite::optional(j, "prefix", c.prefix);
  JsonWrite::optional(j, "refreshToken", c.refreshToken);
  JsonWrite::optional(j, "clientID", c.clientID);
  return j;
}

// No field is required, so an empty object gives credentials with nothing set; callers have to
// check for the fields they need.
VorpKeychain::DestinationCredentials JsonCodec<VorpKeychain::DestinationCredentials>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "destination credentials");
  VorpKeychain::DestinationCredentials c;
  c.accessKeyID = JsonRead::optionalString(j, "accessKeyID");
  c.secretAccessKey = JsonRead::optionalString(j, "secretAccessKey");
  c.accountID = JsonRead::optionalString(j, "accountID");
  c.endpoint = JsonRead::optionalString(j, "endpoint");
  c.region = JsonRead::optionalString(j, "region");
  c.bucket = JsonRead::optionalString(j, "bucket");
  c.prefix = JsonRead::optionalString(j, "prefix");
  c.refreshToken = JsonRead::optionalString(j, "refreshToken");
  c.clientID = JsonRead::optionalString(j, "clientID");
  return c;
}

}  // namespace tessaly
