#include "ingest/SourceGuidReader.h"

#include <algorithm>
#include <future>
#include <iterator>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <sqlite3.h>

#include "common/Digest.h"
#include "common/UnicodeText.h"
#include "ingest/ChatDBReader.h"
#include "ingest/ChatLookup.h"
#include "ingest/ChatMembersReader.h"
#include "ingest/LiveDatabaseCopies.h"
#include "ingest/LiveDatabaseCopy.h"
#include "ingest/SourceKind.h"
#include "platform/PlatformPaths.h"
#include "records/VorpAttachment.h"
#include "records/VorpError.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly {
namespace {

// The quick check reads every page's structure; "ok" alone means sound. Any
// other answer, or a failure to check, makes the read worthless as evidence.
std::optional<std::string> damageOf(const std::string& openedPath, ReadOnlyDatabase::OpenMode mode) {
  try {
    ReadOnlyDatabase db(openedPath, mode);
    const std::vector<std::string> lines = db.quickCheck();
    if (lines.size() == 1 && lines[0] == "ok") return std::nullopt;
    return lines.empty() ? std::string("no result") : lines[0];
  } catch (const std::exception& e) {
    return std::string(e.what());
  }
}

SourceGuidReader::Contents readOpen(ReadOnlyDatabase& db, ReadOnlyDatabase::OpenMode mode,
                                    const std::string& databasePath,
                                    const SourceGuidReader::WhileChecked& whileChecked) {
  // Checked on a connection of its own beside the read, as the archiving
  // read does, so the check adds next to nothing to the time.
  std::future<std::optional<std::string>> check = std::async(std::launch::async, damageOf, db.path(), mode);

  SourceGuidReader::Contents contents;
  contents.databasePath = databasePath;
  const ReadOnlyDatabase::ColumnNames messageColumns = db.columns("message");
  if (messageColumns.empty()) throw VorpError::sqlite("no `message` table in " + databasePath);
  if (messageColumns.count("guid") == 0) {
    contents.messagesWithoutGUID = db.scalarInt("SELECT COUNT(*) FROM message").value_or(0);
  } else {
    // The texts as the archiving read takes them, so that they compare, and
    // every formatted body beside them: a row can hold a text there that
    // the archiving read does not take. Then what a row holds beyond the
    // archive's columns, as the archiving read takes it, to ask the archive
    // for by its digests.
    ChatDBReader::Schema schema;
    schema.messageColumns = messageColumns;
    schema.hasRecoverableParts = ChatDBReader::hasRecoverableParts(db);
    schema.hasHandle = db.tableExists("handle");
    schema.recoverablePartColumns = ChatDBReader::recoverablePartColumns(db);
    const std::optional<std::string> notKept =
        ChatDBReader::contentNotKeptCondition(messageColumns, schema.hasRecoverableParts);
    // Then the fields an edit never changes, as the archiving read takes
    // them (the last three columns).
    const auto probed = [&messageColumns](const char* name, const char* fallback) {
      return messageColumns.count(name) != 0 ? "m." + std::string(name) : std::string(fallback);
    };
    const bool hasHandle = db.tableExists("handle") && messageColumns.count("handle_id") != 0;
    // A sender is the handle row that a message's handle_id names, as a
    // join finds it. The handle table is small and a join costs a seek per
    // message, so it is read once and each message names its row by rowid;
    // a handle_id other than an integer, which only a join's own comparison
    // resolves, is left to it.
    std::unordered_map<int64_t, std::optional<std::string>> handleOfRow;
    if (hasHandle)
      db.query("SELECT ROWID, id FROM handle", {}, [&](const ReadOnlyDatabase::Row& row) {
        if (const std::optional<int64_t> rowid = row.int64(0)) handleOfRow.emplace(*rowid, row.string(1));
      });
    std::unordered_map<std::string, uint32_t> handleAt;
    std::unordered_map<int64_t, uint32_t> handleAtRow;  // the place in `handles` of each handle row met
    // The chats each message is linked to, as the archiving read takes
    // them where they are more than one: the links are read on a connection
    // of their own beside the rows, and given to them by the ROWIDs of the
    // last column.
    std::future<ChatLookup> links;
    if (db.tableExists("chat") &&
        (db.tableExists("chat_message_join") || db.tableExists("chat_recoverable_message_join")))
      links = std::async(std::launch::async, [path = db.path(), mode] {
        ReadOnlyDatabase own(path, mode);
        ChatLookup chats;
        chats.load(own);
        return chats;
      });
    std::vector<std::optional<int64_t>> rowIDs;
    db.query("SELECT m.guid, " + ChatDBReader::textAndBodyColumns(messageColumns) + ", " +
                 (notKept ? "(" + *notKept + ")" : std::string("0")) + ChatDBReader::versionColumns(schema) + ", " +
                 probed("date", "0") + ", " + probed("is_from_me", "0") + ", " +
                 (hasHandle ? "CASE WHEN typeof(m.handle_id) = 'integer' THEN m.handle_id ELSE "
                              "(SELECT h.ROWID FROM handle h WHERE h.ROWID = m.handle_id) END"
                            : "NULL") +
                 ", m.ROWID FROM message m",
             {}, [&](const ReadOnlyDatabase::Row& row) {
               std::optional<std::string> guid = row.string(0);
               if (!guid) {
                 ++contents.messagesWithoutGUID;
                 return;
               }
               const auto place = static_cast<uint32_t>(contents.messageGUIDs.size());
               contents.messageGUIDs.push_back(std::move(*guid));
               ChatDBReader::RowTexts texts = ChatDBReader::rowTexts(row.stmt, 1, 2);
               ChatDBReader::RowVersions versions = ChatDBReader::rowVersions(
                   row.stmt, 4, sqlite3_column_int64(row.stmt, 3) != 0, 1, 2, texts);
               if (versions.textNotUtf8) contents.textsNotUtf8.push_back(place);
               if (texts.bodyUnreadable) contents.undecodableBodies.push_back(place);
               if (texts.otherBodyText) contents.otherBodyTexts.emplace_back(place, std::move(*texts.otherBodyText));
               if (versions.hasSubject) contents.subjects.push_back(place);
               if (versions.hasDetails) contents.details.push_back(place);
               if (links.valid()) rowIDs.push_back(row.int64(4 + ChatDBReader::versionColumnCount + 3));
               for (MessageVersion& version : versions.versions) {
                 if (version.kind == MessageVersion::Kind::content) {
                   using NotKept = SourceGuidReader::Contents::NotKept;
                   using ContentKind = ChatDBReader::ContentKind;
                   contents.contentNotKept.push_back(place);
                   contents.contentNotKeptDigests.push_back(version.digest);
                   contents.contentNotKeptKinds.push_back(
                       versions.content == ContentKind::editHistory   ? NotKept::editHistory
                       : versions.content == ContentKind::linkPreview ? NotKept::linkPreview
                                                                      : NotKept::appData);
                 }
                 contents.versions.push_back(SourceGuidReader::Contents::Version{place, version.kind, std::move(version.digest)});
               }
               contents.messageTexts.push_back(std::move(texts.shown));
               SourceGuidReader::Contents::Fixed fixed;
               constexpr int fixedAt = 4 + ChatDBReader::versionColumnCount;
               if (const int64_t raw = row.int64(fixedAt).value_or(0); raw != 0) fixed.rawDate = raw;
               fixed.fromMe = row.boolean(fixedAt + 1);
               if (const std::optional<int64_t> handleRow = row.int64(fixedAt + 2)) {
                 auto known = handleAtRow.find(*handleRow);
                 if (known == handleAtRow.end()) {
                   uint32_t index = 0;
                   const auto handle = handleOfRow.find(*handleRow);
                   if (handle != handleOfRow.end() && handle->second) {
                     const auto [at, added] =
                         handleAt.try_emplace(*handle->second, static_cast<uint32_t>(contents.handles.size()));
                     if (added) contents.handles.emplace_back(*handle->second);
                     index = at->second;
                   }
                   known = handleAtRow.emplace(*handleRow, index).first;
                 }
                 fixed.handle = known->second;
               }
               contents.messageFixed.push_back(fixed);
             });
    if (links.valid()) {
      ChatLookup chats = links.get();
      std::vector<SourceGuidReader::Contents::Version> linked;
      for (size_t place = 0; place < rowIDs.size(); ++place)
        if (const std::string* bytes = rowIDs[place] ? chats.linksOf(*rowIDs[place]) : nullptr) {
          contents.chatLinks.push_back(static_cast<uint32_t>(place));
          linked.push_back(
              SourceGuidReader::Contents::Version{static_cast<uint32_t>(place), MessageVersion::Kind::chats,
                                                  MessageVersion::digestOf(MessageVersion::Kind::chats, *bytes)});
        }
      // After each row's other versions, as the archiving read takes them.
      const auto middle = static_cast<std::ptrdiff_t>(contents.versions.size());
      contents.versions.insert(contents.versions.end(), std::make_move_iterator(linked.begin()),
                               std::make_move_iterator(linked.end()));
      std::inplace_merge(contents.versions.begin(), contents.versions.begin() + middle, contents.versions.end(),
                         [](const auto& a, const auto& b) { return a.place < b.place; });
    }
  }

  // The attachments the archiving read delivers: those linked to a message
  // that has a guid.
  if (messageColumns.count("guid") != 0 && db.tableExists("attachment") &&
      db.tableExists("message_attachment_join")) {
    const ReadOnlyDatabase::ColumnNames columns = db.columns("attachment");
    if (columns.count("guid") != 0) {
      const std::string filename = columns.count("filename") != 0 ? "a.filename" : "NULL";
      const std::string state = columns.count("transfer_state") != 0 ? "a.transfer_state" : "NULL";
      std::unordered_set<std::string> seen;
      db.query("SELECT a.guid, " + filename + ", " + state + ", m.guid" +
                   " FROM attachment a JOIN message_attachment_join maj ON maj.attachment_id = a.ROWID "
                   "JOIN message m ON m.ROWID = maj.message_id WHERE m.guid IS NOT NULL AND a.guid IS NOT NULL",
               {}, [&](const ReadOnlyDatabase::Row& row) {
                 std::optional<std::string> guid = row.string(0);
                 if (!guid || !seen.insert(*guid).second) return;
                 std::optional<bool> finished;
                 if (const std::optional<int64_t> state = row.int64(2))
                   finished = *state == VorpAttachment::finishedTransferState;
                 contents.attachments.push_back(SourceGuidReader::Attachment{std::move(*guid), row.string(1), finished,
                                                                             row.string(3).value_or("")});
               });
    }
  }

  for (const ChatMembersReader::Chat& chat : ChatMembersReader::read(db))
    contents.chatMembers.emplace_back(chat.members.chatIdentifier, chat.members.digest());

  if (whileChecked) whileChecked(contents);
  if (const std::optional<std::string> damage = check.get())
    throw VorpError::sqlite("the database " + databasePath + " is damaged (integrity check: " + *damage + ")");
  return contents;
}

}  // namespace

SourceGuidReader::Contents SourceGuidReader::readDatabase(const DatabaseFiles& database,
                                                          const WhileChecked& whileChecked) {
  return readDatabaseWith(database, {}, whileChecked);
}

SourceGuidReader::Contents SourceGuidReader::readDatabaseWith(const DatabaseFiles& database,
                                                              const std::function<void(ReadOnlyDatabase&)>& alsoAsk,
                                                              const WhileChecked& whileChecked) {
  const std::string& databasePath = database.database;
  for (int attempt = 1;; ++attempt) {
    if (LiveDatabaseCopy::isNeeded(database)) {
      // Being written in write-ahead-log mode, or with rows in its log:
      // read a consistent private copy. The connection closes before the
      // copy's folder goes.
      const LiveDatabaseCopy copy = LiveDatabaseCopy::take(database, PlatformPaths::temporaryFolder());
      ReadOnlyDatabase db(copy.databasePath(), ReadOnlyDatabase::OpenMode::privateCopy);
      if (alsoAsk) alsoAsk(db);
      return readOpen(db, ReadOnlyDatabase::OpenMode::privateCopy, databasePath, whileChecked);
    }
    // In place, the file must not change meanwhile: a changed file is read
    // again, and one that never holds still is not read at all.
    const std::optional<LiveDatabaseCopy::FileIdentity> before = LiveDatabaseCopy::identityOf(databasePath);
    std::optional<Contents> contents;
    try {
      ReadOnlyDatabase db(databasePath);
      if (alsoAsk) alsoAsk(db);
      contents = readOpen(db, ReadOnlyDatabase::OpenMode::immutable, databasePath, whileChecked);
    } catch (const VorpError&) {
      if (!before || LiveDatabaseCopy::identityOf(databasePath) == before) throw;
    }
    if (contents && LiveDatabaseCopy::identityOf(databasePath) == before && !LiveDatabaseCopy::isNeeded(database))
      return std::move(*contents);
    if (attempt == LiveDatabaseCopy::maxAttempts)
      throw VorpError::sourceUnreachable(databasePath + " changed while it was read, during each of " +
                                         std::to_string(LiveDatabaseCopy::maxAttempts) + " attempts");
  }
}

std::map<std::string, bool> SourceGuidReader::transferStates(const Source& source,
                                                             const std::vector<std::string>& guids) {
  std::map<std::string, bool> finished;
  if (guids.empty()) return finished;
  const auto ask = [&](ReadOnlyDatabase& db) {
    if (!db.tableExists("attachment")) return;
    const ReadOnlyDatabase::ColumnNames columns = db.columns("attachment");
    if (columns.count("guid") == 0 || columns.count("transfer_state") == 0) return;
    for (const std::string& guid : guids)
      db.query("SELECT transfer_state FROM attachment WHERE guid = ?;", {guid}, [&](const ReadOnlyDatabase::Row& row) {
        if (const std::optional<int64_t> state = row.int64(0))
          finished[guid] = *state == VorpAttachment::finishedTransferState;
      });
  };
  try {
    withMessagesDatabase(source, ask);
  } catch (const std::exception&) {
    // What was found before the failure holds; the rest waits for a later run.
  }
  return finished;
}

bool SourceGuidReader::withMessagesDatabase(const Source& source,
                                            const std::function<void(ReadOnlyDatabase&)>& ask) {
  return withCheckedMessagesDatabase(source, [&](ReadOnlyDatabase& db, bool) { ask(db); });
}

void SourceGuidReader::withDatabase(const DatabaseFiles& database, const std::function<void(ReadOnlyDatabase&)>& ask) {
  withCheckedDatabase(database, [&](ReadOnlyDatabase& db, bool) { ask(db); });
}

bool SourceGuidReader::withCheckedMessagesDatabase(
    const Source& source, const std::function<void(ReadOnlyDatabase&, bool checkedWhole)>& ask) {
  const std::optional<DatabaseFiles> database = SourceKinds::of(source.format).messagesDatabase(source);
  if (!database) return false;
  withCheckedDatabase(*database, ask);
  return true;
}

void SourceGuidReader::withCheckedDatabase(const DatabaseFiles& database,
                                           const std::function<void(ReadOnlyDatabase&, bool checkedWhole)>& ask) {
  const std::string& path = database.database;
  if (const std::shared_ptr<const LiveDatabaseCopy> copy = LiveDatabaseCopies::toRead(database)) {
    // The connection closes before the copy's folder goes.
    const std::optional<std::string>& identity = copy->sourceIdentity();
    ReadOnlyDatabase db(copy->databasePath(), ReadOnlyDatabase::OpenMode::privateCopy);
    ask(db, identity && ChatDBReader::DeferredChecks::checkedWhole(path, *identity));
  } else {
    // The file as it is when opened; one written meanwhile tears any read in
    // place alike.
    const std::optional<std::string> identity = ChatDBReader::DeferredChecks::identityOf(path);
    ReadOnlyDatabase db(path);
    ask(db, identity && ChatDBReader::DeferredChecks::checkedWhole(path, *identity));
  }
}

SourceGuidReader::Contents SourceGuidReader::read(const Source& source, const WhileChecked& whileChecked) {
  if (const std::optional<DatabaseFiles> database = SourceKinds::of(source.format).messagesDatabase(source))
    return readDatabase(*database, whileChecked);
  Contents none;
  if (whileChecked) whileChecked(none);
  return none;
}

}  // namespace tessaly
