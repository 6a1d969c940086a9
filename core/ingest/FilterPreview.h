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
  // The messages of one sender of a conversation that the rules keep out.
  struct StoppedSender {
    std::optional<std::string> handle;
    int64_t messageCount = 0;
    bool owner = false;  // the owner's own messages (a group's carry no handle)
    FilterDecision decision;

    friend bool operator==(const StoppedSender&, const StoppedSender&) = default;
  };

  struct ConversationImpact {
    std::string conversationKey;
    std::optional<std::string> displayName;
    std::optional<std::string> handle;
    int64_t messageCount = 0;
    // For the conversation as a whole: archived while any of its senders'
    // messages are.
    FilterDecision decision;
    // In a conversation that goes on being archived, the senders whose
    // messages stop being archived (a group with a member excluded); empty
    // otherwise.
    std::vector<StoppedSender> stopped;
    // The messages of this conversation the archive holds, when the impacts
    // count the sources' messages too (HeldConversations); absent: the
    // archive's are messageCount.
    std::optional<int64_t> archivedMessages;

    const std::string& id() const { return conversationKey; }
    // The messages of this conversation like which the run would not archive.
    int64_t excludedMessages() const;
    // Only some senders' messages stop being archived.
    bool partlyExcluded() const { return decision.archived && !stopped.empty(); }
    // The decision's explanation, or for a conversation partly excluded the
    // sentence that names whose messages stop being archived.
    std::string explanation() const;
    friend bool operator==(const ConversationImpact&, const ConversationImpact&) = default;
  };

  std::vector<ConversationImpact> impacts;
  // Of the messages the rules keep out, those the archive already holds,
  // when the impacts count the sources' messages too (HeldConversations);
  // absent: the impacts are the archive's alone, and hold all of them.
  std::optional<int64_t> alreadyArchived;

  // Conversations whose decision is "not archived", and the messages of
  // every conversation that the rules keep out.
  int64_t excludedConversations() const;
  int64_t excludedMessages() const;
  // Conversations that go on being archived while some senders' do not.
  int64_t partlyExcludedConversations() const;
  // Conversations that go on being archived, and their messages that do.
  int64_t keptConversations() const;
  int64_t keptMessages() const;

  // The one sentence the filter-rules screen shows above the impacts.
  std::string summary() const;

  friend bool operator==(const FilterPreview&, const FilterPreview&) = default;
};

}  // namespace tessaly
