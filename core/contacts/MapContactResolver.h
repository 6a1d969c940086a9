#pragma once

#include <map>
#include <optional>
#include <string>
#include <unordered_map>

#include "contacts/ContactResolver.h"

namespace tessaly {

// A plain map from handle to name, keyed by the normalised handle.
class MapContactResolver : public ContactResolver {
 public:
  MapContactResolver() = default;
  // Keys in any written form; when two normalise alike, one name survives.
  explicit MapContactResolver(const std::map<std::string, std::string>& map);

  // A JSON object of texts; anything else (missing, unreadable, other JSON)
  // gives an empty map. Never throws.
  static MapContactResolver load(const std::string& path);

  // The same function as HandleNormalizer::normalize.
  static std::string normalize(const std::string& handle);

  // An exact normalised hit, else the first key that matches the handle.
  std::optional<std::string> displayName(const std::string& handle) const override;

  const std::unordered_map<std::string, std::string>& map() const { return map_; }

 private:
  std::unordered_map<std::string, std::string> map_;
};

}  // namespace tessaly
