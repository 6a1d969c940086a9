/*
 * Builds the key of an owner's health record; the prefixes "home" and "home/" both give a key
 * starting with "home/_health/".
 */
#include "backup/HostHealthNaming.h"

#include "settings/ArchiveIdentity.h"

namespace tessaly::HostHealthNaming {

std::string healthKey(std::string_view owner, std::string_view prefix) {
  const std::string name = "_health/" + ArchiveIdentity::normalize(owner) + ".json";
  if (prefix.empty()) return name;
  if (prefix.back() == '/') prefix.remove_suffix(1);
  return std::string(prefix) + "/" + name;
}

}  // namespace tessaly::HostHealthNaming
