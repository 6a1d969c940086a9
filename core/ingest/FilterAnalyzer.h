#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ingest/FilterPreview.h"
#include "ingest/FilterSet.h"
#include "ingest/FilterSuggestion.h"
#include "store/VorpStore.h"

namespace tessaly {

// Looks at an owner's conversation profiles before the user saves rules:
// what a rule set would decide for each conversation, and which
// conversations look automated enough to propose excluding. It changes
// neither the rules nor the archive, and holds no state.
struct FilterAnalyzer {
  // One decision per profile, in input order. A profile without a handle is
  // decided on its conversation key; only the global rules take part unless
  // a source id is given.
  FilterPreview preview(const FilterSet& rules, const std::vector<VorpStore::ConversationProfile>& conversations,
                        const std::optional<std::string>& sourceID) const;

  // An exclude rule on the handle of every short-code conversation, and of
  // every conversation of 20 or more messages that the owner never answered;
  // largest conversations first, ties in input order. Each rule gets a fresh
  // random id. Existing rules are not consulted.
  std::vector<FilterSuggestion> suggestions(const std::vector<VorpStore::ConversationProfile>& conversations) const;
};

}  // namespace tessaly
