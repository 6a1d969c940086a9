/*
 * Builds the files that tests read: Messages databases with made-up rows, iPhone backup folders
 * around such a database, and databases damaged or caught mid-write in a known way. A
 * MessagesDatabase owns one SQLite connection, creates the tables its schema asks for and returns
 * row ids, which the link calls then take; so handles, chats and messages are added before the
 * joins between them. generateMessagesDatabase() drives it from a set of options, and the folder
 * and backup writers build on its result. Generated rows follow from the options, so a run can be
 * repeated.
 */
#include "support/MessagesFixture.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "common/Digest.h"

namespace tessaly::fixture {
namespace {

// SQLITE_ROW and SQLITE_DONE pass as well, so the result of sqlite3_step() can be checked here
// just like that of an open or a prepare.
void check(sqlite3* db, int rc, const std::string& what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW)
    throw std::runtime_error("fixture: " + what + ": " + (db ? sqlite3_errmsg(db) : "no connection"));
}

// Moves the caller's state on by a fixed step and returns a scrambled copy of it. The unsigned
// arithmetic wraps by definition, so equal starting states give equal sequences everywhere.
uint64_t splitmix(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A UUID-shaped upper-case guid, unique per (seed, kind, index).
std::string makeGuid(uint64_t seed, uint64_t kind, uint64_t index) {
  uint64_t s = seed * 1000003u + kind * 7919u + index * 0x100000001B3ull;
  const uint64_t a = splitmix(s), b = splitmix(s);
  char buf[40];
  // The last group is the index itself, so guids of one seed and kind differ for any index below
  // 2^48 whatever the mixing yields: index 10 ends in 00000000000A. The text is 36 characters long
  // and fits the buffer with its terminator.
  std::snprintf(buf, sizeof buf, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFFF),
                static_cast<unsigned>(b >> 48), static_cast<unsigned long long>(index & 0xFFFFFFFFFFFFull));
  return buf;
}

// The words outside ASCII make some texts contain characters of two and four UTF-8 bytes.
const char* const kWords[] = {"see",   "you",  "at",      "the",    "station", "tomorrow", "thanks", "for",
                              "lunch", "call", "me",      "later",  "running", "late",     "dinner", "is",
                              "ready", "love", "the",     "photos", "where",   "are",      "we",     "meeting",
                              "ok",    "sure", "sounds",  "great",  "happy",   "birthday", "on",     "my",
                              "way",   "home", "weekend", "plans",  "café",    "naïve",    "😀",      "👍"};

// Uses one draw for the length, 1 to 14 words, and one for each word. The caller's later draws
// come from the same state, so a change to the number of draws here changes the rest of a
// generated database.
std::string makeText(uint64_t& rng) {
  const int words = 1 + static_cast<int>(splitmix(rng) % 14);
  std::string text;
  for (int i = 0; i < words; ++i) {
    if (i) text.push_back(' ');
    text += kWords[splitmix(rng) % (sizeof kWords / sizeof kWords[0])];
  }
  return text;
}

// A bare file name has no parent, and nothing is created for it.
void createParent(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
}

void writeBytes(const std::string& path, const std::string& bytes) {
  createParent(path);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("fixture: could not write " + path);
}

// Adds a slash only where one is needed: "a" and "a/" joined with "b" both give "a/b", and an
// empty first part gives just "b".
std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  return a.back() == '/' ? a + b : a + "/" + b;
}

}  // namespace

// In nanoseconds, 700000000 seconds become 700000000000000000. The product must fit 64 bits, which
// it does up to about 9.2 billion seconds.
int64_t rawDate(int64_t secondsSince2001, DateUnit unit) {
  return unit == DateUnit::seconds ? secondsSince2001 : secondsSince2001 * 1000000000LL;
}

// Creates the file and its tables in one go. The schema's flags leave out columns or whole tables,
// and the add and link calls work only for tables created here, since preparing their SQL fails
// otherwise.
MessagesDatabase::MessagesDatabase(const std::string& path, const MessagesSchema& schema)
    : path_(path), schema_(schema) {
  struct stat st {};
  // The tables are created without IF NOT EXISTS, so the constructor insists on a new file instead
  // of adding to an old one.
  if (::stat(path.c_str(), &st) == 0) throw std::runtime_error("fixture: " + path + " already exists");
  createParent(path);
  check(db_, sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), "open " + path);
  // Speed over durability while writing; close() leaves an ordinary file.
  exec("PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF;");
  std::string sql =
      "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT" +
      std::string(schema.uniqueGuid ? " UNIQUE" : "") +
      ", text TEXT, "
      "replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, "
      "country TEXT, attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, "
      "account TEXT, account_guid TEXT, error INTEGER DEFAULT 0, ";
  // The three date columns come and go together; addMessage() picks its INSERT by the same flag.
  if (schema.dateColumn) sql += "date INTEGER, date_read INTEGER, date_delivered INTEGER, ";
  sql +=
      "is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_from_me INTEGER DEFAULT 0, "
      "is_read INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT);";
  // The index needs the column, so it depends on the same flag.
  if (schema.dateColumn) sql += "CREATE INDEX message_idx_date ON message(date);";
  sql += "CREATE INDEX message_idx_handle ON message(handle_id);";
  // One address may have a row for each service, but a second handle with the same id and service
  // breaks the UNIQUE rule, and addHandle() throws.
  if (schema.handleTable)
    sql +=
        "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT, "
        "service TEXT NOT NULL, uncanonicalized_id TEXT, person_centric_id TEXT, UNIQUE (id, service));";
  // SQLite does not enforce the REFERENCES clauses by default, so chats can be created and filled
  // even when the schema has no handle table.
  if (schema.chatTables)
    sql +=
        "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, style INTEGER, "
        "state INTEGER, account_id TEXT, properties BLOB, chat_identifier TEXT, service_name TEXT, "
        "room_name TEXT, account_login TEXT, is_archived INTEGER DEFAULT 0, last_addressed_handle TEXT, "
        "display_name TEXT, group_id TEXT);"
        "CREATE TABLE chat_message_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
        "message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, message_date INTEGER DEFAULT 0);"
        "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);"
        "CREATE TABLE chat_handle_join (chat_id INTEGER REFERENCES chat (ROWID) ON DELETE CASCADE, "
        "handle_id INTEGER REFERENCES handle (ROWID) ON DELETE CASCADE, UNIQUE(chat_id, handle_id));";
  if (schema.attachmentTables)
    sql +=
        "CREATE TABLE attachment (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, "
        "created_date INTEGER DEFAULT 0, start_date INTEGER DEFAULT 0, filename TEXT, uti TEXT, mime_type TEXT, "
        "transfer_state INTEGER DEFAULT 0, is_outgoing INTEGER DEFAULT 0, user_info BLOB, transfer_name TEXT, "
        "total_bytes INTEGER DEFAULT 0);"
        "CREATE TABLE message_attachment_join (message_id INTEGER REFERENCES message (ROWID) ON DELETE CASCADE, "
        "attachment_id INTEGER REFERENCES attachment (ROWID) ON DELETE CASCADE);"
        "CREATE INDEX message_attachment_join_idx_message_id ON message_attachment_join(message_id);";
  exec(sql);
}

// An exception must not leave a destructor, so a failure to close is dropped here.
MessagesDatabase::~MessagesDatabase() {
  try {
    close();
  } catch (...) {
  }
}

// Statements go first, because sqlite3_close() refuses to close a connection that still has
// prepared ones. Slots never used hold null, which sqlite3_finalize() ignores. A second call finds
// nothing left to do, so the destructor may follow an explicit close().
void MessagesDatabase::close() {
  for (sqlite3_stmt* s : statements_) sqlite3_finalize(s);
  statements_.clear();
  if (db_ != nullptr) {
    sqlite3_close(db_);
    db_ = nullptr;
  }
}

void MessagesDatabase::exec(const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    // The text belongs to SQLite and is copied before it is freed. The SQL is cut to 200
    // characters in the message because the schema script is long.
    const std::string message = error ? error : "unknown";
    sqlite3_free(error);
    throw std::runtime_error("fixture: " + message + " [" + sql.substr(0, 200) + "]");
  }
}

// Inserts between begin() and commit() share one transaction. Outside the pair each insert commits
// by itself, which is much slower for many rows.
void MessagesDatabase::begin() {
  exec("BEGIN;");
}
void MessagesDatabase::commit() {
  exec("COMMIT;");
}

// Prepares the SQL on the first use of a slot and returns the kept statement after that, without
// looking at sql again. A slot number must therefore stay with one SQL text for the life of the
// connection.
sqlite3_stmt* MessagesDatabase::prepared(size_t slot, const char* sql) {
  if (statements_.size() <= slot) statements_.resize(slot + 1, nullptr);
  if (statements_[slot] == nullptr) check(db_, sqlite3_prepare_v2(db_, sql, -1, &statements_[slot], nullptr), sql);
  // A statement that has been stepped takes no new bindings until it is reset. Clearing them as
  // well makes a parameter that is not bound this time NULL instead of the previous row's value.
  sqlite3_reset(statements_[slot]);
  sqlite3_clear_bindings(statements_[slot]);
  return statements_[slot];
}

namespace {

// SQLITE_TRANSIENT makes SQLite copy the text at once. Callers pass temporaries, such as the guid
// put together in addChat(), which are gone before the statement is stepped.
void bindText(sqlite3_stmt* s, int i, const std::optional<std::string>& v) {
  if (v)
    sqlite3_bind_text(s, i, v->c_str(), static_cast<int>(v->size()), SQLITE_TRANSIENT);
  else
    sqlite3_bind_null(s, i);
}

void bindInt(sqlite3_stmt* s, int i, const std::optional<int64_t>& v) {
  if (v)
    sqlite3_bind_int64(s, i, *v);
  else
    sqlite3_bind_null(s, i);
}

// Returns the row id of the connection's latest successful insert. When INSERT OR IGNORE skips a
// row, that is an earlier row's id, which is why linkChatHandle() does not use it.
int64_t stepInsert(sqlite3* db, sqlite3_stmt* s, const char* what) {
  check(db, sqlite3_step(s), what);
  return sqlite3_last_insert_rowid(db);
}

}  // namespace

int64_t MessagesDatabase::addHandle(const std::string& id, const std::string& service) {
  auto* s = prepared(0, "INSERT INTO handle (id, country, service, uncanonicalized_id) VALUES (?, 'us', ?, ?)");
  bindText(s, 1, id);
  bindText(s, 2, service);
  bindText(s, 3, id);
  return stepInsert(db_, s, "add handle");
}

int64_t MessagesDatabase::addChat(const std::string& chatIdentifier, const std::optional<std::string>& displayName,
                                  const std::string& service) {
  auto* s = prepared(1,
                     "INSERT INTO chat (guid, style, state, chat_identifier, service_name, display_name) "
                     "VALUES (?, ?, 3, ?, ?, ?)");
  // The guid joins service and identifier, as in "SMS;-;+15550107". The column is UNIQUE, so
  // adding the same pair twice throws.
  bindText(s, 1, service + ";-;" + chatIdentifier);
  // A chat with a display name gets style 43 and one without gets 45; the generator below names
  // only its groups.
  sqlite3_bind_int(s, 2, displayName ? 43 : 45);
  bindText(s, 3, chatIdentifier);
  bindText(s, 4, service);
  bindText(s, 5, displayName);
  return stepInsert(db_, s, "add chat");
}

// Parameters 1 to 4 mean the same in both INSERT texts and are bound once after the branch. The
// sender flag moves from position 7 to 5 when there are no date columns, and the message's date is
// then ignored.
int64_t MessagesDatabase::addMessage(const Message& m) {
  sqlite3_stmt* s;
  if (schema_.dateColumn) {
    s = prepared(2,
                 "INSERT INTO message (guid, text, handle_id, service, date, date_read, date_delivered, is_from_me, "
                 "is_delivered, is_finished, is_read) VALUES (?, ?, ?, ?, ?, ?, 0, ?, 1, 1, 1)");
    bindInt(s, 5, m.date);
    bindInt(s, 6, m.date);
    sqlite3_bind_int(s, 7, m.isFromMe ? 1 : 0);
  } else {
    // Shares slot 2 with the other text. prepared() keeps whichever came first, so this relies on
    // schema_ staying as the constructor set it.
    s = prepared(2, "INSERT INTO message (guid, text, handle_id, service, is_from_me) VALUES (?, ?, ?, ?, ?)");
    sqlite3_bind_int(s, 5, m.isFromMe ? 1 : 0);
  }
  bindText(s, 1, m.guid);
  bindText(s, 2, m.text);
  sqlite3_bind_int64(s, 3, m.handleRowID);
  bindText(s, 4, m.service);
  return stepInsert(db_, s, "add message");
}

int64_t MessagesDatabase::addAttachment(const Attachment& a) {
  auto* s = prepared(3,
                     "INSERT INTO attachment (guid, filename, mime_type, transfer_name, total_bytes, transfer_state) "
                     "VALUES (?, ?, ?, ?, ?, ?)");
  bindText(s, 1, a.guid);
  bindText(s, 2, a.filename);
  bindText(s, 3, a.mimeType);
  bindText(s, 4, a.transferName);
  bindInt(s, 5, a.totalBytes);
  bindInt(s, 6, a.transferState);
  return stepInsert(db_, s, "add attachment");
}

// message_date is not given and keeps its default of 0. Nothing makes the pair unique, so linking
// twice stores two rows.
void MessagesDatabase::linkChatMessage(int64_t chat, int64_t message) {
  auto* s = prepared(4, "INSERT INTO chat_message_join (chat_id, message_id) VALUES (?, ?)");
  sqlite3_bind_int64(s, 1, chat);
  sqlite3_bind_int64(s, 2, message);
  stepInsert(db_, s, "link chat and message");
}

// The table allows a chat and handle pair once; OR IGNORE turns a repeated link into a no-op
// instead of an error.
void MessagesDatabase::linkChatHandle(int64_t chat, int64_t handle) {
  auto* s = prepared(5, "INSERT OR IGNORE INTO chat_handle_join (chat_id, handle_id) VALUES (?, ?)");
  sqlite3_bind_int64(s, 1, chat);
  sqlite3_bind_int64(s, 2, handle);
  stepInsert(db_, s, "link chat and handle");
}

void MessagesDatabase::linkAttachment(int64_t message, int64_t attachment) {
  auto* s = prepared(6, "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES (?, ?)");
  sqlite3_bind_int64(s, 1, message);
  sqlite3_bind_int64(s, 2, attachment);
  stepInsert(db_, s, "link message and attachment");
}

// The bytes depend only on guid and size, so a test can call this again to get the content it
// should find. Each draw gives up to eight bytes, lowest first: size 10 takes eight from the first
// draw and two from the second. Size 0 gives an empty string; a negative size makes reserve()
// throw. The seed is std::hash, whose values may differ between standard libraries.
std::string attachmentContent(const std::string& guid, int64_t size) {
  uint64_t state = std::hash<std::string>{}(guid);
  std::string bytes;
  bytes.reserve(static_cast<size_t>(size));
  while (static_cast<int64_t>(bytes.size()) < size) {
    const uint64_t v = splitmix(state);
    for (int i = 0; i < 8 && static_cast<int64_t>(bytes.size()) < size; ++i)
      bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  return bytes;
}

// Writes conversations first and then messages spread over them at random, with attachments at
// even intervals. Choices come from the seeded generator or from the row's index, so the order of
// the draws is part of the result: moving one changes the rows a given seed produces.
GeneratedMessages generateMessagesDatabase(const std::string& path, const MessagesDatabaseOptions& o) {
  MessagesDatabase db(path, o.schema);
  GeneratedMessages out;
  uint64_t rng = o.seed * 0x2545F4914F6CDD1Dull + 17;
  db.begin();
  // At least one conversation is needed, because the message loop takes a remainder by this number
  // and indexes handles with it.
  const int64_t conversations = std::max<int64_t>(1, o.conversationCount);
  std::vector<int64_t> handles, chats;
  for (int64_t c = 0; c < conversations; ++c) {
    char phone[32];
    std::snprintf(phone, sizeof phone, "+1555%07lld", static_cast<long long>(1000000 + c));
    const std::string id = c % 3 == 2 ? "friend" + std::to_string(c) + "@example.com" : std::string(phone);
    // Without a handle table a 0 is stored instead, so that handles can still be indexed by
    // conversation.
    handles.push_back(o.schema.handleTable ? db.addHandle(id) : 0);
    if (o.schema.chatTables) {
      // Conversations 3, 7, 11 and so on are groups: number 3 becomes "chat100003" with the name
      // "Group 3". A group is linked to a single handle, like the other chats.
      const bool group = c % 4 == 3;
      const int64_t chat = db.addChat(group ? "chat" + std::to_string(100000 + c) : id,
                                      group ? std::optional<std::string>("Group " + std::to_string(c)) : std::nullopt);
      chats.push_back(chat);
      if (o.schema.handleTable) db.linkChatHandle(chat, handles.back());
    }
  }
  out.handles = o.schema.handleTable ? conversations : 0;
  out.chats = o.schema.chatTables ? conversations : 0;

  // Zero when there are no attachment tables, which also keeps the division in the loop below from
  // being reached.
  const int64_t attachments = o.schema.attachmentTables ? std::max<int64_t>(0, o.attachmentCount) : 0;
  // Type and extension are paired by position, so the two lists must stay the same length and in
  // the same order.
  const char* const mimes[] = {"image/jpeg", "image/png", "video/quicktime", "application/pdf"};
  const char* const exts[] = {"jpeg", "png", "mov", "pdf"};
  int64_t nextAttachment = 0;
  for (int64_t i = 0; i < o.messageCount; ++i) {
    const int64_t c = static_cast<int64_t>(splitmix(rng) % static_cast<uint64_t>(conversations));
    MessagesDatabase::Message m;
    // Kind 1 marks messages and kind 2 attachments, so that message i and attachment i do not
    // start from the same generator state.
    m.guid = o.guidPrefix + makeGuid(o.seed, 1, static_cast<uint64_t>(i));
    m.text = makeText(rng);
    m.date = rawDate(o.firstDateSeconds + i * o.secondsBetweenMessages, o.dateUnit);
    m.isFromMe = (splitmix(rng) & 1) != 0;
    // The test c % 4 == 3 repeats the group rule above. Own messages in a group get handle 0; own
    // messages in a chat with one person carry that person's handle, as received ones do.
    m.handleRowID = m.isFromMe && c % 4 == 3 ? 0 : handles[static_cast<size_t>(c)];
    // Conversations 4, 9, 14 and so on are marked SMS in their message rows only; their handle and
    // chat rows keep the default service.
    m.service = c % 5 == 4 ? "SMS" : "iMessage";
    const int64_t rowID = db.addMessage(m);
    if (o.schema.chatTables) db.linkChatMessage(chats[static_cast<size_t>(c)], rowID);
    if (o.schema.dateColumn) {
      // First and last go by insertion order, which is also date order as long as the spacing
      // between messages is not negative.
      if (!out.firstRawDate) out.firstRawDate = m.date;
      out.lastRawDate = m.date;
    }
    // Attachment k goes with message floor(k * messages / attachments).
    while (nextAttachment < attachments && nextAttachment * o.messageCount / attachments == i) {
      // With 10 messages and 3 attachments, these go with messages 0, 3 and 6. With 2 messages and
      // 5 attachments the rule gives 0, 0, 0, 1, 1, so one message can take several, which is why
      // this is a loop and not a single test.
      const int64_t k = nextAttachment++;
      const std::string guid = o.guidPrefix + makeGuid(o.seed, 2, static_cast<uint64_t>(k));
      const size_t kind = static_cast<size_t>(k % 4);
      char name[48];
      std::snprintf(name, sizeof name, "IMG_%04lld.%s", static_cast<long long>(k % 10000), exts[kind]);
      // The first two pairs of guid characters name two folder levels, and a guid prefix from the
      // options shifts them. The guid's own folder keeps files apart when the numbers in their
      // names start over after 10000.
      const std::string relative = guid.substr(0, 2) + "/" + guid.substr(2, 2) + "/" + guid + "/" + name;
      MessagesDatabase::Attachment a;
      a.guid = guid;
      a.mimeType = mimes[kind];
      a.totalBytes = o.attachmentBytes;
      a.transferName = std::string(name);
      if (o.attachmentFilesFolder) {
        const std::string file = joinPath(*o.attachmentFilesFolder, relative);
        writeBytes(file, attachmentContent(guid, o.attachmentBytes));
        out.attachmentFiles.push_back(file);
        // The row may name another place than the one written to: the prefix stands for the path
        // on the original device, while the file lies in the test's folder.
        a.filename = joinPath(o.attachmentPathPrefix.value_or(*o.attachmentFilesFolder), relative);
      } else {
        // No file is written here, yet the row still states attachmentBytes as its size, like an
        // attachment that is absent from disk.
        a.filename = joinPath(o.attachmentPathPrefix.value_or("~/Library/Messages/Attachments"), relative);
      }
      db.linkAttachment(rowID, db.addAttachment(a));
    }
    ++out.messages;
    // Splits a long run into transactions of 100000 messages. A new one starts at once because the
    // commit after the loop fails without an open transaction; after exactly 100000 messages that
    // last one is simply empty.
    if ((i + 1) % 100000 == 0) {
      db.commit();
      db.begin();
    }
  }
  // Counts the rows inserted, not those asked for: with no messages there are no attachments
  // either.
  out.attachments = nextAttachment;
  db.commit();
  db.close();
  return out;
}

// Takes the options by value because it replaces two of them. The files land in the folder's
// Attachments while the rows name the home library path, so a reader has to map one to the other.
// Throws if the folder already holds a chat.db.
GeneratedMessages generateMessagesFolder(const std::string& folder, MessagesDatabaseOptions options) {
  std::filesystem::create_directories(folder);
  options.attachmentFilesFolder = folder + "/Attachments";
  options.attachmentPathPrefix = "~/Library/Messages/Attachments";
  return generateMessagesDatabase(folder + "/chat.db", options);
}

// Follows the naming of iPhone backups: the SHA-1 of domain, a hyphen and the path, in hex. Any
// change to the path, even an added "-wal", gives an unrelated id.
std::string backupFileID(const std::string& domain, const std::string& relativePath) {
  return Digest::hex(Digest::Algorithm::sha1, domain + "-" + relativePath);
}

void writePlist(const std::string& path, const std::vector<PlistEntry>& entries, PlistForm form) {
  plist_t dict = plist_new_dict();
  for (const PlistEntry& e : entries) {
    plist_t value = nullptr;
    switch (e.kind) {
      case PlistEntry::Kind::text: value = plist_new_string(e.text.c_str()); break;
      case PlistEntry::Kind::boolean: value = plist_new_bool(e.number != 0); break;
      // The number is stored unsigned, so it must not be negative.
      case PlistEntry::Kind::integer: value = plist_new_uint(static_cast<uint64_t>(e.number)); break;
      case PlistEntry::Kind::date: {
        // The date node takes seconds since 2001 in two parts: 700000000.25 becomes 700000000
        // seconds and 250000 microseconds. The whole seconds must fit 32 bits.
        const double since2001 = e.date.secondsSince1970 - referenceDateOffset;
        const auto sec = static_cast<int32_t>(since2001);
        value = plist_new_date(sec, static_cast<int32_t>((since2001 - sec) * 1e6));
        break;
      }
    }
    // The dictionary takes over the value, so freeing the dictionary later frees the entries too.
    plist_dict_set_item(dict, e.key.c_str(), value);
  }
  char* data = nullptr;
  uint32_t length = 0;
  if (form == PlistForm::xml)
    plist_to_xml(dict, &data, &length);
  else
    plist_to_bin(dict, &data, &length);
  plist_free(dict);
  if (data == nullptr) throw std::runtime_error("fixture: could not encode " + path);
  // The length is passed because the binary form may contain zero bytes, at which a plain C string
  // would end.
  std::string bytes(data, length);
  if (form == PlistForm::xml)
    plist_to_xml_free(data);
  else
    plist_to_bin_free(data);
  writeBytes(path, bytes);
}

namespace {

// The generated database at `path` whose newest `inLog` messages (with
// their chat and attachment links and attachment rows) are committed only
// to its write-ahead log: the database file and "<path>-wal" and
// "<path>-shm" are left as a program that never checkpointed leaves them.
void writeDatabaseWithRowsInLog(const std::string& path, const MessagesDatabaseOptions& options, int64_t inLog) {
  // A complete database is made aside and serves twice: as the start of the file at path and as
  // the source of the rows put back through the log.
  const std::string whole = path + ".whole";
  generateMessagesDatabase(whole, options);
  std::filesystem::copy_file(whole, path);
  sqlite3* db = nullptr;
  check(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), "open " + path);
  // With 100 messages and inLog 10 the cut is 90, so rows 91 to 100 go to the log; an inLog of 100
  // or more moves them all. The maximum is read from the complete copy because it changes in the
  // file being cut.
  const std::string cut = "(SELECT MAX(ROWID) - " + std::to_string(inLog) + " FROM whole.message)";
  const std::string linked = "(SELECT attachment_id FROM whole.message_attachment_join WHERE message_id > " + cut + ")";
  const std::string sql =
      "ATTACH '" + whole + "' AS whole;"
      "DELETE FROM attachment WHERE ROWID IN " + linked + ";"
      "DELETE FROM message_attachment_join WHERE message_id > " + cut + ";"
      "DELETE FROM chat_message_join WHERE message_id > " + cut + ";"
      "DELETE FROM message WHERE ROWID > " + cut + ";"
      "DETACH whole;"
      "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
      "ATTACH '" + whole + "' AS whole;"
      "BEGIN;"
      "INSERT INTO attachment SELECT * FROM whole.attachment WHERE ROWID IN " + linked + ";"
      "INSERT INTO message SELECT * FROM whole.message WHERE ROWID > " + cut + ";"
      "INSERT INTO chat_message_join SELECT * FROM whole.chat_message_join WHERE message_id > " + cut + ";"
      "INSERT INTO message_attachment_join SELECT * FROM whole.message_attachment_join WHERE message_id > " + cut + ";"
      "COMMIT; DETACH whole;";
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  // Closed without the checkpoint a last connection makes: the rows stay in
  // the log.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  sqlite3_close(db);
  // The copy is removed and the connection closed before a failure is reported, so neither is left
  // behind by the exception.
  std::filesystem::remove(whole);
  if (rc != SQLITE_OK) throw std::runtime_error("fixture: rows in the log of " + path + ": " + message);
}

}  // namespace

// Writes a backup folder named after the device id: the two property lists, the file index and the
// message database, each only if the options ask for it. Returns the paths chosen, also for parts
// that were not written, so a test can point at a file that is not there.
GeneratedBackup writeIPhoneBackup(const std::string& root, const BackupOptions& o) {
  GeneratedBackup out;
  out.folder = joinPath(root, o.udid);
  std::filesystem::create_directories(out.folder);

  if (o.writeInfoPlist) {
    std::vector<PlistEntry> info;
    // A value that is not set leaves its key out of the list altogether rather than writing an
    // empty text.
    auto text = [&](const char* key, const std::optional<std::string>& v) {
      if (v) info.push_back(PlistEntry::textEntry(key, *v));
    };
    text("Device Name", o.deviceName);
    text("Display Name", o.deviceName);
    text("Product Name", o.productName);
    text("Product Type", o.productType);
    text("Serial Number", o.serialNumber);
    text("Unique Identifier", o.udid);
    text("Target Identifier", o.udid);
    text("Product Version", std::string("17.4.1"));
    if (o.lastBackupDate) info.push_back(PlistEntry::dateEntry("Last Backup Date", *o.lastBackupDate));
    writePlist(joinPath(out.folder, "Info.plist"), info, o.plistForm);
  }
  if (o.writeManifestPlist) {
    std::vector<PlistEntry> manifest;
    // The flag can be written as a boolean or as the integer 0 or 1, so that tests can cover
    // readers meeting either form.
    manifest.push_back(o.encryptedAsNumber ? PlistEntry::integerEntry("IsEncrypted", o.encrypted ? 1 : 0)
                                           : PlistEntry::booleanEntry("IsEncrypted", o.encrypted));
    manifest.push_back(PlistEntry::textEntry("Version", "10.0"));
    manifest.push_back(PlistEntry::booleanEntry("WasPasscodeSet", true));
    writePlist(joinPath(out.folder, "Manifest.plist"), manifest, o.plistForm);
  }

  // The default domain serves only to compute ids. The index gets a row for the message database
  // only when smsDomain is set, so a test can store the database without listing it.
  const std::string domain = o.smsDomain.value_or("HomeDomain");
  // An id given in the options wins over the computed one, which lets the index name a file that
  // the path would not lead to.
  out.smsFileID = o.smsFileID.value_or(backupFileID(domain, o.smsRelativePath));
  // An id starting with "ab" is stored in the subfolder "ab" under its full name; the flat layout
  // puts it directly in the backup folder.
  const std::string twoLevel = joinPath(joinPath(out.folder, out.smsFileID.substr(0, 2)), out.smsFileID);
  out.smsPath = o.layout == BackupLayout::twoLevel ? twoLevel : joinPath(out.folder, out.smsFileID);

  if (o.encrypted) {
    // Encrypted backups keep the index and every file encrypted.
    if (o.writeManifestDb) writeBytes(joinPath(out.folder, "Manifest.db"), attachmentContent("index" + o.udid, 8192));
    // An id with a slash is passed over without an error here, while the unencrypted branch below
    // throws. The content is pseudo-random bytes, not a database.
    if (o.storeSMSDatabase && out.smsFileID.find('/') == std::string::npos)
      writeBytes(out.smsPath, attachmentContent("sms" + o.udid, 16384));
    return out;
  }

  if (o.writeManifestDb) {
    const std::string manifestPath = joinPath(out.folder, "Manifest.db");
    sqlite3* db = nullptr;
    check(db, sqlite3_open_v2(manifestPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr),
          "open " + manifestPath);
    std::string sql = "CREATE TABLE Properties (key TEXT PRIMARY KEY, value BLOB);";
    if (o.manifestFilesTable) {
      sql +=
          "CREATE TABLE Files (fileID TEXT PRIMARY KEY, domain TEXT, relativePath TEXT, flags INTEGER, file BLOB);"
          "CREATE INDEX FilesDomainIdx ON Files(domain);CREATE INDEX FilesRelativePathIdx ON Files(relativePath);";
      // A few other files, so that the index is not only the one row.
      for (const auto& [d, p] : std::vector<std::pair<std::string, std::string>>{
               {"CameraRollDomain", "Media/DCIM/100APPLE/IMG_0001.HEIC"},
               {"HomeDomain", "Library/Preferences/com.apple.MobileSMS.plist"},
               {"HomeDomain", "Library/SMS/Attachments/ab/11/IMG_0002.jpeg"}})
        sql += "INSERT INTO Files VALUES ('" + backupFileID(d, p) + "', '" + d + "', '" + p + "', 1, NULL);";
      if (o.smsDomain)
        sql += "INSERT INTO Files VALUES ('" + out.smsFileID + "', '" + *o.smsDomain + "', '" + o.smsRelativePath +
               "', 1, NULL);";
      // The log and shared-memory files are entries of their own in the index, with ids hashed
      // from the path plus suffix and not made by adding the suffix to the database's id.
      if (o.smsDomain && o.messagesOnlyInLog > 0)
        for (const char* suffix : {"-wal", "-shm"})
          sql += "INSERT INTO Files VALUES ('" + backupFileID(*o.smsDomain, o.smsRelativePath + suffix) + "', '" +
                 *o.smsDomain + "', '" + o.smsRelativePath + suffix + "', 1, NULL);";
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    const std::string message = error ? error : "";
    sqlite3_free(error);
    sqlite3_close(db);
    if (rc != SQLITE_OK) throw std::runtime_error("fixture: Manifest.db: " + message);
  }
  if (o.storeSMSDatabase) {
    // A test may name a hostile id in the index; the file itself is only ever
    // written inside the backup folder.
    if (out.smsFileID.find('/') != std::string::npos || out.smsFileID.find("..") != std::string::npos)
      throw std::runtime_error("fixture: will not store a file under the id " + out.smsFileID);
    createParent(out.smsPath);
    if (o.messagesOnlyInLog > 0) {
      writeDatabaseWithRowsInLog(out.smsPath, o.messages, o.messagesOnlyInLog);
      // SQLite looks for the log beside the database under the same name, so the files are created
      // there and only then moved to their own ids. After the move, opening smsPath alone does not
      // show the rows in the log; a reader has to bring the files back together.
      const auto storeAs = [&](const std::string& suffix) {
        const std::string id = backupFileID(domain, o.smsRelativePath + suffix);
        const std::string stored = joinPath(joinPath(out.folder, id.substr(0, 2)), id);
        createParent(stored);
        std::filesystem::rename(out.smsPath + suffix, stored);
        return stored;
      };
      out.logPath = storeAs("-wal");
      out.sharedMemoryPath = storeAs("-shm");
    } else {
      generateMessagesDatabase(out.smsPath, o.messages);
    }
  }
  return out;
}

// Fifty rows one minute apart, from 700000060000000000 on. The page size is set before the first
// table exists, as toggleDateIndexDamage() counts in pages of 4096 bytes, and so few entries fit
// the index's root page, which is where that function expects them.
void writeDatabaseWithDamagedDateIndex(const std::string& path) {
  sqlite3* db = nullptr;
  check(db, sqlite3_open(path.c_str(), &db), "open " + path);
  check(db,
        sqlite3_exec(db,
                     "PRAGMA page_size=4096;"
                     "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE, text TEXT, "
                     "date INTEGER);"
                     "CREATE INDEX message_idx_date ON message(date);"
                     "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 50) "
                     "INSERT INTO message (guid, text, date) "
                     "SELECT 'g' || x, 't' || x, 700000000000000000 + x * 60000000000 FROM c;",
                     nullptr, nullptr, nullptr),
        "create the damaged database");
  sqlite3_close(db);
  toggleDateIndexDamage(path);
}

// Flips one bit in the index's root page, so a second call restores the file. The position holds
// only for a database made by writeDatabaseWithDamagedDateIndex(), with its page size, its row
// count and its insertion order.
void toggleDateIndexDamage(const std::string& path) {
  sqlite3* db = nullptr;
  check(db, sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), "open " + path);
  sqlite3_stmt* stmt = nullptr;
  check(db, sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name = 'message_idx_date'", -1, &stmt,
                               nullptr),
        "find the date index");
  const int rc = sqlite3_step(stmt);
  const int64_t root = rc == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
  sqlite3_finalize(stmt);
  // The connection is only needed to find the page and is closed before the bytes are changed
  // behind SQLite's back.
  sqlite3_close(db);
  if (root <= 0) throw std::runtime_error("fixture: no date index in " + path);
  // The size byte of the third cell of the index's only page.
  const std::streamoff offset = (root - 1) * 4096 + 4058;
  // Pages count from 1, so root page 5 starts at byte 16384 and the byte is 20442. Cells fill a
  // page from its end: the first entry takes 12 bytes because row id 1 needs no stored value, the
  // next two take 13 each, and 4096 - 12 - 13 - 13 = 4058.
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  char byte = 0;
  file.seekg(offset);
  file.read(&byte, 1);
  // The entry's size of 12 becomes 28, so it seems to run on into its neighbours; the same step
  // turns 28 back into 12.
  byte = static_cast<char>(byte ^ 0x10);
  // Reading moved the position on by one, and a file stream needs a seek between a read and a
  // write.
  file.seekp(offset);
  file.write(&byte, 1);
  // A failed open, read or write leaves the stream in a failed state, so this one test covers
  // them.
  if (!file) throw std::runtime_error("fixture: could not damage " + path);
}

// Leaves one message in the table but not in the date index, so a query that walks the index
// misses it while a scan of the table finds it. IS NOT keeps rows whose guid is NULL, which a
// plain <> would drop as well. Closing the connection matters: the next one reads the edited
// definition and takes the index for complete.
void dropFromDateIndex(const std::string& path, const std::string& guid) {
  sqlite3* db = nullptr;
  check(db, sqlite3_open(path.c_str(), &db), "open " + path);
  // Built as a partial index without that row, then declared whole again.
  const std::string sql =
      "DROP INDEX message_idx_date;"
      "CREATE INDEX message_idx_date ON message(date) WHERE guid IS NOT '" + guid + "';"
      "PRAGMA writable_schema = ON;"
      "UPDATE sqlite_master SET sql = 'CREATE INDEX message_idx_date ON message(date)' "
      "WHERE name = 'message_idx_date';"
      "PRAGMA writable_schema = OFF;";
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  const std::string message = sqlite3_errmsg(db);
  sqlite3_close(db);
  if (rc != SQLITE_OK) throw std::runtime_error("fixture: could not thin the date index of " + path + ": " + message);
}

// Returns text by guid as last committed, which is what a reader must see once it has applied the
// journal lying next to the database.
std::map<std::string, std::string> writeInterruptedWrite(const std::string& path) {
  // Written aside, caught mid-write, and the database and its journal copied
  // to `path` as a killed writer leaves them; the writer then rolls back.
  const std::string aside = path + ".writing";
  std::map<std::string, std::string> committed;
  {
    // The end of this block closes the connection, so the writer below opens a finished file. The
    // tables exist already, so the new page size takes hold only through the VACUUM that follows
    // it.
    MessagesDatabase db(aside);
    // Small pages and a long text per row spread the rows over many pages,
    // so the write below cannot stay in the writer's page cache.
    db.exec("PRAGMA page_size=1024; VACUUM;");
    const int64_t handle = db.addHandle("+15550107");
    const int64_t chat = db.addChat("+15550107");
    db.begin();
    for (int i = 1; i <= 60; ++i) {
      MessagesDatabase::Message m;
      m.guid = "c" + std::to_string(i);
      m.text = "committed text " + std::to_string(i) + " " + std::string(300, 'x');
      m.date = rawDate(700000000 + i * 60, DateUnit::nanoseconds);
      m.handleRowID = handle;
      db.linkChatMessage(chat, db.addMessage(m));
      committed[*m.guid] = *m.text;
    }
    db.commit();
  }
  // The open transaction deletes c4 to c22 (19 rows after the first 3) and rewrites c23's later
  // neighbours c31 to c59, leaving c1 to c3, c23 to c30 and c60 as they were. The journal mode is
  // DELETE because the journal has to be a real file that can be copied.
  sqlite3* writer = nullptr;
  check(writer, sqlite3_open(aside.c_str(), &writer), "open " + aside);
  // A one-page cache makes the writer spill the changed pages into the
  // database file before it commits, once the journal holds their
  // committed form; reading every table afterwards spills the rest, so that
  // the file reads as the uncommitted write.
  check(writer,
        sqlite3_exec(writer,
                     "PRAGMA journal_mode=DELETE; PRAGMA cache_size=1; BEGIN;"
                     "DELETE FROM message WHERE guid IN (SELECT guid FROM message ORDER BY ROWID LIMIT 19 OFFSET 3);"
                     "UPDATE message SET text = 'uncommitted ' || guid WHERE ROWID > 30 AND ROWID <= 59;"
                     "SELECT COUNT(*) FROM message WHERE text LIKE 'none%'; SELECT COUNT(*) FROM handle;"
                     "SELECT COUNT(*) FROM chat; SELECT COUNT(*) FROM chat_message_join;"
                     "SELECT COUNT(*) FROM sqlite_sequence;",
                     nullptr, nullptr, nullptr),
        "write without committing");
  // Both copies are made while the transaction is open, since the rollback would restore the
  // database and delete the journal. The copied journal must be named after the copied database,
  // or SQLite would not find it.
  std::filesystem::copy_file(aside, path);
  std::filesystem::copy_file(aside + "-journal", path + "-journal");
  sqlite3_exec(writer, "ROLLBACK;", nullptr, nullptr, nullptr);
  sqlite3_close(writer);
  std::filesystem::remove(aside);
  // The rollback has normally deleted this file already; remove() does not treat a missing file as
  // an error.
  std::filesystem::remove(aside + "-journal");
  return committed;
}

}  // namespace tessaly::fixture
