#include "analysis/DeletionSafetyAnalyzer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/ArchiveLookup.h"
#include "analysis/ContentComparison.h"
#include "analysis/HeldGuids.h"
#include "analysis/ObjectEvidence.h"
#include "analysis/PhoneBackupFolder.h"
#include "analysis/RemovalPlan.h"
#include "analysis/SameFolderSources.h"
#include "common/Path.h"
#include "platform/FileSystem.h"
#include "records/SourceFormat.h"
#include "ingest/AttachmentRepair.h"
#include "ingest/SourceKind.h"
#include "settings/MachineIdentity.h"
#include "store/VorpStoreRows.h"

// How the analysis runs on threads.
//
// - The caller's thread prepares every source (opens the stores, loads the
//   object evidence, counts what is not read) and later lists the verdicts
//   and plans the removals; no other thread runs then.
// - Two reading threads (gatherEvidence) each read and compare sources of
//   their own. A reading thread reaches an owner's archive only through its
//   ReadingThread: the walk of a source's messages runs on a connection of
//   that thread's own where one opens, free of the other thread; every
//   other step (the attachments, the counts, the object evidence, and the
//   walk where no connection of its own opens) runs on the store's own
//   connection in the store's turn (archiveTurn_).
// - While a reading thread walks, an asynchronous task enters the guids the
//   source holds into the owner's held guids; the thread waits for it
//   before it releases the guids not vouched for. Every change to the held
//   guids takes the held guids' turn (heldTurn_).
// - Two deciding threads (decide) each judge sources of their own once
//   every source has been read: they read the held guids, which nothing
//   changes any more, and touch the object evidence only through its calls
//   made safe for several threads; they touch no store.
//
// archiveTurn_ guards the stores' own connections, their lookups, the
// object evidence's other calls and the awaited attachments; heldTurn_
// guards the held guids. No thread holds both at once.

namespace tessaly {
namespace {

using std::to_string;

const char* const kNoReadableMessages =
    "holds no readable messages, so nothing can be corroborated \u2014 a human must decide what this archive is worth";

const char* const kArchiveNotSynced =
    "the last run could not sync the archive to the disk, so what it stored may not be on the disk \u2014 run an "
    "ingest again, which syncs it, before deleting anything";

const SourceCoverage* lastRunEntry(const std::optional<CoverageReport>& lastRun, const std::string& sourceID) {
  if (!lastRun) return nullptr;
  for (const SourceCoverage& s : lastRun->sources)
    if (s.sourceID == sourceID) return &s;
  return nullptr;
}

using ContentComparison::ObjectEvidence;

// The ids that stand for one source: the source's own, and those of every
// other registration of its folder, which can never corroborate it.
class OneSource {
 public:
  explicit OneSource(std::vector<std::string> ids) : ids_(std::move(ids)) {}

  bool registeredOnce() const { return ids_.size() == 1; }
  const std::vector<std::string>& ids() const { return ids_; }

  // Whether a source list names this source, and whether it names another.
  bool namedIn(const std::optional<std::string_view>& seenIn) const {
    if (registeredOnce()) return ArchiveLookup::namesSource(seenIn, ids_.front());
    if (!seenIn) return false;
    for (const std::string& element : VorpStoreRows::splitSourceList(*seenIn))
      if (isOurs(element)) return true;
    return false;
  }
  bool anotherNamedIn(const std::optional<std::string_view>& seenIn) const {
    if (registeredOnce()) return ArchiveLookup::namesAnotherSource(seenIn, ids_.front());
    if (!seenIn) return false;
    for (const std::string& element : VorpStoreRows::splitSourceList(*seenIn))
      if (!isOurs(element)) return true;
    return false;
  }
  bool isOurs(std::string_view id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }

 private:
  std::vector<std::string> ids_;
};

// Which sources a source list names that could hold another copy of a
// judged source's message now: registered sources of the same owner that
// are other folders (an id no longer registered, or another registration
// of the judged folder, vouches for nothing). Lists are looked at once
// each: an archive holds few distinct ones.
class OtherFolders {
 public:
  // `candidates`: the owner's sources that hold a Messages database, by id,
  // with their number among them (as HeldGuids counts them).
  OtherFolders(const std::map<std::string, size_t, std::less<>>& candidates, OneSource judged)
      : candidates_(candidates), judged_(std::move(judged)) {}
  OtherFolders(const OtherFolders&) = delete;
  OtherFolders& operator=(const OtherFolders&) = delete;

  // The set of sources a list names, as an index for set(); none when it
  // names none.
  std::optional<uint32_t> namedIn(std::string_view seenIn) {
    // Rows of one source mostly come with one list, one after another.
    if (last_ != byList_.end() && last_->first == seenIn) return last_->second;
    const auto known = byList_.find(seenIn);
    if (known != byList_.end()) {
      last_ = known;
      return known->second;
    }
    std::vector<size_t> named;
    for (const std::string& id : VorpStoreRows::splitSourceList(seenIn)) {
      if (judged_.isOurs(id)) continue;
      const auto found = candidates_.find(id);
      if (found != candidates_.end() && std::find(named.begin(), named.end(), found->second) == named.end())
        named.push_back(found->second);
    }
    std::optional<uint32_t> index;
    if (!named.empty()) {
      index = static_cast<uint32_t>(sets_.size());
      sets_.push_back(std::move(named));
    }
    last_ = byList_.emplace(std::string(seenIn), index).first;
    return index;
  }
  const std::vector<size_t>& set(uint32_t index) const { return sets_[index]; }

 private:
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };

  const std::map<std::string, size_t, std::less<>>& candidates_;
  OneSource judged_;
  using ByList = std::unordered_map<std::string, std::optional<uint32_t>, TextHash, std::equal_to<>>;
  ByList byList_;
  ByList::const_iterator last_ = byList_.end();
  std::vector<std::vector<size_t>> sets_;
};

// An archived message of the judged source whose list names other folders:
// held elsewhere only if one of them holds it now, which is known once every
// source has been read.
struct PendingRow {
  uint32_t guid;   // its place in the source's list, then its entry in the owner's HeldGuids
  uint32_t named;  // OtherFolders::set
  int64_t rows;    // how often the source lists it
};

// The comparison of what the source holds now with the archive.
struct SourceComparison {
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
  // Rows with a formatted body this version cannot read.
  int64_t undecodableBodies = 0;
  // Rows with a subject line, which the archive does not take.
  int64_t subjects = 0;
  // Rows whose text is not UTF-8, which the archive keeps only repaired.
  int64_t textsNotUtf8 = 0;
  // Rows holding content the archive does not take (app data, an edit
  // history, recently deleted parts): with nothing else (no text, no
  // attachment), and besides what the archive keeps.
  int64_t onlyContentNotKept = 0;
  int64_t alsoContentNotKept = 0;
  // The source's attachment files the archive has rows for, by the paths
  // its database records (located when judged).
  std::vector<ContentComparison::AttachmentFile> files;
  // The store's presence counts, when the comparison walked the whole table.
  std::optional<VorpStore::SourcePresence> presence;
};

// The source's messages against the archive's. Without `othersMayHoldIt`
// (the owner has no other folder) no message of the source is held
// elsewhere. Touches nothing shared but the archive's connection, so two
// sources' comparisons may walk at once.
SourceComparison compareMessages(const OneSource& source, const SourceGuidReader::Contents& contents,
                                 ArchiveLookup& archive, OtherFolders& otherFolders, bool othersMayHoldIt) {
  SourceComparison c;
  // As VorpStore::presence counts: rows whose list names the source, and of
  // those the rows whose list holds no comma. (A folder registered more than
  // once is counted over all its ids by the caller.)
  VorpStore::SourcePresence presence;
  // The texts are compared in the same lookup or walk.
  ContentComparison::Places places(contents.messageGUIDs);
  // What a source list says of the source, for the list met last: rows
  // mostly come with the list of the row before, and a walk meets every row.
  struct Named {
    std::string list;
    bool listed = false;  // a list was met
    bool ours = false, another = false, alone = false;
  } last;
  const auto listOf = [&](const std::optional<std::string_view>& seenIn) -> const Named& {
    if (!seenIn) {
      static const Named none;
      return none;
    }
    if (!last.listed || last.list != *seenIn) {
      last.list.assign(seenIn->data(), seenIn->size());
      last.listed = true;
      last.ours = source.namedIn(seenIn);
      last.another = source.anotherNamedIn(seenIn);
      last.alone = seenIn->find(',') == std::string_view::npos;
    }
    return last;
  };
  // A guid the archive's table holds twice (a table this program never
  // writes) is met once: a second row must not stand in for a message of
  // the source that the archive lacks.
  std::vector<bool> met(contents.messageGUIDs.size(), false);
  const bool walked = archive.messagesWithTextsAmong(
      contents.messageGUIDs,
      [&](uint32_t place, int64_t rows, const std::optional<std::string_view>& seenIn,
          const std::optional<std::string_view>& text) {
        if (met[place]) return;
        met[place] = true;
        c.archived += rows;
        ContentComparison::compareText(places.of(place, rows), contents.messageTexts,
                                       text.value_or(std::string_view()), c.texts, contents.otherBodyTexts);
        // Rows that name this source alone are the store's unique count
        // already; a list naming others counts only for the folders among
        // them that are registered now, and only when they hold the row.
        const Named& list = listOf(seenIn);
        if (list.another) {
          const std::optional<uint32_t> named = othersMayHoldIt ? otherFolders.namedIn(*seenIn) : std::nullopt;
          if (named)
            c.pending.push_back(PendingRow{place, *named, rows});
          else
            c.heldByNoOtherFolder += rows;
        } else if (!list.ours) {
          c.namedByNoSource += rows;
        } else {
          c.namedByItAlone += rows;
          ++c.messagesNamedByItAlone;
        }
      },
      [&](const std::optional<std::string_view>& seenIn) {
        if (!source.registeredOnce()) return;
        const Named& list = listOf(seenIn);
        if (!list.ours) return;
        ++presence.present;
        if (list.alone) ++presence.uniqueToSource;
      });
  if (walked && source.registeredOnce()) c.presence = presence;
  c.notInArchive = contents.messageRows() - c.archived;
  c.undecodableBodies = static_cast<int64_t>(contents.undecodableBodies.size());
  c.subjects = static_cast<int64_t>(contents.subjects.size());
  c.textsNotUtf8 = static_cast<int64_t>(contents.textsNotUtf8.size());
  if (!contents.contentNotKept.empty()) {
    std::set<std::string_view> withAttachments;
    for (const SourceGuidReader::Attachment& a : contents.attachments) withAttachments.insert(a.messageGUID);
    for (const uint32_t place : contents.contentNotKept) {
      const bool nothingElse = (place >= contents.messageTexts.size() || contents.messageTexts[place].empty()) &&
                               withAttachments.count(contents.messageGUIDs[place]) == 0;
      ++(nothingElse ? c.onlyContentNotKept : c.alsoContentNotKept);
    }
  }
  return c;
}

// The source's attachments against the archive's objects.
void compareAttachments(const SourceGuidReader::Contents& contents, ArchiveLookup& archive, ObjectEvidence& evidence,
                        SourceComparison& c) {
  ContentComparison::Attachments attachments = ContentComparison::attachments(archive, evidence, contents.attachments);
  c.attachmentsVerified = attachments.verified;
  c.files = std::move(attachments.files);
  c.held = std::move(attachments.held);
}

// Why archived attachments of a source lack verified bytes, as far as the
// archive knows: what the advice names.
struct UnverifiedCauses {
  int64_t unmended = 0;      // damaged objects no source could mend
  int64_t notWritten = 0;    // damaged objects whose repair could not be written
  int64_t awaited = 0;       // files not on disk yet when their rows were read
  int64_t beingWritten = 0;  // files still being written when they were read
  int64_t refused = 0;       // files at recorded paths outside their source

  int64_t total() const { return unmended + notWritten + awaited + beingWritten + refused; }
};

// What helps `unverified` attachments whose bytes the archive lacks.
std::string advice(const UnverifiedCauses& causes, int64_t unverified) {
  std::vector<std::string> parts;
  if (causes.unmended >= 1) parts.push_back(AttachmentRepair::unmendedSentence(causes.unmended));
  if (causes.notWritten >= 1) parts.push_back(AttachmentRepair::notWrittenSentence(causes.notWritten));
  // "1 attachment file was …" or "N attachment files were …".
  const auto counted = [&parts](int64_t n, const char* one, const char* many) {
    if (n >= 1) parts.push_back(to_string(n) + (n == 1 ? one : many));
  };
  counted(causes.awaited,
          " attachment file was not on disk yet when its message was read; each ingest with "
          "--attachments looks for it again and stores it once it is there",
          " attachment files were not on disk yet when their messages were read; each ingest with "
          "--attachments looks for them again and stores them once they are there");
  counted(causes.beingWritten,
          " attachment file was still being written when read; each ingest with --attachments "
          "looks for it again and stores it once it is whole",
          " attachment files were still being written when read; each ingest with --attachments "
          "looks for them again and stores them once they are whole");
  counted(causes.refused, " attachment file is recorded at a path outside its source, which no ingest reads",
          " attachment files are recorded at paths outside their source, which no ingest reads");
  if (unverified > causes.total() || parts.empty()) parts.push_back("run an ingest with --attachments");
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

// "1 message …" or "N messages …": the count and the words that agree
// with it.
std::string countedAs(int64_t n, const char* one, const char* many) { return to_string(n) + (n == 1 ? one : many); }

void runChecks(const SourceComparison& c, int64_t attachmentRows, const UnverifiedCauses& causes, bool readElsewhere,
               SourceDeletionReport& r) {
  std::vector<std::string>& reasons = r.reasons;
  r.verdict = DeletionVerdict::safeToDelete;
  if (r.messagesInSource == 0) {
    r.verdict = DeletionVerdict::unknown;
    reasons.push_back("zero messages were read from this source \u2014 nothing to compare");
  }
  if (c.notInArchive >= 1) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(c.notInArchive) + " of " + to_string(r.messagesInSource) +
                      " messages are NOT present in the vorp");
  }
  if (r.messagesUniqueToSource >= 1) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(r.messagesUniqueToSource) +
                      " messages exist ONLY in this source \u2014 deleting it destroys them");
  }
  if (c.archivedAloneOnly >= 1 && readElsewhere) {
    // Not known to be only in the vorp, nor known to be anywhere else: the
    // verdict stays as it would be either way.
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(countedAs(c.archivedAloneOnly,
                                " message archived under this source's id is no longer in it; another computer's "
                                "source of that id was read too and may hold it, but this report cannot read that "
                                "source, so the vorp may hold its only copy",
                                " messages archived under this source's id are no longer in it; another computer's "
                                "source of that id was read too and may hold them, but this report cannot read that "
                                "source, so the vorp may hold their only copy"));
  } else if (c.archivedAloneOnly >= 1) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(countedAs(c.archivedAloneOnly,
                                " message archived from this source alone is no longer in it, so the vorp holds its "
                                "only copy",
                                " messages archived from this source alone are no longer in it, so the vorp holds "
                                "their only copy"));
  }
  if (c.namedByNoSource >= 1) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(c.namedByNoSource) +
                      " messages of this source are in the vorp without any source named for them, so no other "
                      "source corroborates them");
  }
  bool attachmentReasonGiven = false;
  if (r.attachmentsUniqueToSource >= 1 && r.attachmentsHashVerified < r.attachmentsUniqueToSource) {
    r.verdict = DeletionVerdict::notSafe;
    attachmentReasonGiven = true;
    reasons.push_back(to_string(r.attachmentsUniqueToSource - r.attachmentsHashVerified) +
                      " attachments exist only here and their bytes are NOT hash-verified in the vorp");
  }
  // Verified bytes count for the source only when they were read from it:
  // a folder no run has read vouches for none of its files.
  const int64_t verified = std::min(c.attachmentsVerified, r.attachmentsHashVerified);
  if (r.attachmentsInSource >= 1 && verified < r.attachmentsInSource) {
    r.verdict = DeletionVerdict::notSafe;
    attachmentReasonGiven = true;
    reasons.push_back("only " + to_string(verified) + " of " + to_string(r.attachmentsInSource) +
                      " attachments are hash-verified in the vorp's object store \u2014 " +
                      advice(causes, r.attachmentsInSource - verified));
  }
  // Every archived attachment row of the source must have its bytes too,
  // including rows of attachments the source no longer lists.
  if (!attachmentReasonGiven && r.attachmentsHashVerified < attachmentRows) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(attachmentRows - r.attachmentsHashVerified) + " of " + to_string(attachmentRows) +
                      " archived attachments of this source are NOT hash-verified in the vorp's object store "
                      "\u2014 " + advice(causes, attachmentRows - r.attachmentsHashVerified));
  }
}

// A folder is never safe while it holds files the archive does not stand
// for: `count` counts them; `folder` names the folder ("the folder"), and
// `besides` says what else it holds and what the others are.
void checkOtherFiles(const std::function<PhoneBackupFolder::OtherFiles()>& count, const std::string& folder,
                     const std::string& besides, SourceDeletionReport& r) {
  PhoneBackupFolder::OtherFiles other;
  try {
    other = count();
  } catch (const std::exception& e) {
    if (r.verdict == DeletionVerdict::safeToDelete) r.verdict = DeletionVerdict::unknown;
    r.reasons.push_back(folder + " could not be examined in full (" + e.what() + "), so what else it holds is unknown");
    return;
  }
  if (other.files == 0) return;
  r.verdict = DeletionVerdict::notSafe;
  r.reasons.push_back(folder + " holds " + to_string(other.files) + " other files (" + to_string(other.bytes) +
                      " bytes) besides " + besides);
}

// A phone backup folder is never safe while it holds more than the archive
// stands for.
void checkBackupFolder(const Source& source, const std::vector<PhoneBackupFolder::HeldAttachment>& held,
                       SourceDeletionReport& r) {
  checkOtherFiles([&] { return PhoneBackupFolder::otherFiles(source.path, held); }, "the backup folder",
                  "its bookkeeping, its Messages database and the message attachments the vorp holds \u2014 photos, "
                  "app data and settings that deleting it destroys",
                  r);
}

// A folder whose messages hold other texts than the archive's under the
// same guids (an edited message, a text kept only in a formatted body that
// was edited or cannot be read, a subject line, bytes that are not UTF-8)
// holds texts that deleting it loses.
void checkTexts(const SourceComparison& c, SourceDeletionReport& r) {
  const auto add = [&r](int64_t n, const char* one, const char* many) {
    if (n < 1) return;
    r.verdict = DeletionVerdict::notSafe;
    r.reasons.push_back(countedAs(n, one, many));
  };
  add(c.texts.differing, " message here differs from its archived text", " messages here differ from their archived text");
  add(c.texts.bodiesNotKept, " message here holds a text the vorp does not keep",
      " messages here hold a text the vorp does not keep");
  add(c.undecodableBodies,
      " message here holds a formatted body this version cannot read, so the vorp does not keep its text",
      " messages here hold a formatted body this version cannot read, so the vorp does not keep their text");
  add(c.subjects, " message here holds a subject line the vorp does not keep",
      " messages here hold a subject line the vorp does not keep");
  add(c.textsNotUtf8, " message here holds a text that is not UTF-8, which the vorp keeps only repaired",
      " messages here hold a text that is not UTF-8, which the vorp keeps only repaired");
  // The archive keeps nothing of a message whose only content is such: it
  // vouches for none of it. Of the others it keeps the rest, not this.
  add(c.onlyContentNotKept, " message here holds nothing but app data or an edit history, which the vorp does not keep",
      " messages here hold nothing but app data or an edit history, which the vorp does not keep");
  if (c.alsoContentNotKept >= 1) {
    r.verdict = DeletionVerdict::notSafe;
    r.reasons.push_back("deleting this folder loses the app data or edit history of " +
                        countedAs(c.alsoContentNotKept, " message", " messages") + ", which the vorp does not keep");
  }
}

// Whether the source's path is a folder that holds its Messages database
// (and so may hold other files), not the database file itself.
bool holdsFolder(const Source& source) {
  const SourceKind kind = SourceKinds::of(source.format);
  return kind.yieldsMessages() && !kind.databaseFile.empty() && !kind.wholeDeviceBackup;
}

// A folder about to be called safe leans on the archive's objects: each is
// hashed now, since a size that matches says nothing of bit rot. A damaged
// one is repaired from a folder's whole file where one is at hand, and the
// folder stays until a later check finds the archive's copy sound.
void checkObjects(ObjectEvidence& evidence, const std::vector<std::string>& leanedOn,
                  const std::vector<ContentComparison::AttachmentFile>& files,
                  const std::map<std::string, std::string>& wholeFiles, SourceDeletionReport& r) {
  const ContentComparison::ObjectsHashed hashed = ContentComparison::hashObjects(evidence, leanedOn, files, wholeFiles);
  const int64_t damaged = hashed.damaged, repaired = hashed.repaired;
  if (damaged + repaired + hashed.unreadable == 0) return;
  // The rows counted by their objects' size alone lose the damaged ones.
  r.attachmentsHashVerified -= hashed.unsoundLeanedOn;
  // Objects that cannot be read now tell nothing of their bytes (a drive
  // unplugged during the check reads so): no judgement, unless others were
  // found damaged.
  r.verdict = damaged + repaired >= 1 ? DeletionVerdict::notSafe : DeletionVerdict::unknown;
  if (hashed.unreadable >= 1)
    r.reasons.push_back(countedAs(hashed.unreadable,
                                  " attachment object in the vorp that this folder leans on could not be read now",
                                  " attachment objects in the vorp that this folder leans on could not be read now") +
                        " \u2014 if the archive is on a drive, check that it is connected, then check again");
  if (damaged >= 1)
    r.reasons.push_back(countedAs(damaged, " attachment object in the vorp that this folder leans on holds",
                                  " attachment objects in the vorp that this folder leans on hold") +
                        " other bytes than recorded — run an ingest with --attachments --full-verify, which "
                        "repairs damaged objects from the sources' files");
  if (repaired >= 1)
    r.reasons.push_back(countedAs(repaired, " attachment object in the vorp that this folder leans on held",
                                  " attachment objects in the vorp that this folder leans on held") +
                        " other bytes than recorded and " + (repaired == 1 ? "was" : "were") +
                        " repaired now from the folders' files" +
                        (hashed.keptAside >= 1 ? " (the damaged copies are kept in " + evidence.damagedFolder() + ")"
                                               : std::string()) +
                        " — check again before deleting this folder");
}

// A Messages folder is never safe while it holds files the archive does not
// stand for (old transcripts, files no message row names).
void checkMessagesFolder(const Source& source, const std::vector<std::string>& setAside, ObjectEvidence& evidence,
                         const std::vector<std::string>& judgedApart, SourceDeletionReport& r) {
  // Such a file counts as archived only when the object, hashed now, holds
  // its bytes.
  const ContentComparison::Archived archived = ContentComparison::archivedObjects(evidence);
  checkOtherFiles(
      [&] {
        return ContentComparison::otherFiles(source.path, source.databasePath(), setAside, archived, judgedApart);
      },
      "the folder",
      "its Messages database and the message attachments the vorp holds \u2014 files that deleting it destroys", r);
}

// The archived attachment rows of every id of the source, each row once.
std::vector<VorpStore::AttachmentHash> attachmentHashesOf(VorpStore& store, const OneSource& source) {
  if (source.registeredOnce()) return store.attachmentHashes(source.ids().front());
  std::vector<VorpStore::AttachmentHash> out;
  std::set<std::string> seen;
  for (const std::string& id : source.ids())
    for (VorpStore::AttachmentHash& row : store.attachmentHashes(id))
      if (seen.insert(row.guid).second) out.push_back(std::move(row));
  return out;
}

int severity(DeletionVerdict verdict) {
  switch (verdict) {
    case DeletionVerdict::safeToDelete: return 0;
    case DeletionVerdict::unknown: return 1;
    case DeletionVerdict::notSafe: return 2;
  }
  return 2;
}

// One folder registered under several ids is one entry, listed under the
// id it was registered as first (ids are in registration order): the
// gravest of its registrations' verdicts (the earlier id on a tie), saying
// so first. The other ids' entries go, so that the folder is counted and
// listed once; the paths of other folders that share its database stay.
void listOnce(std::vector<SourceDeletionReport>& sources, const SameFolderSources::Group& group) {
  const std::vector<std::string>& ids = group.ids;
  auto entryOf = [&](const std::string& id) {
    return std::find_if(sources.begin(), sources.end(), [&](const SourceDeletionReport& r) { return r.sourceID == id; });
  };
  const auto first = entryOf(ids.front());
  if (first == sources.end()) return;
  auto gravest = first;
  for (const std::string& id : ids) {
    const auto it = entryOf(id);
    if (it != sources.end() && severity(it->verdict) > severity(gravest->verdict)) gravest = it;
  }
  if (gravest != first) {
    // The same folder's evidence, under the first id's name and path.
    SourceDeletionReport kept = *gravest;
    kept.sourceID = first->sourceID;
    kept.path = first->path;
    kept.format = first->format;
    kept.approximateBytes = first->approximateBytes;
    *first = std::move(kept);
  }
  first->reasons.insert(first->reasons.begin(), SameFolderSources::line(ids, group.oneFolder()));
  first->sameFolderIDs = ids;
  first->otherPaths = group.otherPaths;
  const std::string keptID = first->sourceID;
  std::erase_if(sources, [&](const SourceDeletionReport& r) {
    return r.sourceID != keptID && std::find(ids.begin(), ids.end(), r.sourceID) != ids.end();
  });
}

// A source read and compared, waiting for the others to be read.
struct Judgement {
  size_t place = 0;           // in the registry
  HeldGuids* held = nullptr;  // the owner's, when another folder may hold its messages
  ObjectEvidence* evidence = nullptr;  // the owner's object store
  size_t holder = 0;                   // its number among the owner's holders
  SourceDeletionReport report;
  std::unique_ptr<OtherFolders> otherFolders;
  std::optional<SourceComparison> comparison;  // when the source was read in full now
  int64_t attachmentRows = 0;
  // The objects of its archived attachment rows, verified by their size.
  std::vector<std::string> leanedOn;
  UnverifiedCauses causes;  // why attachments are not hash-verified
  // Another computer recorded reads of a source under one of its ids: the
  // archive's rows of those ids may have come from that computer's source.
  bool readElsewhere = false;
  // Which other folders (by holder number) hold its messages now, each set
  // with the rows it holds: what deleting the source leans on.
  std::map<std::vector<size_t>, int64_t> leans;
};

// One run of the analysis, in its phases: the evidence on every source is
// gathered (each source read once), then each is decided, when what every
// other folder holds now is known; the caller lists a folder registered
// more than once as one entry (phase three), and then the removals are
// planned over folders, across every owner (RemovalPlan).
class Analysis {
 public:
  Analysis(const std::vector<Source>& sources, const DeletionSafetyAnalyzer::VorpForOwner& vorpForOwner,
           const DeletionSafetyAnalyzer::AttachmentStoreForOwner& attachmentStoreForOwner,
           const std::optional<CoverageReport>& lastRun, const DeletionSafetyAnalyzer::SourceReader& readSource,
           const SameFolderSources::Examine& examine, const std::vector<RemovalPlan::Protected>& mustStay)
      : sources_(sources),
        folders_(sources, examine),
        attachmentStoreForOwner_(attachmentStoreForOwner),
        lastRun_(lastRun),
        readSource_(readSource) {
    openStores(vorpForOwner);
    prepareHolders();
    // What lies inside a folder but is kept whole by the removal plan is
    // no "other file" of that folder.
    for (const Source& source : sources) judgedApart_.push_back(source.path);
    for (const RemovalPlan::Protected& place : mustStay) judgedApart_.push_back(place.path);
  }

  const SameFolderSources& folders() const { return folders_; }

  // Phase one: what the archive says of each source and what the source
  // holds now. A failing query of a store ends the analysis. Two sources
  // are read at once: a read is mostly its own file's work.
  void gatherEvidence() {
    std::vector<size_t> toRead;
    for (size_t place = 0; place < sources_.size(); ++place)
      if (prepare(place)) toRead.push_back(judgements_.size() - 1);
    ContentComparison::inParts(
        toRead.size(), 1,
        [&](size_t begin, size_t end) {
          ReadingThread thread(*this);
          for (size_t at = begin; at < end; ++at) readAndCompare(judgements_[toRead[at]], thread);
        },
        2);
  }

  // Phase two: the verdicts, in the order the sources were gathered (those
  // of owners without an archive first).
  std::vector<SourceDeletionReport> decide(bool measureBytes) {
    std::vector<SourceDeletionReport> out = std::move(unjudged_);
    // Two sources' files are looked at at once (each in parts of its own):
    // that is mostly waiting on the file system, and no source's verdict
    // rests on another's here.
    std::vector<std::optional<SourceDeletionReport>> decided(judgements_.size());
    ContentComparison::inParts(
        judgements_.size(), 1,
        [&](size_t begin, size_t end) {
          for (size_t at = begin; at < end; ++at) decided[at] = decide(judgements_[at], measureBytes);
        },
        2);
    for (std::optional<SourceDeletionReport>& report : decided) out.push_back(std::move(*report));
    return out;
  }

  // Phase four, on the entries as listed: the removals the script offers,
  // planned over folders from what each source leans on.
  void planRemovals(std::vector<SourceDeletionReport>& listed,
                    const std::vector<RemovalPlan::Protected>& mustStay) const {
    std::vector<std::string> registered;
    for (const Source& source : sources_) registered.push_back(source.id);
    RemovalPlan plan([this](const std::string& id) { return folders_.folderOf(id); }, registered, mustStay);
    for (const Judgement& judged : judgements_) {
      if (judged.leans.empty()) continue;
      const Source& source = sources_[judged.place];
      const std::vector<std::string>& holderIDs = holdersByOwner_.at(source.owner);
      for (const auto& [holders, rows] : judged.leans) {
        std::vector<std::string> others;
        for (const size_t holder : holders) others.push_back(folders_.listedAs(holderIDs[holder]));
        plan.leansOn(folders_.listedAs(source.id), others, rows);
      }
    }
    plan.apply(listed);
  }

 public:
  // This computer's identity, where its settings folder holds one.
  void setThisComputer(std::optional<std::string> id) { thisComputer_ = std::move(id); }

 private:
  // How one reading thread reaches the owners' archives: every step of it
  // that touches a store, its lookup or the object evidence holds an Access
  // for the step. A walk of the messages runs on a connection of the
  // thread's own where one opens (two walks on one connection would wait
  // for each other at every row); any other step, and the walk where none
  // opens, runs on the store's own connection in the store's turn.
  class ReadingThread {
   public:
    explicit ReadingThread(Analysis& analysis) : analysis_(analysis) {}

    // The archive of an owner for one step; the turn, where taken, is held
    // until the access ends.
    struct Access {
      std::unique_lock<std::mutex> turn;  // none on a connection of the thread's own
      VorpStore& store;
      ArchiveLookup& lookup;
    };

    Access walk(const std::string& owner) {
      if (Own* own = ownConnection(owner)) return Access{std::unique_lock<std::mutex>(), own->store, own->lookup};
      return shared(owner);
    }

    Access shared(const std::string& owner) {
      return Access{std::unique_lock<std::mutex>(analysis_.archiveTurn_), *analysis_.stores_.at(owner),
                    *analysis_.lookups_.at(owner)};
    }

   private:
    struct Own {
      explicit Own(const std::string& path) : store(path, VorpStore::OpenMode::inspect), lookup(store) {}
      VorpStore store;
      ArchiveLookup lookup;
    };

    // Tried again for each source of the owner until one opens.
    Own* ownConnection(const std::string& owner) {
      std::unique_ptr<Own>& own = own_[owner];
      const VorpStore& store = *analysis_.stores_.at(owner);
      if (!own && !store.path().empty()) {
        try {
          own = std::make_unique<Own>(store.path());
        } catch (const std::exception&) {
        }
      }
      return own.get();
    }

    Analysis& analysis_;
    std::map<std::string, std::unique_ptr<Own>> own_;
  };

  // Whether the archive holds records of reads of a source under one of
  // `ids` by a computer other than this one (by more than one computer,
  // where this one's identity is not known). Unknown: no.
  bool readByAnotherComputer(VorpStore& store, const std::vector<std::string>& ids) const {
    try {
      std::set<std::string> readers;
      for (const auto& [machine, records] : store.everySourceProgress())
        for (const std::string& id : ids)
          if (records.count(id) != 0) readers.insert(machine);
      if (thisComputer_) return readers.size() > readers.count(*thisComputer_);
      return readers.size() >= 2;
    } catch (const std::exception&) {
      return false;
    }
  }

  void openStores(const DeletionSafetyAnalyzer::VorpForOwner& vorpForOwner) {
    for (const Source& source : sources_) {
      if (stores_.count(source.owner) != 0) continue;
      std::shared_ptr<VorpStore> store;
      try {
        store = vorpForOwner(source.owner);
      } catch (const std::exception&) {
        // An archive that cannot be opened vouches for nothing.
        store = nullptr;
      }
      stores_.emplace(source.owner, std::move(store));
    }
  }

  // The sources that may hold another copy of a message: an archived
  // owner's sources that hold a Messages database. Their guids are kept
  // until the owner's sources are judged, when the owner has more than one
  // folder; with one, no message of it is held elsewhere.
  void prepareHolders() {
    std::map<std::string, std::set<std::string>> foldersByOwner;
    for (const Source& source : sources_) {
      if (!stores_[source.owner] || !SourceKinds::of(source.format).yieldsMessages()) continue;
      std::map<std::string, size_t, std::less<>>& candidates = candidatesByOwner_[source.owner];
      if (candidates.emplace(source.id, candidates.size()).second) holdersByOwner_[source.owner].push_back(source.id);
      foldersByOwner[source.owner].insert(folders_.listedAs(source.id));
    }
    for (const auto& [owner, candidates] : candidatesByOwner_)
      if (foldersByOwner[owner].size() > 1) heldByOwner_.emplace(owner, HeldGuids(candidates.size()));
  }

  // The attachment files each owner's archive still waits for, and why, read
  // once; an archive that cannot tell names none.
  const std::map<std::string, VorpStore::AwaitedState>& awaitedOf(const std::string& owner, VorpStore& store) {
    const auto known = awaitedByOwner_.find(owner);
    if (known != awaitedByOwner_.end()) return known->second;
    std::map<std::string, VorpStore::AwaitedState>& states = awaitedByOwner_[owner];
    try {
      for (const VorpStore::AwaitedAttachment& a : store.awaitedAttachments()) states.emplace(a.guid, a.state);
    } catch (const std::exception&) {
    }
    return states;
  }

  // One manifest per object store: every source of an owner reads the same
  // one, and loading it is the dearest step after the counts.
  ObjectEvidence& evidenceFor(const std::string& owner, VorpStore& store) {
    objectStores_.push_back(std::make_unique<AttachmentStore>(attachmentStoreForOwner_(owner)));
    const AttachmentStore& objects = *objectStores_.back();
    std::unique_ptr<ObjectEvidence>& evidence = evidenceByRoot_[objects.root];
    if (!evidence) evidence = std::make_unique<ObjectEvidence>(objects, lastRun_, awaitedOf(owner, store));
    return *evidence;
  }

  // Why an owner has no archive to judge by. Its folder is missing (the
  // drive that holds it may be unplugged) where the archive's whole folder
  // is not there, or where a source of the owner was read before: then it
  // was there. Otherwise nothing has been ingested for the owner.
  std::string noArchiveReason(const std::string& owner) const {
    std::string folder;
    try {
      // The owner's folder holds its attachment store.
      folder = Path::parent(attachmentStoreForOwner_(owner).root);
    } catch (const std::exception&) {
    }
    if (!folder.empty() && !FileSystem::isFolder(folder)) {
      const std::string root = Path::parent(folder);
      const bool rootMissing = !root.empty() && root != folder && !FileSystem::isFolder(root);
      const bool readBefore = std::any_of(sources_.begin(), sources_.end(), [&](const Source& s) {
        return s.owner == owner && s.lastIngestedAt.has_value();
      });
      if (rootMissing || readBefore)
        return "the archive folder " + (rootMissing ? root : folder) +
               " is missing \u2014 the drive that holds it may be unplugged, so the vorp of owner '" + owner +
               "' cannot be read";
    }
    return "no vorp exists for owner '" + owner + "' \u2014 nothing has been ingested";
  }

  // What needs no read of the source; whether it is still to be read and
  // compared (its judgement is the last one).
  bool prepare(size_t place) {
    const Source& source = sources_[place];
    SourceDeletionReport r;
    r.sourceID = source.id;
    r.owner = source.owner;
    r.path = source.path;
    r.format = SourceFormats::rawValue(source.format);

    const std::shared_ptr<VorpStore>& store = stores_[source.owner];
    if (!store) {
      r.verdict = DeletionVerdict::unknown;
      r.reasons.push_back(noArchiveReason(source.owner));
      unjudged_.push_back(std::move(r));
      return false;
    }

    ObjectEvidence& evidence = evidenceFor(source.owner, *store);
    const OneSource one(folders_.groupOf(source.id));
    Judgement judged;
    judged.place = place;
    judged.evidence = &evidence;
    judged.report = std::move(r);
    judged.otherFolders = std::make_unique<OtherFolders>(candidatesByOwner_[source.owner], one);
    if (const auto found = heldByOwner_.find(source.owner); found != heldByOwner_.end()) judged.held = &found->second;
    judged.readElsewhere = readByAnotherComputer(*store, one.ids());

    const bool read = SourceKinds::of(source.format).yieldsMessages();
    if (!read) {
      count(judged, one, *store, evidence, std::nullopt);
      judged.report.verdict = DeletionVerdict::unknown;
      const SourceCoverage* entry = lastRunEntry(lastRun_, source.id);
      if (entry != nullptr && entry->error) judged.report.reasons.push_back(*entry->error);
      judged.report.reasons.push_back(kNoReadableMessages);
    } else {
      // The lookup on the store's own connection, for the reading threads.
      std::unique_ptr<ArchiveLookup>& lookup = lookups_[source.owner];
      if (!lookup) lookup = std::make_unique<ArchiveLookup>(*store);
      judged.holder = candidatesByOwner_[source.owner].at(source.id);
    }
    judgements_.push_back(std::move(judged));
    return read;
  }

  // What the archive says of the source by its own lists, once per source:
  // when it is prepared, for a source that is not read; else as
  // readAndCompare says.
  void count(Judgement& judged, const OneSource& one, VorpStore& store, ObjectEvidence& evidence,
             const std::optional<VorpStore::SourcePresence>& walked) {
    const Source& source = sources_[judged.place];
    SourceDeletionReport& r = judged.report;
    const VorpStore::SourcePresence messages =
        walked                 ? *walked
        : one.registeredOnce() ? store.presence(source.id)
                               : SameFolderSources::presence(store, "message", one.ids());
    r.messagesInVorp = messages.present;
    r.messagesUniqueToSource = messages.uniqueToSource;
    const VorpStore::SourcePresence attachments =
        one.registeredOnce() ? store.attachmentPresence(source.id)
                             : SameFolderSources::presence(store, "attachment", one.ids());
    r.attachmentsInVorp = attachments.present;
    r.attachmentsUniqueToSource = attachments.uniqueToSource;
    const std::vector<VorpStore::AttachmentHash> rows = attachmentHashesOf(store, one);
    judged.attachmentRows = static_cast<int64_t>(rows.size());
    const std::map<std::string, VorpStore::AwaitedState>& awaited = awaitedOf(source.owner, store);
    std::vector<std::optional<std::string>> hashes;
    std::vector<std::string> looked;
    for (const VorpStore::AttachmentHash& row : rows) {
      hashes.push_back(evidence.hashFor(row.guid, row.hash));
      if (hashes.back()) looked.push_back(*hashes.back());
    }
    evidence.lookAt(looked);
    for (size_t at = 0; at < rows.size(); ++at) {
      const VorpStore::AttachmentHash& row = rows[at];
      const std::optional<std::string>& hash = hashes[at];
      const auto waited = awaited.find(row.guid);
      const std::optional<VorpStore::AwaitedState> state =
          waited != awaited.end() ? std::optional(waited->second) : std::nullopt;
      if (evidence.verifiedSize(hash)) {
        r.attachmentsHashVerified += 1;
        judged.leanedOn.push_back(*hash);
      } else if (evidence.foundDamaged(hash))
        (evidence.repairNotWritten(hash) ? judged.causes.notWritten : judged.causes.unmended) += 1;
      else if (state == VorpStore::AwaitedState::notOnDisk)
        judged.causes.awaited += 1;
      else if (state == VorpStore::AwaitedState::beingWritten)
        judged.causes.beingWritten += 1;
      else if (state == VorpStore::AwaitedState::refused)
        judged.causes.refused += 1;
    }
  }

  // Reads the source now and compares what it holds with the archive. The
  // comparison runs while the source's integrity check still goes on (again
  // for each attempt of a source that changed while it was read), and counts
  // only when the read then succeeds. Another source may be read and
  // compared beside it on the other reading thread.
  void readAndCompare(Judgement& judged, ReadingThread& thread) {
    const Source& source = sources_[judged.place];
    const OneSource one(folders_.groupOf(source.id));
    ObjectEvidence& evidence = *judged.evidence;
    const size_t holder = judged.holder;
    SourceDeletionReport& r = judged.report;
    std::optional<SourceComparison> comparison;
    std::exception_ptr archiveFailure;
    // The archive's own counts rest on the archive alone, so they are taken
    // once: in the turn of the source's first comparison, while its
    // integrity check still runs (they are the dearest queries), else once
    // the read has ended without one.
    bool counted = false;
    auto compareNow = [&](const SourceGuidReader::Contents& now) {
      // What the source holds is entered beside the walk, which takes longer.
      std::future<std::vector<uint32_t>> entries;
      if (judged.held)
        entries = std::async(std::launch::async, [&] {
          const std::lock_guard<std::mutex> turn(heldTurn_);
          return judged.held->hold(holder, now.messageGUIDs);
        });
      {
        const ReadingThread::Access archive = thread.walk(source.owner);
        comparison = compareMessages(one, now, archive.lookup, *judged.otherFolders, judged.held != nullptr);
      }
      {
        const ReadingThread::Access archive = thread.shared(source.owner);
        compareAttachments(now, archive.lookup, evidence, *comparison);
        if (!counted) count(judged, one, archive.store, evidence, comparison->presence);
        counted = true;
      }
      if (!judged.held) return;
      const std::vector<uint32_t> entered = entries.get();
      for (PendingRow& row : comparison->pending) row.guid = entered[row.guid];
      // A folder holds a message for another only with its archived text,
      // and not with a body the archive could not take.
      const std::lock_guard<std::mutex> turn(heldTurn_);
      for (const uint32_t place : comparison->texts.notVouched) judged.held->release(holder, entered[place]);
      now.forEachTextNotTaken([&](uint32_t place) { judged.held->release(holder, entered[place]); });
    };
    std::optional<SourceGuidReader::Contents> contents;
    try {
      contents = readSource_(source, [&](const SourceGuidReader::Contents& now) {
        comparison.reset();
        try {
          compareNow(now);
        } catch (...) {
          archiveFailure = std::current_exception();
        }
      });
    } catch (const std::exception& e) {
      r.verdict = DeletionVerdict::unknown;
      r.reasons.push_back(std::string("this source could not be read in full now, so its contents are unknown: ") +
                          e.what());
      // Only what was read in full now can vouch for another source.
      const std::lock_guard<std::mutex> turn(heldTurn_);
      if (judged.held) judged.held->forget(holder);
    }
    // A failing archive read ends the analysis.
    if (archiveFailure) std::rethrow_exception(archiveFailure);
    if (contents && !comparison) compareNow(*contents);
    if (!counted) {
      const ReadingThread::Access archive = thread.shared(source.owner);
      count(judged, one, archive.store, evidence, std::nullopt);
    }
    if (contents) {
      // Both message figures come from the one comparison, so that "in
      // vorp" and the rows found missing always add up to "in source".
      r.messagesInSource = contents->messageRows();
      r.messagesInVorp = comparison->archived;
      r.attachmentsInSource = static_cast<int64_t>(contents->attachments.size());
      judged.comparison = std::move(comparison);
    }
  }

  // Every source has been read: which of its messages other folders hold
  // now, and so the verdict.
  SourceDeletionReport decide(Judgement& judged, bool measureBytes) {
    const Source& source = sources_[judged.place];
    SourceDeletionReport& r = judged.report;
    if (judged.comparison) {
      SourceComparison& c = *judged.comparison;
      int64_t heldHereOnly = c.heldByNoOtherFolder;
      std::vector<size_t> holders;
      // Rows of one source mostly come with the same holders, one after
      // another.
      auto last = judged.leans.end();
      for (const PendingRow& row : c.pending) {
        holders.clear();
        for (const size_t other : judged.otherFolders->set(row.named))
          if (judged.held->holds(other, row.guid)) holders.push_back(other);
        if (holders.empty()) {
          heldHereOnly += row.rows;
          continue;
        }
        if (last == judged.leans.end() || last->first != holders)
          last = judged.leans.try_emplace(holders, 0).first;
        last->second += row.rows;
      }
      // Counted over what the source holds now: a message it no longer holds
      // is not lost with it.
      c.archivedAloneOnly = std::max<int64_t>(0, r.messagesUniqueToSource - c.messagesNamedByItAlone);
      r.messagesUniqueToSource = c.namedByItAlone + heldHereOnly;
      runChecks(c, judged.attachmentRows, judged.causes, judged.readElsewhere, r);
      checkTexts(c, r);
    }
    // A folder's files are looked at unless it is not safe already: each
    // look reads every folder of it, and a folder that stays anyway needs no
    // further reason.
    const bool looked = judged.comparison && r.verdict != DeletionVerdict::notSafe;
    std::vector<ContentComparison::AttachmentFile> files =
        looked ? judged.comparison->files : std::vector<ContentComparison::AttachmentFile>{};
    int64_t differingFiles = 0;
    const std::vector<std::string> setAside = ContentComparison::judgeBySize(source, files, differingFiles);
    if (SourceKinds::of(source.format).wholeDeviceBackup)
      checkBackupFolder(source, judged.comparison ? judged.comparison->held : noAttachments_, r);
    else if (looked && holdsFolder(source))
      checkMessagesFolder(source, setAside, *judged.evidence, judgedApart_, r);
    // The bytes of every file kept by its size are read only for a folder
    // about to be called safe.
    std::map<std::string, std::string> wholeFiles;
    if (r.verdict == DeletionVerdict::safeToDelete) differingFiles += ContentComparison::differingByHash(files, wholeFiles);
    if (differingFiles >= 1) {
      r.verdict = DeletionVerdict::notSafe;
      r.reasons.push_back("holds " + to_string(differingFiles) +
                          " attachment files that differ from the archive's copies");
    }
    if (r.verdict == DeletionVerdict::safeToDelete) checkObjects(*judged.evidence, judged.leanedOn, files, wholeFiles, r);
    // What the archive answers now may be in memory only: a crash before the
    // next sync would lose what the folder is the other copy of.
    if (r.verdict == DeletionVerdict::safeToDelete && lastRun_ && lastRun_->archiveNotSynced) {
      r.verdict = DeletionVerdict::unknown;
      r.reasons.push_back(kArchiveNotSynced);
    }
    if (r.verdict == DeletionVerdict::safeToDelete)
      r.reasons.push_back("all " + to_string(r.messagesInSource) + " messages and " + to_string(r.attachmentsInSource) +
                          " attachments are corroborated elsewhere or verified in the vorp");
    if (measureBytes) r.approximateBytes = DeletionSafetyAnalyzer::measureSourceBytes(source.path);
    return std::move(r);
  }

 private:
  const std::vector<Source>& sources_;
  const SameFolderSources folders_;
  const DeletionSafetyAnalyzer::AttachmentStoreForOwner& attachmentStoreForOwner_;
  const std::optional<CoverageReport>& lastRun_;
  const DeletionSafetyAnalyzer::SourceReader& readSource_;

  std::map<std::string, std::shared_ptr<VorpStore>> stores_;
  std::optional<std::string> thisComputer_;
  std::map<std::string, std::map<std::string, VorpStore::AwaitedState>> awaitedByOwner_;
  std::map<std::string, std::map<std::string, size_t, std::less<>>> candidatesByOwner_;
  std::map<std::string, std::vector<std::string>> holdersByOwner_;  // ids by holder number
  std::map<std::string, HeldGuids> heldByOwner_;
  // Declared before the evidence, so it outlives it: an evidence still
  // loading its store's manifest in the background is waited for when it
  // ends, and that load reads the store.
  std::vector<std::unique_ptr<AttachmentStore>> objectStores_;
  std::map<std::string, std::unique_ptr<ObjectEvidence>> evidenceByRoot_;
  std::map<std::string, std::unique_ptr<ArchiveLookup>> lookups_;
  // The turns of the reading threads (see the model on top of this file).
  std::mutex archiveTurn_;  // the stores' own connections, lookups_, the object evidence
  std::mutex heldTurn_;     // heldByOwner_
  std::vector<SourceDeletionReport> unjudged_;  // owners without an archive
  std::vector<Judgement> judgements_;
  const std::vector<PhoneBackupFolder::HeldAttachment> noAttachments_;
  std::vector<std::string> judgedApart_;
};

}  // namespace

const char* const DeletionSafetyAnalyzer::neverDeletesWarning =
    "This report never deletes anything. `qxctl deletion-report --emit-script` writes a fully commented-out script "
    "for a human to review, edit, and run deliberately.";

DeletionSafetyReport DeletionSafetyAnalyzer::analyze(const SourceRegistry& registry, const VorpForOwner& vorpForOwner,
                                                     const AttachmentStoreForOwner& attachmentStoreForOwner,
                                                     const std::optional<CoverageReport>& lastRun, bool measureBytes,
                                                     TimePoint now, const SourceReader& readSource,
                                                     const SameFolderSources::Examine& examine,
                                                     const std::vector<RemovalPlan::Protected>& mustStay) const {
  const std::vector<Source> sources = registry.sources;
  Analysis analysis(sources, vorpForOwner, attachmentStoreForOwner, lastRun, readSource, examine, mustStay);
  if (!registry.path().empty()) analysis.setThisComputer(MachineIdentity::stored(Path::parent(registry.path())));
  analysis.gatherEvidence();

  DeletionSafetyReport report;
  report.sources = analysis.decide(measureBytes);
  report.globalWarnings.push_back(neverDeletesWarning);
  report.generatedAt = now;
  std::stable_sort(report.sources.begin(), report.sources.end(),
                   [](const SourceDeletionReport& a, const SourceDeletionReport& b) { return a.sourceID < b.sourceID; });
  for (const SameFolderSources::Group& group : analysis.folders().groups()) listOnce(report.sources, group);
  analysis.planRemovals(report.sources, mustStay);
  return report;
}

namespace {

struct FolderCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};
using OpenFolder = std::unique_ptr<DIR, FolderCloser>;

// Adds the size of every entry below an open folder, hidden ones included,
// each by its own attributes (a link is not followed; a folder adds its own
// size and then its entries). An entry that cannot be looked at is skipped.
void addEntrySizes(const std::string& folder, const OpenFolder& open, int64_t& sum) {
  while (const dirent* entry = ::readdir(open.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = Path::join(folder, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    sum += static_cast<int64_t>(st.st_size);
    if (!S_ISDIR(st.st_mode)) continue;
    const OpenFolder inner(::opendir(path.c_str()));
    if (inner) addEntrySizes(path, inner, sum);
  }
}

}  // namespace

std::optional<int64_t> DeletionSafetyAnalyzer::measureSourceBytes(const std::string& path) {
  // A final link is followed to tell whether anything is there and whether
  // it is a folder; the item's own size attribute is its size.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode)) {
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) return std::nullopt;
    return static_cast<int64_t>(own.st_size);
  }
  const OpenFolder open(::opendir(path.c_str()));
  if (!open) return std::nullopt;
  int64_t sum = 0;
  addEntrySizes(path, open, sum);
  return sum;
}

}  // namespace tessaly
