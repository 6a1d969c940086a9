// Browsing an archive: conversations, thread pages, attachments of messages,
// conversation profiles, and full-text search.
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <tuple>

#include "records/VorpError.h"
#include "store/VorpStore.h"
#include "store/VorpStoreRows.h"

namespace tessaly {
namespace {

using VorpStoreRows::failure;
using VorpStoreRows::stepFailed;

const std::string& conversationsSQL() {
  static const std::string sql = "SELECT " + std::string(VorpStore::conversationKeySQL) +
                                 " AS k,\n"
                                 "       COUNT(*) AS n, MIN(date) AS first_date, MAX(date) AS last_date\n"
                                 "FROM message\n"
                                 "WHERE owner = ?\n"
                                 "GROUP BY k\n"
                                 "ORDER BY n DESC;";
  return sql;
}

const std::string& profilesSQL() {
  static const std::string sql = "SELECT " + std::string(VorpStore::conversationKeySQL) +
                                 " AS k,\n"
                                 "       COUNT(*) AS n,\n"
                                 "       SUM(CASE WHEN is_from_me = 1 THEN 1 ELSE 0 END) AS mine,\n"
                                 "       MIN(handle) AS h,\n"
                                 "       MAX(CASE WHEN " +
                                 std::string(VorpStore::groupChatSQL) +
                                 " THEN 1 ELSE 0 END) AS grp\n"
                                 "FROM message\n"
                                 "WHERE owner = ?\n"
                                 "GROUP BY k\n"
                                 "ORDER BY n DESC;";
  return sql;
}

// The messages of each conversation by sender and chat name, conversations
// in key order, each one's largest sender first. An empty chat name is no
// name, as the filter rules read it.
const std::string& sendersSQL() {
  static const std::string sql = "SELECT " + std::string(VorpStore::conversationKeySQL) +
                                 " AS k, handle, NULLIF(chat_display_name,'') AS d,\n"
                                 "       COUNT(*) AS n,\n"
                                 "       SUM(CASE WHEN is_from_me = 1 THEN 1 ELSE 0 END) AS mine\n"
                                 "FROM message\n"
                                 "WHERE owner = ?\n"
                                 "GROUP BY k, handle, d\n"
                                 "ORDER BY k, n DESC, handle;";
  return sql;
}

// The key column of a grouping row; "?" when SQLite gives no text.
std::string keyColumn(const SqliteStatement& s, int column = 0) {
  if (sqlite3_column_text(s.get(), column) == nullptr) return "?";
  return s.columnText(column);
}

// Splits at white space as the platform's character classification sees it:
// per user-perceived character, by the White_Space property of its first
// code point, so a space carrying a combining mark still separates words.
std::vector<icu::UnicodeString> words(std::string_view text, icu::BreakIterator& it) {
  const icu::UnicodeString s =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  it.setText(s);

  std::vector<icu::UnicodeString> out;
  icu::UnicodeString word;
  for (int32_t start = it.first(), end = it.next(); end != icu::BreakIterator::DONE; start = end, end = it.next()) {
    if (u_isUWhiteSpace(s.char32At(start))) {
      if (!word.isEmpty()) out.push_back(std::move(word));
      word.remove();
    } else {
      word.append(s, start, end - start);
    }
  }
  if (!word.isEmpty()) out.push_back(std::move(word));
  return out;
}

}  // namespace

std::vector<std::string> VorpStore::owners() {
  std::vector<std::string> out;
  SqliteStatement s(db(), "SELECT DISTINCT owner FROM message ORDER BY owner;");
  if (!s.ok()) throw failure("owners prepare: ", db());
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    if (!s.isNull(0)) out.push_back(s.columnText(0));
  }
  if (stepFailed(rc)) throw failure("owners step: ", db());
  return out;
}

std::vector<VorpStore::ConversationSummary> VorpStore::conversations(const std::string& owner) {
  SqliteStatement s(db(), conversationsSQL());
  if (!s.ok()) throw failure("conversations prepare: ", db());
  s.bind(1, std::string_view(owner));
  std::vector<ConversationSummary> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    ConversationSummary c;
    c.key = keyColumn(s);
    c.display = c.key;
    c.messageCount = s.columnInt64(1);
    c.firstDate = VorpStoreRows::columnTime(s, 2);
    c.lastDate = VorpStoreRows::columnTime(s, 3);
    out.push_back(std::move(c));
  }
  // A list cut short by a damaged page must not pass for the whole archive.
  if (stepFailed(rc)) throw failure("conversations step: ", db());
  return out;
}

std::optional<VorpStore::SearchHit> VorpStore::message(const std::string& guid) {
  SqliteStatement s(db(),
                    "SELECT guid, owner, text, date, handle, chat_display_name, seen_in, is_from_me, chat_identifier "
                    "FROM message WHERE guid = ? LIMIT 1;");
  if (!s.ok()) throw failure("message prepare: ", db());
  s.bind(1, std::string_view(guid));
  const int rc = s.step();
  if (stepFailed(rc)) throw failure("message step: ", db());
  if (rc != SQLITE_ROW) return std::nullopt;
  return VorpStoreRows::readHit(s);
}

std::vector<VorpStore::SearchHit> VorpStore::messages(const std::string& owner, const std::string& conversationKey,
                                                      int64_t limit, int64_t offset) {
  const std::string sql =
      "SELECT guid, owner, text, date, handle, chat_display_name, seen_in, is_from_me, chat_identifier\n"
      "FROM message\n"
      "WHERE owner = ?\n"
      "  AND " +
      std::string(conversationKeySQL) +
      " = ?\n"
      "ORDER BY date ASC, guid ASC\n"
      "LIMIT " +
      std::to_string(limit) + " OFFSET " + std::to_string(offset) + ";";
  SqliteStatement s(db(), sql);
  if (!s.ok()) throw failure("messages prepare: ", db());
  s.bind(1, std::string_view(owner));
  s.bind(2, std::string_view(conversationKey));
  std::vector<SearchHit> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(VorpStoreRows::readHit(s));
  // Exports and the thread view page through a conversation; a short page
  // from a damaged or busy database must not pass for the end of it.
  if (stepFailed(rc)) throw failure("messages step: ", db());
  return out;
}

std::vector<VorpStore::ChatKeyCount> VorpStore::chatKeys(const std::string& owner,
                                                        const std::vector<std::string>& chatIdentifiers) {
  std::vector<ChatKeyCount> out;
  // In batches well under SQLite's limit on bound values.
  constexpr size_t kBatch = 500;
  for (size_t start = 0; start < chatIdentifiers.size(); start += kBatch) {
    const size_t end = std::min(chatIdentifiers.size(), start + kBatch);
    std::string sql = "SELECT chat_identifier, " + std::string(conversationKeySQL) +
                      " AS k, COUNT(*)\n"
                      "FROM message\n"
                      "WHERE owner = ? AND chat_identifier IN (";
    for (size_t i = start; i < end; ++i) sql += i == start ? "?" : ",?";
    sql += ")\nGROUP BY chat_identifier, k;";
    SqliteStatement s(db(), sql);
    if (!s.ok()) throw failure("chat keys prepare: ", db());
    s.bind(1, std::string_view(owner));
    for (size_t i = start; i < end; ++i) s.bind(static_cast<int>(i - start + 2), std::string_view(chatIdentifiers[i]));
    int rc;
    while ((rc = s.step()) == SQLITE_ROW)
      out.push_back(ChatKeyCount{s.columnText(0), keyColumn(s, 1), s.columnInt64(2)});
    if (stepFailed(rc)) throw failure("chat keys step: ", db());
  }
  std::sort(out.begin(), out.end(), [](const ChatKeyCount& a, const ChatKeyCount& b) {
    return std::tie(a.chatIdentifier, a.key) < std::tie(b.chatIdentifier, b.key);
  });
  return out;
}

std::map<std::string, std::vector<VorpStore::AttachmentRef>> VorpStore::attachments(
    const std::vector<std::string>& messageGUIDs) {
  std::map<std::string, std::vector<AttachmentRef>> out;
  if (messageGUIDs.empty()) return out;

  std::string sql =
      "SELECT ma.message_guid, a.guid, a.original_filename, a.mime_type,\n"
      "       a.total_bytes, a.content_hash, a.had_source_file\n"
      "FROM message_attachment ma\n"
      "JOIN attachment a ON a.guid = ma.attachment_guid\n"
      "WHERE ma.message_guid IN (";
  for (size_t i = 0; i < messageGUIDs.size(); ++i) sql += i == 0 ? "?" : ",?";
  sql += ");";

  SqliteStatement s(db(), sql);
  if (!s.ok()) throw failure("attachments prepare: ", db());
  for (size_t i = 0; i < messageGUIDs.size(); ++i) s.bind(static_cast<int>(i + 1), std::string_view(messageGUIDs[i]));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    if (s.isNull(0) || s.isNull(1)) continue;
    AttachmentRef ref;
    ref.guid = s.columnText(1);
    ref.originalFilename = s.columnOptionalText(2);
    ref.mimeType = s.columnOptionalText(3);
    ref.totalBytes = s.columnInt64(4);
    ref.contentHash = s.columnOptionalText(5);
    if (!s.isNull(6)) ref.hadSourceFile = s.columnInt64(6) == 1;
    out[s.columnText(0)].push_back(std::move(ref));
  }
  // An export that quietly lost attachments would still seal as complete.
  if (stepFailed(rc)) throw failure("attachments step: ", db());
  return out;
}

std::vector<VorpStore::ConversationProfile> VorpStore::conversationProfiles(const std::string& owner) {
  SqliteStatement s(db(), profilesSQL());
  if (!s.ok()) throw failure("conversationProfiles prepare: ", db());
  s.bind(1, std::string_view(owner));
  std::vector<ConversationProfile> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    ConversationProfile p;
    p.key = keyColumn(s);
    p.display = p.key;
    p.messageCount = s.columnInt64(1);
    p.sentByMe = s.columnInt64(2);
    p.handle = s.columnOptionalText(3);
    p.groupChat = s.columnInt64(4) == 1;
    out.push_back(std::move(p));
  }
  if (stepFailed(rc)) throw failure("conversationProfiles step: ", db());

  // A second walk, since the filter rules decide each message by its sender:
  // a group's messages are never all judged by one member's handle.
  std::map<std::string, std::vector<ConversationSender>> senders;
  SqliteStatement bySender(db(), sendersSQL());
  if (!bySender.ok()) throw failure("conversationProfiles prepare: ", db());
  bySender.bind(1, std::string_view(owner));
  while ((rc = bySender.step()) == SQLITE_ROW) {
    ConversationSender sender;
    sender.handle = bySender.columnOptionalText(1);
    sender.chatDisplayName = bySender.columnOptionalText(2);
    sender.messageCount = bySender.columnInt64(3);
    sender.sentByMe = bySender.columnInt64(4);
    senders[keyColumn(bySender)].push_back(std::move(sender));
  }
  if (stepFailed(rc)) throw failure("conversationProfiles step: ", db());
  for (ConversationProfile& p : out) {
    if (auto it = senders.find(p.key); it != senders.end()) p.senders = std::move(it->second);
  }
  return out;
}

std::optional<std::string> VorpStore::ftsQuery(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) throw std::runtime_error("ICU character break iterator unavailable");

  std::string query;
  for (icu::UnicodeString& word : words(text, *it)) {
    bool prefix = false;
    // The last user-perceived character, not merely the last code unit.
    it->setText(word);
    const int32_t lastStart = it->preceding(word.length());
    if (word.length() - lastStart == 1 && word.charAt(lastStart) == u'*') {
      word.truncate(lastStart);
      prefix = true;
    }
    word.findAndReplace(u"\"", u"\"\"");
    if (word.isEmpty()) continue;
    if (!query.empty()) query += ' ';
    query += '"';
    word.toUTF8String(query);
    query += '"';
    if (prefix) query += '*';
  }
  if (query.empty()) return std::nullopt;
  return query;
}

namespace {

// Whether the index is known to miss committed rows. A check that cannot
// read (a damaged file) decides nothing: the search's own read then fails
// and names itself.
bool indexMissesRows(VorpStore& store) {
  try {
    return !store.searchIndexComplete();
  } catch (const VorpError&) {
    return false;
  }
}

// The rowids the full-text index matches, ascending (the order FTS5 gives),
// read from the index alone: no message row is fetched.
std::vector<int64_t> matchingRowIDs(sqlite3* db, const std::string& query) {
  SqliteStatement s(db, "SELECT rowid FROM message_fts WHERE message_fts MATCH ?;");
  if (!s.ok()) throw VorpStoreRows::failure("search match prepare: ", db);
  s.bind(1, std::string_view(query));
  std::vector<int64_t> ids;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) ids.push_back(s.columnInt64(0));
  // A damaged full-text table must not read as "no hits".
  if (VorpStoreRows::stepFailed(rc)) throw VorpStoreRows::failure("search match step: ", db);
  if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
  return ids;
}

constexpr const char* hitColumns =
    "SELECT m.guid, m.owner, m.text, m.date, m.handle, m.chat_display_name, m.seen_in,\n"
    "       m.is_from_me, m.chat_identifier\n";

// Rows are never deleted from the store: a message the index matches whose
// row cannot be reached by its rowid lies on a damaged page, and leaving it
// out would give fewer hits as if they were all.
VorpError unreadableMatch(const std::string& path) {
  return VorpError::sqlite("search: " + path +
                           " is damaged: a message that the full-text index matches cannot be read from it; check " +
                           path + " with qxctl verify");
}

}  // namespace

std::vector<VorpStore::SearchHit> VorpStore::search(const std::string& text, const std::optional<std::string>& owner,
                                                    const std::optional<std::string>& handle,
                                                    std::optional<TimePoint> from, std::optional<TimePoint> to,
                                                    int64_t limit) {
  const std::optional<std::string> query = ftsQuery(text);
  if (!query) return {};
  // "No hits" must never stand for rows the index has not seen.
  if (indexMissesRows(*this)) throw VorpError::searchIndexIncomplete();
  if (limit == 0) return {};

  std::string bounds;
  if (from) bounds += " AND m.date >= " + std::to_string(VorpStoreRows::seconds(*from));
  if (to) bounds += " AND m.date <= " + std::to_string(VorpStoreRows::seconds(*to));

  // Newest first among the matches. Sorting every match by date costs a row
  // fetch per match, which for a common word is most of the archive. Walking
  // the date index newest first and keeping the rows in the match set stops
  // after about limit * rows / matches steps instead. A rare word takes the
  // sort, which then touches only its few rows. (A negative limit means all.)
  const std::vector<int64_t> ids = matchingRowIDs(db(), *query);
  if (ids.empty()) return {};
  const double rows = static_cast<double>(highestMessageRowID());
  const double matches = static_cast<double>(ids.size());
  // An index step costs roughly a tenth of a row fetch and sort.
  const bool walk = limit > 0 && static_cast<double>(limit) * rows / matches < 10.0 * matches;

  std::vector<SearchHit> out;
  if (!walk) {
    // Every match is joined to its row; one without a row is kept (and
    // sorted first, so that no limit cuts it off) to be told as damage.
    std::string sql = std::string(hitColumns) +
                      "     , m.rowid IS NULL\n"
                      "FROM message_fts f LEFT JOIN message m ON m.rowid = f.rowid\n"
                      "WHERE message_fts MATCH ? AND (m.rowid IS NULL OR (1";
    std::vector<std::string> parameters{*query};
    if (owner) {
      sql += " AND m.owner = ?";
      parameters.push_back(*owner);
    }
    if (handle) {
      sql += " AND m.handle = ?";
      parameters.push_back(*handle);
    }
    sql += bounds + ")) ORDER BY m.rowid IS NULL DESC, m.date DESC, m.rowid DESC LIMIT " + std::to_string(limit) +
           ";";
    SqliteStatement s(db(), sql);
    if (!s.ok()) throw failure("search prepare: ", db());
    for (size_t i = 0; i < parameters.size(); ++i) s.bind(static_cast<int>(i + 1), std::string_view(parameters[i]));
    int rc;
    while ((rc = s.step()) == SQLITE_ROW) {
      if (s.columnInt64(9) != 0) throw unreadableMatch(path_);
      out.push_back(VorpStoreRows::readHit(s));
    }
    if (stepFailed(rc)) throw failure("search step: ", db());
    return out;
  }

  // The date index holds (date, rowid): walking it reads no message row.
  // Undated rows sort first in the index, so a newest-first walk meets them
  // last, as ORDER BY date DESC places them.
  SqliteStatement order(db(), "SELECT m.rowid FROM message m WHERE 1" + bounds +
                                  " ORDER BY m.date DESC, m.rowid DESC;");
  if (!order.ok()) throw failure("search walk prepare: ", db());
  SqliteStatement row(db(), std::string(hitColumns) + "FROM message m WHERE m.rowid = ?;");
  if (!row.ok()) throw failure("search row prepare: ", db());
  int rc = SQLITE_DONE;
  while (static_cast<int64_t>(out.size()) < limit && (rc = order.step()) == SQLITE_ROW) {
    const int64_t id = order.columnInt64(0);
    if (!std::binary_search(ids.begin(), ids.end(), id)) continue;
    row.reset();
    row.bind(1, id);
    const int fetched = row.step();
    // The date index names it, the index matches it, and its row is not
    // there to be read.
    if (fetched == SQLITE_DONE) throw unreadableMatch(path_);
    if (fetched != SQLITE_ROW) throw failure("search row step: ", db());
    SearchHit hit = VorpStoreRows::readHit(row);
    if (owner && hit.owner != *owner) continue;
    if (handle && hit.handle != *handle) continue;
    out.push_back(std::move(hit));
  }
  if (static_cast<int64_t>(out.size()) < limit && stepFailed(rc)) throw failure("search walk step: ", db());
  return out;
}

int64_t VorpStore::searchCount(const std::string& text, const std::optional<std::string>& owner) {
  const std::optional<std::string> query = ftsQuery(text);
  if (!query) return 0;
  if (indexMissesRows(*this)) throw VorpError::searchIndexIncomplete();

  // Rows are never deleted from the store, so every rowid the index matches
  // is a stored message: without an owner to narrow by, or when the store
  // holds that owner alone, the count is the size of the match set and no
  // row needs to be read.
  if (!owner || holdsOnlyOwner(*owner)) {
    SqliteStatement s(db(), "SELECT count(*) FROM message_fts WHERE message_fts MATCH ?;");
    if (!s.ok()) throw failure("searchCount prepare: ", db());
    s.bind(1, std::string_view(*query));
    if (s.step() != SQLITE_ROW) throw failure("searchCount step: ", db());
    return s.columnInt64(0);
  }

  // CROSS JOIN keeps the full-text match as the outer loop. With a plain
  // join the planner starts from the owner index, and since a store holds
  // essentially one owner, that runs the match once per stored message.
  SqliteStatement s(db(),
                    "SELECT COUNT(*) FROM message_fts f CROSS JOIN message m ON m.rowid = f.rowid\n"
                    "WHERE message_fts MATCH ? AND m.owner = ?;");
  if (!s.ok()) throw failure("searchCount prepare: ", db());
  s.bind(1, std::string_view(*query));
  s.bind(2, std::string_view(*owner));
  if (s.step() != SQLITE_ROW) throw failure("searchCount step: ", db());
  return s.columnInt64(0);
}

std::vector<std::string> VorpStore::queryPlan(const std::string& sql, const std::vector<std::string>& bind) {
  SqliteStatement s(db(), "EXPLAIN QUERY PLAN " + sql);
  if (!s.ok()) throw failure("queryPlan prepare: ", db());
  for (size_t i = 0; i < bind.size(); ++i) s.bind(static_cast<int>(i + 1), std::string_view(bind[i]));
  std::vector<std::string> out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    if (!s.isNull(3)) out.push_back(s.columnText(3));
  }
  if (stepFailed(rc)) throw failure("queryPlan step: ", db());
  return out;
}

}  // namespace tessaly
