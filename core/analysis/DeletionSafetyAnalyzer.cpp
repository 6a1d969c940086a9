#include "analysis/DeletionSafetyAnalyzer.h"

#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/ArchiveLookup.h"
#include "analysis/HeldGuids.h"
#include "analysis/PhoneBackupFolder.h"
#include "analysis/SameFolderSources.h"
#include "analysis/VorpStatsReader.h"
#include "records/SourceFormat.h"
#include "ingest/AttachmentRepair.h"
#include "ingest/SourceKind.h"
#include "store/VorpStoreRows.h"

namespace tessaly {
namespace {

using std::to_string;

const char* const kNoReadableMessages =
    "holds no readable messages, so nothing can be corroborated \u2014 a human must decide what this archive is worth";

const SourceCoverage* lastRunEntry(const std::optional<CoverageReport>& lastRun, const std::string& sourceID) {
  if (!lastRun) return nullptr;
  for (const SourceCoverage& s : lastRun->sources)
    if (s.sourceID == sourceID) return &s;
  return nullptr;
}

// Which stored objects count as holding an attachment's bytes: the object
// file exists, has the size recorded when it was stored, and the last run's
// verification, when it came after the storing, did not find it missing or
// damaged. Existence alone would vouch for a file that was emptied or
// overwritten.
//
// An attachment whose file was still being written when it was stored has no
// hash here: its object holds only part of its file.
class ObjectEvidence {
 public:
  ObjectEvidence(const AttachmentStore& objects, const std::optional<CoverageReport>& lastRun,
                 const std::map<std::string, VorpStore::AwaitedState>& awaited)
      : objects_(objects), manifest_(objects.loadManifest()), index_(manifest_.hashIndex()), awaited_(awaited) {
    if (!lastRun) return;
    verifiedAt_ = lastRun->generatedAt;
    damaged_.insert(lastRun->damagedAttachmentObjects.begin(), lastRun->damagedAttachmentObjects.end());
    notWritten_.insert(lastRun->attachmentRepairsNotWritten.begin(), lastRun->attachmentRepairsNotWritten.end());
    // A report written before damaged objects were named says only how
    // many there were: then none of the objects it checked can be trusted.
    if (damaged_.empty())
      for (const std::string& e : lastRun->verificationErrors)
        if (e.rfind("verification: ", 0) == 0) unnamedDamage_ = true;
  }

  // The row's own hash, else the manifest's for its guid.
  std::optional<std::string> hashFor(const std::string& guid, const std::optional<std::string>& recorded) const {
    if (const auto waited = awaited_.find(guid);
        waited != awaited_.end() && waited->second == VorpStore::AwaitedState::beingWritten)
      return std::nullopt;
    if (recorded && !recorded->empty()) return recorded;
    const auto found = index_.find(guid);
    if (found != index_.end()) return found->second;
    return std::nullopt;
  }

  // Whether the last run, after the object was stored, found it damaged and
  // could not mend it.
  bool foundDamaged(const std::optional<std::string>& hash) const {
    if (!hash || damaged_.count(*hash) == 0) return false;
    const auto entry = manifest_.entries.find(*hash);
    return entry != manifest_.entries.end() && verifiedAt_ && !(*verifiedAt_ < entry->second.storedAt);
  }
  // Whether a source held the bytes of an object found damaged, but the last
  // run could not write its repair.
  bool repairNotWritten(const std::optional<std::string>& hash) const { return hash && notWritten_.count(*hash) != 0; }

  // The stored size of a verified object; none when it does not count.
  std::optional<int64_t> verifiedSize(const std::optional<std::string>& hash) {
    if (!hash || hash->empty()) return std::nullopt;
    const auto known = verdicts_.find(*hash);
    if (known != verdicts_.end()) return known->second;
    std::optional<int64_t> size;
    const auto entry = manifest_.entries.find(*hash);
    if (entry != manifest_.entries.end()) {
      const bool checkedSince = verifiedAt_ && !(*verifiedAt_ < entry->second.storedAt);
      const bool foundBad = checkedSince && (unnamedDamage_ || damaged_.count(*hash) != 0);
      struct stat st {};
      const std::string path = objects_.objectPath(*hash);
      if (!foundBad && ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          static_cast<int64_t>(st.st_size) == entry->second.size)
        size = entry->second.size;
    }
    verdicts_.emplace(*hash, size);
    return size;
  }

 private:
  const AttachmentStore& objects_;
  AttachmentStore::Manifest manifest_;
  std::map<std::string, std::string> index_;
  std::optional<TimePoint> verifiedAt_;
  const std::map<std::string, VorpStore::AwaitedState>& awaited_;
  std::set<std::string> damaged_;
  std::set<std::string> notWritten_;
  bool unnamedDamage_ = false;
  std::map<std::string, std::optional<int64_t>> verdicts_;
};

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
  // Archived, named by other sources, none of which can hold it now.
  int64_t heldByNoOtherFolder = 0;
  std::vector<PendingRow> pending;
  int64_t attachmentsVerified = 0; // of the source's attachments
  std::vector<PhoneBackupFolder::HeldAttachment> held;
  // The store's presence counts, when the comparison walked the whole table.
  std::optional<VorpStore::SourcePresence> presence;
};

// Without `othersMayHoldIt` (the owner has no other folder) no message of
// the source is held elsewhere.
SourceComparison compare(const OneSource& source, const SourceGuidReader::Contents& contents, ArchiveLookup& archive,
                         ObjectEvidence& evidence, OtherFolders& otherFolders, bool othersMayHoldIt) {
  SourceComparison c;
  // As VorpStore::presence counts: rows whose list names the source, and of
  // those the rows whose list holds no comma. (A folder registered more than
  // once is counted over all its ids by the caller.)
  VorpStore::SourcePresence presence;
  const bool walked = archive.messagesAmong(
      contents.messageGUIDs,
      [&](uint32_t place, int64_t rows, const std::optional<std::string_view>& seenIn) {
        c.archived += rows;
        // Rows that name this source alone are the store's unique count
        // already; a list naming others counts only for the folders among
        // them that are registered now, and only when they hold the row.
        if (source.anotherNamedIn(seenIn)) {
          const std::optional<uint32_t> named = othersMayHoldIt ? otherFolders.namedIn(*seenIn) : std::nullopt;
          if (named)
            c.pending.push_back(PendingRow{place, *named, rows});
          else
            c.heldByNoOtherFolder += rows;
        } else if (!source.namedIn(seenIn)) {
          c.namedByNoSource += rows;
        }
      },
      [&](const std::optional<std::string_view>& seenIn) {
        if (!source.registeredOnce() || !source.namedIn(seenIn)) return;
        ++presence.present;
        if (seenIn->find(',') == std::string_view::npos) ++presence.uniqueToSource;
      });
  if (walked && source.registeredOnce()) c.presence = presence;
  c.notInArchive = contents.messageRows() - c.archived;

  std::vector<std::string> attachmentGUIDs;
  std::map<std::string_view, const SourceGuidReader::Attachment*> byGUID;
  attachmentGUIDs.reserve(contents.attachments.size());
  for (const SourceGuidReader::Attachment& a : contents.attachments) {
    attachmentGUIDs.push_back(a.guid);
    byGUID.emplace(a.guid, &a);
  }
  archive.attachmentsAmong(attachmentGUIDs,
                           [&](std::string_view guid, int64_t, const std::optional<std::string_view>& contentHash) {
                             const SourceGuidReader::Attachment& a = *byGUID.at(guid);
                             const std::optional<int64_t> size = evidence.verifiedSize(evidence.hashFor(
                                 a.guid, contentHash ? std::optional<std::string>(*contentHash) : std::nullopt));
                             if (!size) return;
                             ++c.attachmentsVerified;
                             if (a.filename) c.held.push_back(PhoneBackupFolder::HeldAttachment{*a.filename, *size});
                           });
  return c;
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
  if (causes.awaited >= 1)
    parts.push_back(to_string(causes.awaited) +
                    (causes.awaited == 1
                         ? " attachment file was not on disk yet when its message was read; each ingest with "
                           "--attachments looks for it again and stores it once it is there"
                         : " attachment files were not on disk yet when their messages were read; each ingest with "
                           "--attachments looks for them again and stores them once they are there"));
  if (causes.beingWritten >= 1)
    parts.push_back(to_string(causes.beingWritten) +
                    (causes.beingWritten == 1
                         ? " attachment file was still being written when read; each ingest with --attachments "
                           "looks for it again and stores it once it is whole"
                         : " attachment files were still being written when read; each ingest with --attachments "
                           "looks for them again and stores them once they are whole"));
  if (causes.refused >= 1)
    parts.push_back(to_string(causes.refused) +
                    (causes.refused == 1
                         ? " attachment file is recorded at a path outside its source, which no ingest reads"
                         : " attachment files are recorded at paths outside their source, which no ingest reads"));
  if (unverified > causes.total() || parts.empty()) parts.push_back("run an ingest with --attachments");
  std::string out;
  for (const std::string& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

void runChecks(const SourceComparison& c, int64_t attachmentRows, const UnverifiedCauses& causes,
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
  if (r.attachmentsInSource >= 1 && c.attachmentsVerified < r.attachmentsInSource) {
    r.verdict = DeletionVerdict::notSafe;
    attachmentReasonGiven = true;
    reasons.push_back("only " + to_string(c.attachmentsVerified) + " of " + to_string(r.attachmentsInSource) +
                      " attachments are hash-verified in the vorp's object store \u2014 " +
                      advice(causes, r.attachmentsInSource - c.attachmentsVerified));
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

// A phone backup folder is never safe while it holds more than the archive
// stands for.
void checkBackupFolder(const Source& source, const std::vector<PhoneBackupFolder::HeldAttachment>& held,
                       SourceDeletionReport& r) {
  PhoneBackupFolder::OtherFiles other;
  try {
    other = PhoneBackupFolder::otherFiles(source.path, held);
  } catch (const std::exception& e) {
    if (r.verdict == DeletionVerdict::safeToDelete) r.verdict = DeletionVerdict::unknown;
    r.reasons.push_back(std::string("the backup folder could not be examined in full (") + e.what() +
                        "), so what else it holds is unknown");
    return;
  }
  if (other.files == 0) return;
  r.verdict = DeletionVerdict::notSafe;
  r.reasons.push_back("the backup folder holds " + to_string(other.files) + " other files (" +
                      to_string(other.bytes) +
                      " bytes) besides its bookkeeping, its Messages database and the message attachments the vorp "
                      "holds \u2014 photos, app data and settings that deleting it destroys");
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
// listed once.
void listOnce(std::vector<SourceDeletionReport>& sources, const std::vector<std::string>& ids) {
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
  first->reasons.insert(first->reasons.begin(), SameFolderSources::line(ids));
  first->sameFolderIDs = ids;
  const std::string keptID = first->sourceID;
  std::erase_if(sources, [&](const SourceDeletionReport& r) {
    return r.sourceID != keptID && std::find(ids.begin(), ids.end(), r.sourceID) != ids.end();
  });
}

}  // namespace

const char* const DeletionSafetyAnalyzer::neverDeletesWarning =
    "This report never deletes anything. `qxctl deletion-report --emit-script` writes a fully commented-out script "
    "for a human to review, edit, and run deliberately.";

DeletionSafetyReport DeletionSafetyAnalyzer::analyze(const SourceRegistry& registry, const VorpForOwner& vorpForOwner,
                                                     const AttachmentStoreForOwner& attachmentStoreForOwner,
                                                     const std::optional<CoverageReport>& lastRun, bool measureBytes,
                                                     TimePoint now, const SourceReader& readSource) const {
  DeletionSafetyReport report;

  const std::vector<Source> sources = registry.sources;
  const SameFolderSources folders(sources);
  std::map<std::string, std::shared_ptr<VorpStore>> stores;
  for (const Source& source : sources) {
    if (stores.count(source.owner) != 0) continue;
    std::shared_ptr<VorpStore> store;
    try {
      store = vorpForOwner(source.owner);
    } catch (const std::exception&) {
      // An archive that cannot be opened vouches for nothing.
      store = nullptr;
    }
    stores.emplace(source.owner, std::move(store));
  }
  // The attachment files each owner's archive still waits for, and why, read
  // once; an archive that cannot tell names none.
  std::map<std::string, std::map<std::string, VorpStore::AwaitedState>> awaitedByOwner;
  const auto awaitedOf = [&](const std::string& owner,
                             VorpStore& store) -> const std::map<std::string, VorpStore::AwaitedState>& {
    const auto known = awaitedByOwner.find(owner);
    if (known != awaitedByOwner.end()) return known->second;
    std::map<std::string, VorpStore::AwaitedState>& states = awaitedByOwner[owner];
    try {
      for (const VorpStore::AwaitedAttachment& a : store.awaitedAttachments()) states.emplace(a.guid, a.state);
    } catch (const std::exception&) {
    }
    return states;
  };

  // The sources that may hold another copy of a message: an archived
  // owner's sources that hold a Messages database. Their guids are kept
  // until the owner's sources are judged, when the owner has more than one
  // folder; with one, no message of it is held elsewhere.
  std::map<std::string, std::map<std::string, size_t, std::less<>>> candidatesByOwner;
  std::map<std::string, std::set<std::string>> foldersByOwner;
  for (const Source& source : sources) {
    if (!stores[source.owner] || !SourceKinds::of(source.format).yieldsMessages()) continue;
    std::map<std::string, size_t, std::less<>>& candidates = candidatesByOwner[source.owner];
    candidates.emplace(source.id, candidates.size());
    foldersByOwner[source.owner].insert(folders.listedAs(source.id));
  }
  std::map<std::string, HeldGuids> heldByOwner;
  for (const auto& [owner, candidates] : candidatesByOwner)
    if (foldersByOwner[owner].size() > 1) heldByOwner.emplace(owner, HeldGuids(candidates.size()));

  // A source read and compared, waiting for the others to be read.
  struct Judgement {
    size_t place = 0;  // in the registry
    HeldGuids* held = nullptr;  // the owner's, when another folder may hold its messages
    SourceDeletionReport report;
    std::unique_ptr<OtherFolders> otherFolders;
    std::optional<SourceComparison> comparison;  // when the source was read in full now
    int64_t attachmentRows = 0;
    UnverifiedCauses causes;  // why attachments are not hash-verified
  };
  std::vector<Judgement> judgements;

  // One manifest per object store: every source of an owner reads the same
  // one, and loading it is the dearest step after the counts.
  std::map<std::string, std::unique_ptr<ObjectEvidence>> evidenceByRoot;
  std::map<std::string, std::unique_ptr<ArchiveLookup>> lookups;
  std::vector<std::unique_ptr<AttachmentStore>> objectStores;
  for (size_t place = 0; place < sources.size(); ++place) {
    const Source& source = sources[place];
    SourceDeletionReport r;
    r.sourceID = source.id;
    r.owner = source.owner;
    r.path = source.path;
    r.format = SourceFormats::rawValue(source.format);
    const OneSource one(folders.groupOf(source.id));

    const std::shared_ptr<VorpStore>& store = stores[source.owner];
    if (!store) {
      r.verdict = DeletionVerdict::unknown;
      r.reasons.push_back("no vorp exists for owner '" + source.owner + "' \u2014 nothing has been ingested");
      report.sources.push_back(std::move(r));
      continue;
    }

    objectStores.push_back(std::make_unique<AttachmentStore>(attachmentStoreForOwner(source.owner)));
    const AttachmentStore& objects = *objectStores.back();
    std::unique_ptr<ObjectEvidence>& evidence = evidenceByRoot[objects.root];
    if (!evidence) evidence = std::make_unique<ObjectEvidence>(objects, lastRun, awaitedOf(source.owner, *store));
    Judgement judged;
    judged.place = place;
    judged.otherFolders = std::make_unique<OtherFolders>(candidatesByOwner[source.owner], one);
    if (const auto found = heldByOwner.find(source.owner); found != heldByOwner.end()) judged.held = &found->second;
    // What the archive says of the source by its own lists. Gathered while
    // the source's integrity check runs when the source is read, else here.
    bool counted = false;
    auto count = [&](const std::optional<VorpStore::SourcePresence>& walked) {
      if (counted) return;
      const VorpStore::SourcePresence messages =
          walked                 ? *walked
          : one.registeredOnce() ? store->presence(source.id)
                                 : SameFolderSources::presence(*store, "message", one.ids());
      r.messagesInVorp = messages.present;
      r.messagesUniqueToSource = messages.uniqueToSource;
      const VorpStore::SourcePresence attachments =
          one.registeredOnce() ? store->attachmentPresence(source.id)
                               : SameFolderSources::presence(*store, "attachment", one.ids());
      r.attachmentsInVorp = attachments.present;
      r.attachmentsUniqueToSource = attachments.uniqueToSource;
      const std::vector<VorpStore::AttachmentHash> rows = attachmentHashesOf(*store, one);
      judged.attachmentRows = static_cast<int64_t>(rows.size());
      const std::map<std::string, VorpStore::AwaitedState>& awaited = awaitedOf(source.owner, *store);
      for (const VorpStore::AttachmentHash& row : rows) {
        const std::optional<std::string> hash = evidence->hashFor(row.guid, row.hash);
        const auto waited = awaited.find(row.guid);
        const std::optional<VorpStore::AwaitedState> state =
            waited != awaited.end() ? std::optional(waited->second) : std::nullopt;
        if (evidence->verifiedSize(hash))
          r.attachmentsHashVerified += 1;
        else if (evidence->foundDamaged(hash))
          (evidence->repairNotWritten(hash) ? judged.causes.notWritten : judged.causes.unmended) += 1;
        else if (state == VorpStore::AwaitedState::notOnDisk)
          judged.causes.awaited += 1;
        else if (state == VorpStore::AwaitedState::beingWritten)
          judged.causes.beingWritten += 1;
        else if (state == VorpStore::AwaitedState::refused)
          judged.causes.refused += 1;
      }
      counted = true;
    };

    const SourceKind kind = SourceKinds::of(source.format);
    if (!kind.yieldsMessages()) {
      count(std::nullopt);
      r.verdict = DeletionVerdict::unknown;
      const SourceCoverage* entry = lastRunEntry(lastRun, source.id);
      if (entry != nullptr && entry->error) r.reasons.push_back(*entry->error);
      r.reasons.push_back(kNoReadableMessages);
    } else {
      // The comparison with the archive runs while the source's integrity
      // check still goes on, and counts only when the read then succeeds.
      std::unique_ptr<ArchiveLookup>& lookup = lookups[source.owner];
      if (!lookup) lookup = std::make_unique<ArchiveLookup>(*store);
      std::optional<SourceComparison> comparison;
      std::exception_ptr archiveFailure;
      const size_t holder = candidatesByOwner[source.owner].at(source.id);
      auto compareNow = [&](const SourceGuidReader::Contents& now) {
        if (!judged.held) {
          comparison = compare(one, now, *lookup, *evidence, *judged.otherFolders, false);
          return;
        }
        // What the source holds is entered beside the comparison, which
        // takes longer.
        std::future<std::vector<uint32_t>> entries =
            std::async(std::launch::async, [&] { return judged.held->hold(holder, now.messageGUIDs); });
        comparison = compare(one, now, *lookup, *evidence, *judged.otherFolders, true);
        const std::vector<uint32_t> entered = entries.get();
        for (PendingRow& row : comparison->pending) row.guid = entered[row.guid];
      };
      std::optional<SourceGuidReader::Contents> contents;
      try {
        contents = readSource(source, [&](const SourceGuidReader::Contents& now) {
          comparison.reset();
          try {
            compareNow(now);
            count(comparison->presence);
          } catch (...) {
            archiveFailure = std::current_exception();
          }
        });
      } catch (const std::exception& e) {
        r.verdict = DeletionVerdict::unknown;
        r.reasons.push_back(std::string("this source could not be read in full now, so its contents are unknown: ") +
                            e.what());
        // Only what was read in full now can vouch for another source.
        if (judged.held) judged.held->forget(holder);
      }
      // A failing archive read ends the analysis.
      if (archiveFailure) std::rethrow_exception(archiveFailure);
      if (contents && !comparison) compareNow(*contents);
      count(comparison ? comparison->presence : std::nullopt);
      if (contents) {
        // Both message figures come from the one comparison, so that "in
        // vorp" and the rows found missing always add up to "in source".
        r.messagesInSource = contents->messageRows();
        r.messagesInVorp = comparison->archived;
        r.attachmentsInSource = static_cast<int64_t>(contents->attachments.size());
        judged.comparison = std::move(comparison);
      }
    }
    judged.report = std::move(r);
    judgements.push_back(std::move(judged));
  }

  // Every source has been read: which messages other folders hold now.
  const std::vector<PhoneBackupFolder::HeldAttachment> noAttachments;
  for (Judgement& judged : judgements) {
    const Source& source = sources[judged.place];
    SourceDeletionReport& r = judged.report;
    if (judged.comparison) {
      SourceComparison& c = *judged.comparison;
      int64_t heldHereOnly = c.heldByNoOtherFolder;
      for (const PendingRow& row : c.pending) {
        const std::vector<size_t>& named = judged.otherFolders->set(row.named);
        if (std::none_of(named.begin(), named.end(), [&](size_t other) { return judged.held->holds(other, row.guid); }))
          heldHereOnly += row.rows;
      }
      r.messagesUniqueToSource += heldHereOnly;
      runChecks(c, judged.attachmentRows, judged.causes, r);
    }
    if (SourceKinds::of(source.format).wholeDeviceBackup)
      checkBackupFolder(source, judged.comparison ? judged.comparison->held : noAttachments, r);
    if (r.verdict == DeletionVerdict::safeToDelete)
      r.reasons.push_back("all " + to_string(r.messagesInSource) + " messages and " + to_string(r.attachmentsInSource) +
                          " attachments are corroborated elsewhere or verified in the vorp");
    if (measureBytes) r.approximateBytes = measureSourceBytes(source.path);
    report.sources.push_back(std::move(r));
  }

  report.globalWarnings.push_back(neverDeletesWarning);

  report.generatedAt = now;
  std::stable_sort(report.sources.begin(), report.sources.end(),
                   [](const SourceDeletionReport& a, const SourceDeletionReport& b) { return a.sourceID < b.sourceID; });
  for (const std::vector<std::string>& group : folders.groups()) listOnce(report.sources, group);
  return report;
}

std::optional<int64_t> DeletionSafetyAnalyzer::measureSourceBytes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  // What deleting the source frees, counted as the archive's own size is:
  // by the space taken on disk.
  if (!S_ISDIR(st.st_mode)) return static_cast<int64_t>(st.st_blocks) * 512;
  return VorpStatsReader::directoryBytes(path);
}

}  // namespace tessaly
