#pragma once

#include "platform/SecretStore.h"

namespace tessaly {

// The user's secret service (the freedesktop Secret Service API over the
// session bus, through libsecret): one item per service and account in the
// default collection, attributes "service" and "account", the value stored as
// bytes so that binary keys survive. With no secret service reachable every
// operation fails with notAvailable; nothing is ever kept anywhere else.
class SecretStoreLibsecret final : public SecretStore {
 public:
  ReadResult read(const std::string& service, const std::string& account) override;
  int32_t write(const std::string& service, const std::string& account, std::string_view value) override;
  int32_t remove(const std::string& service, const std::string& account) override;
  ListResult accounts(const std::string& service) override;
};

}  // namespace tessaly
