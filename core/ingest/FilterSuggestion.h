#pragma once

#include <cstdint>
#include <string>

#include "ingest/FilterRule.h"

namespace tessaly {

// A rule proposed for a conversation that looks automated, with the
// conversation that prompted it and why, in words for the user.
struct FilterSuggestion {
  FilterRule rule;
  std::string conversationKey;
  int64_t messageCount = 0;
  std::string rationale;

  const std::string& id() const { return rule.id; }
  friend bool operator==(const FilterSuggestion&, const FilterSuggestion&) = default;
};

}  // namespace tessaly
