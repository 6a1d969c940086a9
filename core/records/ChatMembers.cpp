/*
 * Serializes and hashes a chat's member list; neither step sorts, so equal sets of members give
 * equal digests only after normalize().
 */
#include "records/ChatMembers.h"

#include <algorithm>

#include "common/Digest.h"

namespace tessaly {

std::string ChatMembers::text() const {
  std::string out;
  for (const std::string& address : addresses) {
    // The length counts bytes: "ab" and "c" give "2:ab1:c".
    out += std::to_string(address.size()) + ":";
    out += address;
  }
  return out;
}

std::string ChatMembers::digest() const {
  return Digest::hex(Digest::Algorithm::sha256, "members\n" + text());
}

void ChatMembers::normalize() {
  std::sort(addresses.begin(), addresses.end());
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

}  // namespace tessaly
