#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "records/MessageVersion.h"
#include "records/Source.h"
#include "store/DatabaseFiles.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly {

// What a source holds: the guid and text of every message row and the guid
// of every attachment of a message, read from the source as it is now. The
// deletion verdicts compare this with the archive, so the read is whole or
// it fails: it goes through the same read-only opening as the archiving read
// (a private copy of a database that is being written, an in-place read
// repeated when the file changed meanwhile) and the file's integrity is
// checked beside it, since a damaged file can skip rows without an error.
class SourceGuidReader {
 public:
  struct Attachment {
    std::string guid;
    std::optional<std::string> filename;  // as recorded in the source
    // Whether the source says the file's transfer finished; absent where it
    // does not tell.
    std::optional<bool> transferFinished;
    // The guid of the first message that links it.
    std::string messageGUID;

    friend bool operator==(const Attachment&, const Attachment&) = default;
  };

  struct Contents {
    std::string databasePath;               // the Messages database that was read
    std::vector<std::string> messageGUIDs;  // one per message row that has a guid
    // By the same place: the text the row shows (ChatDBReader::shownText),
    // empty when it shows none.
    std::vector<std::string> messageTexts;
    // The places of rows whose formatted body (attributedBody) this version
    // cannot decode, whatever their text column shows: a text the archive
    // never took.
    std::vector<uint32_t> undecodableBodies;
    // Rows whose formatted body decodes to another text than their text
    // column (edited in the body only), by place in ascending order, with
    // the body's text: the archive keeps the text column's.
    std::vector<std::pair<uint32_t, std::string>> otherBodyTexts;
    // The places of rows with a subject line (the `subject` column), in
    // ascending order: a text the archive never takes.
    std::vector<uint32_t> subjects;
    // The places of rows that say more of their message than its text (a
    // group's new name, the message a reply or tapback is on, the member
    // added or removed, the send effect), in ascending order: the archive
    // keeps it only as a version.
    std::vector<uint32_t> details;
    // The places of rows linked beyond the one chat the archive's row keeps
    // (a second chat, or a chat only Recently Deleted names), in ascending
    // order: the archive keeps their links only as a version.
    std::vector<uint32_t> chatLinks;
    // The places of rows whose text column holds bytes that are not UTF-8,
    // in ascending order: the archive keeps such a text only repaired.
    std::vector<uint32_t> textsNotUtf8;
    // The places of rows holding content the archive does not take (app
    // data, an edit history, recently deleted parts), in ascending order.
    std::vector<uint32_t> contentNotKept;
    // By the same index as contentNotKept: that content's digest, so that
    // two folders' copies of a message compare by it, and what it is.
    enum class NotKept : uint8_t { appData, linkPreview, editHistory };
    std::vector<std::string> contentNotKeptDigests;
    std::vector<NotKept> contentNotKeptKinds;
    // Every version of what the rows hold beyond the archive's columns
    // (MessageVersion), by place in ascending order: what the archive must
    // hold for the folder to go.
    struct Version {
      uint32_t place;
      MessageVersion::Kind kind;
      std::string digest;

      friend bool operator==(const Version&, const Version&) = default;
    };
    std::vector<Version> versions;
    // By the same place as messageGUIDs: what an edit never changes of a
    // message (its date, its sender, its direction), as the archiving read
    // takes it; `handle` indexes `handles`, whose first entry stands for
    // none. A text the archive keeps as a version of a message stands only
    // for a row that is that message.
    struct Fixed {
      std::optional<int64_t> rawDate;
      uint32_t handle = 0;
      bool fromMe = false;

      friend bool operator==(const Fixed&, const Fixed&) = default;
    };
    std::vector<Fixed> messageFixed;
    std::vector<std::optional<std::string>> handles{std::nullopt};
    int64_t messagesWithoutGUID = 0;        // rows the archive can never hold
    // The attachments linked to a message with a guid, each guid once.
    std::vector<Attachment> attachments;
    // Each chat's members (ChatMembers), by chat identifier and the list's
    // digest: what the archive must hold for the folder to go.
    std::vector<std::pair<std::string, std::string>> chatMembers;

    int64_t messageRows() const { return static_cast<int64_t>(messageGUIDs.size()) + messagesWithoutGUID; }

    // Each place whose row holds a text the archive never takes whole (an
    // undecodable body, a subject line, bytes that are not UTF-8, what it
    // says beyond its text, its chats beyond one); a row may be named more
    // than once.
    template <typename Each>
    void forEachTextNotTaken(Each each) const {
      for (const std::vector<uint32_t>* places : {&undecodableBodies, &subjects, &textsNotUtf8, &details, &chatLinks})
        for (const uint32_t place : *places) each(place);
    }
  };

  // Given the contents while the file's integrity check still runs, so that
  // work on them overlaps the check (which reads every page and takes most
  // of the time). The read may still fail after it, and a repeated read
  // calls it again: only the last call before a successful return counts.
  using WhileChecked = std::function<void(const Contents&)>;

  // The Messages database of the source as its kind locates it
  // (SourceKind::messagesDatabase): a Mac's Messages folder's or a live
  // chat.db, a phone backup's sms.db found through the backup's index. A
  // kind that holds no Messages database gives empty contents. Throws VorpError
  // when the source cannot be read in full now: missing, unreadable, damaged
  // or changing throughout every attempt.
  static Contents read(const Source& source, const WhileChecked& whileChecked = {});

  // Of the attachments named (by guid), what the source's Messages database
  // says now of each one's transfer: true when it has finished
  // (VorpAttachment::finishedTransferState), false when not. A database
  // being written is read from a private copy, as read() reads it, but
  // without the integrity check. Never fails: a source that cannot be read,
  // or has no `transfer_state` column, says nothing, nor does a row without
  // a state.
  static std::map<std::string, bool> transferStates(const Source& source, const std::vector<std::string>& guids);

  // Runs `ask` on the source's Messages database as the archiving read
  // opens it: a database being written in a private copy with its log
  // (LiveDatabaseCopies::toRead: the run's own, else one that goes before
  // this returns); else in place. False for a kind without
  // such a database. Throws what opening it throws.
  static bool withMessagesDatabase(const Source& source, const std::function<void(ReadOnlyDatabase&)>& ask);
  // The same for one Messages database (with its log where DatabaseFiles
  // names it).
  static void withDatabase(const DatabaseFiles& database, const std::function<void(ReadOnlyDatabase&)>& ask);
  // As withMessagesDatabase(), `ask` told too whether what it reads are the
  // very files a check found sound with their indexes whole
  // (ChatDBReader::DeferredChecks::checkedWhole()).
  static bool withCheckedMessagesDatabase(const Source& source,
                                          const std::function<void(ReadOnlyDatabase&, bool checkedWhole)>& ask);
  // The same for one Messages database.
  static void withCheckedDatabase(const DatabaseFiles& database,
                                  const std::function<void(ReadOnlyDatabase&, bool checkedWhole)>& ask);

  // One Messages database (with its log where DatabaseFiles names it), as
  // read() reads it.
  static Contents readDatabase(const DatabaseFiles& database, const WhileChecked& whileChecked = {});
  // The same read, with `alsoAsk` run first on the very connection the
  // contents are read from: what it takes (a count, a date) is of the same
  // rows, the log's included. A read repeated runs it again.
  static Contents readDatabaseWith(const DatabaseFiles& database, const std::function<void(ReadOnlyDatabase&)>& alsoAsk,
                                   const WhileChecked& whileChecked = {});
};

}  // namespace tessaly
