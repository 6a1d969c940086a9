#include "app/screens/filters/FiltersScreenState.h"

namespace penwold {

using tessaly::FilterRule;

std::string FiltersScreenState::ruleText(const FilterRule& rule) {
  if (rule.kind == FilterRule::Kind::shortcode) return "All shortcode senders";
  return FilterRule::kindRawValue(rule.kind) + ": " + rule.value;
}

bool FiltersScreenState::canAdd(FilterRule::Kind kind, const std::string& value) {
  if (kind == FilterRule::Kind::shortcode) return true;
  return value.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
}

FilterRule FiltersScreenState::newRule(const std::string& id, FilterRule::Kind kind, const std::string& value) {
  FilterRule rule;
  rule.id = id;
  rule.kind = kind;
  rule.value = value;
  rule.effect = FilterRule::Effect::exclude;
  rule.enabled = true;
  return rule;
}

FiltersScreenState FiltersScreenState::make(const std::vector<FilterRule>& global,
                                            const std::optional<tessaly::FilterPreview>& preview,
                                            const std::vector<tessaly::FilterSuggestion>& suggestions) {
  FiltersScreenState s;
  for (const FilterRule& rule : global) s.rules.push_back({rule.id, ruleText(rule), rule.note});
  if (preview) {
    s.summary = preview->summary();
    size_t skipped = 0;
    for (const auto& impact : preview->impacts) {
      if (impact.decision.archived) continue;
      ++skipped;
      if (s.skipped.size() >= maxSkipped) continue;
      s.skipped.push_back({impact.displayName ? *impact.displayName : (impact.handle ? *impact.handle : "Unknown"),
                           impact.decision.explanation(), std::to_string(impact.messageCount) + " kept"});
    }
    if (skipped > maxSkipped) s.moreLine = "and " + std::to_string(skipped - maxSkipped) + " more";
  }
  for (size_t i = 0; i < suggestions.size() && i < maxSuggestions; ++i)
    s.suggestions.push_back({suggestions[i].rule.value, suggestions[i].rationale});
  return s;
}

}  // namespace penwold
