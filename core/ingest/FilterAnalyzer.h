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
  // One impact per profile, in input order. A profile that lists its senders
  // is decided sender by sender exactly as the archiving run decides each
  // message (its handle and chat name), so the counts are what a run would
  // skip; a group goes on being archived while any sender's messages do, and
  // its impact names those whose messages stop. A profile without senders is
  // judged as a whole: by its handle, else its conversation key. Only the
  // global rules take part unless a source id is given.
  FilterPreview preview(const FilterSet& rules, const std::vector<VorpStore::ConversationProfile>& conversations,
                        const std::optional<std::string>& sourceID) const;

  // An exclude rule on the handle of every short-code conversation, and of
  // every conversation of 20 or more messages that the owner never answered;
  // largest conversations first, ties in input order. A group gets none (its
  // chat is a group chat, or more than one other person wrote in it), even
  // when one member alone writes: a rule on one member's handle would reach
  // all their other conversations. For the same reason a handle that writes
  // in any other conversation gets no high-volume suggestion: the rule would
  // reach that conversation too. Each suggestion names the conversation it
  // comes from (its key). Each rule gets a fresh random id. Existing
  // rules are not consulted.
  std::vector<FilterSuggestion> suggestions(const std::vector<VorpStore::ConversationProfile>& conversations) const;
};

}  // namespace tessaly
