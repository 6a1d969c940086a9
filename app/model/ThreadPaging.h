#pragma once

#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/VorpStore.h"

namespace penwold {

// How the thread view pages through a conversation: which range comes next,
// what the load-earlier button says, where day headers go, and how a page is
// put in front of the messages already shown. No widgets.
namespace ThreadPaging {

inline constexpr int64_t pageSize = 200;

// A range of positions in store order (0 = oldest).
struct Range {
  int64_t offset = 0;
  int64_t limit = 0;
  friend bool operator==(const Range&, const Range&) = default;
};

// The newest page: from max(0, count - 200).
Range latest(int64_t messageCount);
// The page before `offset`; none when the oldest message is loaded.
std::optional<Range> earlier(int64_t offset);

// The button is shown while fewer messages are loaded than the summary counts.
bool showsLoadEarlier(int64_t loaded, int64_t messageCount);
// "Load earlier messages (N older)".
QString loadEarlierTitle(int64_t loaded, int64_t messageCount);

// Whether the message at `index` gets a day header above it.
bool startsNewDay(const std::vector<tessaly::VorpStore::SearchHit>& messages, size_t index);

// What putting a page in front does: the page's messages that are not
// loaded yet (by guid), in page order, followed by the loaded ones.
struct Merge {
  std::vector<tessaly::VorpStore::SearchHit> messages;
  size_t prepended = 0;  // how many of `messages` came from the page
};
Merge prepend(const std::vector<tessaly::VorpStore::SearchHit>& page,
              const std::vector<tessaly::VorpStore::SearchHit>& loaded);

// Attachments of a page merged into those loaded: an entry already present wins.
void mergeAttachments(std::map<std::string, std::vector<tessaly::VorpStore::AttachmentRef>>& into,
                      const std::map<std::string, std::vector<tessaly::VorpStore::AttachmentRef>>& page);

}  // namespace ThreadPaging
}  // namespace penwold
