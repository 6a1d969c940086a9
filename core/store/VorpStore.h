#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/SqliteStatement.h"
#include "common/TimePoint.h"
#include "records/ChatMembers.h"
#include "records/DateRange.h"
#include "records/SourceContent.h"
#include "records/SourceOverlap.h"
#include "records/VorpAttachment.h"
#include "records/VorpMessage.h"

namespace tessaly {

// One owner's archive: a read-write connection to a `vorp.db` file for the
// object's whole life. The store only ever inserts and merges; nothing in it is
// deleted. Hold it by std::shared_ptr; one thread uses an instance at a time.
// Several instances may be open on one file: WAL lets readers go on while one
// writer works, and no busy timeout is set, so a second writer fails at once.
//
// Every failure is a VorpError::sqlite whose text names the operation.
class VorpStore final {
 public:
  // What a message batch did: new rows, rows merged into an existing guid,
  // and of those the rows whose text changed (filled in, or an empty one
  // made none).
  struct BatchOutcome {
    int64_t inserted = 0;
    int64_t merged = 0;
    int64_t textsChanged = 0;
    // Versions of what the sources hold beyond the rows' columns that the
    // archive did not keep before (MessageVersion).
    int64_t versionsAdded = 0;

    friend bool operator==(const BatchOutcome&, const BatchOutcome&) = default;
  };

  // One message as a thread page, search and the tool show it.
  struct SearchHit {
    std::string guid;
    std::string owner;
    std::optional<std::string> text;
    std::optional<TimePoint> date;
    std::optional<std::string> handle;
    std::optional<std::string> chatDisplayName;
    std::vector<std::string> seenIn;
    bool isFromMe = false;
    // The chat's identifier, for naming a chat whose display name is empty
    // the way the conversation key does.
    std::optional<std::string> chatIdentifier;

    friend bool operator==(const SearchHit&, const SearchHit&) = default;
  };

  // One conversation of an owner; `display` is filled with the key itself.
  struct ConversationSummary {
    std::string key;
    std::string display;
    int64_t messageCount = 0;
    std::optional<TimePoint> firstDate;
    std::optional<TimePoint> lastDate;

    const std::string& id() const { return key; }
    friend bool operator==(const ConversationSummary&, const ConversationSummary&) = default;
  };

  // How many of an owner's messages of one chat are under one conversation
  // key. A chat renamed after some of its messages were archived has them
  // under its old name's key and the rest under the new one's.
  struct ChatKeyCount {
    std::string chatIdentifier;
    std::string key;
    int64_t messageCount = 0;

    friend bool operator==(const ChatKeyCount&, const ChatKeyCount&) = default;
  };

  // The messages of one conversation that share a sender handle and a chat
  // name: what the archiving run decides a message's filter on. In a group
  // chat each member's messages are one sender; the owner's own carry no
  // handle there (in a one-to-one chat they carry the other person's).
  struct ConversationSender {
    std::optional<std::string> handle;
    std::optional<std::string> chatDisplayName;  // absent also for an empty one
    int64_t messageCount = 0;
    int64_t sentByMe = 0;

    friend bool operator==(const ConversationSender&, const ConversationSender&) = default;
  };

  // One conversation as the filter analysis sees it.
  struct ConversationProfile {
    std::string key;
    std::string display;
    std::optional<std::string> handle;  // the smallest handle in SQLite's text order
    int64_t messageCount = 0;
    int64_t sentByMe = 0;
    // Who sent its messages, most messages first (ties in handle order).
    // Empty when not known: the conversation is then judged as a whole.
    std::vector<ConversationSender> senders;
    // Its chat is a group by the chat itself, however few of its members
    // ever write: a message of it carries a group chat's identifier or a
    // chat name (groupChatSQL).
    bool groupChat = false;

    friend bool operator==(const ConversationProfile&, const ConversationProfile&) = default;
  };

  // One attachment of a message.
  struct AttachmentRef {
    std::string guid;
    std::optional<std::string> originalFilename;
    std::optional<std::string> mimeType;
    int64_t totalBytes = 0;
    std::optional<std::string> contentHash;
    std::optional<bool> hadSourceFile;

    // The bytes are in the attachment object store.
    bool hasBytes() const { return contentHash && !contentHash->empty(); }
    friend bool operator==(const AttachmentRef&, const AttachmentRef&) = default;
  };

  // A UTC day with messages: its midnight and how many messages it holds.
  struct ActiveDay {
    TimePoint day;
    int64_t count = 0;

    friend bool operator==(const ActiveDay&, const ActiveDay&) = default;
  };

  // Rows whose source list names a source, and those that name no other.
  struct SourcePresence {
    int64_t present = 0;
    int64_t uniqueToSource = 0;

    friend bool operator==(const SourcePresence&, const SourcePresence&) = default;
  };

  // An attachment row of a source and the hash of its copied bytes.
  struct AttachmentHash {
    std::string guid;
    std::optional<std::string> hash;
    // False when no source that named the attachment recorded a file for
    // it (absent in an archive that predates the record).
    std::optional<bool> hadSourceFile{};

    friend bool operator==(const AttachmentHash&, const AttachmentHash&) = default;
  };

  // How far the archive has read one source, as it recorded that beside the
  // source's merged rows: the watermarks a later read starts from, and the
  // guid of the message at the ROWID watermark, by which that read knows the
  // source's database again. No ROWID watermark: none could be vouched for
  // (a table that may reuse ROWIDs), and the date one is then where a limited
  // read of the whole source stopped. A ROWID watermark of 0: the source held
  // no message. `filterRules`: the filter rules the read went by
  // (FilterSet::appliedRules); absent in a record made before it was kept.
  // `keptOutUnknown`: the record was made before the archive remembered
  // which messages of the source the rules kept out (keptOutOf). `keptOut`,
  // only when written: the guids the rules keep out of the source after
  // this read, which replace those remembered (absent: left as they are),
  // or with `keptOutAdds` are added to them. `earlierRows`: the ROWIDs and
  // guids of a few rows below the ROWID watermark, by which a later read
  // tells this database from another when the row at the watermark is gone
  // (empty in a record made before they were kept). `keptOutBasis`: what
  // decided the kept-out messages when they were last decided (the rules,
  // the source's chats and handles, its rows up to the watermark), as one
  // digest; absent when not known. `hostMark`: the mark of the host whose
  // run wrote the record (MachineIdentity::hostMark); absent where none was
  // known, and in records made before it was kept. `rowDigest`: what the
  // source's database held up to the ROWID watermark (its rows' ROWIDs and
  // guids, as the reader records them), by which a later read tells it from
  // a database rebuilt under other ROWIDs; absent in a record made before it
  // was kept. `keptOutRecords`: of the guids in `keptOut`, what decided each (a text the reader of the source makes and
  // reads back), kept beside it; a guid without one is kept without.
  // `keptOutGone`, with `keptOutAdds`: guids no longer kept out, taken out
  // of those remembered before `keptOut` is added.
  struct SourceProgress {
    std::string sourceID;
    std::optional<int64_t> dateWatermark;
    std::optional<int64_t> rowIDWatermark;
    std::optional<std::string> rowIDGuid;
    std::optional<std::string> filterRules;
    bool keptOutUnknown = false;
    std::optional<std::vector<std::string>> keptOut;
    std::vector<std::pair<int64_t, std::string>> earlierRows = {};
    std::optional<std::string> keptOutBasis = std::nullopt;
    bool keptOutAdds = false;
    std::optional<std::string> hostMark = std::nullopt;
    std::optional<std::string> rowDigest = std::nullopt;
    std::map<std::string, std::string> keptOutRecords = {};
    std::vector<std::string> keptOutGone = {};

    friend bool operator==(const SourceProgress&, const SourceProgress&) = default;
  };

  // The fields of a message that the manifest hash chain covers.
  struct ManifestRow {
    std::string guid;
    std::string owner;
    int64_t rawDate = 0;
    bool isFromMe = false;
    std::optional<std::string> handle;
    std::optional<std::string> chatIdentifier;
    std::optional<std::string> text;

    friend bool operator==(const ManifestRow&, const ManifestRow&) = default;
  };

  // The conversation key of a message row. The index idx_message_convkey
  // indexes this expression, and every query that groups or selects by
  // conversation uses this exact text so that the index serves it.
  static constexpr std::string_view conversationKeySQL =
      "COALESCE(NULLIF(chat_display_name,''), NULLIF(chat_identifier,''), handle, '?')";

  // Whether a message row belongs to a group chat, by what the archive
  // keeps of its chat: Messages identifies a group chat as "chat" and
  // digits (a one-to-one chat by the other person's handle), and only a
  // group chat can carry a name. The archive keeps no chat's membership.
  static constexpr std::string_view groupChatSQL =
      "(NULLIF(chat_display_name,'') IS NOT NULL OR (chat_identifier GLOB 'chat[0-9]*' AND "
      "substr(chat_identifier, 5) NOT GLOB '*[^0-9]*'))";

  // The page size of the thread view and the exporter.
  static constexpr int64_t threadPageSize = 200;

  // How a store is opened. `update` is the archiving run's: the folder and
  // the file are created when missing and the schema is brought up to date.
  // `inspect` is for commands that only look: the file must exist and hold an
  // archive; nothing is created, migrated or written, and an empty or damaged
  // file fails the open instead of being given a fresh schema.
  enum class OpenMode { update, inspect };

  // Opens the database at `path`. With `update`, creates its folder (0700)
  // and the file (0600) when missing, and brings the schema up to date. A
  // folder that cannot be created fails with PlatformError; everything else
  // with VorpError::sqlite ("open vorp <path>: ..." when the file cannot be
  // opened as an archive, a named pipe or other non-file included).
  explicit VorpStore(const std::string& path, OpenMode mode = OpenMode::update);
  ~VorpStore();
  VorpStore(const VorpStore&) = delete;
  VorpStore& operator=(const VorpStore&) = delete;

  const std::string& path() const { return path_; }
  // The open connection, for callers that run their own statements on it.
  sqlite3* db() const { return db_.get(); }

  // Runs one or more statements separated by ";".
  void exec(const std::string& sql);
  // Re-reads every message text into the full-text table. Merges that leave
  // the index to a rebuild leave it stale until this runs.
  void rebuildSearchIndex();
  // A load into a store that holds no message: the message table's
  // secondary indexes are dropped until endBulkLoad() builds them again,
  // which for a whole archive is several times faster than keeping them up
  // to date row by row. The guid key stays, so merging works as always, and
  // an open of the store builds any missing index, so a load that never
  // ends leaves nothing the next run does not mend. Returns whether the
  // indexes were dropped (false when the store holds messages).
  bool beginBulkLoad();
  void endBulkLoad();
  // The rows a bulk load merges per batch. Guids are random, so a batch
  // rewrites most pages of the guid key however few rows it holds: at
  // 1,000,000 messages a batch of 5,000 wrote about 3,850 pages to the log,
  // and batches twenty times larger took the load from 56,000 to about
  // 95,000 messages/s. A batch is still one transaction, held in memory by
  // the caller until it commits (about 40 MB).
  static constexpr int64_t bulkLoadBatchSize = 100000;
  // Whether the full-text index has an entry for every stored message and no
  // other: as many entries as rows, and the same highest rowid. Rows are
  // never deleted and gain text only by being merged again, so after a run
  // that merged no message this tells whether a rebuild would change
  // anything.
  bool searchIndexHoldsEveryRow();
  // Whether full-text search sees every committed message text: no merge
  // has left a row it added or a text it changed to a rebuild since the last
  // rebuild committed. A
  // search of an incomplete index throws VorpError::searchIndexIncomplete
  // rather than answer for rows it cannot see; the next rebuild completes it.
  bool searchIndexComplete();
  // The highest rowid of a message (0 when there is none): as rows are never
  // deleted, about how many the store holds, read from the key alone where a
  // count would read every row.
  int64_t highestMessageRowID();

  // --- merges and run records ---

  // How a message merge keeps the full-text index.
  enum class SearchIndexUpkeep {
    // A merge that adds a row or changes a text records the index
    // incomplete, and a rebuild completes it: cheaper when the merges of a
    // run add much of the archive (a first load).
    rebuild,
    // The merge indexes the rows it adds and indexes again those whose text
    // it changes, in its own transaction: an index complete before is
    // complete after, and an incomplete one stays recorded so.
    alongside,
  };

  // Merges the messages in one transaction: all stored or none. A row merged
  // again that changes nothing is not written, and one that gains only a
  // source rewrites its source list alone, so reading a source whole again
  // costs little more than looking its guids up.
  BatchOutcome mergeBatch(const std::vector<VorpMessage>& messages,
                          SearchIndexUpkeep upkeep = SearchIndexUpkeep::rebuild);
  // Merges the attachments and their message links in one transaction;
  // returns the batch size.
  int64_t mergeBatch(const std::vector<VorpAttachment>& attachments);

  // --- what sources hold of a message beyond its row ---
  // A message merged keeps each version (MessageVersion) its source holds,
  // in the merge's own transaction, once per guid and digest, never replaced
  // or removed; so does a text a source holds under an archived guid that is
  // not the archived text (the row keeps the text it first read).

  // Whether the archive keeps the version of each (guid, digest) pair.
  std::vector<bool> holdsVersions(const std::vector<std::pair<std::string_view, std::string_view>>& keys);
  // Every version the archive keeps of a message, in the order kept.
  std::vector<MessageVersion> versionsOf(const std::string& guid);
  // The sources this archive read on that computer before it kept versions:
  // each is read whole once there to bring them in (versionsReadFrom() then
  // forgets it for that computer).
  std::set<std::string> sourcesToReadForVersions(const std::string& machineID);
  void versionsReadFrom(const std::string& machineID, const std::string& sourceID);

  // --- who is in each chat ---
  // Each distinct member list (ChatMembers) a source holds of a chat, kept
  // once per owner, chat identifier and digest, never replaced or removed;
  // with it, the files of the source they were read from (`files`, where
  // known), so that a later read of the very same files need not read them
  // again. One transaction. Returns the lists added.
  int64_t keepChatMembers(const std::string& owner, const std::vector<ChatMembers>& lists, const std::string& machineID,
                          const std::string& sourceID, const std::optional<std::string>& files);
  // The files this computer last read a source's member lists from, as
  // keepChatMembers() recorded them; absent where none were recorded.
  std::optional<std::string> chatMembersReadFrom(const std::string& machineID, const std::string& sourceID);
  // Whether the archive keeps the member list of each (chat identifier,
  // digest) pair of the owner.
  std::vector<bool> holdsChatMembers(const std::string& owner,
                                     const std::vector<std::pair<std::string_view, std::string_view>>& keys);
  // Every member list the archive keeps of the owner's chat, as kept
  // (ChatMembers::text()), in the order kept.
  std::vector<std::string> chatMembersOf(const std::string& owner, const std::string& chatIdentifier);
  // The older whole-batch upsert: a new non-empty text replaces the stored
  // one; rebuilds the full-text table after the commit. Returns rows changed.
  int64_t upsert(const std::vector<VorpMessage>& messages);
  // Appends one run record; reports nothing.
  void recordRun(const std::string& sourceID, TimePoint started, TimePoint finished, int64_t added,
                 std::optional<int64_t> watermark, bool ok, const std::optional<std::string>& error);
  // Records where an attachment's bytes are stored; reports nothing.
  void setAttachmentHash(const std::string& guid, const std::string& hash);
  // Records many (guid, hash) pairs in one transaction: all or none. Throws
  // VorpError::sqlite, so a caller can tell that the hashes were not kept.
  void setAttachmentHashes(const std::vector<std::pair<std::string, std::string>>& hashes);

  // Why the archive still waits for an attachment's file.
  enum class AwaitedState {
    // Read by a run that did not copy attachments: the next run that copies
    // looks for it.
    notLookedFor,
    // Not on disk when a run looked (Messages writes the row before a
    // download ends): every run that copies looks for it again.
    notOnDisk,
    // Shorter than its source recorded while its transfer had not finished:
    // those bytes are stored and the row points at them, and every run that
    // copies looks for the whole file again.
    beingWritten,
    // Its recorded path leads outside every source that could hold it (or
    // to what is not a regular file): it is never read, and not looked for
    // again.
    refused,
  };
  struct AwaitedAttachment {
    std::string guid;
    std::string sourceID;    // the source whose row named it
    std::string sourcePath;  // the path that row recorded
    AwaitedState state = AwaitedState::notOnDisk;
    // Given to recordAttachmentCopy() with a file being written: the hash of
    // the shorter copy its row is to point at. Not read back.
    std::optional<std::string> shorterCopy{};
    // Where the rows of other sources named it (a phone records another
    // path than a Mac): it is looked for at each of these too.
    struct Place {
      std::string sourceID;
      std::string sourcePath;
      friend bool operator==(const Place&, const Place&) = default;
    };
    std::vector<Place> morePlaces{};
    // The computer whose sources named it, which counts it as waited for;
    // none where no computer was told (every computer counts it).
    std::optional<std::string> machineID{};
  };
  // The attachments still waited for, in the order they were first waited
  // for: what the table holds, one read without a look at their rows. An
  // archive opened for inspection that predates them has none; one that
  // predates their states has every one not on disk. Throws
  // VorpError::sqlite.
  std::vector<AwaitedAttachment> awaitedAttachments();
  // The same, in parts that connections of their own read side by side:
  // `parts` bounds of the list's row ids (each part from one bound up to the
  // next, the last to the end), for a list of `perPart` or more in each; a
  // list too short to share gives one part. Throws VorpError::sqlite.
  std::vector<int64_t> awaitedAttachmentParts(size_t parts, size_t perPart);
  // Each of the part of the list from the row id `from` up to `to` (none:
  // to its end), in order, handed over one at a time so that a long list is
  // never held whole. Throws VorpError::sqlite.
  void eachAwaitedAttachment(int64_t from, std::optional<int64_t> to,
                             const std::function<void(AwaitedAttachment&&)>& each);
  // The archive's rows of the given attachments, by guid (one lookup each;
  // a guid without a row is left out). Throws VorpError::sqlite.
  std::map<std::string, AttachmentRef> attachmentRows(const std::vector<std::string>& guids);
  // What a copy learned, in one transaction (all or none): the hashes of the
  // attachments stored whole (each one then no longer waited for), and the
  // attachments still waited for with their state now. One still being
  // written has its row pointed at its `shorterCopy`, unless the row holds a
  // hash already and is not waited for (a whole copy stored before): then
  // nothing of it is recorded. Throws VorpError::sqlite.
  void recordAttachmentCopy(const std::vector<std::pair<std::string, std::string>>& hashes,
                            const std::vector<AwaitedAttachment>& awaited);
  // The attachments a run read without copying them, for the next run that
  // copies: each is waited for as not looked for, unless its row holds a
  // hash already or it is waited for already (its state then stays, and
  // the places it is looked for at gain this one). One transaction. Throws
  // VorpError::sqlite.
  void recordAttachmentsNotCopied(const std::vector<AwaitedAttachment>& read);
  // The damaged objects that no source could mend, each with the state of
  // the sources when they were searched for it.
  std::map<std::string, std::string> unmendedObjects();
  // Replaces that record (one transaction). Throws VorpError::sqlite.
  void recordUnmendedObjects(const std::map<std::string, std::string>& unmended);

  // Each record is one computer's (`machineID`, the computer's own id): a
  // position in a database is only ever true of the copy that computer
  // read, so one computer never reads on from, moves or replaces another's.
  // Records an older build made name no computer: opening the archive for an
  // update sets them aside whole as such (one transaction that copies none of
  // their rows), and they lead no computer to read on.
  //
  // What the archive recorded of each source that computer read, by source
  // id; none in an archive whose records name no computer yet (opened only
  // to look). With `hostMark`, only the records that host wrote: one another
  // host wrote under the same id, or one that names no host, is not known to
  // be this computer's read. Throws VorpError::sqlite.
  std::map<std::string, SourceProgress> sourceProgress(const std::string& machineID,
                                                       const std::optional<std::string>& hostMark = std::nullopt);
  // Every computer's records: by computer, then by source id.
  std::map<std::string, std::map<std::string, SourceProgress>> everySourceProgress();
  // The ids of the sources any record names: any computer's, and those made
  // before records named one. Throws VorpError::sqlite.
  std::set<std::string> sourcesRecorded();
  // Replaces that computer's records of the given sources in one
  // transaction: all or none. Written only once the rows they speak for are
  // committed: a record never survives without them, so an archive restored
  // or left behind by a cut run never vouches for rows it lacks. A record
  // that cannot be written because a page of it is damaged (its key, which a
  // read of the record never looks at) is set aside as by
  // setSourceProgressAside and the given records go into the new one:
  // returns true then. What the rules kept out (SourceProgress::keptOut) is
  // written in the same transaction, so that a read position never passes
  // rows the archive forgot it kept out. Each record keeps `hostMark`, the
  // mark of the host that wrote it (none: not known). Throws VorpError::sqlite.
  bool recordSourceProgress(const std::string& machineID, const std::vector<SourceProgress>& progress, TimePoint at,
                            const std::optional<std::string>& hostMark = std::nullopt);
  // The guids of the messages the filter rules kept out of the source, as
  // that computer's last record of it said; empty in an archive made before
  // they were remembered. Throws VorpError::sqlite.
  std::vector<std::string> keptOutOf(const std::string& machineID, const std::string& sourceID);
  // Of `guids`, whether the archive holds each as a message read from the
  // source (named in its sources): what a read need not take again. One the
  // rules kept out is not held: its ROWID may have been handed out again,
  // and the rules decide what lies there now. Throws VorpError::sqlite.
  std::vector<bool> holdsFrom(const std::string& sourceID, const std::vector<std::string>& guids);
  // The same guids, each with what decided it where that was kept
  // (SourceProgress::keptOutRecords). Throws VorpError::sqlite.
  // With `wanted`, only those whose record (absent: none kept) it takes.
  std::vector<std::pair<std::string, std::optional<std::string>>> keptOutRecordsOf(
      const std::string& machineID, const std::string& sourceID,
      const std::function<bool(std::optional<std::string_view> record)>& wanted = nullptr);
  // Whether the archive remembers any message as kept out of the source by
  // that computer's reads. Throws VorpError::sqlite.
  bool keptOutAny(const std::string& machineID, const std::string& sourceID);
  // Of `guids`, what decided each where the archive remembers it as kept
  // out of the source with that record; absent otherwise. Throws
  // VorpError::sqlite.
  std::vector<std::optional<std::string>> keptOutRecordsFor(const std::string& machineID, const std::string& sourceID,
                                                            const std::vector<std::string>& guids);
  // Drops that computer's records of the given sources in one transaction,
  // so that its next run reads them whole. Throws VorpError::sqlite.
  void forgetSourceProgress(const std::string& machineID, const std::vector<std::string>& sourceIDs);
  // Sets a record that cannot be read (a damaged page) aside under another
  // name, which reads none of its pages, and starts an empty one in its
  // place: the next read of each source is then a whole one. Throws
  // VorpError::sqlite; where the disk could not sync the commit, which then
  // did not hold, the connection's result code is SQLITE_IOERR_FSYNC.
  void setSourceProgressAside();
  // The records set aside that the archive still holds, by table name.
  // Throws VorpError::sqlite.
  std::vector<std::string> setAsideSourceProgress();
  // Whether the archive holds a read of the source: its record of how far it
  // read it, or a run it logged of it (a read whose record was not kept, its
  // attachments not all stored, say, still logs its run), of any computer or
  // of none. An archive made before it kept that record, or holding one set
  // aside as damaged, may have read it: true. Only reads. Throws VorpError::sqlite.
  bool holdsReadOf(const std::string& sourceID);
  // What removing the records set aside did.
  struct SetAsideRemoval {
    // The file changed (a record dropped, the schema changed, a rebuild):
    // it is for the caller to make durable.
    bool changed = false;
    // Damage elsewhere in the file (SQLite's words) that the rebuild could
    // not get past.
    std::optional<std::string> damageElsewhere;
    // With that damage: the pages of a record taken out of the schema stay
    // in the file, and every later removal tries the rebuild again. Without
    // it, nothing of the records is left, and the damage is all that stays.
    bool rebuildOwed = false;
  };
  // Takes every record set aside out of the archive, damaged pages and all:
  // each is dropped, or, when its pages cannot be read to be freed, taken
  // out of the schema, and the file is then rebuilt (VACUUM) without the
  // pages nothing reaches any more. Only once a new record has been written:
  // the old one is then of no use. Taking a record out of the schema records,
  // in the same transaction, in the file header (no page that damage could
  // take), that the rebuild is owed; it stays owed until a
  // rebuild ends, so that a removal killed or failed at any step is finished
  // by the next one (which does nothing when nothing is set aside or owed).
  // Throws VorpError::sqlite when a step fails for another reason than
  // damage (a full disk, a lock): what is left then is tried again.
  SetAsideRemoval removeSetAsideSourceProgress();
  // Whether a removal took a record out of the schema and the rebuild that
  // leaves its pages out has not ended yet (a kill, a full disk, damage
  // elsewhere): its pages stay in the file, which fails the quick check,
  // until the next removal finishes the rebuild. Throws VorpError::sqlite.
  bool rebuildOwed();

  // What SQLite's quick check (every page's structure, without comparing
  // indexes to their tables) found in an archive.
  struct QuickCheck {
    enum class Verdict {
      sound,
      damaged,     // detail: the first problem, with a note when there are more
      notChecked,  // detail: why the check could not run (a read error, a full disk, a lock)
    };
    Verdict verdict = Verdict::sound;
    std::string detail;
    // Damaged while a rebuild is owed (rebuildOwed()): the pages it leaves
    // out are part of what the check finds.
    bool rebuildOwed = false;
  };
  // The quick check of this store's file. A check that stops on damage
  // ("database disk image is malformed") found damage; one that could not
  // read the file was not a check. Never throws.
  QuickCheck quickCheck();
  // Opens the archive at `path` for inspection and checks it: a file that
  // is not an archive is damaged, one that could not be opened or read was
  // not checked. Never throws.
  static QuickCheck quickCheck(const std::string& path);

  // Makes every transaction committed so far durable: the write-ahead log
  // (and the database file) are synced to the disk, and the folder that holds
  // them. Commits otherwise wait for the next checkpoint to be synced
  // (synchronous=NORMAL), and a power cut before it can roll them back.
  // Throws VorpError::sqlite or PlatformError.
  void makeDurable();

  // --- conversations and threads ---

  std::vector<std::string> owners();
  // The first owner (in text order) of a stored message that is not
  // `owner`; canonically equivalent spellings are one owner. None for a
  // store that holds no message. Throws VorpError::sqlite.
  std::optional<std::string> otherOwnerThan(const std::string& owner);
  // Largest conversations first.
  std::vector<ConversationSummary> conversations(const std::string& owner);
  // One page of a conversation: undated messages first, then by date and guid.
  // The archived message of that guid; none where the archive holds none.
  std::optional<SearchHit> message(const std::string& guid);
  std::vector<SearchHit> messages(const std::string& owner, const std::string& conversationKey, int64_t limit,
                                  int64_t offset);
  // Every conversation key the owner's messages of the given chats are
  // under, with their counts, by chat identifier then key (byte order).
  // Throws VorpError::sqlite.
  std::vector<ChatKeyCount> chatKeys(const std::string& owner, const std::vector<std::string>& chatIdentifiers);
  // The attachments of the given messages, by message guid; messages without
  // attachments have no entry.
  std::map<std::string, std::vector<AttachmentRef>> attachments(const std::vector<std::string>& messageGUIDs);
  std::vector<ConversationProfile> conversationProfiles(const std::string& owner);

  // --- full-text search ---

  // The typed text as an FTS5 query in which every word is a quoted string
  // (a trailing "*" makes it a prefix); absent when no word remains.
  static std::optional<std::string> ftsQuery(std::string_view text);
  // Newest first, at most `limit` hits; both date bounds are inclusive.
  // Searching and counting throw VorpError::searchIndexIncomplete when the
  // index misses committed rows (see searchIndexComplete()).
  std::vector<SearchHit> search(const std::string& text, const std::optional<std::string>& owner,
                                const std::optional<std::string>& handle, std::optional<TimePoint> from,
                                std::optional<TimePoint> to, int64_t limit);
  // Matching messages, narrowed by owner only.
  int64_t searchCount(const std::string& text, const std::optional<std::string>& owner);
  // SQLite's query plan detail lines for a statement.
  std::vector<std::string> queryPlan(const std::string& sql, const std::vector<std::string>& bind);

  // --- counts and source presence ---

  int64_t messageCount(const std::string& owner);
  int64_t messageCount();
  // Messages that at least two sources have held.
  int64_t corroboratedCount();
  int64_t attachmentCount(const std::string& owner);
  // Oldest first; messages dated at or before 1970-01-01 are left out.
  std::vector<ActiveDay> activeDays(const std::string& owner);
  std::optional<DateRange> coveredRange(const std::string& owner);
  // Over the whole store. A failing read is reported, since deletion
  // verdicts rest on these.
  SourcePresence presence(const std::string& sourceID);
  SourcePresence attachmentPresence(const std::string& sourceID);
  std::vector<AttachmentHash> attachmentHashes(const std::string& sourceID);
  // The objects the attachment rows point at: every content hash a row
  // holds, each once, in ascending byte order. Throws VorpError::sqlite.
  std::vector<std::string> attachmentObjectHashes();
  // Runs `work` inside one read transaction, so that every read it makes on
  // this connection sees the archive at one moment, whatever a writer
  // commits meanwhile. Inside a transaction already open it just runs.
  // The work's own error passes through.
  void readAtOneMoment(const std::function<void()>& work);
  // Streams an owner's messages in ascending guid order; an exception thrown
  // by `row` stops the walk and passes through.
  void forEachMessageInManifestOrder(const std::string& owner, const std::function<void(const ManifestRow&)>& row);
  // By source id.
  std::vector<SourceContent> sourceContents();
  // By pair (a, b), a < b; pairs that share nothing are absent.
  std::vector<SourceOverlap> sourceOverlaps();

 private:
  // Runs `work` in one BEGIN IMMEDIATE ... COMMIT: all of it or none. On any
  // exception the transaction is rolled back and the work's own error goes
  // on (a failed rollback changes nothing the caller can act on). Where
  // SQLite ended the transaction itself (a commit whose sync failed), the
  // failure's result code stays on the connection.
  void inTransaction(const std::function<void()>& work);
  // holdsFrom()'s lookups, `byGuid` the places of `guids` in guid order;
  // sets `held` where the archive holds one.
  void heldIn(const std::string& sourceID, const std::vector<std::string>& guids, const std::vector<size_t>& byGuid,
              std::vector<bool>& held);
  void openForInspection();
  // Makes message_version where the archive lacks it, and lists the sources
  // read so far to be read whole once where their versions were last
  // brought in for fewer kinds than this build keeps.
  void armVersionReads();
  // Fails, writing nothing, when the archive records a newer format than
  // this build writes.
  void refuseNewerFormat();
  // Records the archive's identity (made once) and the format this build
  // writes, with its version, where the archive does not already say so.
  void recordArchiveInfo();
  // Moves the read records of the tables earlier builds kept them in to
  // this build's: those naming a computer into its per-computer tables,
  // those naming none aside (VorpStoreRows::unownedProgressTable).
  void moveOlderProgressRecords();
  // An inspection's open that failed, and whether for what the file holds
  // (damage, another program's file) or because it could not be read.
  class InspectionFailure;
  // Whether an SQLite result code says the file's content is damaged.
  static bool isDamage(int code);
  // Whether every stored message is the owner's (true for an empty store);
  // false when that cannot be read. Over the owner index: two short
  // searches.
  bool holdsOnlyOwner(const std::string& owner);

  std::string path_;
  SqliteConnection db_;
};

}  // namespace tessaly

template <>
struct std::hash<tessaly::VorpStore::ConversationSummary> {
  size_t operator()(const tessaly::VorpStore::ConversationSummary& s) const noexcept;
};
template <>
struct std::hash<tessaly::VorpStore::ConversationProfile> {
  size_t operator()(const tessaly::VorpStore::ConversationProfile& p) const noexcept;
};
template <>
struct std::hash<tessaly::VorpStore::AttachmentRef> {
  size_t operator()(const tessaly::VorpStore::AttachmentRef& a) const noexcept;
};
