#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

#include "platform/SecretStore.h"
#include "platform/SecretStoreInMemory.h"
#include "app/support/Gate.h"

namespace penwold::test {

// A keyring whose answers wait for the test: every call from a background
// thread stops at `gate` until the test opens it, then goes to the items in
// `inner`. A call from the thread that made the store (the main thread of a
// test) never waits, so a model that still calls the keyring there cannot
// hang the test; it is counted in mainThreadCalls instead. With `vanish` set
// every call throws Vanished, which is no std::exception, so no caller's
// handler takes it.
class GatedSecretStore final : public tessaly::SecretStore {
 public:
  explicit GatedSecretStore(std::shared_ptr<tessaly::SecretStoreInMemory> inner) : inner(std::move(inner)) {}

  ReadResult read(const std::string& service, const std::string& account) override;
  int32_t write(const std::string& service, const std::string& account, std::string_view value) override;
  int32_t remove(const std::string& service, const std::string& account) override;
  ListResult accounts(const std::string& service) override;

  struct Vanished {};

  std::shared_ptr<tessaly::SecretStoreInMemory> inner;
  Gate gate;
  std::atomic<int> mainThreadCalls{0};
  std::atomic<bool> vanish{false};

 private:
  void arrive();

  const std::thread::id owner_ = std::this_thread::get_id();
};

}  // namespace penwold::test
