#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ingest/FilterDecision.h"

namespace tessaly {

// What a rule set would do to an owner's archived conversations, one impact
// per conversation in the order they were given. Filters only stop new
// messages, so the counts say how much would no longer grow, not how much
// would be removed.
struct FilterPreview {
  struct ConversationImpact {
    std::string conversationKey;
    std::optional<std::string> displayName;
    std::optional<std::string> handle;
    int64_t messageCount = 0;
    FilterDecision decision;

    const std::string& id() const { return conversationKey; }
    friend bool operator==(const ConversationImpact&, const ConversationImpact&) = default;
  };

  std::vector<ConversationImpact> impacts;

  // Conversations whose decision is "not archived", and their messages.
  int64_t excludedConversations() const;
  int64_t excludedMessages() const;
  // Conversations that go on being archived, and their messages.
  int64_t keptConversations() const;
  int64_t keptMessages() const;

  // The one sentence the filter-rules screen shows above the impacts.
  std::string summary() const;

  friend bool operator==(const FilterPreview&, const FilterPreview&) = default;
};

}  // namespace tessaly
