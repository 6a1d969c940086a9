/*
 * Does the paging arithmetic and merging without keeping any state. Positions count from the
 * oldest message, so paging back lowers the offset from latest() through earlier() until it
 * reaches 0.
 */
#include "app/model/ThreadPaging.h"

#include <algorithm>
#include <unordered_set>

#include "app/common/Formatters.h"
#include "app/common/ReadingFormat.h"

namespace penwold::ThreadPaging {

// 450 messages give {250, 200}. With 120 the start is held at 0 and the limit stays 200, more than
// there is to read.
Range latest(int64_t messageCount) {
  const int64_t start = std::max<int64_t>(0, messageCount - pageSize);
  return {start, pageSize};
}

// The limit shrinks on the last step so that pages don't overlap: 250 gives {50, 200}, then 50
// gives {0, 50}.
std::optional<Range> earlier(int64_t offset) {
  if (offset < 1) return std::nullopt;
  const int64_t start = std::max<int64_t>(0, offset - pageSize);
  return Range{start, offset - start};
}

bool showsLoadEarlier(int64_t loaded, int64_t messageCount) {
  return loaded < messageCount;
}

QString loadEarlierTitle(int64_t loaded, int64_t messageCount) {
  return QStringLiteral("Load earlier messages (%1 older)").arg(Formatters::groupedNumber(messageCount - loaded));
}

// An undated message gets no header, and the dated one after it always does, even if the day was
// already shown further up.
bool startsNewDay(const std::vector<tessaly::VorpStore::SearchHit>& messages, size_t index) {
  if (index >= messages.size() || !messages[index].date) return false;
  if (index == 0) return true;
  const auto& before = messages[index - 1].date;
  if (!before) return true;
  return !ReadingFormat::sameDay(*before, *messages[index].date);
}

Merge prepend(const std::vector<tessaly::VorpStore::SearchHit>& page,
              const std::vector<tessaly::VorpStore::SearchHit>& loaded) {
  std::unordered_set<std::string> seen;
  seen.reserve(loaded.size() + page.size());
  for (const auto& m : loaded) seen.insert(m.guid);
  Merge out;
  out.messages.reserve(page.size() + loaded.size());
  for (const auto& m : page) {
    // A run that added older rows shifts positions; a row already shown, or
    // repeated within the page, is not shown twice.
    if (seen.insert(m.guid).second) out.messages.push_back(m);
  }
  // Counted before the loaded messages are appended, so it covers the page's rows alone.
  out.prepended = out.messages.size();
  out.messages.insert(out.messages.end(), loaded.begin(), loaded.end());
  return out;
}

void mergeAttachments(std::map<std::string, std::vector<tessaly::VorpStore::AttachmentRef>>& into,
                      const std::map<std::string, std::vector<tessaly::VorpStore::AttachmentRef>>& page) {
  // Lists under the same guid are not combined; the loaded one stays whole.
  for (const auto& [guid, refs] : page) into.emplace(guid, refs);
}

}  // namespace penwold::ThreadPaging
