#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <optional>
#include <vector>

#include "analysis/ArchiveLookup.h"
#include "analysis/ContentComparison.h"
#include "analysis/OneSource.h"
#include "analysis/OtherFolders.h"
#include "analysis/PhoneBackupFolder.h"
#include "ingest/SourceGuidReader.h"
#include "store/VorpStore.h"

namespace tessaly {

// The comparison of what the source holds now with the archive.
struct SourceComparison {
  // An archived message of the judged source whose list names other
  // folders: held elsewhere only if one of them holds it now, which is
  // known once every source has been read.
  struct PendingRow {
    uint32_t guid;   // its place in the source's list, then its entry in the owner's HeldGuids
    uint32_t named;  // OtherFolders::set
    int64_t rows;    // how often the source lists it
  };

  int64_t archived = 0;            // message rows of the source the archive holds
  int64_t notInArchive = 0;        // message rows the archive lacks
  int64_t namedByNoSource = 0;     // archived, but no source list names anyone
  // Archived, and named by the source alone: what only it holds, whatever
  // the archive's count of such messages says (the source may have let some
  // go since they were archived).
  int64_t namedByItAlone = 0;
  int64_t messagesNamedByItAlone = 0;  // the same, each guid once
  // Archived messages named by the source alone that it no longer holds:
  // the archive keeps their only copy.
  int64_t archivedAloneOnly = 0;
  // Archived, named by other sources, none of which can hold it now.
  int64_t heldByNoOtherFolder = 0;
  std::vector<PendingRow> pending;
  int64_t attachmentsVerified = 0; // of the source's attachments
  std::vector<PhoneBackupFolder::HeldAttachment> held;
  // The source's texts against the archive's.
  ContentComparison::Texts texts;
  // The places of rows holding a text the archive keeps neither in its row
  // nor as a version (an undecodable body, a subject line, a text that is
  // not UTF-8, what it says beyond its text); a row may be named more than
  // once.
  std::vector<uint32_t> textsNotTaken;
  // Rows with a formatted body this version cannot read.
  int64_t undecodableBodies = 0;
  // Rows with a subject line, which the archive does not take.
  int64_t subjects = 0;
  // Rows whose text is not UTF-8, which the archive keeps only repaired.
  int64_t textsNotUtf8 = 0;
  // Rows that say more of their message than its text (a group's new name,
  // the message a reply or tapback is on, a member, a send effect).
  int64_t details = 0;
  // Rows linked beyond the one chat the archive's row keeps (a second
  // chat, a chat only Recently Deleted names).
  int64_t chatLinks = 0;
  // Rows holding content the archive does not take (app data, a link
  // preview, an edit history, recently deleted parts), each with that
  // content's digest and whether the row holds nothing else (no text, no
  // attachment).
  struct NotKept {
    std::string guid;
    std::string digest;  // empty: not compared, held nowhere else
    SourceGuidReader::Contents::NotKept kind = SourceGuidReader::Contents::NotKept::appData;
    bool nothingElse = false;
    bool archived = false;  // the archive keeps this version of it
  };
  std::vector<NotKept> contentNotKept;
  // Of those, what deleting the source loses (countLost): the rows holding
  // nothing else, and the others by what they hold.
  int64_t onlyContentNotKept = 0;
  int64_t appDataNotKept = 0;
  // The conversation and the day of the first of them the archive has a row
  // of ("in Alice, 2023-03-08"), to name what the app data is about.
  std::optional<std::string> appDataAbout;
  int64_t linkPreviewsNotKept = 0;
  int64_t editHistoriesNotKept = 0;
  // The source's attachment files the archive has rows for, by the paths
  // its database records (located when judged).
  std::vector<ContentComparison::AttachmentFile> files;
  // The store's presence counts, when the comparison walked the whole table.
  std::optional<VorpStore::SourcePresence> presence;
  // The source's chats whose member list the archive does not keep.
  int64_t chatMembersNotKept = 0;

  // The source's messages against the archive's. Without `othersMayHoldIt`
  // (the owner has no other folder) no message of the source is held
  // elsewhere. Touches nothing shared but the archive's connection, so two
  // sources' comparisons may walk at once.
  static SourceComparison ofMessages(const OneSource& source, const SourceGuidReader::Contents& contents,
                                     ArchiveLookup& archive, OtherFolders& otherFolders, bool othersMayHoldIt);
  // Counts the rows of contentNotKept whose content deleting the source
  // loses: those whose version the archive does not keep. No other folder
  // vouches for it: the folder in use is trimmed by Messages, a phone backup
  // rewritten by the next backup.
  void countLost();
  // Adds the source's attachments against the archive's objects.
  void addAttachments(const SourceGuidReader::Contents& contents, ArchiveLookup& archive,
                      ContentComparison::ObjectEvidence& evidence);
  // Adds the source's chats' member lists against the owner's archive.
  void addChatMembers(const SourceGuidReader::Contents& contents, ArchiveLookup& archive, const std::string& owner);
};

}  // namespace tessaly
