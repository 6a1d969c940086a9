#pragma once

// Builds Messages databases (the chat.db / sms.db schema, real table and
// column names) and iPhone backup folders for tests, the demo and the
// benchmarks. Free of any test framework: failures throw std::runtime_error.

#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/TimePoint.h"

namespace tessaly::fixture {

enum class DateUnit { seconds, nanoseconds };

// Which parts of the schema a database has. Old and trimmed databases lack
// some of them; the reader must cope.
struct MessagesSchema {
  bool dateColumn = true;        // message.date
  bool handleTable = true;       // handle
  bool chatTables = true;        // chat, chat_message_join, chat_handle_join
  bool attachmentTables = true;  // attachment, message_attachment_join
  // message.guid UNIQUE, as Messages declares it; without it a damaged or
  // hand-made database may repeat a guid.
  bool uniqueGuid = true;

  static MessagesSchema full() { return {}; }
  static MessagesSchema withoutDateColumn() { return {false, true, true, true}; }
  static MessagesSchema withoutHandleAndChatTables() { return {true, false, false, true}; }
  static MessagesSchema withoutAttachmentTables() { return {true, true, true, false}; }
  static MessagesSchema withoutUniqueGuid() { return {true, true, true, true, false}; }
};

// A Messages raw date: seconds since 2001-01-01 in the given unit.
int64_t rawDate(int64_t secondsSince2001, DateUnit unit);

// A new Messages database, written row by row. The constructor creates the
// file (it must not exist) with the schema's tables; close() (or the
// destructor) leaves a plain rollback-journal database with no side files.
class MessagesDatabase {
 public:
  struct Message {
    std::optional<std::string> guid;  // NULL is allowed, as in damaged databases
    std::optional<std::string> text;
    std::optional<int64_t> date;  // raw; NULL allowed; ignored without a date column
    bool isFromMe = false;
    int64_t handleRowID = 0;  // 0: no handle, as in Messages
    std::optional<std::string> service = std::string("iMessage");
  };

  struct Attachment {
    std::string guid;
    std::optional<std::string> filename;  // the stored path, often "~/Library/Messages/Attachments/..."
    std::optional<std::string> mimeType;
    std::optional<int64_t> totalBytes;
    std::optional<std::string> transferName;
    // NULL allowed; 5 says the transfer finished.
    std::optional<int64_t> transferState = 5;
  };

  explicit MessagesDatabase(const std::string& path, const MessagesSchema& schema = {});
  ~MessagesDatabase();
  MessagesDatabase(const MessagesDatabase&) = delete;
  MessagesDatabase& operator=(const MessagesDatabase&) = delete;

  // Each returns the new row's ROWID.
  int64_t addHandle(const std::string& id, const std::string& service = "iMessage");
  int64_t addChat(const std::string& chatIdentifier, const std::optional<std::string>& displayName = std::nullopt,
                  const std::string& service = "iMessage");
  int64_t addMessage(const Message& message);
  int64_t addAttachment(const Attachment& attachment);
  void linkChatMessage(int64_t chatRowID, int64_t messageRowID);
  void linkChatHandle(int64_t chatRowID, int64_t handleRowID);
  void linkAttachment(int64_t messageRowID, int64_t attachmentRowID);

  // Any further statements (odd shapes for a test).
  void exec(const std::string& sql);
  void begin();
  void commit();
  sqlite3* handle() const { return db_; }
  const std::string& path() const { return path_; }
  void close();

 private:
  std::string path_;
  MessagesSchema schema_;
  sqlite3* db_ = nullptr;
  std::vector<sqlite3_stmt*> statements_;
  sqlite3_stmt* prepared(size_t slot, const char* sql);
};

struct MessagesDatabaseOptions {
  int64_t messageCount = 100;
  int64_t conversationCount = 5;  // one chat and one handle each
  int64_t attachmentCount = 10;   // spread evenly over the messages
  DateUnit dateUnit = DateUnit::nanoseconds;
  int64_t firstDateSeconds = 700000000;  // seconds since 2001-01-01 (2023-03-08)
  int64_t secondsBetweenMessages = 60;
  MessagesSchema schema;
  uint64_t seed = 1;       // texts and guids follow from it
  std::string guidPrefix;  // put before every message and attachment guid
  // When set, every attachment's bytes are written under this folder at
  // <aa>/<bb>/<guid>/<name>, and the attachment's filename column holds
  // attachmentPathPrefix (default: the folder itself) joined with that path.
  std::optional<std::string> attachmentFilesFolder;
  std::optional<std::string> attachmentPathPrefix;
  int64_t attachmentBytes = 1024;
};

struct GeneratedMessages {
  int64_t messages = 0;
  int64_t handles = 0;
  int64_t chats = 0;
  int64_t attachments = 0;
  std::optional<int64_t> firstRawDate;
  std::optional<int64_t> lastRawDate;
  std::vector<std::string> attachmentFiles;  // written files, when asked for
};

// Writes a whole database of generated conversations at `path`.
GeneratedMessages generateMessagesDatabase(const std::string& path, const MessagesDatabaseOptions& options);

// A Messages folder as a Mac keeps it: the folder made, chat.db in it, and
// the attachment files under Attachments with their paths recorded in the
// home-relative form (the options' attachment folder and prefix are set
// here).
GeneratedMessages generateMessagesFolder(const std::string& folder, MessagesDatabaseOptions options);

// The bytes the generator writes for an attachment (deterministic per guid).
std::string attachmentContent(const std::string& guid, int64_t size);

enum class BackupLayout { twoLevel, flat };
enum class PlistForm { xml, binary };

struct BackupOptions {
  std::string udid = "00008101-000A1B2C3D4E5F60";
  std::optional<std::string> deviceName = std::string("Test iPhone");
  std::optional<std::string> productName = std::string("iPhone 12 Pro");
  std::optional<std::string> productType = std::string("iPhone13,3");
  std::optional<std::string> serialNumber = std::string("F2LXK0ABCDEF");
  std::optional<TimePoint> lastBackupDate;
  PlistForm plistForm = PlistForm::xml;
  bool writeInfoPlist = true;
  bool writeManifestPlist = true;
  bool encrypted = false;
  bool encryptedAsNumber = false;  // "IsEncrypted" as the integer 1/0 instead of a boolean
  BackupLayout layout = BackupLayout::twoLevel;
  bool writeManifestDb = true;
  bool manifestFilesTable = true;
  // The index row naming the Messages database; absent: no such row.
  std::optional<std::string> smsDomain = std::string("HomeDomain");
  std::string smsRelativePath = "Library/SMS/sms.db";
  // The id the index names; default SHA-1 of "<domain>-<relativePath>".
  std::optional<std::string> smsFileID;
  // Whether the Messages database file is stored at all.
  bool storeSMSDatabase = true;
  // The newest this many messages (with their links and attachment rows)
  // are only in the database's write-ahead log, as a phone backs up a
  // database it had not checkpointed: the log ("sms.db-wal") and the
  // shared-memory index ("sms.db-shm") are listed in the index in the
  // database's domain and stored under their own file ids.
  int64_t messagesOnlyInLog = 0;
  MessagesDatabaseOptions messages;
};

struct GeneratedBackup {
  std::string folder;     // <root>/<udid>
  std::string smsFileID;  // the id it is stored under
  std::string smsPath;    // where the file is (or would be)
  std::string logPath;    // the stored log, with messagesOnlyInLog
  std::string sharedMemoryPath;  // the stored shared-memory index, likewise
};

// Writes a backup folder <root>/<udid>. An encrypted backup gets an index
// and a Messages file that are not readable databases, as real ones are.
GeneratedBackup writeIPhoneBackup(const std::string& root, const BackupOptions& options);

// A property-list dictionary of text, boolean, integer and date values.
struct PlistEntry {
  enum class Kind { text, boolean, integer, date } kind;
  std::string key;
  std::string text;
  int64_t number = 0;
  TimePoint date;

  static PlistEntry textEntry(std::string key, std::string value) {
    return {Kind::text, std::move(key), std::move(value), 0, {}};
  }
  static PlistEntry booleanEntry(std::string key, bool value) {
    return {Kind::boolean, std::move(key), "", value ? 1 : 0, {}};
  }
  static PlistEntry integerEntry(std::string key, int64_t value) {
    return {Kind::integer, std::move(key), "", value, {}};
  }
  static PlistEntry dateEntry(std::string key, TimePoint value) { return {Kind::date, std::move(key), "", 0, value}; }
};
void writePlist(const std::string& path, const std::vector<PlistEntry>& entries, PlistForm form);

// The file id a backup stores a file under.
std::string backupFileID(const std::string& domain, const std::string& relativePath);

// A small message database (50 dated rows) at `path` whose date index has
// one flipped bit: its ordered read repeats one row and misses another,
// without any SQLite error. Only an integrity check tells.
void writeDatabaseWithDamagedDateIndex(const std::string& path);
// Flips that bit of such a database in place (same file, same size): a
// damaged one becomes sound, a sound one damaged again.
void toggleDateIndexDamage(const std::string& path);

// Makes the date index (message_idx_date) of the database at `path` lack the
// message with that guid while its schema still declares it whole, as a
// damaged index can: every page stays sound, so the quick check passes and
// only an integrity check, which compares indexes with their tables, tells.
void dropFromDateIndex(const std::string& path, const std::string& guid);

// A Messages database at `path` whose writer was killed in the middle of a
// write in rollback-journal mode: the committed database holds 60 messages
// (guids "c1" … "c60", each with its committed text), the file holds the
// uncommitted write (19 of them deleted, 29 texts changed) and
// "<path>-journal" the committed pages that write replaced. Returns the
// committed guids and texts.
std::map<std::string, std::string> writeInterruptedWrite(const std::string& path);

}  // namespace tessaly::fixture
