/*
 * Looks names up in a map keyed by the normalised handle, trying a direct hit before scanning for
 * a key that matches.
 */
#include "contacts/MapContactResolver.h"

#include "platform/FileSystem.h"
#include "common/Json.h"
#include "contacts/HandleNormalizer.h"

namespace tessaly {

MapContactResolver::MapContactResolver(const std::map<std::string, std::string>& map) {
  // Keys arrive in sorted order and a later one overwrites: of "+1 415 555 0100" and "415 555
  // 0100" the second name stays, as "+" sorts before "4".
  for (const auto& [handle, name] : map) map_[normalize(handle)] = name;
}

MapContactResolver MapContactResolver::load(const std::string& path) {
  try {
    const Json j = JsonRead::parse(FileSystem::readFile(path));
    if (!j.is_object()) return {};
    std::map<std::string, std::string> map;
    for (auto it = j.begin(); it != j.end(); ++it) {
      // One value that is not text discards the whole file, not just that entry.
      if (!it.value().is_string()) return {};
      map[it.key()] = it.value().get<std::string>();
    }
    return MapContactResolver(map);
  } catch (const std::exception&) {
    return {};
  }
}

std::string MapContactResolver::normalize(const std::string& handle) {
  return HandleNormalizer::normalize(handle);
}

std::optional<std::string> MapContactResolver::displayName(const std::string& handle) const {
  if (auto hit = map_.find(normalize(handle)); hit != map_.end()) return hit->second;
  for (const auto& [key, name] : map_)
    if (HandleNormalizer::matches(key, handle)) return name;
  return std::nullopt;
}

}  // namespace tessaly
