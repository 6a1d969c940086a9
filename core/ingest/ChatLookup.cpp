#include "ingest/ChatLookup.h"

#include <sqlite3.h>

#include <algorithm>

#include "records/VorpError.h"

namespace tessaly {
namespace {

struct NotExact {};

}  // namespace

bool ChatLookup::load(ReadOnlyDatabase& db) { return loadLinks(db, ""); }

bool ChatLookup::loadFor(ReadOnlyDatabase& db, int64_t above, std::vector<int64_t> also) {
  // The links are picked by comparing their message column with numbers:
  // that compares as the join does only where the column takes numbers as
  // numbers (a type naming INT). A column of text, say, compares '10' below
  // '9' while the join matches it to message 10: every link is read then.
  const std::optional<int64_t> numbered = db.scalarInt(
      "SELECT instr(upper(type), 'INT') > 0 FROM pragma_table_info('chat_message_join') WHERE name = 'message_id'");
  if (numbered.value_or(0) == 0) return load(db);
  std::sort(also.begin(), also.end());
  std::string where = " WHERE cmj.message_id > " + std::to_string(above);
  if (!also.empty()) {
    where += " OR cmj.message_id IN (";
    for (size_t i = 0; i < also.size(); ++i) where += (i == 0 ? "" : ",") + std::to_string(also[i]);
    where += ")";
  }
  if (!loadLinks(db, where)) return false;
  coveredAbove_ = above;
  coveredAlso_ = std::move(also);
  db_ = &db;
  return true;
}

bool ChatLookup::loadLinks(ReadOnlyDatabase& db, const std::string& where) {
  try {
    chats_.clear();
    chatRowIDs_.clear();
    byMessage_.clear();
    db.query("SELECT c.ROWID, c.chat_identifier, c.display_name FROM chat c", {},
             [&](const ReadOnlyDatabase::Row& row) {
               if (sqlite3_column_type(row.stmt, 0) != SQLITE_INTEGER) throw NotExact{};
               chatRowIDs_.emplace_back(sqlite3_column_int64(row.stmt, 0), static_cast<int64_t>(chats_.size()));
               chats_.push_back(Chat{row.string(1), row.string(2)});
             });
    std::sort(chatRowIDs_.begin(), chatRowIDs_.end());
    if (std::adjacent_find(chatRowIDs_.begin(), chatRowIDs_.end(), [](const auto& a, const auto& b) {
          return a.first == b.first;
        }) != chatRowIDs_.end())
      throw NotExact{};

    // Every link as (message ROWID, chat ROWID); a NULL on either side
    // matches nothing and is left out, as MIN and the join leave it out.
    // Read from the table itself: an index covering both columns can hold
    // other values than the table while every page passes the quick check.
    db.query("SELECT cmj.message_id, cmj.chat_id FROM chat_message_join cmj NOT INDEXED" + where, {},
             [&](const ReadOnlyDatabase::Row& row) {
               const auto messageType = sqlite3_column_type(row.stmt, 0);
               const auto chatType = sqlite3_column_type(row.stmt, 1);
               if (messageType == SQLITE_NULL || chatType == SQLITE_NULL) return;
               if (messageType != SQLITE_INTEGER || chatType != SQLITE_INTEGER) throw NotExact{};
               byMessage_.emplace_back(sqlite3_column_int64(row.stmt, 0), sqlite3_column_int64(row.stmt, 1));
             });
    if (!std::is_sorted(byMessage_.begin(), byMessage_.end())) std::sort(byMessage_.begin(), byMessage_.end());
    // Keep each message's smallest chat ROWID, then put the chat's index in
    // its place; a message whose smallest chat does not exist has no chat.
    size_t kept = 0;
    for (size_t i = 0; i < byMessage_.size(); ++i) {
      if (i > 0 && byMessage_[i].first == byMessage_[i - 1].first) continue;
      const auto chat = std::lower_bound(chatRowIDs_.begin(), chatRowIDs_.end(),
                                         std::make_pair(byMessage_[i].second, int64_t{0}));
      if (chat == chatRowIDs_.end() || chat->first != byMessage_[i].second) continue;
      byMessage_[kept++] = {byMessage_[i].first, chat->second};
    }
    byMessage_.resize(kept);
    byMessage_.shrink_to_fit();
  } catch (const NotExact&) {
    return false;
  } catch (const VorpError&) {
    return false;
  }
  return true;
}

bool ChatLookup::covers(int64_t messageRowID) const {
  return !coveredAbove_ || messageRowID > *coveredAbove_ ||
         std::binary_search(coveredAlso_.begin(), coveredAlso_.end(), messageRowID);
}

const ChatLookup::Chat* ChatLookup::find(int64_t messageRowID) {
  if (!covers(messageRowID)) {
    // A message the read was not expected to take (an index it was looked
    // for along lacks it): its links are read now, through the table, and
    // its chat is the one the join gives it.
    std::optional<Chat> found;
    db_->query("SELECT c.chat_identifier, c.display_name FROM (SELECT MIN(chat_id) AS chat_id FROM "
               "chat_message_join NOT INDEXED WHERE message_id = " + std::to_string(messageRowID) +
                   ") cmj JOIN chat c ON c.ROWID = cmj.chat_id",
               {}, [&](const ReadOnlyDatabase::Row& row) {
                 if (!found) found = Chat{row.string(0), row.string(1)};
               });
    alone_ = std::move(found);
    return alone_ ? &*alone_ : nullptr;
  }
  const auto at = std::lower_bound(byMessage_.begin(), byMessage_.end(), std::make_pair(messageRowID, int64_t{0}));
  if (at == byMessage_.end() || at->first != messageRowID) return nullptr;
  return &chats_[static_cast<size_t>(at->second)];
}

}  // namespace tessaly
