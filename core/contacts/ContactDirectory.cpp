/*
 * Files pairs of handle and name into buckets and answers a lookup from the single bucket the
 * asked handle's key selects. Inside a bucket insertion order counts, because both lookup passes
 * stop at their first hit.
 */
#include "contacts/ContactDirectory.h"

#include "common/TextCharacters.h"
#include "common/UnicodeText.h"
#include "contacts/HandleNormalizer.h"

namespace tessaly {

ContactDirectory::ContactDirectory(const std::vector<Pair>& pairs) {
  for (const Pair& p : pairs) insert(p.handle, p.name);
}

void ContactDirectory::insert(const std::string& handle, const std::string& name) {
  std::string trimmed = UnicodeText::trimmed(name);
  if (trimmed.empty()) return;
  if (TextCharacters::horizontallyTrimmed(handle).empty()) return;
  // +1 415 555 0100 and 555 0100 both land under 5550100. The handle is kept as given, so a lookup
  // can still see its country code.
  buckets_[HandleNormalizer::bucketKey(handle)].push_back(Pair{handle, std::move(trimmed)});
  ++entryCount_;
}

std::optional<std::string> ContactDirectory::name(const std::string& handle) const {
  auto bucket = buckets_.find(HandleNormalizer::bucketKey(handle));
  if (bucket == buckets_.end()) return std::nullopt;
  // An exact normalised match wins over an earlier pair that only shares the tail.
  const std::string normal = HandleNormalizer::normalize(handle);
  for (const Pair& p : bucket->second)
    if (HandleNormalizer::normalize(p.handle) == normal) return p.name;
  for (const Pair& p : bucket->second)
    if (HandleNormalizer::matches(p.handle, handle)) return p.name;
  return std::nullopt;
}

}  // namespace tessaly
