#pragma once

#include <optional>
#include <string>
#include <variant>

namespace tessaly {

// What checking an export against its seal found.
struct SealVerdict {
  // The receipt of the anchor checked out.
  struct Anchored {
    std::string receivedAt;
    std::string id;
    friend bool operator==(const Anchored&, const Anchored&) = default;
  };
  // The export matches; the seal has no anchor, or one that was rejected.
  struct Sealed {
    std::optional<std::string> unanchoredReason;
    friend bool operator==(const Sealed&, const Sealed&) = default;
  };
  // The export's bytes are not the sealed ones.
  struct Mismatch {
    std::string expected;
    std::string actual;
    friend bool operator==(const Mismatch&, const Mismatch&) = default;
  };

  std::variant<Anchored, Sealed, Mismatch> value;

  static SealVerdict anchored(std::string receivedAt, std::string id) {
    return {Anchored{std::move(receivedAt), std::move(id)}};
  }
  static SealVerdict sealed(std::optional<std::string> reason = std::nullopt) { return {Sealed{std::move(reason)}}; }
  static SealVerdict mismatch(std::string expected, std::string actual) {
    return {Mismatch{std::move(expected), std::move(actual)}};
  }

  const Anchored* asAnchored() const { return std::get_if<Anchored>(&value); }
  const Sealed* asSealed() const { return std::get_if<Sealed>(&value); }
  const Mismatch* asMismatch() const { return std::get_if<Mismatch>(&value); }

  // 1 for mismatch, 0 otherwise.
  int32_t exitCode() const { return asMismatch() != nullptr ? 1 : 0; }

  friend bool operator==(const SealVerdict&, const SealVerdict&) = default;
};

}  // namespace tessaly
