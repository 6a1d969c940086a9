/*
 * Turns a source list into the index of the candidate set it names, remembering the answer by the
 * list's text.
 */
#include "analysis/OtherFolders.h"

#include <algorithm>

#include "store/VorpStoreRows.h"

namespace tessaly {

std::optional<uint32_t> OtherFolders::namedIn(std::string_view seenIn) {
  // Rows of one source mostly come with one list, one after another.
  if (last_ != byList_.end() && last_->first == seenIn) return last_->second;
  const auto known = byList_.find(seenIn);
  if (known != byList_.end()) {
    last_ = known;
    return known->second;
  }
  std::vector<size_t> named;
  for (const std::string& id : VorpStoreRows::splitSourceList(seenIn)) {
    if (judged_.isOurs(id)) continue;
    const auto found = candidates_.find(id);
    if (found != candidates_.end() && std::find(named.begin(), named.end(), found->second) == named.end())
      named.push_back(found->second);
  }
  // An empty answer is remembered too, so a list without candidates is not split again.
  std::optional<uint32_t> index;
  if (!named.empty()) {
    index = static_cast<uint32_t>(sets_.size());
    sets_.push_back(std::move(named));
  }
  // Inserting can rehash and invalidate iterators, so last_ is taken from the result.
  last_ = byList_.emplace(std::string(seenIn), index).first;
  return index;
}

}  // namespace tessaly
