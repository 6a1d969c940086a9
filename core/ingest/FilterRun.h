#pragma once

#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ingest/FilterDecision.h"
#include "ingest/FilterRule.h"
#include "ingest/FilterSet.h"

namespace tessaly {

// One archiving run's use of a rule set. A run asks for every message row,
// but a conversation's rows share their handle, chat name and source, so each
// decision is made once per such triple and remembered for the run. A rule
// whose pattern search ran out of its limits is remembered once, for the
// run's report. The rule set must outlive the object.
class FilterRun {
 public:
  explicit FilterRun(const FilterSet& filters);

  // The same decision as FilterSet::decide; the reference holds until the
  // next call.
  const FilterDecision& decide(const std::optional<std::string>& handle, const std::optional<std::string>& displayName,
                               const std::optional<std::string>& sourceID);

  // One sentence per rule whose search ran out at least once, in the order
  // first met, for the run's report.
  std::vector<std::string> limitWarnings() const;

 private:
  using Key = std::tuple<std::optional<std::string>, std::optional<std::string>, std::optional<std::string>>;

  // Distinct conversations of one run are bounded by what the sources hold;
  // past this many the memory is started afresh rather than grown.
  static constexpr size_t maximumRemembered = 100000;

  const FilterSet& filters_;
  bool anyEnabled_;
  std::map<Key, FilterDecision> decisions_;
  std::vector<FilterRule> ranOut_;
};

}  // namespace tessaly
