/*
 * Each keyring call goes through arrive() first and reaches the inner store only if that returns,
 * so with `vanish` set the items stay untouched.
 */
#include "app/support/GatedSecretStore.h"

namespace penwold::test {

void GatedSecretStore::arrive() {
  if (std::this_thread::get_id() == owner_)
    ++mainThreadCalls;
  else
    gate.pass();
  // Checked after the gate, so a test can set it while a worker is held there.
  if (vanish) throw Vanished{};
}

tessaly::SecretStore::ReadResult GatedSecretStore::read(const std::string& service, const std::string& account) {
  arrive();
  return inner->read(service, account);
}

int32_t GatedSecretStore::write(const std::string& service, const std::string& account, std::string_view value) {
  arrive();
  return inner->write(service, account, value);
}

int32_t GatedSecretStore::remove(const std::string& service, const std::string& account) {
  arrive();
  return inner->remove(service, account);
}

tessaly::SecretStore::ListResult GatedSecretStore::accounts(const std::string& service) {
  arrive();
  return inner->accounts(service);
}

}  // namespace penwold::test
