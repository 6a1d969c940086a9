#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "common/Json.h"

namespace tessaly {

// The one pasteable line with which a second Mac joins a shared backup
// destination: "QVORP1-" + standard base64 of the payload's compact JSON
// (keys sorted) + "-" + the FNV-1a 32-bit check of that base64 text in base
// 36. Decoding ignores every white space character, so a code wrapped or
// spaced by a chat app still reads, and reports the first failing check.
namespace LinkCode {

inline constexpr std::string_view prefix = "QVORP1-";
inline constexpr int64_t currentVersion = 1;

// What a code carries. It holds secrets (the secret key and the recovery
// phrase); description() never shows them.
struct Payload {
  int64_t version = currentVersion;
  std::string destinationKind;
  std::optional<std::string> bucket;
  std::optional<std::string> region;
  std::optional<std::string> endpoint;
  std::optional<std::string> accessKeyID;
  std::optional<std::string> secretKey;
  std::string recoveryPhrase;
  std::optional<std::string> ownerHint;

  // The redacted text form, the only form in which a payload is printed.
  std::string description() const;

  friend bool operator==(const Payload&, const Payload&) = default;
};

// Why a text is not a usable link code; what() is the sentence for the user.
class LinkError : public std::runtime_error {
 public:
  enum class Kind { unsupportedVersion, malformed, notALinkCode, truncatedOrCorrupt };

  static LinkError unsupportedVersion(int64_t found);
  static LinkError malformed(const std::string& reason);
  static LinkError notALinkCode();
  static LinkError truncatedOrCorrupt();

  Kind kind() const { return kind_; }
  std::string errorDescription() const { return what(); }

 private:
  LinkError(Kind kind, const std::string& description) : std::runtime_error(description), kind_(kind) {}
  Kind kind_;
};

// The code of a copy of the payload whose version is currentVersion. Fails
// only when the payload cannot be written as JSON (text that is not UTF-8).
std::string encode(Payload payload);
std::string encode(const std::string& destinationKind, const std::optional<std::string>& bucket,
                   const std::optional<std::string>& region, const std::optional<std::string>& endpoint,
                   const std::optional<std::string>& accessKeyID, const std::optional<std::string>& secretKey,
                   const std::string& recoveryPhrase, const std::optional<std::string>& ownerHint);

// The payload of a code, or the LinkError of the first failing check.
Payload decode(std::string_view text);

// The check text of a base64 text: FNV-1a 32-bit in lower-case base 36.
std::string checkText(std::string_view base64);

}  // namespace LinkCode

template <>
struct JsonCodec<LinkCode::Payload> {
  static Json encode(const LinkCode::Payload& payload, DateForm form);
  static LinkCode::Payload decode(const Json& j, DateForm form);
};

}  // namespace tessaly
