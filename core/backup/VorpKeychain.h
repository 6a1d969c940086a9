#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SecretStore.h"
#include "common/Json.h"
#include "crypto/SymmetricKey.h"
#include "records/VorpError.h"

namespace tessaly {

// The one place secrets are kept at rest: items of one service (the app
// identifier, so the app and qxctl share them) in the platform secret store.
// Every call reaches the store; nothing is cached. A store that does not
// answer throws VorpError (keyring) with a sentence that names the account,
// says what is wrong ("the keyring is locked", "no keyring service is
// running") and what to do, and never a status number; a damaged key throws
// VorpError (verificationFailed). An absent item is never a failure, and
// only a clear "not found" counts as absent.
class VorpKeychain {
 public:
  // Credentials of one backup destination, kept as UTF-8 JSON.
  struct DestinationCredentials {
    std::optional<std::string> accessKeyID;
    std::optional<std::string> secretAccessKey;
    std::optional<std::string> accountID;
    std::optional<std::string> endpoint;
    std::optional<std::string> region;
    std::optional<std::string> bucket;
    std::optional<std::string> prefix;
    std::optional<std::string> refreshToken;
    std::optional<std::string> clientID;

    friend bool operator==(const DestinationCredentials&, const DestinationCredentials&) = default;
  };

  struct LoadedKey {
    SymmetricKey key;
    bool isNew;
  };

  static constexpr const char* masterKeyAccount = "master-encryption-key";
  static constexpr const char* masterConfirmedAccount = "master-key-recovery-confirmed";
  static constexpr const char* ownerConfirmedPrefix = "recovery-confirmed.";
  static constexpr const char* destinationPrefix = "destination.";
  static constexpr std::string_view confirmedValue = "confirmed";
  // How a locked keyring (or a dismissed unlock prompt) is told apart from
  // an absent item, at the start of the error's text.
  static constexpr std::string_view lockedText = "the keyring is locked";
  // How a desktop without a keyring service is told apart.
  static constexpr std::string_view notRunningText = "no keyring service is running";

  VorpKeychain(std::string service, std::shared_ptr<SecretStore> store);

  const std::string& service() const { return service_; }

  // The item's bytes, or nothing when there is no such item.
  std::optional<std::vector<uint8_t>> get(const std::string& account) const;
  // Stores the bytes, replacing any earlier value of the account.
  void set(std::string_view value, const std::string& account) const;
  // Deletes the item; an absent item is no failure.
  void remove(const std::string& account) const;
  // The accounts of the service's items that start with `prefix`, sorted.
  std::vector<std::string> accounts(std::string_view prefix) const;

  // The legacy master key; fails when the stored value is not 32 bytes.
  std::optional<SymmetricKey> masterKey() const;
  void setMasterKey(const SymmetricKey& key) const;
  // The stored master key, else a new random one that is stored first. A
  // damaged or unreadable key fails and nothing is created.
  LoadedKey loadOrCreateMasterKey() const;
  // Stores the key the recovery text stands for and marks it confirmed.
  SymmetricKey restoreMasterKey(std::string_view recoveryString) const;

  // Presence of the flag alone counts; a store that cannot be read counts as
  // "not confirmed".
  bool hasConfirmedRecoveryKey() const;
  void confirmRecoveryKeySaved() const;
  // The same per owner, the owner normalised as archive owners are.
  bool hasConfirmedRecoveryKey(std::string_view owner) const;
  void confirmRecoveryKeySaved(std::string_view owner) const;
  static std::string confirmedAccount(std::string_view owner);

  // The destination id is used as given, without normalisation.
  std::optional<DestinationCredentials> credentials(const std::string& destinationID) const;
  void setCredentials(const DestinationCredentials& credentials, const std::string& destinationID) const;
  void removeCredentials(const std::string& destinationID) const;

 private:
  // The error for a store status other than success and "not found";
  // `consequence` says what did not happen ("sam's encryption key could not
  // be read").
  static VorpError keyringProblem(int32_t status, const std::string& consequence);

 public:
  // What an item is, in the user's words ("erin's encryption key"): item
  // names are this program's own and mean nothing to the person reading.
  static std::string itemWords(std::string_view account);

 private:

  std::string service_;
  std::shared_ptr<SecretStore> store_;
};

template <>
struct JsonCodec<VorpKeychain::DestinationCredentials> {
  static Json encode(const VorpKeychain::DestinationCredentials& c, DateForm form);
  static VorpKeychain::DestinationCredentials decode(const Json& j, DateForm form);
};

}  // namespace tessaly
