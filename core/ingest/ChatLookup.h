#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "store/ReadOnlyDatabase.h"

namespace tessaly {

// The chat of each message of a Messages database as a chat subquery gives
// it (of the chats linked to the message, the one with the smallest ROWID),
// read once into memory and looked up by the message's ROWID; a message
// that chat_message_join links to no chat has the smallest of those that
// chat_recoverable_message_join names (a message in Recently Deleted keeps
// its chat there alone). Joined into a
// statement instead, SQLite builds and probes a temporary index of every
// link on each read, which was half the time of a large read; and a
// correlated subquery scans every link once per row where the join table
// has no index on its message column. So the links are read in one plain
// scan and grouped here.
class ChatLookup {
 public:
  struct Chat {
    std::optional<std::string> identifier;
    std::optional<std::string> displayName;
  };

  // Whether the lookup stands for the join exactly. It does not when a link
  // names its message or chat by anything but an integer, or a chat's ROWID
  // is not a unique integer (SQLite's conversions and the join's repeated
  // rows then decide which chat a message gets, and how often), and when a
  // statement fails: the joined statement then fails with its own error.
  bool load(ReadOnlyDatabase& db);

  // The same with only the links of the messages above `above` and of
  // `also` (sorted), where a read takes only those: the rest of a long
  // history's links are not read. A message outside them is still found
  // exactly (its links are read when it is asked for; `db` must outlive
  // the lookup).
  bool loadFor(ReadOnlyDatabase& db, int64_t above, std::vector<int64_t> also);

  // The message's chat; null when it has none.
  const Chat* find(int64_t messageRowID);

  // The bytes of the message's `chats` version (MessageVersion): every
  // chat it is linked to, where that is more than the one chat find()
  // gives it (two chats or more in chat_message_join, or any in
  // chat_recoverable_message_join). Each link is "chat:<length>:<the
  // chat's chat_identifier>", a recently deleted one "recoverable_chat:…",
  // by chat ROWID, those of chat_message_join first; a chat without an
  // identifier, or one that does not exist, is named by its ROWID
  // ("chat_id:…", "recoverable_chat_id:…"). Null for any other message.
  // Known after load() or loadFor() whatever they returned: where the
  // lookup does not stand for the join, the links are matched by SQLite's
  // own comparisons.
  const std::string* linksOf(int64_t messageRowID);

 private:
  bool loadLinks(ReadOnlyDatabase& db, const std::string& where);
  bool covers(int64_t messageRowID) const;
  // The `chats` bytes of the messages linked beyond one chat, matched
  // through SQL joins; `also` narrows the messages (a condition on `m`).
  static std::vector<std::pair<int64_t, std::string>> linksThroughJoins(ReadOnlyDatabase& db, const std::string& also);

  std::vector<std::pair<int64_t, int64_t>> byMessage_;  // message ROWID, index into chats_
  std::vector<Chat> chats_;
  std::vector<std::pair<int64_t, int64_t>> chatRowIDs_;  // chat ROWID, index into chats_, sorted
  // With loadFor(): the messages whose links were read, and the database to
  // read the others' from.
  std::optional<int64_t> coveredAbove_;
  std::vector<int64_t> coveredAlso_;
  ReadOnlyDatabase* db_ = nullptr;
  std::optional<Chat> alone_;  // the last chat found for a message outside them
  // Every link of chat_recoverable_message_join (message ROWID, chat
  // ROWID), sorted: the table holds Recently Deleted alone, so it is read
  // whole.
  std::vector<std::pair<int64_t, int64_t>> recoverable_;
  std::vector<std::pair<int64_t, std::string>> links_;  // message ROWID, linksOf() bytes; sorted
  std::optional<std::string> aloneLinks_;               // linksOf() of the last message outside them
};

}  // namespace tessaly
