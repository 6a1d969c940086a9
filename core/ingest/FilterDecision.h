#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ingest/FilterRule.h"

namespace tessaly {

// Whether one message is archived under a rule set, and why.
struct FilterDecision {
  enum class Reason { noRuleApplied, excludedByRule, includedByRule, notOnIncludeList };

  bool archived = true;
  std::optional<FilterRule> matchedRule;
  Reason reason = Reason::noRuleApplied;

  // The sentence shown beside a conversation.
  std::string explanation() const;
  // The deciding rule as the user knows it: its kind, a space and its value
  // in straight double quotes; "a rule" when the decision names none.
  std::string ruleDescription() const;

  static std::string reasonRawValue(Reason reason);
  static std::optional<Reason> reasonFromRawValue(std::string_view text);

  friend bool operator==(const FilterDecision&, const FilterDecision&) = default;
};

}  // namespace tessaly
