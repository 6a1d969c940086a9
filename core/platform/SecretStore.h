#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Secrets at rest: items identified by a service and an account, each holding
// bytes. The operations answer with a status instead of throwing, so callers
// can tell "no such item" from a failure and name the status in their own
// message. There is never a fallback to plain files: a store that cannot
// reach its backend fails every operation.
class SecretStore {
 public:
  // Status numbers keep the meaning of the Keychain's, whose texts the
  // callers print: 0 success, -25300 item not found, and a failure code
  // otherwise.
  static constexpr int32_t success = 0;
  static constexpr int32_t itemNotFound = -25300;
  // No secret service could be reached (none running, no session bus).
  static constexpr int32_t notAvailable = -25291;
  // The collection is locked and unlocking it needs someone at the screen.
  static constexpr int32_t interactionNotAllowed = -25308;
  // The backend answered with an error of its own.
  static constexpr int32_t internalError = -26276;
  // The keyring's own prompt (to unlock it, or to choose a password for a
  // new one) was cancelled.
  static constexpr int32_t userCanceled = -128;

  struct ReadResult {
    int32_t status = success;
    // The bytes when status is success.
    std::optional<std::vector<uint8_t>> value;
  };

  struct ListResult {
    int32_t status = success;
    // The accounts when status is success, sorted, each once.
    std::vector<std::string> accounts;
  };

  virtual ~SecretStore() = default;

  // The item's bytes, itemNotFound, or a failure. An item that exists in a
  // locked collection (its unlock prompt dismissed or unanswerable) is
  // interactionNotAllowed, never itemNotFound: a caller that took it for
  // "no item" would make a new key in its place.
  virtual ReadResult read(const std::string& service, const std::string& account) = 0;

  // Stores the bytes, replacing the value of an existing item of the same
  // service and account in place (readers never see it missing meanwhile).
  virtual int32_t write(const std::string& service, const std::string& account, std::string_view value) = 0;

  // Deletes the item; itemNotFound when there was none.
  virtual int32_t remove(const std::string& service, const std::string& account) = 0;

  // The accounts of every item of the service, without their values: what
  // a caller compares next it reads item by item, each read answering for
  // itself (a locked item included).
  virtual ListResult accounts(const std::string& service) = 0;
};

}  // namespace tessaly
