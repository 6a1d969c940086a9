/*
 * Keeps items and planned failures in two maps behind one mutex. Each store operation locks, looks
 * for a planned failure and only then touches the items, so a failing call leaves them and the
 * write count unchanged.
 */
#include "platform/SecretStoreInMemory.h"

namespace tessaly {

// Called with mutex_ already held; locking it again here would be undefined, as it is not
// recursive. An entry for this account wins over the one for every account.
std::optional<int32_t> SecretStoreInMemory::failure(Operation operation, const std::string& account) const {
  if (auto it = failures_.find({operation, account}); it != failures_.end()) return it->second;
  if (auto it = failures_.find({operation, std::nullopt}); it != failures_.end()) return it->second;
  return std::nullopt;
}

SecretStore::ReadResult SecretStoreInMemory::read(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (auto status = failure(Operation::read, account)) return {*status, std::nullopt};
  auto it = items_.find({service, account});
  if (it == items_.end()) return {itemNotFound, std::nullopt};
  return {success, std::vector<uint8_t>(it->second.begin(), it->second.end())};
}

int32_t SecretStoreInMemory::write(const std::string& service, const std::string& account, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (auto status = failure(Operation::write, account)) return *status;
  items_[{service, account}] = std::string(value);
  ++writes_;
  return success;
}

int32_t SecretStoreInMemory::remove(const std::string& service, const std::string& account) {
  std::lock_guard lock(mutex_);
  if (auto status = failure(Operation::remove, account)) return *status;
  return items_.erase({service, account}) > 0 ? success : itemNotFound;
}

SecretStore::ListResult SecretStoreInMemory::accounts(const std::string& service) {
  std::lock_guard lock(mutex_);
  // A failure planned for reading a single account does not fail the listing; only entries without
  // an account are looked up.
  for (const auto& key : {std::pair{Operation::list, std::optional<std::string>()},
                          std::pair{Operation::read, std::optional<std::string>()}}) {
    if (auto it = failures_.find(key); it != failures_.end()) return {it->second, {}};
  }
  ListResult result;
  // The map is ordered by service, then account, and its keys are unique, so the accounts come out
  // sorted without duplicates.
  for (const auto& [item, value] : items_)
    if (item.first == service) result.accounts.push_back(item.second);
  return result;
}

void SecretStoreInMemory::failWith(Operation operation, int32_t status, const std::optional<std::string>& account) {
  std::lock_guard lock(mutex_);
  if (status == success) {
    // Clears just this exact entry: clearing without an account leaves failures set for single
    // accounts in force.
    failures_.erase({operation, account});
  } else {
    failures_[{operation, account}] = status;
  }
}

std::map<std::pair<std::string, std::string>, std::string> SecretStoreInMemory::items() const {
  std::lock_guard lock(mutex_);
  return items_;
}

int SecretStoreInMemory::writeCount() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

}  // namespace tessaly
