#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/VorpStore.h"

namespace tessaly {

// Finds which of a list of guids an owner's archive holds, on the store's
// open connection, so that what a source holds now can be compared with the
// archive. A few guids against a large archive are looked up one by one
// (an index lookup each); many are matched in one walk of the archive's
// table, which costs less than as many lookups. Either way nothing of the
// archive is kept in memory but the matches as they are handed on.
// A failing read throws VorpError::sqlite, since verdicts rest on them.
class ArchiveLookup {
 public:
  // One archived guid of the list: how often the list names it, and the
  // stored value (a message's source list, an attachment's content hash).
  // The value is valid only during the call.
  using Match =
      std::function<void(std::string_view guid, int64_t timesListed, const std::optional<std::string_view>& value)>;

  // The same, naming the guid by its first place in the list.
  using PlacedMatch =
      std::function<void(uint32_t place, int64_t timesListed, const std::optional<std::string_view>& value)>;

  explicit ArchiveLookup(VorpStore& store) : store_(store) {}

  // The value of every row of a walk.
  using Row = std::function<void(const std::optional<std::string_view>& value)>;

  // Each archived message among `guids`, with its comma-separated source
  // list. When the table was walked, `everyRow` (if given) has seen every
  // row's source list, so that counts over the whole table need no walk of
  // their own, and the result is true.
  bool messagesAmong(const std::vector<std::string>& guids, const Match& each, const Row& everyRow = {});
  bool messagesAmong(const std::vector<std::string>& guids, const PlacedMatch& each, const Row& everyRow = {});
  // How an archived message was sent, as VorpStore::message() reads it:
  // its date in whole seconds (none where unknown), whether it was sent
  // from this side, and its sender where one is recorded (valid only
  // during the call).
  struct Sending {
    std::optional<int64_t> date;
    bool fromMe = false;
    std::optional<std::string_view> handle;
  };
  using Sent = std::function<void(uint32_t place, int64_t timesListed, const Sending& sending)>;
  // Each archived message among `guids`, with its text. Where `sent` is
  // given, the same lookup or walk hands it how each was sent, just before
  // `each` is called for that message.
  void messageTextsAmong(const std::vector<std::string>& guids, const PlacedMatch& each, const Sent& sent = {});
  // Both in one lookup or walk: each archived message among `guids`, with
  // its source list and its text (valid only during the call); and how it
  // was sent, as above.
  using ListedAndText = std::function<void(uint32_t place, int64_t timesListed,
                                           const std::optional<std::string_view>& seenIn,
                                           const std::optional<std::string_view>& text)>;
  bool messagesWithTextsAmong(const std::vector<std::string>& guids, const ListedAndText& each,
                              const Row& everyRow = {}, const Sent& sent = {});
  // Each archived attachment among `guids`, with its content hash.
  void attachmentsAmong(const std::vector<std::string>& guids, const Match& each);

  // Whether the archive keeps the version (MessageVersion) of each (guid,
  // digest) pair.
  std::vector<bool> versionsKept(const std::vector<std::pair<std::string_view, std::string_view>>& keys) {
    return store_.holdsVersions(keys);
  }
  // Whether the archive keeps the owner's member list of each (chat
  // identifier, digest) pair (ChatMembers).
  std::vector<bool> chatMembersKept(const std::string& owner,
                                    const std::vector<std::pair<std::string_view, std::string_view>>& keys) {
    return store_.holdsChatMembers(owner, keys);
  }
  // The archived message of a guid (VorpStore::message()).
  std::optional<VorpStore::SearchHit> message(const std::string& guid) { return store_.message(guid); }
  // Whether a source list names a source other than `sourceID`.
  static bool namesAnotherSource(const std::optional<std::string_view>& seenIn, const std::string& sourceID);
  // Whether a source list names `sourceID` as one of its elements.
  static bool namesSource(const std::optional<std::string_view>& seenIn, const std::string& sourceID);

 private:
  // `second`, when given, is a further column handed to `each` beside the
  // first; `sent`, when given, is handed a message's sending before `each`.
  bool among(const char* table, const char* column, const char* second, const std::vector<std::string>& guids,
             const ListedAndText& each, const Row& everyRow, const Sent& sent = {});
  bool among(const char* table, const char* column, const std::vector<std::string>& guids, const PlacedMatch& each,
             const Row& everyRow);

  VorpStore& store_;
};

}  // namespace tessaly
