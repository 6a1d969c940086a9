#include "ingest/ChatLookup.h"

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <string>

#include "records/VorpError.h"

namespace tessaly {
namespace {

struct NotExact {};

// One link of a `chats` version, as "name:length:value".
void appendLink(std::string& out, bool recoverable, const std::optional<std::string>& identifier,
                const std::string& chatID) {
  const bool named = identifier && !identifier->empty();
  const std::string& value = named ? *identifier : chatID;
  out += recoverable ? (named ? "recoverable_chat" : "recoverable_chat_id") : (named ? "chat" : "chat_id");
  out += ':' + std::to_string(value.size()) + ':';
  out += value;
}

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
  links_.clear();
  recoverable_.clear();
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
    const auto readLinks = [&db](const std::string& sql, std::vector<std::pair<int64_t, int64_t>>& into) {
      db.query(sql, {}, [&](const ReadOnlyDatabase::Row& row) {
        const auto messageType = sqlite3_column_type(row.stmt, 0);
        const auto chatType = sqlite3_column_type(row.stmt, 1);
        if (messageType == SQLITE_NULL || chatType == SQLITE_NULL) return;
        if (messageType != SQLITE_INTEGER || chatType != SQLITE_INTEGER) throw NotExact{};
        into.emplace_back(sqlite3_column_int64(row.stmt, 0), sqlite3_column_int64(row.stmt, 1));
      });
      if (!std::is_sorted(into.begin(), into.end())) std::sort(into.begin(), into.end());
    };
    if (db.tableExists("chat_message_join"))
      readLinks("SELECT cmj.message_id, cmj.chat_id FROM chat_message_join cmj NOT INDEXED" + where, byMessage_);
    if (db.tableExists("chat_recoverable_message_join"))
      readLinks("SELECT message_id, chat_id FROM chat_recoverable_message_join NOT INDEXED", recoverable_);

    // The messages linked beyond one chat, each with its links' bytes; of
    // those with no link in chat_message_join, the smallest recently
    // deleted chat.
    std::vector<std::pair<int64_t, int64_t>> recoverableOnly;
    {
      const auto chatOf = [this](int64_t chatRowID) -> const Chat* {
        const auto at = std::lower_bound(chatRowIDs_.begin(), chatRowIDs_.end(), std::make_pair(chatRowID, int64_t{0}));
        return at == chatRowIDs_.end() || at->first != chatRowID ? nullptr : &chats_[static_cast<size_t>(at->second)];
      };
      size_t joined = 0, deleted = 0;
      while (joined < byMessage_.size() || deleted < recoverable_.size()) {
        const int64_t message = deleted == recoverable_.size() ? byMessage_[joined].first
                                : joined == byMessage_.size()
                                    ? recoverable_[deleted].first
                                    : std::min(byMessage_[joined].first, recoverable_[deleted].first);
        const size_t joinedFrom = joined, deletedFrom = deleted;
        size_t joinedChats = 0;
        for (; joined < byMessage_.size() && byMessage_[joined].first == message; ++joined)
          if (joined == joinedFrom || byMessage_[joined].second != byMessage_[joined - 1].second) ++joinedChats;
        for (; deleted < recoverable_.size() && recoverable_[deleted].first == message; ++deleted) {
        }
        if (joinedChats < 2 && deleted == deletedFrom) continue;
        if (joinedChats == 0) recoverableOnly.emplace_back(message, recoverable_[deletedFrom].second);
        std::string bytes;
        const auto add = [&](const std::vector<std::pair<int64_t, int64_t>>& links, size_t from, size_t to,
                             bool recoverable) {
          for (size_t at = from; at < to; ++at) {
            if (at > from && links[at].second == links[at - 1].second) continue;
            const Chat* chat = chatOf(links[at].second);
            appendLink(bytes, recoverable, chat != nullptr ? chat->identifier : std::nullopt,
                       std::to_string(links[at].second));
          }
        };
        add(byMessage_, joinedFrom, joined, false);
        add(recoverable_, deletedFrom, deleted, true);
        links_.emplace_back(message, std::move(bytes));
      }
    }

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
    for (const auto& [message, chatRowID] : recoverableOnly) {
      const auto chat = std::lower_bound(chatRowIDs_.begin(), chatRowIDs_.end(), std::make_pair(chatRowID, int64_t{0}));
      if (chat != chatRowIDs_.end() && chat->first == chatRowID) byMessage_.emplace_back(message, chat->second);
    }
    if (!recoverableOnly.empty()) std::sort(byMessage_.begin(), byMessage_.end());
    byMessage_.shrink_to_fit();
  } catch (const NotExact&) {
    links_ = linksThroughJoins(db, "");
    return false;
  } catch (const VorpError&) {
    links_ = linksThroughJoins(db, "");
    return false;
  }
  return true;
}

std::vector<std::pair<int64_t, std::string>> ChatLookup::linksThroughJoins(ReadOnlyDatabase& db,
                                                                           const std::string& also) {
  // Both kinds of link as the joins match them: by the message's ROWID,
  // each distinct chat once, named by the chat's ROWID where one matches.
  std::string sql;
  for (const auto& [table, recoverable] :
       {std::pair("chat_message_join", 0), std::pair("chat_recoverable_message_join", 1)}) {
    if (!db.tableExists(table)) continue;
    sql += std::string(sql.empty() ? "" : " UNION ") + "SELECT m.ROWID, " + std::to_string(recoverable) +
           ", COALESCE(c.ROWID, j.chat_id), c.chat_identifier FROM " + table +
           " j NOT INDEXED JOIN message m ON m.ROWID = j.message_id LEFT JOIN chat c ON c.ROWID = j.chat_id WHERE "
           "j.chat_id IS NOT NULL" +
           (also.empty() ? std::string() : " AND " + also);
  }
  std::vector<std::pair<int64_t, std::string>> out;
  if (sql.empty()) return out;
  struct Link {
    bool recoverable;
    std::optional<std::string> identifier;
    std::string chatID;
  };
  std::optional<int64_t> message;
  std::vector<Link> links;
  const auto flush = [&] {
    size_t joined = 0;
    for (const Link& link : links) joined += link.recoverable ? 0 : 1;
    if (message && (joined >= 2 || joined < links.size())) {
      std::string bytes;
      for (const Link& link : links) appendLink(bytes, link.recoverable, link.identifier, link.chatID);
      out.emplace_back(*message, std::move(bytes));
    }
    links.clear();
  };
  db.query(sql + " ORDER BY 1, 2, 3", {}, [&](const ReadOnlyDatabase::Row& row) {
    const std::optional<int64_t> rowID = row.int64(0);
    if (!rowID) return;
    if (rowID != message) {
      flush();
      message = rowID;
    }
    links.push_back(Link{row.int64(1).value_or(0) != 0, row.string(3), row.string(2).value_or("")});
  });
  flush();
  return out;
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
    const std::string id = std::to_string(messageRowID);
    std::optional<Chat> found;
    db_->query(
        "SELECT c.chat_identifier, c.display_name FROM (SELECT MIN(chat_id) AS chat_id FROM "
        "chat_message_join NOT INDEXED WHERE message_id = " +
            id + ") cmj JOIN chat c ON c.ROWID = cmj.chat_id",
        {}, [&](const ReadOnlyDatabase::Row& row) {
          if (!found) found = Chat{row.string(0), row.string(1)};
        });
    const bool linked =
        found.has_value() || db_->scalarInt("SELECT 1 FROM chat_message_join NOT INDEXED WHERE message_id = " + id +
                                            " AND chat_id IS NOT NULL LIMIT 1")
                                 .has_value();
    alone_ = std::move(found);
    if (!linked) {
      // Linked to no chat there: the smallest chat Recently Deleted names.
      const auto at = std::lower_bound(recoverable_.begin(), recoverable_.end(),
                                       std::make_pair(messageRowID, std::numeric_limits<int64_t>::min()));
      if (at != recoverable_.end() && at->first == messageRowID) {
        const auto chat =
            std::lower_bound(chatRowIDs_.begin(), chatRowIDs_.end(), std::make_pair(at->second, int64_t{0}));
        if (chat != chatRowIDs_.end() && chat->first == at->second) alone_ = chats_[static_cast<size_t>(chat->second)];
      }
    }
    return alone_ ? &*alone_ : nullptr;
  }
  const auto at = std::lower_bound(byMessage_.begin(), byMessage_.end(), std::make_pair(messageRowID, int64_t{0}));
  if (at == byMessage_.end() || at->first != messageRowID) return nullptr;
  return &chats_[static_cast<size_t>(at->second)];
}

const std::string* ChatLookup::linksOf(int64_t messageRowID) {
  if (!covers(messageRowID)) {
    std::vector<std::pair<int64_t, std::string>> one =
        linksThroughJoins(*db_, "m.ROWID = " + std::to_string(messageRowID));
    aloneLinks_.reset();
    if (!one.empty()) aloneLinks_ = std::move(one.front().second);
    return aloneLinks_ ? &*aloneLinks_ : nullptr;
  }
  const auto at = std::lower_bound(links_.begin(), links_.end(), messageRowID,
                                   [](const auto& link, int64_t message) { return link.first < message; });
  return at == links_.end() || at->first != messageRowID ? nullptr : &at->second;
}

}  // namespace tessaly
