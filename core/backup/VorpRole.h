#pragma once

#include <optional>
#include <string>

#include "common/Json.h"

namespace tessaly {

// What a Mac is to a shared destination: an owner, who is named and can
// decrypt that owner's data, or a host, which decrypts nothing.
class VorpRole {
 public:
  static VorpRole owner(std::string name) { return VorpRole(std::move(name)); }
  static VorpRole host() { return VorpRole(std::nullopt); }

  bool isHost() const { return !name_; }
  // The owner's name; nothing for a host.
  const std::optional<std::string>& ownerName() const { return name_; }
  bool canDecrypt() const { return name_.has_value(); }

  // Owners compare by name exactly (case-sensitive); hosts are all equal.
  friend bool operator==(const VorpRole&, const VorpRole&) = default;

 private:
  explicit VorpRole(std::optional<std::string> name) : name_(std::move(name)) {}
  std::optional<std::string> name_;
};

// {"owner":{"_0":name}} or {"host":{}}. Reading needs exactly one of the two
// keys (others are ignored); anything else fails with "Invalid number of keys
// found, expected one.".
template <>
struct JsonCodec<VorpRole> {
  static Json encode(const VorpRole& role, DateForm form);
  static VorpRole decode(const Json& j, DateForm form);
};

}  // namespace tessaly
