/*
 * Reduces the filter rules, an optional preview and the suggestions to rows of finished text,
 * without touching a widget. make() fills the rules and suggestions in any case, but the summary,
 * skipped rows and per-source line only when a preview is given. canAdd() has to be asked before
 * newRule(), which copies its value unchecked.
 */
#include "app/screens/filters/FiltersScreenState.h"

#include <algorithm>

namespace penwold {

using tessaly::FilterRule;

std::string FiltersScreenState::ruleText(const FilterRule& rule) {
  if (rule.kind == FilterRule::Kind::shortcode) return "All shortcode senders";
  return FilterRule::kindRawValue(rule.kind) + ": " + rule.value;
}

bool FiltersScreenState::canAdd(FilterRule::Kind kind, const std::string& value) {
  if (kind == FilterRule::Kind::shortcode) return true;
  // An empty string and one of blanks alone both give npos and are refused; " a" is accepted.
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

FiltersScreenState FiltersScreenState::make(const tessaly::FilterSet& rules,
                                            const std::optional<tessaly::FilterPreview>& preview,
                                            const std::vector<tessaly::FilterSuggestion>& suggestions,
                                            const std::set<std::string>& registeredSources) {
  FiltersScreenState s;
  for (const FilterRule& rule : rules.global) s.rules.push_back({rule.id, ruleText(rule), rule.note});
  if (preview) {
    s.summary = preview->summary();
    // Counts beyond the cap, which is why the loop below continues instead of breaking. With 53
    // skipped conversations there are 50 rows and the line "and 3 more".
    size_t skipped = 0;
    for (const auto& impact : preview->impacts) {
      // A group that loses some members' messages is listed too, naming them.
      if (impact.decision.archived && !impact.partlyExcluded()) continue;
      ++skipped;
      if (s.skipped.size() >= maxSkipped) continue;
      s.skipped.push_back({impact.displayName ? *impact.displayName : (impact.handle ? *impact.handle : "Unknown"),
                           impact.explanation(),
                           // What the archive keeps, not what the sources hold.
                           std::to_string(impact.archivedMessages.value_or(impact.messageCount)) + " kept"});
    }
    if (skipped > maxSkipped) s.moreLine = "and " + std::to_string(skipped - maxSkipped) + " more";
    // Disabled rules do not count. Two enabled and one disabled rule of a registered source, plus
    // four of an unregistered one, give 2.
    size_t perSource = 0;
    for (const auto& [sourceID, list] : rules.perSource)
      if (registeredSources.count(sourceID) != 0)
        perSource +=
            static_cast<size_t>(std::count_if(list.begin(), list.end(), [](const FilterRule& r) { return r.enabled; }));
    if (perSource > 0)
      s.perSourceLine = "Not part of this preview: " + std::to_string(perSource) +
                        (perSource == 1 ? " rule that applies" : " rules that apply") +
                        " to one source only. Scans apply " + (perSource == 1 ? "it" : "them") + " too.";
  }
  // Takes the first entries in their given order without skipping, so row i always belongs to
  // suggestions[i]; FiltersView relies on that to find the rule behind a row.
  for (size_t i = 0; i < suggestions.size() && i < maxSuggestions; ++i)
    s.suggestions.push_back({suggestions[i].rule.value, "From the conversation " + suggestions[i].conversationKey,
                             suggestions[i].rationale});
  return s;
}

}  // namespace penwold
