/*
 * Remembers what the rule set decided for each triple of handle, display name and source, and
 * evaluates the rules only when a triple is not in the map. The rules that the callback reports
 * during an evaluation gather in a separate list, which limitWarnings turns into sentences at the
 * end.
 */
#include "ingest/FilterRun.h"

#include <algorithm>

namespace tessaly {

FilterRun::FilterRun(const FilterSet& filters) : filters_(filters), anyEnabled_(filters.hasEnabledRules()) {}

const FilterDecision& FilterRun::decide(const std::optional<std::string>& handle,
                                        const std::optional<std::string>& displayName,
                                        const std::optional<std::string>& sourceID) {
  static const FilterDecision archiveAll{true, std::nullopt, FilterDecision::Reason::noRuleApplied};
  if (!anyEnabled_) return archiveAll;
  Key key{handle, displayName, sourceID};
  if (auto it = decisions_.find(key); it != decisions_.end()) return it->second;
  // Clearing before the insert is what ends the life of references handed out earlier. ranOut_ is
  // not cleared with it, so no warning is lost.
  if (decisions_.size() >= maximumRemembered) decisions_.clear();
  FilterDecision decision = filters_.decide(handle, displayName, sourceID, [&](const FilterRule& rule) {
    // A rule can run out on many conversations; comparing ids keeps it to one warning.
    if (std::find_if(ranOut_.begin(), ranOut_.end(), [&](const FilterRule& r) { return r.id == rule.id; }) ==
        ranOut_.end())
      ranOut_.push_back(rule);
  });
  return decisions_.emplace(std::move(key), std::move(decision)).first->second;
}

std::vector<std::string> FilterRun::limitWarnings() const {
  std::vector<std::string> out;
  for (const FilterRule& rule : ranOut_)
    out.push_back("filter rule " + rule.id + " (" + FilterRule::kindRawValue(rule.kind) + " \"" + rule.value +
                  "\") took too long to match some handles; it was taken as not matching them and their "
                  "messages were kept");
  return out;
}

}  // namespace tessaly
