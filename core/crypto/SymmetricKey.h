#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tessaly {

// A 256-bit symmetric key. Its bytes are overwritten when the value goes
// away, so a key does not linger in freed memory; copies are independent and
// each wipes itself. Comparison takes the same time wherever the keys differ.
class SymmetricKey {
 public:
  static constexpr size_t byteCount = 32;

  explicit SymmetricKey(std::span<const uint8_t, byteCount> bytes);
  // Absent unless exactly 32 bytes are given.
  static std::optional<SymmetricKey> fromBytes(std::span<const uint8_t> bytes);

  SymmetricKey(const SymmetricKey& other) = default;
  SymmetricKey& operator=(const SymmetricKey& other) = default;
  ~SymmetricKey();

  std::span<const uint8_t, byteCount> bytes() const { return bytes_; }

  friend bool operator==(const SymmetricKey& a, const SymmetricKey& b);

 private:
  std::array<uint8_t, byteCount> bytes_;
};

}  // namespace tessaly
