#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ingest/FilterPreview.h"
#include "ingest/FilterSet.h"
#include "ingest/IngesterRegistry.h"
#include "records/Source.h"
#include "store/VorpStore.h"

namespace tessaly {

// An owner's conversations as the filter preview counts them: what the
// archive holds, and what it holds together with what the owner's sources
// hold now, each message once by its guid. A rule's preview then counts the
// messages a run would keep out of the sources, those never archived
// included (rules that kept them out before, a source not read yet).
struct HeldConversations {
  std::vector<VorpStore::ConversationProfile> archived;  // the archive's alone
  std::vector<VorpStore::ConversationProfile> held;      // the archive's and the sources'
  // The sources that could not be read now, by id: their messages that the
  // archive lacks are not counted.
  std::vector<std::string> unread;

  // Reads the archive at `archivePath` (opened only to look; none when
  // absent) and each source through its reader, read-only. The messages are
  // gathered, without their texts, in a store in a scratch folder that is
  // removed before this returns. Throws what opening the archive or the
  // scratch store throws; a source that cannot be read is named in `unread`.
  static HeldConversations read(const std::string& owner, const std::optional<std::string>& archivePath,
                                const std::vector<Source>& sources, const IngesterRegistry& ingesters);

  // The preview of `rules` over `held` (FilterAnalyzer::preview, with no
  // source id), with the excluded messages the archive already holds
  // counted from `archived`.
  FilterPreview preview(const FilterSet& rules) const;
};

}  // namespace tessaly
