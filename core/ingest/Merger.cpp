#include "ingest/Merger.h"

#include <algorithm>
#include <optional>
#include <unordered_map>

namespace tessaly {
namespace {

// The existing text unless it is absent or empty; an empty incoming text
// never replaces anything.
std::optional<std::string> preferred(const std::optional<std::string>& existing,
                                     const std::optional<std::string>& incoming) {
  if (existing && !existing->empty()) return existing;
  if (!incoming) return std::nullopt;
  if (!incoming->empty()) return incoming;
  return existing;
}

void addSource(std::vector<std::string>& seenIn, const std::string& sourceID) {
  if (std::find(seenIn.begin(), seenIn.end(), sourceID) == seenIn.end()) seenIn.push_back(sourceID);
}

}  // namespace

Merger::MergeOutcome Merger::merge(const std::vector<IngestResult>& results) const {
  MergeOutcome out;
  std::unordered_map<std::string, size_t> messageIndex;
  std::unordered_map<std::string, size_t> attachmentIndex;

  for (const IngestResult& result : results) {
    out.totalRowsRead += static_cast<int64_t>(result.messages.size());
    for (const VorpMessage& incoming : result.messages) {
      const auto [it, isNew] = messageIndex.try_emplace(incoming.guid, out.messages.size());
      if (isNew) {
        out.messages.push_back(incoming);
        continue;
      }
      VorpMessage& stored = out.messages[it->second];
      // The result's own source id counts, not the incoming record's list,
      // and only when it holds the text kept: one whose own text differs
      // holds another message under the guid.
      const bool holdsKeptText = !stored.text || stored.text->empty() || !incoming.text || incoming.text->empty() ||
                                 *stored.text == *incoming.text;
      if (holdsKeptText) addSource(stored.seenIn, result.sourceID);
      stored.text = preferred(stored.text, incoming.text);
      stored.handle = preferred(stored.handle, incoming.handle);
      stored.chatIdentifier = preferred(stored.chatIdentifier, incoming.chatIdentifier);
      stored.chatDisplayName = preferred(stored.chatDisplayName, incoming.chatDisplayName);
      stored.service = preferred(stored.service, incoming.service);
      if (!stored.date) stored.date = incoming.date;
    }
    for (const VorpAttachment& incoming : result.attachments) {
      const auto [it, isNew] = attachmentIndex.try_emplace(incoming.guid, out.attachments.size());
      if (isNew) {
        out.attachments.push_back(incoming);
        continue;
      }
      VorpAttachment& stored = out.attachments[it->second];
      addSource(stored.seenIn, result.sourceID);
      stored.originalFilename = preferred(stored.originalFilename, incoming.originalFilename);
      stored.mimeType = preferred(stored.mimeType, incoming.mimeType);
      if (stored.totalBytes == 0) stored.totalBytes = incoming.totalBytes;
    }
  }

  // Guids are compared byte by byte, which for UTF-8 is the order of their
  // Unicode scalar values.
  std::stable_sort(out.messages.begin(), out.messages.end(), [](const VorpMessage& a, const VorpMessage& b) {
    if (a.rawDate != b.rawDate) return a.rawDate < b.rawDate;
    return a.guid < b.guid;
  });
  for (const VorpMessage& m : out.messages)
    if (m.seenIn.size() >= 2) out.corroboration[m.guid] = m.seenIn;
  out.uniqueMessages = static_cast<int64_t>(out.messages.size());
  out.duplicatesCollapsed = out.totalRowsRead - out.uniqueMessages;
  return out;
}

}  // namespace tessaly
