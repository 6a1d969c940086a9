// Opening, the statement runner and the write operations of the archive store.
#include "store/VorpStore.h"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>

#include "platform/FileSystem.h"
#include "BuildConfig.h"
#include "common/Iso8601.h"
#include "common/Path.h"
#include "common/SqliteLibrary.h"
#include "common/UnicodeText.h"
#include "common/Uuid.h"
#include "common/SqliteStatement.h"
#include "records/VorpError.h"
#include "store/ArchiveInfo.h"
#include "store/ReadOnlyDatabase.h"
#include "store/VorpStoreRows.h"

namespace tessaly {
namespace {

// How long a connection waits for another one's lock before it fails.
constexpr int kBusyTimeoutMilliseconds = 10000;

using VorpStoreRows::failure;

// The whole schema. Every statement is guarded by IF NOT EXISTS, so running it
// on an existing database changes nothing.
std::string schemaSQL() {
  return R"(CREATE TABLE IF NOT EXISTS message (
    guid TEXT PRIMARY KEY,
    owner TEXT NOT NULL,
    text TEXT,
    date INTEGER,
    raw_date INTEGER,
    is_from_me INTEGER,
    handle TEXT,
    chat_identifier TEXT,
    chat_display_name TEXT,
    service TEXT,
    seen_in TEXT
);
CREATE INDEX IF NOT EXISTS idx_message_date ON message(date);
CREATE INDEX IF NOT EXISTS idx_message_handle ON message(handle);
CREATE INDEX IF NOT EXISTS idx_message_owner ON message(owner);

CREATE INDEX IF NOT EXISTS idx_message_convkey ON message(
    owner,
    )" + std::string(VorpStore::conversationKeySQL) +
         R"(,
    date,
    guid
);

CREATE TABLE IF NOT EXISTS attachment (
    guid TEXT PRIMARY KEY,
    owner TEXT,
    original_filename TEXT,
    mime_type TEXT,
    total_bytes INTEGER,
    content_hash TEXT,
    seen_in TEXT,
    had_source_file INTEGER
);

CREATE TABLE IF NOT EXISTS message_attachment (
    message_guid TEXT NOT NULL,
    attachment_guid TEXT NOT NULL,
    PRIMARY KEY (message_guid, attachment_guid)
);
CREATE INDEX IF NOT EXISTS idx_ma_message ON message_attachment(message_guid);
CREATE INDEX IF NOT EXISTS idx_ma_attachment ON message_attachment(attachment_guid);

CREATE TABLE IF NOT EXISTS ingest_run (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    started_at TEXT,
    finished_at TEXT,
    source_id TEXT,
    messages_added INTEGER,
    watermark INTEGER,
    ok INTEGER,
    error TEXT
);

CREATE TABLE IF NOT EXISTS machine_source_progress (
    machine_id TEXT NOT NULL,
    source_id TEXT NOT NULL,
    date_watermark INTEGER,
    rowid_watermark INTEGER,
    rowid_guid TEXT,
    recorded_at TEXT,
    filter_rules TEXT,
    kept_out_recorded INTEGER,
    earlier_rows TEXT,
    kept_out_basis TEXT,
    host_mark TEXT,
    rowid_digest TEXT,
    PRIMARY KEY (machine_id, source_id)
);

CREATE TABLE IF NOT EXISTS machine_source_kept_out (
    machine_id TEXT NOT NULL,
    source_id TEXT NOT NULL,
    guid TEXT NOT NULL,
    decided_by TEXT,
    PRIMARY KEY (machine_id, source_id, guid)
) WITHOUT ROWID;
)";
}

constexpr const char* ftsTableSQL = R"(CREATE VIRTUAL TABLE IF NOT EXISTS message_fts USING fts5(
    text,
    content='message',
    content_rowid='rowid'
);)";

constexpr const char* rebuildSQL = "INSERT INTO message_fts(message_fts) VALUES('rebuild');";

// One row's entry, added and taken out. The index keeps no copy of the text
// (its content is the message table), so taking an entry out needs the text
// it was made from: the row's text before the merge changed it.
constexpr const char* indexRowSQL = "INSERT INTO message_fts(rowid, text) VALUES (?, ?);";
constexpr const char* unindexRowSQL = "INSERT INTO message_fts(message_fts, rowid, text) VALUES ('delete', ?, ?);";

// Whether the full-text index holds every committed message text. A merge
// that adds a row or changes a text and leaves it to the rebuild clears it in
// its own transaction; the rebuild sets it in the rebuild's (a merge that
// indexes its rows alongside leaves it as it was). A run stopped between
// the two, or a rebuild that failed (a full disk), leaves it cleared, so a
// search can say so instead of answering for rows it cannot see. Archives made before it
// have no row here until their next merge or rebuild.
constexpr const char* searchIndexStateSQL = R"(CREATE TABLE IF NOT EXISTS search_index_state (
    id INTEGER PRIMARY KEY CHECK (id = 1),
    complete INTEGER NOT NULL
);)";

// The attachments whose whole file the archive does not hold yet, with why
// (VorpStore::AwaitedState): read by a run that did not copy, not on disk
// when a run copied (Messages writes the row before a download ends), still
// being written, or refused by the containment rules. Every run that copies
// attachments looks for each again but a refused one, and forgets it once
// stored whole. And the damaged objects that no source could mend, with the
// state of the sources when they were last searched for, so that the sources
// are read whole for them again only once one of them changed. Archives made
// before these tables gain them empty; those made before the states gain
// the column, every file they waited for not on disk. A file is looked for
// at the path the row of the first source that named it recorded and at
// those of the others (`more_places`, a JSON list of [source id, path]).
// Each file is counted as waited for by the computer whose sources named it
// (`machine_id`; NULL where no computer was told, counted by every one).
constexpr const char* attachmentFollowUpSQL = R"(CREATE TABLE IF NOT EXISTS attachment_awaited (
    guid TEXT PRIMARY KEY,
    source_id TEXT NOT NULL,
    source_path TEXT NOT NULL,
    state TEXT NOT NULL DEFAULT 'not-on-disk',
    more_places TEXT,
    machine_id TEXT
);
CREATE TABLE IF NOT EXISTS attachment_unmended (
    hash TEXT PRIMARY KEY,
    sources_state TEXT NOT NULL
);)";

// Facts about the archive as a whole, by key: 'archive_id' is the archive's
// own identity, made with it: every copy of it says which archive it holds,
// whichever computer wrote it. 'format' is the archive's format
// (kArchiveFormat of the build that last wrote it) and 'written_by' that
// build: its version and that format (an earlier build wrote its version
// alone).
constexpr const char* archiveInfoSQL =
    "CREATE TABLE IF NOT EXISTS archive_info (key TEXT PRIMARY KEY, value TEXT NOT NULL) WITHOUT ROWID;";

// Each version of what a source holds of a message beyond its row
// (MessageVersion): app data, link previews, edit histories and recently
// deleted parts (`content`), a formatted body, a subject line, a text, what
// a row says beyond its text (`details`), as the source's bytes. Only ever
// inserted. An archive made before it gains it with the sources it had read
// listed in message_version_pending, each read whole once to bring their
// versions in; so does one made before a kind was kept (archive_info's
// 'version_kinds': how many kinds its sources were last read whole for).
// Earlier builds ignore both, and every kind they do not know.
constexpr const char* messageVersionSQL = R"(CREATE TABLE IF NOT EXISTS message_version (
    guid TEXT NOT NULL,
    digest TEXT NOT NULL,
    kind TEXT NOT NULL,
    payload_data BLOB,
    message_summary_info BLOB,
    deleted_parts BLOB,
    bytes BLOB,
    PRIMARY KEY (guid, digest)
);
CREATE TABLE IF NOT EXISTS message_version_pending (
    source_id TEXT PRIMARY KEY
) WITHOUT ROWID;)";

// The same whole reads owed per computer: two computers may register their
// folders under one source id, and each folder is read whole once. Earlier
// builds know only message_version_pending, by source; it is written beside
// this one and cleared once no computer owes that source any more.
constexpr const char* machineVersionPendingSQL = R"(CREATE TABLE IF NOT EXISTS machine_version_pending (
    machine_id TEXT NOT NULL,
    source_id TEXT NOT NULL,
    PRIMARY KEY (machine_id, source_id)
) WITHOUT ROWID;)";

// Who is in each chat (ChatMembers): each distinct list of an owner's chat,
// by chat identifier and digest, the list as ChatMembers::text() gives it.
// Only ever inserted; a chat's member who never wrote there is named by no
// message row. And, per computer and source, the files the lists were last
// read from, so that a night over the very same files need not read them.
// Earlier builds ignore both; an archive made before gains them empty, and
// its next night reads every source's lists (none recorded).
constexpr const char* chatMembersSQL = R"(CREATE TABLE IF NOT EXISTS chat_member_version (
    owner TEXT NOT NULL,
    chat_identifier TEXT NOT NULL,
    digest TEXT NOT NULL,
    members BLOB NOT NULL,
    PRIMARY KEY (owner, chat_identifier, digest)
);
CREATE TABLE IF NOT EXISTS machine_source_chat_members (
    machine_id TEXT NOT NULL,
    source_id TEXT NOT NULL,
    files TEXT,
    PRIMARY KEY (machine_id, source_id)
) WITHOUT ROWID;)";

constexpr const char* insertVersionSQL = R"(INSERT INTO message_version (guid, digest, kind, payload_data,
    message_summary_info, deleted_parts, bytes) VALUES (?,?,?,?,?,?,?) ON CONFLICT (guid, digest) DO NOTHING;)";

// The format this build writes. 2: each computer's read positions and what
// its rules kept out live in tables of their own (machine_source_progress,
// machine_source_kept_out), which builds before it never read.
constexpr int64_t kArchiveFormat = 2;

// An earlier build's records that came after this build's own records of the
// same computer and source, set aside as they were: never read on from, and
// never in place of this build's. Its columns are the first of this build's
// record, and the table takes theirs, declared once.
constexpr const char* earlierBuildProgressColumns =
    "machine_id, source_id, date_watermark, rowid_watermark, rowid_guid, recorded_at, filter_rules, "
    "kept_out_recorded";

std::string earlierBuildAsideSQL() {
  const std::string aside = VorpStoreRows::earlierBuildProgressTable;
  return "CREATE TABLE IF NOT EXISTS " + aside + " AS SELECT " + earlierBuildProgressColumns + " FROM " +
         VorpStoreRows::progressTable + " WHERE 0;\n"
         "CREATE UNIQUE INDEX IF NOT EXISTS idx_" + aside + "_key ON " + aside + " (machine_id, source_id);\n"
         "CREATE TABLE IF NOT EXISTS " + VorpStoreRows::earlierBuildKeptOutTable + R"( (
    machine_id TEXT NOT NULL,
    source_id TEXT NOT NULL,
    guid TEXT NOT NULL,
    PRIMARY KEY (machine_id, source_id, guid)
) WITHOUT ROWID;)";
}

// The build recorded as an archive's writer: its version and the format it
// writes, since builds of one version number have written other formats.
std::string thisBuild() { return std::string(BuildConfig::version) + ", archive format " + std::to_string(kArchiveFormat); }

constexpr const char* searchIndexStaleSQL =
    "INSERT INTO search_index_state (id, complete) VALUES (1, 0) ON CONFLICT(id) DO UPDATE SET complete = 0;";
constexpr const char* searchIndexCompleteSQL =
    "INSERT INTO search_index_state (id, complete) VALUES (1, 1) ON CONFLICT(id) DO UPDATE SET complete = 1;";

// The source list a merge leaves: the stored list `kept` with the incoming
// source `incoming` added. Containment tests a whole element with instr:
// LIKE would ignore case and read "_" and "%" in an id as wildcards. A
// source is added only when it holds the content the archive keeps: its text
// is the stored one, or either text is empty (an unsent message differs from
// nothing, and an empty stored text takes the incoming one). A source whose
// own text differs holds another message under the guid, and listing it
// would count that as corroboration. The texts are compared whole, as
// stored: they may hold NUL bytes.
std::string sourceListAfterMergeSQL(const std::string& kept, const std::string& keptText, const std::string& incoming,
                                    const std::string& incomingText) {
  return "CASE\n"
         "        WHEN " + incoming + " IS NULL OR " + incoming + " = '' THEN " + kept + "\n"
         "        WHEN " + incomingText + " <> '' AND " + keptText + " <> '' AND " + incomingText + " <> " + keptText +
         " THEN " + kept + "\n"
         "        WHEN " + kept + " IS NULL OR " + kept + " = '' THEN " + incoming + "\n"
         "        WHEN instr(',' || " + kept + " || ',', ',' || " + incoming + " || ',') > 0 THEN " + kept + "\n"
         "        ELSE " + kept + " || ',' || " + incoming + "\n"
         "    END";
}

const std::string mergeMessageSQL = R"(INSERT INTO message (guid, owner, text, date, raw_date, is_from_me,
                     handle, chat_identifier, chat_display_name, service, seen_in)
VALUES (?,?,?,?,?,?,?,?,?,?,?)
ON CONFLICT(guid) DO UPDATE SET
    text = COALESCE(NULLIF(message.text,''), NULLIF(excluded.text,'')),
    handle = COALESCE(message.handle, excluded.handle),
    chat_identifier = COALESCE(message.chat_identifier, excluded.chat_identifier),
    chat_display_name = COALESCE(message.chat_display_name, excluded.chat_display_name),
    service = COALESCE(message.service, excluded.service),
    date = COALESCE(message.date, excluded.date),
    seen_in = )" + sourceListAfterMergeSQL("message.seen_in", "message.text", "excluded.seen_in", "excluded.text") +
                                     ";";

// A merge first tries a plain insert: a new guid costs what it always did.
constexpr const char* insertMessageSQL = R"(INSERT INTO message (guid, owner, text, date, raw_date, is_from_me,
                     handle, chat_identifier, chat_display_name, service, seen_in)
VALUES (?,?,?,?,?,?,?,?,?,?,?)
ON CONFLICT(guid) DO NOTHING;)";

// For a guid already stored: what the merge statement above would do to the
// row, worked out with its own expressions over the same bound values (the
// parameters keep their numbers). Most rows merged again change nothing, or
// only their source list; only a row where another column would change
// takes the merge statement, whose update rewrites the entries of every
// index over those columns (three random pages per row at a million rows).
const std::string probeMessageSQL = R"(SELECT rowid,
    COALESCE(NULLIF(text,''), NULLIF(?3,'')) IS NOT text,
    COALESCE(handle, ?7) IS NOT handle
        OR COALESCE(chat_identifier, ?8) IS NOT chat_identifier
        OR COALESCE(chat_display_name, ?9) IS NOT chat_display_name
        OR COALESCE(service, ?10) IS NOT service
        OR COALESCE(date, ?4) IS NOT date,
    )" + sourceListAfterMergeSQL("seen_in", "text", "?11", "?3") + R"(,
    seen_in,
    text,
    COALESCE(NULLIF(text,''), NULLIF(?3,''))
FROM message WHERE guid = ?1;)";

// The source list is in no index: rewriting it touches the row's page only.
constexpr const char* updateSourceListSQL = "UPDATE message SET seen_in = ? WHERE rowid = ?;";

constexpr const char* mergeAttachmentSQL = R"(INSERT INTO attachment (guid, owner, original_filename, mime_type,
                        total_bytes, content_hash, seen_in, had_source_file)
VALUES (?,?,?,?,?,NULL,?,?)
ON CONFLICT(guid) DO UPDATE SET
    original_filename = COALESCE(attachment.original_filename, excluded.original_filename),
    mime_type = COALESCE(attachment.mime_type, excluded.mime_type),
    had_source_file = MAX(COALESCE(attachment.had_source_file,0),
                          COALESCE(excluded.had_source_file,0)),
    total_bytes = CASE WHEN COALESCE(attachment.total_bytes,0) = 0
                       THEN excluded.total_bytes ELSE attachment.total_bytes END,
    seen_in = CASE
        WHEN excluded.seen_in IS NULL OR excluded.seen_in = '' THEN attachment.seen_in
        WHEN attachment.seen_in IS NULL OR attachment.seen_in = '' THEN excluded.seen_in
        WHEN instr(',' || attachment.seen_in || ',', ',' || excluded.seen_in || ',') > 0
            THEN attachment.seen_in
        ELSE attachment.seen_in || ',' || excluded.seen_in
    END;)";

constexpr const char* linkSQL = R"(INSERT OR IGNORE INTO message_attachment (message_guid, attachment_guid)
VALUES (?,?);)";

constexpr const char* upsertSQL = R"(INSERT INTO message (guid, owner, text, date, raw_date, is_from_me,
                     handle, chat_identifier, chat_display_name, service, seen_in)
VALUES (?,?,?,?,?,?,?,?,?,?,?)
ON CONFLICT(guid) DO UPDATE SET
    text = COALESCE(NULLIF(excluded.text,''), message.text),
    handle = COALESCE(message.handle, excluded.handle),
    chat_display_name = COALESCE(message.chat_display_name, excluded.chat_display_name),
    seen_in = excluded.seen_in;)";

void bindMessage(SqliteStatement& s, const VorpMessage& m, const std::string& seenIn) {
  s.bind(1, std::string_view(m.guid));
  s.bind(2, std::string_view(m.owner));
  s.bind(3, m.text);
  VorpStoreRows::bindTime(s, 4, m.date);
  s.bind(5, m.rawDate);
  s.bind(6, int64_t{m.isFromMe ? 1 : 0});
  s.bind(7, m.handle);
  s.bind(8, m.chatIdentifier);
  s.bind(9, m.chatDisplayName);
  s.bind(10, m.service);
  s.bind(11, std::string_view(seenIn));
}

}  // namespace

VorpStore::VorpStore(const std::string& path, OpenMode mode) : path_(path) {
  auto openFailure = [&](const std::string& reason) { return VorpError::sqlite("open vorp " + path + ": " + reason); };
  if (mode == OpenMode::inspect) {
    openForInspection();
    return;
  }

  // The folder first: when it cannot be made, no database is touched.
  FileSystem::createFolders(Path::parent(path), FileSystem::privateFolderMode);
  const bool existed = FileSystem::exists(path);
  // SQLite would open a named pipe and wait for a writer for ever. (A
  // folder it refuses by itself.)
  if (existed && !FileSystem::isRegularFile(path) && !FileSystem::isFolder(path))
    throw openFailure("not a regular file");

  sqlite3* raw = nullptr;
  SqliteLibrary::prepare();
  const int rc = sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  db_.reset(raw);
  if (rc != SQLITE_OK) throw openFailure(raw != nullptr ? sqliteMessage(raw) : "unknown");
  // Another connection opening the same archive (the nightly run, a reader)
  // may hold a lock for a moment while the pragmas and the schema below run:
  // wait for it instead of failing "database is locked".
  sqlite3_busy_timeout(raw, kBusyTimeoutMilliseconds);
  // A file SQLite just made is still empty: make it private before anything
  // is written. Its -wal and -shm files take the database file's mode.
  if (!existed) ::chmod(path.c_str(), FileSystem::privateFileMode);
  // Nothing is written to an archive of a newer format than this build
  // knows: it would write records the newer build does not read.
  refuseNewerFormat();

  exec("PRAGMA journal_mode=WAL;");
  exec("PRAGMA synchronous=NORMAL;");
  // A merge batch touches thousands of index pages (guids are random): with
  // SQLite's 2 MB default cache and a checkpoint every 1000 pages each batch
  // re-read and re-wrote most of them. A 32 MiB cache and a checkpoint every
  // 20,000 pages (about 80 MB of log) took the first run over 1,000,000
  // messages from 171 s to 125 s, and keep a run's memory well under 200 MB.
  exec("PRAGMA cache_size=-32768;");
  exec("PRAGMA wal_autocheckpoint=20000;");
  moveOlderProgressRecords();
  exec(schemaSQL());
  // Records made before they kept the mark of the host that wrote them gain
  // the column empty: no host is known to have written them.
  if (!VorpStoreRows::hasColumn(db(), VorpStoreRows::progressTable, "host_mark"))
    exec(std::string("ALTER TABLE ") + VorpStoreRows::progressTable + " ADD COLUMN host_mark TEXT;");

  // Databases made before attachments recorded whether a source had the file
  // lack the column; their rows keep NULL there.
  if (!VorpStoreRows::hasColumn(db(), "attachment", "had_source_file"))
    exec("ALTER TABLE attachment ADD COLUMN had_source_file INTEGER;");

  // Records made before a read recorded what its database held up to its
  // position gain the column; theirs stays NULL, and the next read of each
  // source judges its database as before and records it.
  if (!VorpStoreRows::hasColumn(db(), VorpStoreRows::progressTable, "rowid_digest"))
    exec(std::string("ALTER TABLE ") + VorpStoreRows::progressTable + " ADD COLUMN rowid_digest TEXT;");

  // Archives made before each kept-out message kept what decided it gain the
  // column; their messages are decided again once.
  if (!VorpStoreRows::hasColumn(db(), VorpStoreRows::keptOutTable, "decided_by"))
    exec(std::string("ALTER TABLE ") + VorpStoreRows::keptOutTable + " ADD COLUMN decided_by TEXT;");

  exec(ftsTableSQL);
  exec(searchIndexStateSQL);
  exec(attachmentFollowUpSQL);
  if (!VorpStoreRows::hasColumn(db(), "attachment_awaited", "state"))
    exec("ALTER TABLE attachment_awaited ADD COLUMN state TEXT NOT NULL DEFAULT 'not-on-disk';");
  // Archives made before a file was looked for where every source named it
  // gain the column; each file they wait for keeps its one place.
  if (!VorpStoreRows::hasColumn(db(), "attachment_awaited", "more_places"))
    exec("ALTER TABLE attachment_awaited ADD COLUMN more_places TEXT;");
  // Archives made before computers were told apart here gain the column:
  // the files they wait for are counted by every computer, as before.
  if (!VorpStoreRows::hasColumn(db(), "attachment_awaited", "machine_id"))
    exec("ALTER TABLE attachment_awaited ADD COLUMN machine_id TEXT;");
  exec(chatMembersSQL);
  exec(archiveInfoSQL);
  armVersionReads();
  recordArchiveInfo();
  // Once open, a second writer still fails at once: a run never waits
  // behind another program's run.
  sqlite3_busy_timeout(db(), 0);
}

class VorpStore::InspectionFailure final : public VorpError {
 public:
  InspectionFailure(std::string detail, bool damage) : VorpError(Kind::sqlite, std::move(detail)), damage_(damage) {}
  bool damage() const { return damage_; }

 private:
  bool damage_;
};

bool VorpStore::isDamage(int code) {
  return (code & 0xff) == SQLITE_CORRUPT || (code & 0xff) == SQLITE_NOTADB;
}

void VorpStore::openForInspection() {
  // What the file holds fails the open as damage unless said otherwise.
  auto openFailure = [&](const std::string& reason, bool damage = true) {
    return InspectionFailure("open vorp " + path_ + ": " + reason, damage);
  };
  if (!FileSystem::exists(path_)) throw openFailure("no archive database at this path", false);
  if (!FileSystem::isRegularFile(path_)) throw openFailure("not a regular file");
  struct stat st {};
  if (::stat(path_.c_str(), &st) == 0 && st.st_size == 0)
    throw openFailure("the file is empty; it holds no archive (damaged or never written)");

  // Read-only and never created: looking at an archive must not change it.
  // Where this process cannot write beside the file (a read-only mount, a
  // folder of another user), SQLite cannot make the shared-memory index a
  // WAL database needs, and the plain open fails "unable to open database
  // file". With no log content beside the file (a writer has some while it
  // works; a reader may leave an empty log), nothing waits to be applied and
  // the file alone is the archive: it is opened immutable.
  const auto holdsLog = [&](const char* suffix) {
    struct stat log {};
    return ::stat((path_ + suffix).c_str(), &log) == 0 && log.st_size > 0;
  };
  const std::string folder = Path::parent(path_);
  const bool immutable =
      ::access(folder.empty() ? "." : folder.c_str(), W_OK) != 0 && !holdsLog("-wal") && !holdsLog("-journal");
  sqlite3* raw = nullptr;
  SqliteLibrary::prepare();
  const int rc = immutable ? sqlite3_open_v2(ReadOnlyDatabase::immutableURI(path_).c_str(), &raw,
                                             SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
                           : sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
  db_.reset(raw);
  // A read that would first have to undo a writer's unfinished changes
  // fails "attempt to write a readonly database": a run was stopped while
  // it wrote (a new archive, say), and no other program is at it now.
  const auto readFailure = [&](int code) {
    if ((code & 0xff) == SQLITE_READONLY && (holdsLog("-journal") || holdsLog("-wal")))
      return openFailure(
          "the last run was interrupted while it was writing this archive, and its unfinished "
          "changes (in the -journal or -wal file beside it) must be undone before it can be read; "
          "run an ingest, which undoes them, then try again",
          false);
    return openFailure(raw != nullptr ? sqliteMessage(raw) : "unknown", isDamage(code));
  };
  if (rc != SQLITE_OK) throw readFailure(raw != nullptr ? sqlite3_extended_errcode(raw) : rc);
  // A reader never needs the write lock, but may meet a writer's checkpoint
  // or recovery for a moment: it waits instead of failing.
  sqlite3_busy_timeout(raw, kBusyTimeoutMilliseconds);

  // SQLite opens any file lazily; the first read of the schema tells a
  // damaged file or one of another program from an archive.
  SqliteStatement tables(
      db(), "SELECT count(*) FROM sqlite_master WHERE type='table' AND name IN ('message','message_fts');");
  if (!tables.ok()) throw readFailure(sqlite3_extended_errcode(db()));
  if (tables.step() != SQLITE_ROW) throw readFailure(sqlite3_extended_errcode(db()));
  if (tables.columnInt64(0) != 2) throw openFailure("not an archive database (its message tables are missing)");
}

VorpStore::~VorpStore() = default;


namespace {

// SQLite calls a write that the disk refused for want of space "disk I/O
// error" when it is not a page of the database (the log or its index made
// at open): the user is told the cause.
bool diskFull(sqlite3* db, int rc, const std::string& folder) {
  if ((rc & 0xff) != SQLITE_IOERR) return false;
  const int cause = sqlite3_system_errno(db);
  if (cause == ENOSPC || cause == EDQUOT) return true;
  // The blocks this process may still take: root may use those kept back.
  struct statvfs fs {};
  return ::statvfs(folder.empty() ? "." : folder.c_str(), &fs) == 0 &&
         (::geteuid() == 0 ? fs.f_bfree : fs.f_bavail) == 0;
}

}  // namespace

void VorpStore::exec(const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db(), sql.c_str(), nullptr, nullptr, &error);
  if (rc == SQLITE_OK) return;
  std::string message = error != nullptr ? error : "unknown";
  sqlite3_free(error);
  if (diskFull(db(), rc, Path::parent(path_))) message += " (the disk that holds " + path_ + " is full)";
  throw VorpError::sqlite("exec: " + message + " [" + UnicodeText::graphemePrefix(sql, 120) + "]");
}

void VorpStore::inTransaction(const std::function<void()>& work) {
  exec("BEGIN IMMEDIATE;");
  try {
    work();
    exec("COMMIT;");
  } catch (...) {
    // SQLite ends the transaction itself on some failures (a commit whose
    // sync failed): a ROLLBACK then could only fail, and would put its own
    // result code over the failure's, which the caller may read.
    try {
      if (sqlite3_get_autocommit(db()) == 0) exec("ROLLBACK;");
    } catch (const VorpError&) {
    }
    throw;
  }
}

void VorpStore::readAtOneMoment(const std::function<void()>& work) {
  if (sqlite3_get_autocommit(db()) == 0) {
    work();
    return;
  }
  exec("BEGIN DEFERRED;");
  try {
    work();
  } catch (...) {
    try {
      exec("ROLLBACK;");
    } catch (const VorpError&) {
    }
    throw;
  }
  exec("COMMIT;");
}

void VorpStore::rebuildSearchIndex() {
  // The index and the record that it is complete commit together: a rebuild
  // cut short leaves both as they were.
  inTransaction([&] {
    exec(rebuildSQL);
    exec(searchIndexCompleteSQL);
  });
}

bool VorpStore::searchIndexComplete() {
  {
    // Absent in an archive no merge or rebuild of this program has written
    // (or opened only to be read): judged by the index's entries instead.
    SqliteStatement s(db(), "SELECT complete FROM search_index_state WHERE id = 1;");
    if (!s.ok() || s.step() != SQLITE_ROW) return searchIndexHoldsEveryRow();
    if (s.columnInt64(0) == 0) return false;
  }
  // A program that does not keep the record may have added rows since: a
  // newer row than the index's newest is one it misses. Two index lookups.
  SqliteStatement s(db(), "SELECT (SELECT max(id) FROM message_fts_docsize) IS (SELECT max(rowid) FROM message);");
  if (!s.ok()) throw failure("search index check prepare: ", db());
  if (s.step() != SQLITE_ROW) throw failure("search index check step: ", db());
  return s.columnInt64(0) != 0;
}

int64_t VorpStore::highestMessageRowID() {
  SqliteStatement s(db(), "SELECT coalesce(max(rowid), 0) FROM message;");
  if (!s.ok() || s.step() != SQLITE_ROW) throw failure("highest message rowid: ", db());
  return s.columnInt64(0);
}

bool VorpStore::beginBulkLoad() {
  {
    SqliteStatement any(db(), "SELECT EXISTS (SELECT 1 FROM message);");
    if (!any.ok() || any.step() != SQLITE_ROW) throw failure("bulk load check: ", db());
    if (any.columnInt64(0) != 0) return false;
  }  // finished before the schema changes
  exec(
      "DROP INDEX IF EXISTS idx_message_date; DROP INDEX IF EXISTS idx_message_handle;"
      "DROP INDEX IF EXISTS idx_message_owner; DROP INDEX IF EXISTS idx_message_convkey;");
  return true;
}

void VorpStore::endBulkLoad() {
  exec(schemaSQL());
}

bool VorpStore::searchIndexHoldsEveryRow() {
  // The index keeps one size entry per row it indexed (its docsize table).
  SqliteStatement s(db(),
                    "SELECT (SELECT count(*) FROM message_fts_docsize) = (SELECT count(*) FROM message)\n"
                    "   AND (SELECT max(id) FROM message_fts_docsize) IS (SELECT max(rowid) FROM message);");
  if (!s.ok()) throw failure("search index check prepare: ", db());
  if (s.step() != SQLITE_ROW) throw failure("search index check step: ", db());
  return s.columnInt64(0) != 0;
}

VorpStore::BatchOutcome VorpStore::mergeBatch(const std::vector<VorpMessage>& messages, SearchIndexUpkeep upkeep) {
  BatchOutcome outcome;
  if (messages.empty()) return outcome;

  const bool indexAlongside = upkeep == SearchIndexUpkeep::alongside;
  inTransaction([&] {
    SqliteStatement insert(db(), insertMessageSQL);
    if (!insert.ok()) throw failure("prepare mergeBatch: ", db());
    SqliteStatement probe(db(), probeMessageSQL.c_str());
    if (!probe.ok()) throw failure("prepare mergeBatch: ", db());
    SqliteStatement updateSources(db(), updateSourceListSQL);
    if (!updateSources.ok()) throw failure("prepare mergeBatch: ", db());
    // Prepared when a row first needs them.
    std::optional<SqliteStatement> merge;
    std::optional<SqliteStatement> indexRow;
    std::optional<SqliteStatement> unindexRow;
    const auto prepared = [&](std::optional<SqliteStatement>& statement, const char* sql) -> SqliteStatement& {
      if (!statement) {
        statement.emplace(db(), sql);
        if (!statement->ok()) throw failure("prepare mergeBatch: ", db());
      }
      statement->reset();
      return *statement;
    };
    const auto writeEntry = [&](std::optional<SqliteStatement>& statement, const char* sql, int64_t rowID,
                                const std::optional<std::string>& text) {
      SqliteStatement& s = prepared(statement, sql);
      s.bind(1, rowID);
      s.bind(2, text);
      if (s.step() != SQLITE_DONE) throw failure("mergeBatch search index: ", db());
    };
    std::optional<SqliteStatement> insertVersion;
    const auto keep = [&](const std::string& guid, const MessageVersion& v) {
      SqliteStatement& s = prepared(insertVersion, insertVersionSQL);
      s.bind(1, std::string_view(guid));
      s.bind(2, std::string_view(v.digest));
      s.bind(3, MessageVersion::name(v.kind));
      int at = 4;
      for (const std::optional<std::string>* part : {&v.payloadData, &v.summaryInfo, &v.deletedParts, &v.bytes}) {
        if (*part)
          s.bindBlob(at, **part);
        else
          s.bindNull(at);
        ++at;
      }
      if (s.step() != SQLITE_DONE) throw failure("mergeBatch version: ", db());
      outcome.versionsAdded += sqlite3_changes(db());
    };
    bool textsChanged = false;
    for (const VorpMessage& m : messages) {
      const std::string seenIn = VorpStoreRows::joinSourceList(m.seenIn);
      for (const MessageVersion& v : m.versions) keep(m.guid, v);
      insert.reset();
      bindMessage(insert, m, seenIn);
      if (insert.step() != SQLITE_DONE) throw failure("mergeBatch step: ", db());
      if (sqlite3_changes(db()) == 1) {
        ++outcome.inserted;
        textsChanged = true;
        // The row's own rowid: nothing else was inserted since.
        if (indexAlongside) writeEntry(indexRow, indexRowSQL, sqlite3_last_insert_rowid(db()), m.text);
        continue;
      }

      ++outcome.merged;
      probe.reset();
      bindMessage(probe, m, seenIn);
      if (probe.step() != SQLITE_ROW) throw failure("mergeBatch step: ", db());
      const int64_t rowID = probe.columnInt64(0);
      const bool textChanges = probe.columnInt64(1) != 0;
      const bool otherColumnsChange = probe.columnInt64(2) != 0;
      const std::optional<std::string> sources = probe.columnOptionalText(3);
      const bool sourcesChange = sources != probe.columnOptionalText(4);
      // Taken before the row is written: its entry was made from this text.
      const std::optional<std::string> oldText = textChanges ? probe.columnOptionalText(5) : std::nullopt;
      const std::optional<std::string> newText = textChanges ? probe.columnOptionalText(6) : std::nullopt;
      // Another text than the archived one (the message was edited, or the
      // source holds another under its guid) is kept as a version: the row
      // keeps the text it first read.
      const bool otherText = m.text && !m.text->empty() && !textChanges && [&] {
        const std::optional<std::string> stored = probe.columnOptionalText(5);
        return stored && !stored->empty() && *stored != *m.text;
      }();
      probe.reset();  // done with the row before it is written
      if (otherText) keep(m.guid, MessageVersion::ofBytes(MessageVersion::Kind::text, *m.text));
      if (textChanges || otherColumnsChange) {
        SqliteStatement& write = prepared(merge, mergeMessageSQL.c_str());
        bindMessage(write, m, seenIn);
        if (write.step() != SQLITE_DONE) throw failure("mergeBatch step: ", db());
        if (textChanges) {
          ++outcome.textsChanged;
          textsChanged = true;
          if (indexAlongside) {
            writeEntry(unindexRow, unindexRowSQL, rowID, oldText);
            writeEntry(indexRow, indexRowSQL, rowID, newText);
          }
        }
      } else if (sourcesChange) {
        updateSources.reset();
        updateSources.bind(1, sources);
        updateSources.bind(2, rowID);
        if (updateSources.step() != SQLITE_DONE) throw failure("mergeBatch step: ", db());
      }
    }
    // Indexed alongside, the index is as complete as it was before.
    if (textsChanged && !indexAlongside) exec(searchIndexStaleSQL);
  });
  return outcome;
}

int64_t VorpStore::mergeBatch(const std::vector<VorpAttachment>& attachments) {
  if (attachments.empty()) return 0;

  inTransaction([&] {
    SqliteStatement merge(db(), mergeAttachmentSQL);
    if (!merge.ok()) throw failure("prepare attachment merge: ", db());
    SqliteStatement link(db(), linkSQL);
    if (!link.ok()) throw failure("prepare attachment link: ", db());
    for (const VorpAttachment& a : attachments) {
      merge.reset();
      merge.bind(1, std::string_view(a.guid));
      merge.bind(2, std::string_view(a.owner));
      merge.bind(3, a.originalFilename);
      merge.bind(4, a.mimeType);
      merge.bind(5, a.totalBytes);
      merge.bind(6, std::string_view(VorpStoreRows::joinSourceList(a.seenIn)));
      if (a.hadSourceFile)
        merge.bind(7, int64_t{*a.hadSourceFile ? 1 : 0});
      else
        merge.bindNull(7);
      if (merge.step() != SQLITE_DONE) throw failure("attachment merge step: ", db());

      if (a.messageGUID) {
        link.reset();
        link.bind(1, std::string_view(*a.messageGUID));
        link.bind(2, std::string_view(a.guid));
        if (link.step() != SQLITE_DONE) throw failure("attachment link step: ", db());
      }
    }
  });
  return static_cast<int64_t>(attachments.size());
}

std::vector<bool> VorpStore::holdsVersions(const std::vector<std::pair<std::string_view, std::string_view>>& keys) {
  std::vector<bool> held(keys.size(), false);
  if (keys.empty() || !VorpStoreRows::hasTable(db(), "message_version")) return held;
  SqliteStatement s(db(), "SELECT 1 FROM message_version WHERE guid = ? AND digest = ?;");
  if (!s.ok()) throw failure("version lookup prepare: ", db());
  for (size_t at = 0; at < keys.size(); ++at) {
    s.reset();
    s.bind(1, keys[at].first);
    s.bind(2, keys[at].second);
    const int rc = s.step();
    if (VorpStoreRows::stepFailed(rc)) throw failure("version lookup step: ", db());
    held[at] = rc == SQLITE_ROW;
  }
  return held;
}

std::vector<MessageVersion> VorpStore::versionsOf(const std::string& guid) {
  std::vector<MessageVersion> out;
  if (!VorpStoreRows::hasTable(db(), "message_version")) return out;
  SqliteStatement s(db(),
                    "SELECT kind, digest, payload_data, message_summary_info, deleted_parts, bytes FROM "
                    "message_version WHERE guid = ? ORDER BY rowid;");
  if (!s.ok()) throw failure("versions prepare: ", db());
  s.bind(1, std::string_view(guid));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    // A kind a later build keeps is none this one can read.
    const std::optional<MessageVersion::Kind> kind = MessageVersion::kindNamed(s.columnText(0));
    if (!kind) continue;
    MessageVersion v;
    v.kind = *kind;
    v.digest = s.columnText(1);
    v.payloadData = s.columnOptionalBlob(2);
    v.summaryInfo = s.columnOptionalBlob(3);
    v.deletedParts = s.columnOptionalBlob(4);
    v.bytes = s.columnOptionalBlob(5);
    out.push_back(std::move(v));
  }
  if (rc != SQLITE_DONE) throw failure("versions step: ", db());
  return out;
}

std::set<std::string> VorpStore::sourcesToReadForVersions(const std::string& machineID) {
  std::set<std::string> out;
  if (!VorpStoreRows::hasTable(db(), "message_version_pending")) return out;
  const bool byMachine = VorpStoreRows::hasTable(db(), "machine_version_pending");
  // A source listed only by source id (armed by an earlier build, with no
  // computer's entry beside it) is owed by every computer.
  SqliteStatement s(db(), byMachine ? "SELECT source_id FROM machine_version_pending WHERE machine_id = ? "
                                      "UNION SELECT source_id FROM message_version_pending o WHERE NOT EXISTS "
                                      "(SELECT 1 FROM machine_version_pending m WHERE m.source_id = o.source_id);"
                                    : "SELECT source_id FROM message_version_pending;");
  if (!s.ok()) throw failure("pending versions prepare: ", db());
  if (byMachine) s.bind(1, std::string_view(machineID));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.insert(s.columnText(0));
  if (rc != SQLITE_DONE) throw failure("pending versions step: ", db());
  return out;
}

void VorpStore::versionsReadFrom(const std::string& machineID, const std::string& sourceID) {
  // The source-wide entry goes with the last computer's, in one transaction:
  // kept without any computer's entry, it would be owed by all of them again.
  inTransaction([&] {
    if (VorpStoreRows::hasTable(db(), "machine_version_pending")) {
      SqliteStatement s(db(), "DELETE FROM machine_version_pending WHERE machine_id = ? AND source_id = ?;");
      if (!s.ok()) throw failure("pending versions prepare: ", db());
      s.bind(1, std::string_view(machineID));
      s.bind(2, std::string_view(sourceID));
      if (s.step() != SQLITE_DONE) throw failure("pending versions step: ", db());
    }
    SqliteStatement s(db(), VorpStoreRows::hasTable(db(), "machine_version_pending")
                                ? "DELETE FROM message_version_pending WHERE source_id = ?1 AND NOT EXISTS "
                                  "(SELECT 1 FROM machine_version_pending WHERE source_id = ?1);"
                                : "DELETE FROM message_version_pending WHERE source_id = ?1;");
    if (!s.ok()) throw failure("pending versions prepare: ", db());
    s.bind(1, std::string_view(sourceID));
    if (s.step() != SQLITE_DONE) throw failure("pending versions step: ", db());
  });
}

int64_t VorpStore::keepChatMembers(const std::string& owner, const std::vector<ChatMembers>& lists,
                                   const std::string& machineID, const std::string& sourceID,
                                   const std::optional<std::string>& files) {
  int64_t added = 0;
  inTransaction([&] {
    SqliteStatement insert(db(),
                           "INSERT INTO chat_member_version (owner, chat_identifier, digest, members) VALUES "
                           "(?, ?, ?, ?) ON CONFLICT (owner, chat_identifier, digest) DO NOTHING;");
    if (!insert.ok()) throw failure("chat members prepare: ", db());
    for (const ChatMembers& list : lists) {
      insert.reset();
      insert.bind(1, std::string_view(owner));
      insert.bind(2, std::string_view(list.chatIdentifier));
      insert.bind(3, std::string_view(list.digest()));
      insert.bindBlob(4, list.text());
      if (insert.step() != SQLITE_DONE) throw failure("chat members step: ", db());
      added += sqlite3_changes(db());
    }
    SqliteStatement mark(db(),
                         "INSERT OR REPLACE INTO machine_source_chat_members (machine_id, source_id, files) "
                         "VALUES (?, ?, ?);");
    if (!mark.ok()) throw failure("chat members prepare: ", db());
    mark.bind(1, std::string_view(machineID));
    mark.bind(2, std::string_view(sourceID));
    mark.bind(3, files);
    if (mark.step() != SQLITE_DONE) throw failure("chat members step: ", db());
  });
  return added;
}

std::optional<std::string> VorpStore::chatMembersReadFrom(const std::string& machineID, const std::string& sourceID) {
  if (!VorpStoreRows::hasTable(db(), "machine_source_chat_members")) return std::nullopt;
  SqliteStatement s(db(), "SELECT files FROM machine_source_chat_members WHERE machine_id = ? AND source_id = ?;");
  if (!s.ok()) throw failure("chat members prepare: ", db());
  s.bind(1, std::string_view(machineID));
  s.bind(2, std::string_view(sourceID));
  const int rc = s.step();
  if (VorpStoreRows::stepFailed(rc)) throw failure("chat members step: ", db());
  return rc == SQLITE_ROW ? s.columnOptionalText(0) : std::nullopt;
}

std::vector<bool> VorpStore::holdsChatMembers(const std::string& owner,
                                              const std::vector<std::pair<std::string_view, std::string_view>>& keys) {
  std::vector<bool> held(keys.size(), false);
  if (keys.empty() || !VorpStoreRows::hasTable(db(), "chat_member_version")) return held;
  SqliteStatement s(db(), "SELECT 1 FROM chat_member_version WHERE owner = ? AND chat_identifier = ? AND digest = ?;");
  if (!s.ok()) throw failure("chat members lookup prepare: ", db());
  for (size_t at = 0; at < keys.size(); ++at) {
    s.reset();
    s.bind(1, std::string_view(owner));
    s.bind(2, keys[at].first);
    s.bind(3, keys[at].second);
    const int rc = s.step();
    if (VorpStoreRows::stepFailed(rc)) throw failure("chat members lookup step: ", db());
    held[at] = rc == SQLITE_ROW;
  }
  return held;
}

std::vector<std::string> VorpStore::chatMembersOf(const std::string& owner, const std::string& chatIdentifier) {
  std::vector<std::string> out;
  if (!VorpStoreRows::hasTable(db(), "chat_member_version")) return out;
  SqliteStatement s(db(),
                    "SELECT members FROM chat_member_version WHERE owner = ? AND chat_identifier = ? ORDER BY "
                    "rowid;");
  if (!s.ok()) throw failure("chat members prepare: ", db());
  s.bind(1, std::string_view(owner));
  s.bind(2, std::string_view(chatIdentifier));
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) out.push_back(s.columnOptionalBlob(0).value_or(""));
  if (rc != SQLITE_DONE) throw failure("chat members step: ", db());
  return out;
}

int64_t VorpStore::upsert(const std::vector<VorpMessage>& messages) {
  int64_t changed = 0;
  inTransaction([&] {
    SqliteStatement upsert(db(), upsertSQL);
    if (!upsert.ok()) throw failure("prepare upsert: ", db());
    for (const VorpMessage& m : messages) {
      std::set<std::string> sources(m.seenIn.begin(), m.seenIn.end());
      {
        SqliteStatement existing(db(), "SELECT seen_in FROM message WHERE guid=?;");
        if (existing.ok()) {
          existing.bind(1, std::string_view(m.guid));
          if (existing.step() == SQLITE_ROW)
            for (std::string& id : VorpStoreRows::splitSourceList(existing.columnText(0)))
              sources.insert(std::move(id));
        }
      }
      upsert.reset();
      bindMessage(upsert, m, VorpStoreRows::joinSourceList({sources.begin(), sources.end()}));
      if (upsert.step() != SQLITE_DONE) throw failure("upsert step: ", db());
      changed += sqlite3_changes(db());
    }
    exec(searchIndexStaleSQL);
  });
  // After the commit: a failed rebuild is reported but the rows stay (and
  // the index says it misses them).
  rebuildSearchIndex();
  return changed;
}

void VorpStore::recordRun(const std::string& sourceID, TimePoint started, TimePoint finished, int64_t added,
                          std::optional<int64_t> watermark, bool ok, const std::optional<std::string>& error) {
  SqliteStatement s(
      db(),
      "INSERT INTO ingest_run (started_at, finished_at, source_id, messages_added, watermark, ok, error)\n"
      "VALUES (?,?,?,?,?,?,?);");
  if (!s.ok()) return;
  s.bind(1, std::string_view(Iso8601::format(started)));
  s.bind(2, std::string_view(Iso8601::format(finished)));
  s.bind(3, std::string_view(sourceID));
  s.bind(4, added);
  s.bind(5, watermark);
  s.bind(6, int64_t{ok ? 1 : 0});
  s.bind(7, error);
  s.step();
}

void VorpStore::setAttachmentHash(const std::string& guid, const std::string& hash) {
  SqliteStatement s(db(), "UPDATE attachment SET content_hash = ? WHERE guid = ?;");
  if (!s.ok()) return;
  s.bind(1, std::string_view(hash));
  s.bind(2, std::string_view(guid));
  s.step();
}

void VorpStore::setAttachmentHashes(const std::vector<std::pair<std::string, std::string>>& hashes) {
  if (hashes.empty()) return;
  inTransaction([&] {
    SqliteStatement s(db(), "UPDATE attachment SET content_hash = ? WHERE guid = ?;");
    if (!s.ok()) throw failure("prepare setAttachmentHashes: ", db());
    for (const auto& [guid, hash] : hashes) {
      s.reset();
      s.bind(1, std::string_view(hash));
      s.bind(2, std::string_view(guid));
      if (s.step() != SQLITE_DONE) throw failure("setAttachmentHashes step: ", db());
    }
  });
}

VorpStore::QuickCheck VorpStore::quickCheck() {
  const auto stopped = [&] {
    const int code = sqlite3_extended_errcode(db());
    return QuickCheck{isDamage(code) ? QuickCheck::Verdict::damaged : QuickCheck::Verdict::notChecked,
                      sqliteMessage(db())};
  };
  SqliteStatement s(db(), "PRAGMA quick_check;");
  if (!s.ok()) return stopped();
  std::vector<std::string> lines;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) lines.push_back(s.columnText(0));
  // Damage can stop the check itself ("database disk image is malformed");
  // a read that fails (a full or failing disk, a lock) only stops it.
  if (rc != SQLITE_DONE) return stopped();
  if (lines.size() == 1 && lines[0] == "ok") return {};
  std::string problem = lines.empty() ? "the check gave no result" : lines[0];
  for (char& c : problem)
    if (c == '\n' || c == '\r') c = ' ';
  if (lines.size() > 1) problem += " (and further problems)";
  QuickCheck damaged{QuickCheck::Verdict::damaged, problem};
  try {
    damaged.rebuildOwed = rebuildOwed();
  } catch (const VorpError&) {
    // Not known: nothing is said of a rebuild.
  }
  return damaged;
}

VorpStore::QuickCheck VorpStore::quickCheck(const std::string& path) {
  try {
    VorpStore store(path, OpenMode::inspect);
    return store.quickCheck();
  } catch (const InspectionFailure& e) {
    return {e.damage() ? QuickCheck::Verdict::damaged : QuickCheck::Verdict::notChecked, e.what()};
  } catch (const std::exception& e) {
    return {QuickCheck::Verdict::notChecked, e.what()};
  }
}

void VorpStore::setSourceProgressAside() {
  inTransaction([&] {
    std::string aside = "source_progress_damaged";
    for (int n = 2;; ++n) {
      SqliteStatement taken(db(), "SELECT 1 FROM sqlite_master WHERE name = ?;");
      if (!taken.ok()) throw failure("setSourceProgressAside prepare: ", db());
      taken.bind(1, std::string_view(aside));
      const int rc = taken.step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) throw failure("setSourceProgressAside step: ", db());
      aside = "source_progress_damaged_" + std::to_string(n);
    }
    exec(std::string("ALTER TABLE ") + VorpStoreRows::progressTable + " RENAME TO " + aside + ";");
    exec(schemaSQL());
  });
}

void VorpStore::armVersionReads() {
  const std::string kinds = std::to_string(MessageVersion::kindCount);
  const auto armedFor = [&]() -> int64_t {
    SqliteStatement s(db(), "SELECT value FROM archive_info WHERE key = 'version_kinds';");
    if (!s.ok()) throw failure("archive_info prepare: ", db());
    if (s.step() != SQLITE_ROW) return 0;
    const std::string value = s.columnText(0);
    const bool number = !value.empty() && value.size() < 18 &&
                        std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
    return number ? std::stoll(value) : 0;
  };
  // Each computer and source the archive holds a record of; the records that
  // name no computer under ''.
  const auto recorded = [&] {
    std::string pairs;
    if (VorpStoreRows::hasTable(db(), VorpStoreRows::progressTable))
      pairs = std::string("SELECT machine_id, source_id FROM ") + VorpStoreRows::progressTable;
    if (VorpStoreRows::hasTable(db(), VorpStoreRows::unownedProgressTable))
      pairs += (pairs.empty() ? "" : " UNION ") + std::string("SELECT '', source_id FROM ") +
               VorpStoreRows::unownedProgressTable;
    return pairs;
  };
  const bool made = VorpStoreRows::hasTable(db(), "message_version");
  if (made && armedFor() >= MessageVersion::kindCount) {
    // Sources an earlier build listed by id alone are owed, from now on, by
    // each computer that holds a record of them, and cleared from that list
    // once the last of them has read its folder whole. One no record names
    // stays owed by every computer, as that build left it.
    if (!VorpStoreRows::hasTable(db(), "message_version_pending")) return;
    const std::string pairs = recorded();
    SqliteStatement s(db(), VorpStoreRows::hasTable(db(), "machine_version_pending")
                                ? "SELECT 1 FROM message_version_pending o WHERE NOT EXISTS (SELECT 1 FROM "
                                  "machine_version_pending m WHERE m.source_id = o.source_id) LIMIT 1;"
                                : "SELECT 1 FROM message_version_pending LIMIT 1;");
    if (!s.ok()) throw failure("pending versions prepare: ", db());
    const int rc = s.step();
    if (VorpStoreRows::stepFailed(rc)) throw failure("pending versions step: ", db());
    const bool byIDAlone = rc == SQLITE_ROW;
    s.reset();
    if (!byIDAlone || pairs.empty()) return;
    inTransaction([&] {
      exec(machineVersionPendingSQL);
      exec("INSERT OR IGNORE INTO machine_version_pending (machine_id, source_id) SELECT machine_id, source_id FROM (" +
           pairs +
           ") p WHERE p.source_id IN (SELECT source_id FROM message_version_pending) AND NOT EXISTS "
           "(SELECT 1 FROM machine_version_pending m WHERE m.source_id = p.source_id);");
    });
    return;
  }
  // The sources an earlier build read are read whole once more, in the same
  // transaction that makes the table or notes the kinds, so that a kill
  // between the two leaves neither: by source id for earlier builds, and by
  // computer and source for this one.
  inTransaction([&] {
    exec(messageVersionSQL);
    exec(machineVersionPendingSQL);
    const std::string pairs = recorded();
    if (!pairs.empty()) {
      exec("INSERT OR IGNORE INTO message_version_pending (source_id) SELECT DISTINCT source_id FROM (" + pairs + ");");
      exec("INSERT OR IGNORE INTO machine_version_pending (machine_id, source_id) " + pairs + ";");
    }
    SqliteStatement s(db(), "INSERT OR REPLACE INTO archive_info (key, value) VALUES ('version_kinds', ?);");
    if (!s.ok()) throw failure("archive_info prepare: ", db());
    s.bind(1, std::string_view(kinds));
    if (s.step() != SQLITE_DONE) throw failure("archive_info step: ", db());
  });
}

void VorpStore::refuseNewerFormat() {
  std::optional<std::string> format;
  std::optional<std::string> writtenBy;
  try {
    if (!VorpStoreRows::hasTable(db(), "archive_info")) return;
    SqliteStatement s(db(), "SELECT key, value FROM archive_info WHERE key IN ('format', 'written_by');");
    if (!s.ok()) return;
    while (s.step() == SQLITE_ROW) (s.columnText(0) == "format" ? format : writtenBy) = s.columnText(1);
  } catch (const VorpError&) {
    // A file that cannot be read this way fails on the open's next steps,
    // which say why.
    return;
  }
  if (!format) return;
  int64_t number = 0;
  const bool known = !format->empty() && format->size() < 18 &&
                     std::all_of(format->begin(), format->end(), [](char c) { return c >= '0' && c <= '9'; });
  if (known) number = std::stoll(*format);
  if (known && number <= kArchiveFormat) return;
  throw VorpError::sqlite("open vorp " + path_ + ": this archive is of format " + *format + ", written by Tessaly " +
                          writtenBy.value_or("(version not recorded)") + "; this version (" + thisBuild() +
                          ") writes format " + std::to_string(kArchiveFormat) +
                          " and does not write to an archive of a newer one: update Tessaly on this computer");
}

void VorpStore::recordArchiveInfo() {
  // An archive made before it had an identity gains one here, once.
  {
    SqliteStatement insert(db(), "INSERT OR IGNORE INTO archive_info (key, value) VALUES (?, ?);");
    insert.bind(1, std::string_view(ArchiveInfo::archiveIDKey));
    insert.bind(2, std::string_view(Uuid::make()));
    if (insert.step() != SQLITE_DONE)
      throw VorpError::sqlite("record the archive's identity: " + std::string(sqlite3_errmsg(db())));
  }
  const std::string format = std::to_string(kArchiveFormat);
  const auto value = [&](const char* key) {
    SqliteStatement s(db(), "SELECT value FROM archive_info WHERE key = ?;");
    if (!s.ok()) throw failure("archive_info prepare: ", db());
    s.bind(1, std::string_view(key));
    return s.step() == SQLITE_ROW ? s.columnOptionalText(0) : std::nullopt;
  };
  if (value("format") == format && value("written_by") == thisBuild()) return;
  inTransaction([&] {
    SqliteStatement s(db(), "INSERT OR REPLACE INTO archive_info (key, value) VALUES (?, ?);");
    if (!s.ok()) throw failure("archive_info prepare: ", db());
    for (const auto& [key, text] : {std::pair<const char*, std::string>{"format", format},
                                    std::pair<const char*, std::string>{"written_by", thisBuild()}}) {
      s.reset();
      s.bind(1, std::string_view(key));
      s.bind(2, std::string_view(text));
      if (s.step() != SQLITE_DONE) throw failure("archive_info step: ", db());
    }
  });
}

void VorpStore::moveOlderProgressRecords() {
  using VorpStoreRows::hasColumn;
  using VorpStoreRows::hasTable;
  using VorpStoreRows::keptOutTable;
  using VorpStoreRows::progressTable;
  const bool progressOwned = hasColumn(db(), "source_progress", "machine_id");
  const bool progressUnowned = !progressOwned && hasTable(db(), "source_progress");
  const bool keptOutOwned = hasColumn(db(), "source_kept_out", "machine_id");
  const bool keptOutUnowned = !keptOutOwned && hasTable(db(), "source_kept_out");
  if (!progressOwned && !progressUnowned && !keptOutOwned && !keptOutUnowned) return;
  const std::string progress = progressTable;
  const std::string keptOut = keptOutTable;
  // In one transaction with the new tables: a kill leaves the old form or
  // the new one whole. Where this build's tables are not there yet, the old
  // ones are renamed and no row of theirs is read, so a damaged page of
  // theirs cannot stop the open.
  inTransaction([&] {
    const bool progressThere = hasTable(db(), progress);
    const bool keptOutThere = hasTable(db(), keptOut);
    if (progressOwned && progressThere) {
      // An earlier build wrote them after this one. A record this build
      // holds stays: the earlier build's record of the same computer and
      // source is set aside whole, with what its rules kept out (two
      // computers that share an id from a copied identity file may have
      // written the two). Only the rest are moved, with their kept-out lists
      // taking the place of any this build left without a record.
      const auto held = [&](const char* table) {
        return std::string(" EXISTS (SELECT 1 FROM ") + progressTable + " m WHERE m.machine_id = " + table +
               ".machine_id AND m.source_id = " + table + ".source_id)";
      };
      const std::string columns = earlierBuildProgressColumns;
      exec(earlierBuildAsideSQL());
      exec(std::string("INSERT OR REPLACE INTO ") + VorpStoreRows::earlierBuildProgressTable + " (" + columns +
           ") SELECT " + columns + " FROM source_progress WHERE" + held("source_progress") + ";");
      if (keptOutOwned) {
        const std::string aside = VorpStoreRows::earlierBuildKeptOutTable;
        exec("DELETE FROM " + aside +
             " WHERE EXISTS (SELECT 1 FROM source_progress WHERE source_progress.machine_id = " + aside +
             ".machine_id AND source_progress.source_id = " + aside + ".source_id AND" + held("source_progress") +
             ");");
        exec("INSERT OR IGNORE INTO " + aside + " (machine_id, source_id, guid) SELECT machine_id, source_id, guid "
             "FROM source_kept_out WHERE" + held("source_kept_out") + ";");
        exec("DELETE FROM source_kept_out WHERE" + held("source_kept_out") + ";");
      }
      exec("DELETE FROM source_progress WHERE" + held("source_progress") + ";");
      exec("DELETE FROM " + keptOut + " WHERE EXISTS (SELECT 1 FROM source_progress p WHERE p.machine_id = " + keptOut +
           ".machine_id AND p.source_id = " + keptOut + ".source_id AND p.kept_out_recorded IS NOT NULL);");
      exec("INSERT INTO " + progress + " (" + columns + ") SELECT " + columns + " FROM source_progress;");
      exec("DROP TABLE source_progress;");
    } else if (progressOwned) {
      exec("ALTER TABLE source_progress RENAME TO " + progress + ";");
      exec("ALTER TABLE " + progress + " ADD COLUMN earlier_rows TEXT;");
      exec("ALTER TABLE " + progress + " ADD COLUMN kept_out_basis TEXT;");
    } else if (progressUnowned && hasTable(db(), VorpStoreRows::unownedProgressTable)) {
      // Records naming no computer only tell that the archive read those
      // sources.
      exec(std::string("INSERT OR IGNORE INTO ") + VorpStoreRows::unownedProgressTable +
           " (source_id) SELECT source_id FROM source_progress;");
      exec("DROP TABLE source_progress;");
    } else if (progressUnowned) {
      exec(std::string("ALTER TABLE source_progress RENAME TO ") + VorpStoreRows::unownedProgressTable + ";");
    }
    if (keptOutOwned && keptOutThere) {
      exec("INSERT OR IGNORE INTO " + keptOut +
           " (machine_id, source_id, guid) SELECT machine_id, source_id, guid FROM source_kept_out;");
      exec("DROP TABLE source_kept_out;");
    } else if (keptOutOwned) {
      exec("ALTER TABLE source_kept_out RENAME TO " + keptOut + ";");
    } else if (keptOutUnowned && hasTable(db(), "source_kept_out_unowned")) {
      exec(
          "INSERT OR IGNORE INTO source_kept_out_unowned (source_id, guid) SELECT source_id, guid FROM "
          "source_kept_out;");
      exec("DROP TABLE source_kept_out;");
    } else if (keptOutUnowned) {
      exec("ALTER TABLE source_kept_out RENAME TO source_kept_out_unowned;");
    }
    exec(schemaSQL());
  });
}

void VorpStore::makeDurable() {
  // SQLite's own file handles are synced: opening and closing another
  // descriptor on the database file would drop this process's locks on it.
  // Committed pages lie in the log, or in the database file when a
  // checkpoint moved them there (a checkpoint syncs what it writes, but the
  // database file is synced again here as it costs nothing when clean).
  for (const int op : {SQLITE_FCNTL_JOURNAL_POINTER, SQLITE_FCNTL_FILE_POINTER}) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db(), "main", op, &file) != SQLITE_OK)
      throw VorpError::sqlite("makeDurable: the store's files cannot be reached");
    if (file == nullptr || file->pMethods == nullptr) continue;  // no log open
    const int rc = file->pMethods->xSync(file, SQLITE_SYNC_FULL);
    if (rc != SQLITE_OK) throw VorpError::sqlite("makeDurable: " + std::string(sqlite3_errstr(rc)));
  }
  FileSystem::syncFolder(Path::parent(path_));
}

}  // namespace tessaly

namespace {

template <typename T>
void hashCombine(size_t& seed, const T& value) {
  seed ^= std::hash<T>{}(value) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

template <typename T>
void hashCombine(size_t& seed, const std::optional<T>& value) {
  hashCombine(seed, value.has_value());
  if (value) hashCombine(seed, *value);
}

void hashCombine(size_t& seed, const std::optional<tessaly::TimePoint>& value) {
  hashCombine(seed, value.has_value());
  if (value) hashCombine(seed, value->secondsSince1970);
}

}  // namespace

size_t std::hash<tessaly::VorpStore::ConversationSummary>::operator()(
    const tessaly::VorpStore::ConversationSummary& s) const noexcept {
  size_t seed = 0;
  hashCombine(seed, s.key);
  hashCombine(seed, s.display);
  hashCombine(seed, s.messageCount);
  hashCombine(seed, s.firstDate);
  hashCombine(seed, s.lastDate);
  return seed;
}

size_t std::hash<tessaly::VorpStore::ConversationProfile>::operator()(
    const tessaly::VorpStore::ConversationProfile& p) const noexcept {
  size_t seed = 0;
  hashCombine(seed, p.key);
  hashCombine(seed, p.display);
  hashCombine(seed, p.handle);
  hashCombine(seed, p.messageCount);
  hashCombine(seed, p.sentByMe);
  return seed;
}

size_t std::hash<tessaly::VorpStore::AttachmentRef>::operator()(
    const tessaly::VorpStore::AttachmentRef& a) const noexcept {
  size_t seed = 0;
  hashCombine(seed, a.guid);
  hashCombine(seed, a.originalFilename);
  hashCombine(seed, a.mimeType);
  hashCombine(seed, a.totalBytes);
  hashCombine(seed, a.contentHash);
  hashCombine(seed, a.hadSourceFile);
  return seed;
}
