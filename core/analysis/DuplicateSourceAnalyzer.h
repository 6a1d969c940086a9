#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "records/SourceContent.h"
#include "records/SourceOverlap.h"

namespace tessaly {

// Finds sources that hold the same messages, from what each contributed to
// its owner's archive (the store's sourceContents() and sourceOverlaps()).
// A source is only compared with sources of the same owner. Judges only:
// nothing is removed or unregistered.
struct DuplicateSourceAnalyzer {
  // What the store reports of each source and of each pair of sources.
  using SourceContent = tessaly::SourceContent;
  using Overlap = SourceOverlap;

  enum class Relationship { identical, redundant, unique };
  // "identical", "redundant", "unique".
  static std::string rawValue(Relationship relationship);
  static std::optional<Relationship> relationship(std::string_view text);

  // The judgement on one source. comparedTo is the source that holds all of
  // its messages (empty for "unique"); for "unique", shared is the most it
  // shares with any one other source of its owner.
  struct Finding {
    std::string sourceID;
    std::string owner;
    std::string relationship;
    std::string comparedTo;
    int64_t messages = 0;
    int64_t shared = 0;
    int64_t uniqueToThisSource = 0;
    std::string summary;

    friend bool operator==(const Finding&, const Finding&) = default;
  };

  // One finding per content, sorted by source id.
  std::vector<Finding> analyze(const std::vector<SourceContent>& contents, const std::vector<Overlap>& overlaps) const;

  // The groups of sources that the findings mark identical to one another;
  // each sorted, groups of two or more, ordered by their first id.
  std::vector<std::vector<std::string>> identicalGroups(const std::vector<Finding>& findings) const;
};

template <>
struct JsonCodec<DuplicateSourceAnalyzer::Finding> {
  static Json encode(const DuplicateSourceAnalyzer::Finding& f, DateForm form);
  static DuplicateSourceAnalyzer::Finding decode(const Json& j, DateForm form);
};

}  // namespace tessaly
