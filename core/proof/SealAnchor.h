#pragma once

#include <optional>
#include <string>

namespace tessaly {

// A seal server's receipt for one seal.
struct SealAnchor {
  std::string id;
  std::string receivedAt;  // as the server wrote it; never parsed
  std::string receipt;     // base64url, no padding, of the 64-byte Ed25519 signature
  std::optional<std::string> tsaToken;  // standard base64 of an RFC 3161 token
  std::optional<std::string> tsaUrl;
  bool verifiedLocally = false;

  // The text the receipt signs: exportSha256 "|" manifestHead (or nothing)
  // "|" receivedAt "|" id, without any escaping.
  static std::string canonicalString(const std::string& exportSha256, const std::optional<std::string>& manifestHead,
                                     const std::string& receivedAt, const std::string& id);

  friend bool operator==(const SealAnchor&, const SealAnchor&) = default;
};

}  // namespace tessaly
