#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace penwold {

// What a finished phone import reports: the source it registered and how
// many of the archive's messages it holds, alone or with other sources.
struct PhoneImportOutcome {
  std::string sourceID;
  std::string label;
  int64_t messagesFromThisSource = 0;
  // Absent when the figure could not be read from the archive.
  std::optional<int64_t> uniqueToThisSource;
  // Why the figures could not be read, when they could not: the screen says
  // so instead of promising a figure that nothing will ever compute.
  std::optional<std::string> countProblem;

  friend bool operator==(const PhoneImportOutcome&, const PhoneImportOutcome&) = default;
};

}  // namespace penwold
