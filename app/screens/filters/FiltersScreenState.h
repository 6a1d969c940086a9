#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ingest/FilterPreview.h"
#include "ingest/FilterRule.h"
#include "ingest/FilterSet.h"
#include "ingest/FilterSuggestion.h"

namespace penwold {

// The filter-rules screen's texts and rules: the global rules as listed,
// whether "Add Rule" is enabled, the rule it adds, the preview's skipped
// conversations (wholly, or some members' messages) and the suggestions
// within their caps, and how many rules of one source the preview leaves out.
struct FiltersScreenState {
  static constexpr size_t maxSkipped = 50;
  static constexpr size_t maxSuggestions = 20;

  struct RuleRow {
    std::string id;
    std::string text;
    std::optional<std::string> note;
  };
  struct SkippedRow {
    std::string name;
    std::string explanation;
    std::string count;
  };
  struct SuggestionRow {
    std::string value;
    // "From the conversation " and the conversation the suggestion comes
    // from, as the skipped rows name conversations.
    std::string conversation;
    std::string rationale;
  };

  std::vector<RuleRow> rules;
  std::optional<std::string> summary;
  std::vector<SkippedRow> skipped;
  std::optional<std::string> moreLine;
  // The preview applies the rules for every source only; scans also apply
  // each source's own.
  std::optional<std::string> perSourceLine;
  std::vector<SuggestionRow> suggestions;

  // Only the rules of `registeredSources` count toward perSourceLine: the
  // rules file may keep those of a source removed since.
  static FiltersScreenState make(const tessaly::FilterSet& rules, const std::optional<tessaly::FilterPreview>& preview,
                                 const std::vector<tessaly::FilterSuggestion>& suggestions,
                                 const std::set<std::string>& registeredSources);

  // "All shortcode senders", else the kind's raw value, ": " and the value.
  static std::string ruleText(const tessaly::FilterRule& rule);
  // A shortcode rule needs no value; any other needs one that is not blank
  // once trimmed: a " " "contains" rule would stop archiving most messages.
  static bool canAdd(tessaly::FilterRule::Kind kind, const std::string& value);
  // The rule "Add Rule" appends: exclude, enabled, no note, the value as typed.
  static tessaly::FilterRule newRule(const std::string& id, tessaly::FilterRule::Kind kind, const std::string& value);
};

}  // namespace penwold
