#include "backup/HostHealthNaming.h"

#include "store/ArchiveIdentity.h"

namespace tessaly::HostHealthNaming {

std::string healthKey(const std::string& owner, const std::string& prefix) {
  std::string name = "_health/";
  name.append(ArchiveIdentity::normalize(owner)).append(".json");
  if (prefix.empty()) return name;
  std::string key = prefix;
  if (key.back() == '/') key.pop_back();
  key.push_back('/');
  key.append(name);
  return key;
}

}  // namespace tessaly::HostHealthNaming
