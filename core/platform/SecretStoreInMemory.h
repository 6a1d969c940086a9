#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/SecretStore.h"

namespace tessaly {

// A secret store held in memory, for tests of its callers. Besides the items
// it can be told to fail an operation with a given status, to exercise every
// failure path of a caller.
class SecretStoreInMemory final : public SecretStore {
 public:
  enum class Operation { read, write, remove, list };

  ReadResult read(const std::string& service, const std::string& account) override;
  int32_t write(const std::string& service, const std::string& account, std::string_view value) override;
  int32_t remove(const std::string& service, const std::string& account) override;
  // Fails as told for list, else as a read of every account is told to.
  ListResult accounts(const std::string& service) override;

  // Every later call of `operation` (for any account, or only for `account`
  // when given) answers `status` and changes nothing; success clears it.
  void failWith(Operation operation, int32_t status, const std::optional<std::string>& account = std::nullopt);

  // The stored items, by (service, account).
  std::map<std::pair<std::string, std::string>, std::string> items() const;
  // Number of successful writes, to show that a caller wrote nothing.
  int writeCount() const;

 private:
  std::optional<int32_t> failure(Operation operation, const std::string& account) const;

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> items_;
  std::map<std::pair<Operation, std::optional<std::string>>, int32_t> failures_;
  int writes_ = 0;
};

}  // namespace tessaly
