#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "ingest/IngestStats.h"
#include "ingest/Ingester.h"
#include "ingest/ReadFrom.h"
#include "records/IngestResult.h"
#include "records/MessageVersion.h"
#include "store/DatabaseFiles.h"
#include "store/ReadOnlyDatabase.h"

struct sqlite3_stmt;

namespace tessaly {

// Turns one Messages database (a Mac's chat.db or a phone backup's sms.db)
// into VorpMessage and VorpAttachment records. It reads only through
// ReadOnlyDatabase, probes which tables and columns exist so that older and
// trimmed databases read with NULL or 0 for what is missing, selects only
// messages past its watermarks and can stop after a number of rows.
//
// A database with a write-ahead log (beside it while Messages writes it right
// now; where DatabaseFiles names it in a phone backup) is read from a
// consistent private copy with its log (LiveDatabaseCopy), since the
// immutable open would not see the rows still in the log.
class ChatDBReader {
 public:
  // What the schema probe found.
  struct Schema {
    ReadOnlyDatabase::ColumnNames messageColumns;
    bool canJoinChat = false;  // chat_message_join and chat both exist
    bool hasHandle = false;
    // recoverable_message_part names the messages whose parts it keeps.
    bool hasRecoverableParts = false;
    // Its columns but the message's (versionColumns()).
    std::vector<std::string> recoverablePartColumns = {};
    // chat_recoverable_message_join and chat both exist: a message in
    // Recently Deleted names its chat there alone.
    bool canJoinRecoverable = false;
  };

  // Every selected message first, then every attachment of those
  // messages. Fails with VorpError or a callback's exception; nothing is
  // delivered after a failure, and what was delivered before it is not taken
  // back.
  //
  // The rows are found through the message table itself, never through an
  // index (a damaged one can lack rows), in ROWID order; a read whose rows
  // differ in number from those the table holds for it fails. `from` selects
  // the rows dated after its date OR numbered above its ROWID. A ROWID is
  // used only while the table's ROWIDs can be trusted (AUTOINCREMENT, and
  // the highest not below it) and, when `from` names the guid of the message
  // there, that message is still there; otherwise every row is read and
  // the returned readWhole says why.
  //
  // With a limit, the oldest rows come first, in (date, ROWID) order, and
  // exactly `limit` rows are selected, except when every selected row has
  // the same date: then the rest of that date's rows are read too, so that
  // repeated limited reads always move forward; likewise the rest of the
  // rows above the ROWID dated at or below the date. The returned
  // resumeWatermark and rowIDWatermark never skip a row that was not read.
  IngestStats readStreaming(const DatabaseFiles& database, const std::string& sourceID, const std::string& owner,
                            const ReadFrom& from, std::optional<int64_t> limit, const MessageCallback& onMessage,
                            const AttachmentCallback& onAttachment) const;

  // While one is alive, a read made on the thread that made it does not
  // wait for its source's integrity check: it returns with no damage noted
  // while the check goes on beside the caller's next steps, and the check's
  // verdict is taken from here before anything relies on the read (a
  // watermark, a run recorded as sound). A private copy read is kept until
  // its check ends.
  //
  // A read that selects no row guards nothing with its check. Of a file that
  // a check found sound (trust()) and that still has the identity it had
  // then, such a read makes no check and its verdict is that one. The
  // identity includes the status-change time, which every write call sets
  // and no call that sets a file's times can set back; so the file holds the
  // bytes that were checked (decay of the disk under an unchanged file, and a
  // write through a memory mapping to a page already dirty, are not seen
  // until the file changes). A private copy is
  // known by the identities of the database and the log it was copied from
  // (LiveDatabaseCopy::sourceIdentity()), which the checkpoints and commits
  // of a program writing them change. A read that selects rows is always
  // checked.
  class DeferredChecks {
   public:
    // A source database file as a check found it sound, and the indexes a
    // search may go along (the message table's date index, the links' index
    // on their message column) holding every row: its path and its identity
    // then (identityOf(), or the copy's sourceIdentity()).
    struct SoundFile {
      std::string databasePath;
      std::string identity;

      friend bool operator==(const SoundFile&, const SoundFile&) = default;
    };

    struct Verdict {
      std::optional<std::string> damage;  // as IngestStats::damage
      // The file changed while it was checked: nothing is known of the
      // rows read, which the caller reads again (its watermark stays).
      bool changedMeanwhile = false;
      // Set when this read's own check found the file sound and it did not
      // change meanwhile: what a later deferral may trust().
      std::optional<SoundFile> checkedSound;
    };

    DeferredChecks();
    ~DeferredChecks();  // waits for the checks still running
    DeferredChecks(const DeferredChecks&) = delete;
    DeferredChecks& operator=(const DeferredChecks&) = delete;

    // The verdict on the last deferred read of a source, once its check has
    // ended; absent when no read of it was deferred (its stats then hold
    // the damage). Asked once per read.
    std::optional<Verdict> verdict(const std::string& sourceID);

    // A file whose check found it sound, for the reads made while this
    // deferral is alive.
    void trust(const SoundFile& file);

    // Whether a check in this process found the file of that identity sound
    // with those indexes holding every row, or a deferral was told so
    // (trust()): what lets a search go along them.
    static bool checkedWhole(const std::string& databasePath, const std::string& identity);

    // The file's device, inode, size, modification and status-change times
    // as one text; absent when it is not a regular file that can be
    // examined.
    static std::optional<std::string> identityOf(const std::string& databasePath);

   private:
    friend class ChatDBReader;
    struct Pending;
    bool knowsSound(const std::string& databasePath, const std::string& identity) const;
    std::map<std::string, std::shared_ptr<Pending>> pending_;
    std::map<std::string, std::string> sound_;  // database path -> identity
    DeferredChecks* outer_;
  };

  // How many integrity checks of a source database this process has begun
  // (for tests and benchmarks).
  static int64_t checksMade();

  // The streaming read gathered into one result.
  IngestResult read(const std::string& databasePath, const std::string& sourceID, const std::string& owner,
                    const ReadFrom& from, std::optional<int64_t> limit) const;

  // The message statement for a probed schema (exposed for tests and for the
  // error texts that quote it).
  static std::string messageStatement(const Schema& schema, const ReadFrom& from, std::optional<int64_t> limit);

  // The columns of a message's text as this read selects them from `m`
  // with the given message columns: the text, then the attributed body
  // (only where the text is empty). What every reader that compares texts
  // with the archive selects.
  static std::string textColumns(const ReadOnlyDatabase::ColumnNames& messageColumns);
  // The text a message row shows, as the archive stores it: the text, else
  // the attributed body's text; none when neither holds any.
  static std::optional<std::string> shownText(sqlite3_stmt* row, int textColumn, int bodyColumn);

  // The text and the whole attributed body of a message (the body whatever
  // the text), for readers that compare every text a row holds.
  static std::string textAndBodyColumns(const ReadOnlyDatabase::ColumnNames& messageColumns);
  // Every text a row selected by textAndBodyColumns() holds.
  struct RowTexts {
    std::string shown;  // shownText(), empty when none
    // The row has a body that does not decode (a shape this version
    // refuses, a text that is not UTF-8).
    bool bodyUnreadable = false;
    // The body's text where it is not empty and not the text column's.
    std::optional<std::string> otherBodyText;
  };
  static RowTexts rowTexts(sqlite3_stmt* row, int textColumn, int bodyColumn);

  // Whether the database keeps recently deleted parts of messages by the
  // message's ROWID (a recoverable_message_part table with a message_id
  // column; older databases have none).
  static bool hasRecoverableParts(ReadOnlyDatabase& db);
  // A condition on a message row `m` that holds where it has content the
  // archive does not take: app data (payload_data), an edit history
  // (message_summary_info) or recently deleted parts. None where the
  // schema has none of them.
  static std::optional<std::string> contentNotKeptCondition(const ReadOnlyDatabase::ColumnNames& messageColumns,
                                                            bool recoverableParts);
  // The columns of recoverable_message_part but the message's, in one
  // order; none where the database keeps no such parts.
  static std::vector<std::string> recoverablePartColumns(ReadOnlyDatabase& db);

  // The columns (versionColumnCount), each led by a comma, that take what
  // a row of `m` holds beyond the archive's columns: its payload_data,
  // message_summary_info and recently deleted parts (only for rows that
  // hold content the archive does not take: the others' blobs are never
  // loaded), its balloon_bundle_id (there too), its subject line, then
  // what it says of its message beyond its text (a group's new name, the
  // message a reply or tapback is on, the member added or removed, the
  // send effect, the kind of event and group action).
  static constexpr int versionColumnCount = 14;
  static std::string versionColumns(const Schema& schema);
  // What a row holds beyond the archive's columns (MessageVersion), read
  // from the columns of versionColumns() from `first` on, the text column
  // `textColumn` as its raw bytes and `texts` (rowTexts(), over the whole
  // body at `bodyColumn`; without a body column, none is read).
  // `contentNotKept` says whether the row holds content the archive does
  // not take (contentNotKeptCondition()).
  enum class ContentKind : uint8_t { appData, linkPreview, editHistory };
  struct RowVersions {
    std::vector<MessageVersion> versions;
    std::optional<ContentKind> content;  // with a `content` version: what it holds
    bool hasSubject = false;
    bool textNotUtf8 = false;
    bool hasDetails = false;  // with a `details` version
  };
  static RowVersions rowVersions(sqlite3_stmt* row, int first, bool contentNotKept, int textColumn, int bodyColumn,
                                 const RowTexts& texts);
};

}  // namespace tessaly
