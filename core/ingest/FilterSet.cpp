#include "ingest/FilterSet.h"

namespace tessaly {

std::vector<FilterRule> FilterSet::rules(const std::optional<std::string>& sourceID) const {
  std::vector<FilterRule> out = global;
  if (sourceID) {
    if (auto it = perSource.find(*sourceID); it != perSource.end())
      out.insert(out.end(), it->second.begin(), it->second.end());
  }
  return out;
}

FilterDecision FilterSet::decide(const std::optional<std::string>& handle,
                                 const std::optional<std::string>& displayName,
                                 const std::optional<std::string>& sourceID) const {
  return decide(handle, displayName, sourceID, nullptr);
}

FilterDecision FilterSet::decide(const std::optional<std::string>& handle,
                                 const std::optional<std::string>& displayName,
                                 const std::optional<std::string>& sourceID,
                                 const std::function<void(const FilterRule&)>& onLimitReached) const {
  // Walked in place rather than through rules(): this runs for every message
  // row of an archiving run. The order is the same: global rules, then the
  // source's own.
  const std::vector<FilterRule>* own = nullptr;
  if (sourceID) {
    if (auto it = perSource.find(*sourceID); it != perSource.end()) own = &it->second;
  }
  auto forEachEnabled = [&](auto&& visit) {
    for (const FilterRule& r : global)
      if (r.enabled && visit(r)) return &r;
    if (own)
      for (const FilterRule& r : *own)
        if (r.enabled && visit(r)) return &r;
    return static_cast<const FilterRule*>(nullptr);
  };
  // A pattern search that ran out of its limits is a miss, never a reason
  // to drop a message.
  bool includeRanOut = false;
  auto matches = [&](const FilterRule& r) {
    const FilterRule::MatchResult result = r.evaluate(handle, displayName);
    if (result == FilterRule::MatchResult::limitReached) {
      if (r.effect == FilterRule::Effect::include) includeRanOut = true;
      if (onLimitReached) onLimitReached(r);
    }
    return result == FilterRule::MatchResult::match;
  };

  if (const FilterRule* excluded =
          forEachEnabled([&](const FilterRule& r) { return r.effect == FilterRule::Effect::exclude && matches(r); }))
    return FilterDecision{false, *excluded, FilterDecision::Reason::excludedByRule};

  const bool includeOnly =
      forEachEnabled([](const FilterRule& r) { return r.effect == FilterRule::Effect::include; }) != nullptr;
  if (!includeOnly) return FilterDecision{true, std::nullopt, FilterDecision::Reason::noRuleApplied};

  if (const FilterRule* included =
          forEachEnabled([&](const FilterRule& r) { return r.effect == FilterRule::Effect::include && matches(r); }))
    return FilterDecision{true, *included, FilterDecision::Reason::includedByRule};

  // Whether the conversation is on the include list could not be told: it
  // is kept rather than dropped on a guess.
  if (includeRanOut) return FilterDecision{true, std::nullopt, FilterDecision::Reason::noRuleApplied};
  return FilterDecision{false, std::nullopt, FilterDecision::Reason::notOnIncludeList};
}

bool FilterSet::hasEnabledRules() const {
  for (const FilterRule& r : global)
    if (r.enabled) return true;
  for (const auto& [id, rules] : perSource)
    for (const FilterRule& r : rules)
      if (r.enabled) return true;
  return false;
}

FilterSet FilterSet::load(const std::string& path) {
  return loadReporting(path).value().value_or(FilterSet{});
}

ConfigFile::LoadOutcome<FilterSet> FilterSet::loadReporting(const std::string& path) {
  return ConfigFile::load<FilterSet>(path);
}

void FilterSet::save(const std::string& path, bool blocked) const {
  ConfigFile::save(*this, path, blocked);
}

Json JsonCodec<FilterSet>::encode(const FilterSet& set, DateForm form) {
  Json j = Json::object();
  j["global"] = toJsonList(set.global, form);
  Json perSource = Json::object();
  for (const auto& [sourceID, rules] : set.perSource) perSource[sourceID] = toJsonList(rules, form);
  j["perSource"] = perSource;
  return j;
}

FilterSet JsonCodec<FilterSet>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "the filter rules");
  FilterSet set;
  set.global = fromJsonList<FilterRule>(JsonRead::array(j, "global"), form);
  const Json& perSource = JsonRead::require(j, "perSource");
  JsonRead::object(perSource, "\"perSource\"");
  for (auto it = perSource.begin(); it != perSource.end(); ++it)
    set.perSource[it.key()] = fromJsonList<FilterRule>(it.value(), form);
  return set;
}

}  // namespace tessaly
