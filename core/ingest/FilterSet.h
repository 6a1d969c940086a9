#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "ingest/FilterDecision.h"
#include "ingest/FilterRule.h"
#include "settings/ConfigFile.h"

namespace tessaly {

// The filter rules (filters.json): rules for every source and rules for one
// registered source, by source id. An exclusion beats every inclusion; one
// enabled include rule turns a source's rules into an include-only list.
// Filters only stop new messages from being archived; nothing archived is
// ever removed by them.
struct FilterSet {
  std::vector<FilterRule> global;
  std::map<std::string, std::vector<FilterRule>> perSource;

  // The global rules, followed by the source's own when it has a list;
  // disabled rules included.
  std::vector<FilterRule> rules(const std::optional<std::string>& sourceID) const;

  // A pattern search that runs out of its limits counts as no match, and
  // never makes the decision drop the message: when the include list cannot
  // be told for that reason, the message is archived (noRuleApplied).
  FilterDecision decide(const std::optional<std::string>& handle, const std::optional<std::string>& displayName,
                        const std::optional<std::string>& sourceID) const;
  // The same, calling `onLimitReached` with each rule whose search ran out.
  FilterDecision decide(const std::optional<std::string>& handle, const std::optional<std::string>& displayName,
                        const std::optional<std::string>& sourceID,
                        const std::function<void(const FilterRule&)>& onLimitReached) const;

  // True when any rule, global or of a source, is enabled.
  bool hasEnabledRules() const;

  // What decides for the messages of one source, as a text the archive keeps
  // beside how far it read that source: the enabled rules that apply to it,
  // by effect, kind and value, in no particular order (ids, notes and the
  // value of a short-code rule decide nothing).
  std::string appliedRules(const std::optional<std::string>& sourceID) const;

  // Whether these rules may archive a message of the source that the rules
  // recorded as `earlier` (appliedRules) kept out: an exclusion gone, an
  // include-only list gone or widened. Rules that keep out at least what the
  // earlier ones did let in nothing new. A record that cannot be read may
  // have kept out anything.
  bool mayLetInWhatKeptOut(const std::string& earlier, const std::optional<std::string>& sourceID) const;

  // Never fails: a missing or unusable file gives the empty rule set, so
  // archiving goes on with every message kept.
  static FilterSet load(const std::string& path);

  // The same read, saying why an existing file could not be used. The caller
  // shows the reason and hands blocksWriting() to every save.
  static ConfigFile::LoadOutcome<FilterSet> loadReporting(const std::string& path);

  // Writes the file atomically, pretty-printed with sorted keys. `blocked` is
  // true when the last load found the file unreadable: the save then refuses
  // (VorpError) and the user's file stays as it is.
  void save(const std::string& path, bool blocked) const;

  friend bool operator==(const FilterSet&, const FilterSet&) = default;
};

template <>
struct JsonCodec<FilterSet> {
  static Json encode(const FilterSet& set, DateForm form);
  static FilterSet decode(const Json& j, DateForm form);
};

}  // namespace tessaly
