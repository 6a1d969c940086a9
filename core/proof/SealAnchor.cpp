#include "proof/SealAnchor.h"

namespace tessaly {

std::string SealAnchor::canonicalString(const std::string& exportSha256, const std::optional<std::string>& manifestHead,
                                        const std::string& receivedAt, const std::string& id) {
  std::string out = exportSha256;
  out += '|';
  out += manifestHead.value_or("");
  out += '|';
  out += receivedAt;
  out += '|';
  out += id;
  return out;
}

}  // namespace tessaly
