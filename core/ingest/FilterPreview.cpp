#include "ingest/FilterPreview.h"

namespace tessaly {
namespace {

int64_t countConversations(const std::vector<FilterPreview::ConversationImpact>& impacts, bool archived) {
  int64_t n = 0;
  for (const auto& impact : impacts)
    if (impact.decision.archived == archived) ++n;
  return n;
}

int64_t countMessages(const std::vector<FilterPreview::ConversationImpact>& impacts, bool archived) {
  int64_t n = 0;
  for (const auto& impact : impacts)
    if (impact.decision.archived == archived) n += impact.messageCount;
  return n;
}

}  // namespace

int64_t FilterPreview::excludedConversations() const {
  return countConversations(impacts, false);
}

int64_t FilterPreview::excludedMessages() const {
  return countMessages(impacts, false);
}

int64_t FilterPreview::keptConversations() const {
  return countConversations(impacts, true);
}

int64_t FilterPreview::keptMessages() const {
  return countMessages(impacts, true);
}

std::string FilterPreview::summary() const {
  const int64_t conversations = excludedConversations();
  const int64_t messages = excludedMessages();
  // std::to_string writes plain decimal with no grouping, whatever the locale.
  // The kept count is always "conversations", even for one.
  return "This rule set would stop archiving " + std::to_string(conversations) + " conversation" +
         (conversations == 1 ? "" : "s") + " (" + std::to_string(messages) + " message" + (messages == 1 ? "" : "s") +
         " already archived stay in the vorp). " + std::to_string(keptConversations()) +
         " conversations continue to archive.";
}

}  // namespace tessaly
