#include "analysis/HeldGuids.h"

#include <stdexcept>

#include "analysis/GuidHash.h"

namespace tessaly {
namespace {

constexpr uint64_t kEntryMask = 0xffffffffULL;
constexpr uint64_t kTagMask = ~kEntryMask;

}  // namespace

HeldGuids::HeldGuids(size_t holders) : words_((holders + 63) / 64), recorded_(holders, false) {
  slots_.assign(16, 0);
  mask_ = slots_.size() - 1;
}

std::string_view HeldGuids::text(uint32_t entry) const {
  const uint64_t begin = entry == 0 ? 0 : ends_[entry - 1];
  return std::string_view(text_).substr(begin, ends_[entry] - begin);
}

size_t HeldGuids::probe(std::string_view guid, uint64_t hash) const {
  for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
    const uint64_t slot = slots_[at];
    if (slot == 0) return at;
    if ((slot & kTagMask) == (hash & kTagMask) && text(static_cast<uint32_t>((slot & kEntryMask) - 1)) == guid)
      return at;
  }
}

// Twice the slots.
void HeldGuids::grow() {
  slots_.assign(slots_.size() * 2, 0);
  mask_ = slots_.size() - 1;
  for (uint32_t entry = 0; entry < ends_.size(); ++entry) {
    const uint64_t hash = GuidHash::of(text(entry));
    size_t at = hash & mask_;
    while (slots_[at] != 0) at = (at + 1) & mask_;
    slots_[at] = (hash & kTagMask) | (uint64_t{entry} + 1);
  }
}

std::vector<uint32_t> HeldGuids::hold(size_t holder, const std::vector<std::string>& guids) {
  if (recorded_[holder]) forget(holder);
  recorded_[holder] = true;
  std::vector<uint32_t> entries;
  entries.reserve(guids.size());
  // Room for every guid of the list being new, so that the index is grown
  // (and walked again) at most once a list.
  const size_t most = ends_.size() + guids.size();
  while (most * 3 > slots_.size() * 2) grow();
  // The first list is mostly new guids: room for all of them at once,
  // rather than copying the texts and bits over as they grow.
  if (ends_.empty()) {
    size_t length = 0;
    for (const std::string& guid : guids) length += guid.size();
    text_.reserve(length);
    ends_.reserve(guids.size());
    bits_.reserve(guids.size() * words_);
  }
  const uint64_t bit = uint64_t{1} << (holder % 64);
  for (const std::string& guid : guids) {
    const uint64_t hash = GuidHash::of(guid);
    uint64_t& slot = slots_[probe(guid, hash)];
    if (slot == 0) {
      if (ends_.size() >= kEntryMask) throw std::length_error("too many message guids to compare");
      text_ += guid;
      ends_.push_back(text_.size());
      bits_.resize(bits_.size() + words_, 0);
      slot = (hash & kTagMask) | (uint64_t{ends_.size() - 1} + 1);
    }
    const auto entry = static_cast<uint32_t>((slot & kEntryMask) - 1);
    bits_[entry * words_ + holder / 64] |= bit;
    entries.push_back(entry);
  }
  return entries;
}

void HeldGuids::forget(size_t holder) {
  const uint64_t keep = ~(uint64_t{1} << (holder % 64));
  for (size_t at = holder / 64; at < bits_.size(); at += words_) bits_[at] &= keep;
}

}  // namespace tessaly
