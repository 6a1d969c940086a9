/*
 * Answers whether a source list names this source or another one, and gathers the source's
 * attachment rows. With exactly one id the work goes straight to ArchiveLookup or the store;
 * otherwise the ids are compared or looped over here.
 */
#include "analysis/OneSource.h"

#include <algorithm>
#include <set>

#include "analysis/ArchiveLookup.h"
#include "store/VorpStoreRows.h"

namespace tessaly {

bool OneSource::namedIn(const std::optional<std::string_view>& seenIn) const {
  if (registeredOnce()) return ArchiveLookup::namesSource(seenIn, ids_.front());
  if (!seenIn) return false;
  for (const std::string& element : VorpStoreRows::splitSourceList(*seenIn))
    if (isOurs(element)) return true;
  return false;
}

// With ids a and b, a list of a and b gives false, while a and c gives true.
bool OneSource::anotherNamedIn(const std::optional<std::string_view>& seenIn) const {
  if (registeredOnce()) return ArchiveLookup::namesAnotherSource(seenIn, ids_.front());
  if (!seenIn) return false;
  for (const std::string& element : VorpStoreRows::splitSourceList(*seenIn))
    if (!isOurs(element)) return true;
  return false;
}

bool OneSource::isOurs(std::string_view id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }

std::vector<VorpStore::AttachmentHash> OneSource::attachmentHashes(VorpStore& store) const {
  if (registeredOnce()) return store.attachmentHashes(ids_.front());
  std::vector<VorpStore::AttachmentHash> out;
  std::set<std::string> seen;
  // The first id holding a guid supplies its row; later rows with that guid are dropped.
  for (const std::string& id : ids_)
    for (VorpStore::AttachmentHash& row : store.attachmentHashes(id))
      if (seen.insert(row.guid).second) out.push_back(std::move(row));
  return out;
}

}  // namespace tessaly
