#include "ingest/SourceGuidReader.h"

#include <future>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <sqlite3.h>

#include "ingest/ChatDBReader.h"
#include "ingest/LiveDatabaseCopies.h"
#include "ingest/LiveDatabaseCopy.h"
#include "ingest/SourceKind.h"
#include "platform/PlatformPaths.h"
#include "records/VorpAttachment.h"
#include "common/Digest.h"
#include "common/UnicodeText.h"
#include "records/VorpError.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly {
namespace {

// The app that makes a link preview of a message's link, as Messages names
// it in the row's balloon_bundle_id.
constexpr std::string_view kLinkPreviewProvider = "com.apple.messages.URLBalloonProvider";

// A column name read from the database itself, quoted so that it stays one
// name whatever it holds.
std::string quotedName(const std::string& name) {
  std::string out = "\"";
  for (const char c : name) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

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
  const std::set<std::string> messageColumns = db.columns("message");
  if (messageColumns.empty()) throw VorpError::sqlite("no `message` table in " + databasePath);
  if (messageColumns.count("guid") == 0) {
    contents.messagesWithoutGUID = db.scalarInt("SELECT COUNT(*) FROM message").value_or(0);
  } else {
    // The texts as the archiving read takes them, so that they compare, and
    // every formatted body beside them: a row can hold a text there that
    // the archiving read does not take.
    const std::string subject = messageColumns.count("subject") != 0 ? "m.subject" : "NULL";
    const std::optional<std::string> notKept =
        ChatDBReader::contentNotKeptCondition(messageColumns, ChatDBReader::hasRecoverableParts(db));
    // What such a row holds, to compare copies by: its app data, its edit
    // history, its recently deleted parts (every column but the link, in one
    // order), and whether the app data is a link preview.
    // Read only for the rows that hold such content: the others' blobs are
    // never loaded.
    const auto column = [&messageColumns, &notKept](const std::string& expression, const char* needs) {
      if (!notKept || messageColumns.count(needs) == 0) return std::string("NULL");
      return "CASE WHEN (" + *notKept + ") THEN " + expression + " END";
    };
    std::string parts = "NULL";
    if (notKept && ChatDBReader::hasRecoverableParts(db)) {
      std::string each;
      for (const std::string& c : db.columns("recoverable_message_part"))
        if (c != "message_id") each += (each.empty() ? "" : " || ',' || ") + std::string("quote(p.") + quotedName(c) + ")";
      if (!each.empty())
        parts = "CASE WHEN (" + *notKept + ") THEN (SELECT group_concat(x, ';') FROM (SELECT " + each +
                " AS x FROM recoverable_message_part p WHERE p.message_id = m.ROWID ORDER BY x)) END";
    }
    db.query("SELECT m.guid, " + ChatDBReader::textAndBodyColumns(messageColumns) + ", " + subject + ", " +
                 (notKept ? "(" + *notKept + ")" : std::string("0")) + ", " + column("m.payload_data", "payload_data") +
                 ", " + column("m.message_summary_info", "message_summary_info") + ", " + parts + ", " +
                 column("m.balloon_bundle_id", "balloon_bundle_id") +
                 " FROM message m",
             {},
             [&](const ReadOnlyDatabase::Row& row) {
               std::optional<std::string> guid = row.string(0);
               if (!guid) {
                 ++contents.messagesWithoutGUID;
                 return;
               }
               const auto place = static_cast<uint32_t>(contents.messageGUIDs.size());
               contents.messageGUIDs.push_back(std::move(*guid));
               // The raw bytes, before any reading repairs them (a text kept
               // as a blob is read as text too).
               if (const int type = sqlite3_column_type(row.stmt, 1); type == SQLITE_TEXT || type == SQLITE_BLOB) {
                 const auto* raw = static_cast<const char*>(sqlite3_column_blob(row.stmt, 1));
                 const auto size = static_cast<size_t>(sqlite3_column_bytes(row.stmt, 1));
                 if (raw != nullptr && !UnicodeText::isValidUtf8(std::string_view(raw, size)))
                   contents.textsNotUtf8.push_back(place);
               }
               ChatDBReader::RowTexts texts = ChatDBReader::rowTexts(row.stmt, 1, 2);
               if (texts.bodyUnreadable) contents.undecodableBodies.push_back(place);
               if (texts.otherBodyText) contents.otherBodyTexts.emplace_back(place, std::move(*texts.otherBodyText));
               if (sqlite3_column_type(row.stmt, 3) != SQLITE_NULL && sqlite3_column_bytes(row.stmt, 3) > 0)
                 contents.subjects.push_back(place);
               if (sqlite3_column_int64(row.stmt, 4) != 0) {
                 contents.contentNotKept.push_back(place);
                 const auto bytesOf = [&row](int at) {
                   const auto* raw = static_cast<const char*>(sqlite3_column_blob(row.stmt, at));
                   return raw == nullptr ? std::string_view()
                                         : std::string_view(raw, static_cast<size_t>(sqlite3_column_bytes(row.stmt, at)));
                 };
                 // Each part with its length first, so that no two rows' parts
                 // run together into one digest.
                 std::string all;
                 for (const int at : {5, 6, 7}) {
                   const std::string_view part = bytesOf(at);
                   all += std::to_string(part.size()) + ":";
                   all.append(part);
                 }
                 contents.contentNotKeptDigests.push_back(Digest::hex(Digest::Algorithm::sha256, all));
                 using NotKept = SourceGuidReader::Contents::NotKept;
                 const bool edited = !bytesOf(6).empty() || !bytesOf(7).empty();
                 contents.contentNotKeptKinds.push_back(edited                              ? NotKept::editHistory
                                                        : bytesOf(8) == kLinkPreviewProvider ? NotKept::linkPreview
                                                                                             : NotKept::appData);
               }
               contents.messageTexts.push_back(std::move(texts.shown));
             });
  }

  // The attachments the archiving read delivers: those linked to a message
  // that has a guid.
  if (messageColumns.count("guid") != 0 && db.tableExists("attachment") &&
      db.tableExists("message_attachment_join")) {
    const std::set<std::string> columns = db.columns("attachment");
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
    const std::set<std::string> columns = db.columns("attachment");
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
