/*
 * Derives summaries from a gathered export: its date range, its message counts by chat or by other
 * key, and the phrases that show them. Nothing is cached, so each call walks its input again. Both
 * counts go through an ordered map, which merges repeats and sorts by bytes.
 */
#include "proof/ConversationExport.h"
#include "common/CountedWords.h"

#include <map>

namespace tessaly {

std::optional<TimePoint> ConversationExport::from() const {
  std::optional<TimePoint> earliest;
  for (const ExportedMessage& m : messages) {
    // Undated messages are skipped, and the messages need not be in date order.
    if (m.date && (!earliest || *m.date < *earliest)) earliest = m.date;
  }
  return earliest;
}

std::optional<TimePoint> ConversationExport::to() const {
  std::optional<TimePoint> latest;
  for (const ExportedMessage& m : messages) {
    if (m.date && (!latest || *m.date > *latest)) latest = m.date;
  }
  return latest;
}

std::vector<ExportedChat> ConversationExport::chats() const {
  std::map<std::string, int64_t> counts;
  for (const ExportedMessage& m : messages) ++counts[m.chat];
  std::vector<ExportedChat> out;
  out.reserve(counts.size());
  for (const auto& [identifier, count] : counts) out.push_back(ExportedChat{identifier, count});
  return out;
}

std::string exportedMessageCountText(int64_t count) {
  return CountedWords::of(count, " message", " messages");
}

std::string exportedChatsText(const std::vector<ExportedChat>& chats,
                              const std::function<std::string(std::string_view)>& shown) {
  std::string out;
  for (const ExportedChat& chat : chats) {
    if (!out.empty()) out += ", ";
    // Only the identifier passes through `shown`; the count is added after it.
    out += shown(chat.identifier) + " (" + exportedMessageCountText(chat.messageCount) + ")";
  }
  return out;
}

std::vector<ExportedChat> otherKeyCounts(const std::vector<OtherConversationKey>& otherKeys) {
  std::map<std::string, int64_t> counts;
  // One key may occur under several chats: 80 messages in one and 9 in another make 89.
  for (const OtherConversationKey& other : otherKeys) counts[other.key] += other.messageCount;
  std::vector<ExportedChat> out;
  out.reserve(counts.size());
  // The identifier holds a conversation key here, not a chat's, so that exportedChatsText can
  // print both lists.
  for (const auto& [key, count] : counts) out.push_back(ExportedChat{key, count});
  return out;
}

std::string otherKeysText(const std::vector<OtherConversationKey>& otherKeys,
                          const std::function<std::string(std::string_view)>& shown) {
  return exportedChatsText(otherKeyCounts(otherKeys), shown);
}

}  // namespace tessaly
