/*
 * Adds up the impacts of a filter preview and puts the result into sentences. A conversation's
 * decision settles whether it counts as excluded or kept, and its stopped list marks the kept ones
 * that lose some senders. Both message totals rest on the per-conversation excludedMessages, so
 * together they equal the sum of messageCount. The figures are computed anew on each call.
 */
#include "ingest/FilterPreview.h"
#include "common/CountedWords.h"

#include <algorithm>

namespace tessaly {
namespace {

int64_t countConversations(const std::vector<FilterPreview::ConversationImpact>& impacts, bool archived) {
  int64_t n = 0;
  for (const auto& impact : impacts)
    if (impact.decision.archived == archived) ++n;
  return n;
}

// "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& items) {
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // The separator goes before an item: with three items, i = 1 adds ", " and i = 2, the last,
    // adds " and ".
    if (i > 0) out += i + 1 == items.size() ? " and " : ", ";
    out += items[i];
  }
  return out;
}

void addOnce(std::vector<std::string>& items, std::string item) {
  if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(std::move(item));
}

}  // namespace

int64_t FilterPreview::ConversationImpact::excludedMessages() const {
  // The stopped list is empty for a conversation excluded as a whole, so summing it would give 0
  // instead of the full count.
  if (!decision.archived) return messageCount;
  int64_t n = 0;
  for (const StoppedSender& sender : stopped) n += sender.messageCount;
  return n;
}

std::string FilterPreview::ConversationImpact::explanation() const {
  if (!partlyExcluded()) return decision.explanation();
  std::vector<std::string> whose;
  std::vector<std::string> why;
  // The two lists are not paired: two senders stopped by one rule give two names and a single
  // reason.
  for (const StoppedSender& sender : stopped) {
    // The handle comes first, so the owner is called "you" only when the messages carry no handle.
    addOnce(whose, sender.handle && !sender.handle->empty() ? *sender.handle
                   : sender.owner                           ? std::string("you")
                                                            : std::string("senders without a handle"));
    addOnce(why, sender.decision.reason == FilterDecision::Reason::notOnIncludeList
                     ? std::string("not on your include list")
                     : "excluded by " + sender.decision.ruleDescription());
  }
  return "Not archiving new messages from " + listed(whose) + " \u2014 " + listed(why) +
         ". Messages from the others go on being archived. Anything already archived is still here.";
}

int64_t FilterPreview::excludedConversations() const {
  return countConversations(impacts, false);
}

int64_t FilterPreview::excludedMessages() const {
  int64_t n = 0;
  for (const auto& impact : impacts) n += impact.excludedMessages();
  return n;
}

// These conversations are among the kept ones too: of 10 impacts with 2 excluded and 3 partly
// excluded, keptConversations gives 8, not 5.
int64_t FilterPreview::partlyExcludedConversations() const {
  return std::count_if(impacts.begin(), impacts.end(), [](const auto& impact) { return impact.partlyExcluded(); });
}

int64_t FilterPreview::keptConversations() const {
  return countConversations(impacts, true);
}

int64_t FilterPreview::keptMessages() const {
  int64_t n = 0;
  // A kept conversation of 100 messages whose stopped senders wrote 30 and 10 adds 60.
  for (const auto& impact : impacts)
    if (impact.decision.archived) n += impact.messageCount - impact.excludedMessages();
  return n;
}

std::string FilterPreview::summary() const {
  const int64_t conversations = excludedConversations();
  const int64_t partly = partlyExcludedConversations();
  // A present alreadyArchived wins even when it is 0; the computed total stands in only when it is
  // absent.
  const int64_t messages = alreadyArchived.value_or(excludedMessages());
  // std::to_string writes plain decimal with no grouping, whatever the locale.
  // The kept count is always "conversations", even for one; it includes the
  // conversations that lose only some senders' messages.
  return "This rule set would stop archiving " + CountedWords::of(conversations, " conversation", " conversations") +
         (partly == 0 ? "" : " and some members' messages in " + std::to_string(partly) + " more") + " (" +
         CountedWords::of(messages, " message", " messages") + " already archived stay in the vorp). " +
         std::to_string(keptConversations()) + " conversations continue to archive.";
}

}  // namespace tessaly
