/*
 * Builds one member list per chat from the join table of chats and handles. The schema is probed
 * first and the SQL put together from what is found, so one query serves databases of different
 * shapes. Rows are grouped through a map from row id to list position, and each list is normalized
 * at the end.
 */
#include "ingest/ChatMembersReader.h"

#include <atomic>
#include <map>

namespace tessaly {
namespace {

std::atomic<int64_t> reads{0};

}  // namespace

int64_t ChatMembersReader::readsMade() {
  return reads.load();
}

std::vector<ChatMembersReader::Chat> ChatMembersReader::read(ReadOnlyDatabase& db) {
  ++reads;
  std::vector<Chat> out;
  if (!db.tableExists("chat_handle_join") || !db.tableExists("chat")) return out;
  const ReadOnlyDatabase::ColumnNames join = db.columns("chat_handle_join");
  if (join.count("chat_id") == 0 || join.count("handle_id") == 0) return out;
  // Older databases lack some columns.
  const ReadOnlyDatabase::ColumnNames chat = db.columns("chat");
  const auto probed = [&chat](const char* name) {
    // A missing column is selected as NULL, so the row keeps four columns and the indexes 0 to 3
    // read below still hold.
    return chat.count(name) != 0 ? "c." + std::string(name) : std::string("NULL");
  };
  const bool handles = db.tableExists("handle") && db.columns("handle").count("id") != 0;
  std::map<int64_t, size_t> at;
  db.query("SELECT c.ROWID, " + probed("chat_identifier") + ", " + probed("display_name") + ", " +
               (handles ? "COALESCE(h.id, j.handle_id)" : "j.handle_id") +
               " FROM chat_handle_join j JOIN chat c ON c.ROWID = j.chat_id" +
               (handles ? " LEFT JOIN handle h ON h.ROWID = j.handle_id" : "") + " ORDER BY c.ROWID",
           {}, [&](const ReadOnlyDatabase::Row& row) {
             std::optional<std::string> address = row.wholeString(3);
             // Leaving before the chat is made keeps a chat without any address out of the result.
             if (!address) return;
             const int64_t rowID = row.int64(0).value_or(0);
             auto found = at.find(rowID);
             if (found == at.end()) {
               // The map holds positions, which stay right when the vector reallocates.
               found = at.emplace(rowID, out.size()).first;
               Chat made;
               made.members.chatIdentifier = row.string(1).value_or("");  // as a message row names its chat
               made.displayName = row.string(2);
               out.push_back(std::move(made));
             }
             out[found->second].members.addresses.push_back(std::move(*address));
           });
  for (Chat& c : out) c.members.normalize();
  return out;
}

}  // namespace tessaly
