#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessaly {

// An archive's size on disk and message count, as display texts.
struct VorpStats {
  std::string owner;
  std::optional<int64_t> bytes;
  std::optional<int64_t> messages;

  // "Unknown", or the file-size text in decimal units.
  std::string sizeDescription() const;
  // "Unknown", or the count with the locale's digit grouping.
  std::string messagesDescription() const;

  friend bool operator==(const VorpStats&, const VorpStats&) = default;
};

}  // namespace tessaly
