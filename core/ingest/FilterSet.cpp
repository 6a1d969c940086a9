#include "ingest/FilterSet.h"

#include <algorithm>
#include <set>
#include <utility>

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

namespace {

// One rule as it decides: its kind and the value it is matched by.
using RuleKey = std::pair<std::string, std::string>;

struct AppliedRules {
  std::set<RuleKey> exclude;
  std::set<RuleKey> include;
};

AppliedRules appliedRulesOf(const std::vector<FilterRule>& rules) {
  AppliedRules out;
  for (const FilterRule& r : rules) {
    if (!r.enabled) continue;
    RuleKey key{FilterRule::kindRawValue(r.kind), r.kind == FilterRule::Kind::shortcode ? std::string() : r.value};
    (r.effect == FilterRule::Effect::exclude ? out.exclude : out.include).insert(std::move(key));
  }
  return out;
}

Json keysJson(const std::set<RuleKey>& keys) {
  Json list = Json::array();
  for (const RuleKey& k : keys) list.push_back(Json::array({k.first, k.second}));
  return list;
}

std::set<RuleKey> keysFrom(const Json& list) {
  if (!list.is_array()) throw JsonDecodeError("not a list of rules");
  std::set<RuleKey> keys;
  for (const Json& k : list) {
    if (!k.is_array() || k.size() != 2 || !k[0].is_string() || !k[1].is_string()) throw JsonDecodeError("not a rule");
    keys.emplace(k[0].get<std::string>(), k[1].get<std::string>());
  }
  return keys;
}

bool includesAll(const std::set<RuleKey>& all, const std::set<RuleKey>& some) {
  return std::includes(all.begin(), all.end(), some.begin(), some.end());
}

}  // namespace

std::string FilterSet::appliedRules(const std::optional<std::string>& sourceID) const {
  const AppliedRules applied = appliedRulesOf(rules(sourceID));
  Json j = Json::object();
  j["exclude"] = keysJson(applied.exclude);
  j["include"] = keysJson(applied.include);
  return j.dump();
}

bool FilterSet::mayLetInWhatKeptOut(const std::string& earlier, const std::optional<std::string>& sourceID) const {
  AppliedRules before;
  try {
    const Json j = Json::parse(earlier);
    if (!j.is_object() || !j.contains("exclude") || !j.contains("include")) return true;
    before.exclude = keysFrom(j["exclude"]);
    before.include = keysFrom(j["include"]);
  } catch (const std::exception&) {
    return true;
  }
  const AppliedRules now = appliedRulesOf(rules(sourceID));
  // Every earlier exclusion still excludes; and where the earlier rules kept
  // out what their include list did not name, the rules now have an include
  // list that names nothing more. (An exclusion beats an inclusion, and a
  // pattern search that ran out archives, in both sets alike.)
  if (!includesAll(now.exclude, before.exclude)) return true;
  if (before.include.empty()) return false;
  return now.include.empty() || !includesAll(before.include, now.include);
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
