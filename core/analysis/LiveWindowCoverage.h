#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ingest/AttachmentStore.h"
#include "ingest/SourceGuidReader.h"
#include "records/CoverageReport.h"
#include "records/Source.h"
#include "store/VorpStore.h"

namespace tessaly {

// The live Messages database against the owner's archive, compared as the
// deletion verdict compares a folder (ContentComparison): the archive covers
// the live window only when it holds every live message with every text it
// holds and every live attachment file as a verified object. Advice to let
// Messages delete sooner rests on this, so whatever falls short is counted,
// for the advice to hold back and say why.
struct LiveWindowCoverage {
  // Live message rows the archive lacks that a scan would bring in.
  int64_t missing = 0;
  // Live message rows the archive lacks because the filter rules kept them
  // out: no scan brings them in while the rules stand.
  int64_t keptOut = 0;
  // Archived messages the live database does not hold.
  int64_t onlyInArchive = 0;
  int64_t textsDiffering = 0;     // live texts other than the archived ones
  int64_t bodiesNotKept = 0;      // formatted bodies with a text the archive does not keep
  int64_t undecodableBodies = 0;  // formatted bodies this version cannot read
  int64_t subjects = 0;           // subject lines, which the archive does not take
  int64_t textsNotUtf8 = 0;       // texts the archive keeps only repaired
  // Rows that say more of their message than its text (a group's name, the
  // message a reply or tapback is on, a member, a send effect), not kept.
  int64_t details = 0;
  // Live chats whose member list the archive does not keep.
  int64_t chatMembersNotKept = 0;
  // Rows linked beyond the one chat the archive's row keeps (a second
  // chat, a chat only Recently Deleted names), not kept.
  int64_t chatLinks = 0;
  int64_t contentNotKept = 0;     // messages holding app data or an edit history, which the archive does not take
  int64_t linkPreviewsNotKept = 0;  // messages holding a link preview, which the archive does not take either
  int64_t filesUnverified = 0;    // live attachment files without a verified object
  int64_t filesDiffering = 0;     // live attachment files of other bytes than the objects'
  int64_t filesNowhere = 0;       // live attachment rows with neither a file here nor a verified object
  int64_t filesNotRead = 0;       // live attachment rows at places no ingest reads, without a verified object
  int64_t filesKeptOut = 0;       // live attachment files of messages the filter rules keep out
  // Archived objects that live attachment files are held by, hashed now:
  // a size that matches says nothing of bytes changed since the last check.
  int64_t objectsDamaged = 0;     // holding other bytes than their names
  int64_t objectsUnreadable = 0;  // not there or not readable now

  // Nothing of the live database is missing from the archive.
  bool covers() const;
  // Why it does not cover, besides `missing` (which the caller says with
  // "Run a scan first"): one phrase per kind of shortfall, in a fixed order.
  std::vector<std::string> shortfalls() const;

  // `contents` is the live database as read now; `live` the registered
  // sources that read it (none: the files and the rules are not compared,
  // and only the messages and texts count). `archivedMessages` is the
  // owner's message count, `owner` whose archive `store` is. Throws
  // VorpError when the archive cannot be read.
  static LiveWindowCoverage compare(const SourceGuidReader::Contents& contents, const std::vector<Source>& live,
                                    VorpStore& store, const AttachmentStore& objects,
                                    const std::optional<CoverageReport>& lastRun, int64_t archivedMessages,
                                    const std::string& owner);

  // The registered sources of `owner` that read the Messages database at
  // `liveDatabase` (links resolved): those that archive what arrives there.
  static std::vector<Source> liveSources(const std::vector<Source>& registered, const std::string& owner,
                                         const std::string& liveDatabase);

  // Whether the owner's archive keeps what Messages deletes from the live
  // database at `liveDatabase`: a registered source of the owner reads it,
  // it can be read in full now, and the archive at `storePath` (its objects
  // at `objects`) holds all it holds. False whenever that cannot be told.
  // Reads the live database whole: never on a thread that must answer.
  static bool archiveKeeps(const std::vector<Source>& registered, const std::string& owner,
                           const std::string& liveDatabase, const std::string& storePath,
                           const AttachmentStore& objects, const std::optional<CoverageReport>& lastRun);
};

}  // namespace tessaly
