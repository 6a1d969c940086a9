#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tessaly {

// Which of an owner's sources hold each message guid now, as read while
// they are judged: a message counts as held elsewhere only when another
// source holds it now, so what every source holds is needed at once. Each
// distinct guid is kept once, with a bit per source (a Mac's folder and its
// copy share nearly all of theirs), its text end to end with the others and
// an open-addressing index of eight bytes a slot: about half the memory of
// the sources' lists of strings. Lookups compare whole texts.
class HeldGuids {
 public:
  // For sources numbered 0 to holders - 1.
  explicit HeldGuids(size_t holders);

  // Records that `holder` holds the guids of the list now, and nothing else
  // (what it was said to hold before is forgotten). Returns each guid's
  // entry, by its place in the list.
  std::vector<uint32_t> hold(size_t holder, const std::vector<std::string>& guids);
  // Forgets all that `holder` was said to hold (a read that failed).
  void forget(size_t holder);
  // Forgets that `holder` holds the guid of one entry (it holds another
  // content under it).
  void release(size_t holder, uint32_t entry) { bits_[entry * words_ + holder / 64] &= ~(uint64_t{1} << (holder % 64)); }
  // Whether `holder` holds the guid of an entry that hold() returned.
  bool holds(size_t holder, uint32_t entry) const {
    return (bits_[entry * words_ + holder / 64] >> (holder % 64) & 1) != 0;
  }

 private:
  std::string_view text(uint32_t entry) const;
  // The slot that holds the guid, else the empty one where it would go.
  size_t probe(std::string_view guid, uint64_t hash) const;
  void grow();

  size_t words_;                // bit words per entry
  std::vector<bool> recorded_;  // by holder: whether hold() has recorded it
  std::string text_;
  std::vector<uint64_t> ends_;  // where each entry's guid ends in text_
  std::vector<uint64_t> bits_;  // words_ per entry
  std::vector<uint64_t> slots_; // the hash's upper half and the entry plus one; 0 is empty
  size_t mask_ = 0;
};

}  // namespace tessaly
