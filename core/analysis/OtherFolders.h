#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "analysis/OneSource.h"

namespace tessaly {

// Which sources a source list names that could hold another copy of a
// judged source's message now: registered sources of the same owner that
// are other folders (an id no longer registered, or another registration
// of the judged folder, vouches for nothing). Lists are looked at once
// each: an archive holds few distinct ones.
class OtherFolders {
 public:
  // `candidates`: the owner's sources that hold a Messages database, by id,
  // with their number among them (as HeldGuids counts them).
  OtherFolders(const std::map<std::string, size_t, std::less<>>& candidates, OneSource judged)
      : candidates_(candidates), judged_(std::move(judged)) {}
  OtherFolders(const OtherFolders&) = delete;
  OtherFolders& operator=(const OtherFolders&) = delete;

  // The set of sources a list names, as an index for set(); none when it
  // names none.
  std::optional<uint32_t> namedIn(std::string_view seenIn);
  const std::vector<size_t>& set(uint32_t index) const { return sets_[index]; }

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  const std::map<std::string, size_t, std::less<>>& candidates_;
  OneSource judged_;
  using ByList = std::unordered_map<std::string, std::optional<uint32_t>, TextHash, std::equal_to<>>;
  ByList byList_;
  ByList::const_iterator last_ = byList_.end();
  std::vector<std::vector<size_t>> sets_;
};

}  // namespace tessaly
