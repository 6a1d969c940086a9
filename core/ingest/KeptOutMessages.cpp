#include "ingest/KeptOutMessages.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "ingest/LiveDatabaseCopy.h"
#include "ingest/SourceKind.h"
#include "platform/PlatformPaths.h"
#include "records/AppleDate.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly::KeptOutMessages {
namespace {

// Thrown by the receiver once the rows pass the window: it ends the read.
struct PastTheWindow {};

// The handle and chat name of each message by guid, joined as the archiving
// read joins them (ChatDBReader): the sender's handle row, and of the chats
// the message is linked to the one with the smallest ROWID.
std::string decidingFieldsStatement(ReadOnlyDatabase& db) {
  const std::set<std::string> message = db.columns("message");
  const bool handle = db.tableExists("handle") && message.count("handle_id") != 0;
  const bool chat = db.tableExists("chat_message_join") && db.tableExists("chat");
  const bool named = chat && db.columns("chat").count("display_name") != 0;
  std::string sql = std::string("SELECT ") + (handle ? "h.id" : "NULL") + ", " + (named ? "c.display_name" : "NULL") +
                    " FROM message m";
  if (handle) sql += " LEFT JOIN handle h ON h.ROWID = m.handle_id";
  if (chat)
    sql += " LEFT JOIN chat c ON c.ROWID = (SELECT MIN(chat_id) FROM chat_message_join WHERE message_id = m.ROWID)";
  return sql + " WHERE m.guid = ?";
}

}  // namespace

std::set<std::string> between(const IngesterRegistry& ingesters, const Source& source, const FilterSet& filters,
                              TimePoint from, TimePoint before) {
  std::set<std::string> keptOut;
  bool anyRule = false;
  for (const FilterRule& r : filters.rules(source.id)) anyRule = anyRule || r.enabled;
  if (!anyRule || !(from < before)) return keptOut;
  // A database dates its messages in seconds or in nanoseconds: a start in
  // seconds selects every row of the window in either (in nanoseconds, every
  // row), and the rows come in date order, so the read ends at the window's
  // end all the same. A row limit is what orders a read by date; this one is
  // never reached.
  const auto fromSeconds = static_cast<int64_t>(std::floor(from.secondsSince1970 - appleEpochOffset)) - 1;
  try {
    ingesters.ingestStreaming(
        source, ReadFrom(fromSeconds), std::numeric_limits<int64_t>::max(),
        [&](VorpMessage m) {
          if (!m.date || *m.date < from) return;
          if (!(*m.date < before)) throw PastTheWindow{};
          if (!filters.decide(m.handle, m.chatDisplayName, source.id).archived) keptOut.insert(std::move(m.guid));
        },
        [](VorpAttachment) {});
  } catch (const PastTheWindow&) {
  }
  return keptOut;
}

Redecided redecide(const Source& source, const FilterSet& filters, const std::vector<std::string>& guids) {
  Redecided out;
  if (guids.empty()) return out;
  const std::optional<DatabaseFiles> database = SourceKinds::of(source.format).messagesDatabase(source);
  if (!database) {
    out.stillKeptOut = guids;
    return out;
  }
  const auto ask = [&](ReadOnlyDatabase& db) {
    if (db.columns("message").count("guid") == 0) return;
    const std::string sql = decidingFieldsStatement(db);
    for (const std::string& guid : guids) {
      bool held = false;
      bool archived = false;
      // A guid the source lists twice is archived when either row passes,
      // as the archiving read merges it.
      db.lookUp(sql, guid, [&](const ReadOnlyDatabase::Row& row) {
        held = true;
        archived = archived || filters.decide(row.string(0), row.string(1), source.id).archived;
      });
      if (held) (archived ? out.nowArchived : out.stillKeptOut).push_back(guid);
    }
  };
  // A database being written is looked at in a private copy with its log,
  // as the archiving read reads it; the copy goes before this returns.
  if (LiveDatabaseCopy::isNeeded(*database)) {
    const LiveDatabaseCopy copy = LiveDatabaseCopy::take(*database, PlatformPaths::temporaryFolder());
    ReadOnlyDatabase db(copy.databasePath(), ReadOnlyDatabase::OpenMode::privateCopy);
    ask(db);
  } else {
    ReadOnlyDatabase db(database->database);
    ask(db);
  }
  return out;
}

}  // namespace tessaly::KeptOutMessages
