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
#include <unordered_set>
#include <utility>
#include <vector>

#include "analysis/ArchiveLookup.h"
#include "analysis/ContentComparison.h"
#include "analysis/FolderChecks.h"
#include "analysis/HeldGuids.h"
#include "analysis/MessagesFoldersInUse.h"
#include "analysis/MessageChecks.h"
#include "analysis/ObjectEvidence.h"
#include "analysis/OneSource.h"
#include "analysis/OtherFolders.h"
#include "analysis/PhoneBackupFolder.h"
#include "analysis/RemovalPlan.h"
#include "analysis/SameFolderSources.h"
#include "analysis/SourceComparison.h"
#include "analysis/UnverifiedCauses.h"
#include "common/CountedWords.h"
#include "common/Path.h"
#include "platform/FileSystem.h"
#include "records/SourceFormat.h"
#include "ingest/SourceKind.h"
#include "settings/MachineIdentity.h"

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
  for (const std::string& id : ids) {
    const auto it = entryOf(id);
    if (it != sources.end() && it->inUse) first->inUse = true;
  }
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
  std::string objectsRoot;  // the owner's attachment store
  // The messages the filter rules kept out of reads of its ids.
  std::unordered_set<std::string> keptOut;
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
           const SameFolderSources::Examine& examine, const std::vector<RemovalPlan::Protected>& mustStay,
           const MessagesFoldersInUse& inUse)
      : sources_(sources),
        folders_(sources, examine),
        attachmentStoreForOwner_(attachmentStoreForOwner),
        lastRun_(lastRun),
        readSource_(readSource),
        inUse_(inUse) {
    openStores(vorpForOwner);
    prepareHolders();
    // What lies inside a folder but is kept whole by the removal plan is
    // no "other file" of that folder.
    for (const Source& source : sources) judgedApart_.push_back(source.path);
    for (const RemovalPlan::Protected& place : mustStay) judgedApart_.push_back(place.path);
  }

  const SameFolderSources& folders() const { return folders_; }

  // Whether the source is a Messages folder in use on this computer.
  bool messagesFolderInUse(const Source& source) const { return inUse_.holds(source); }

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

  // The messages the filter rules kept out of every computer's reads of a
  // source under one of `ids`. Unknown: none.
  static std::unordered_set<std::string> keptOutOf(VorpStore& store, const std::vector<std::string>& ids) {
    std::unordered_set<std::string> out;
    try {
      for (const auto& [machine, records] : store.everySourceProgress())
        for (const std::string& id : ids)
          if (records.count(id) != 0)
            for (std::string& guid : store.keptOutOf(machine, id)) out.insert(std::move(guid));
    } catch (const std::exception&) {
    }
    return out;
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
    r.inUse = messagesFolderInUse(source);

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
    judged.objectsRoot = objectStores_.back()->root;
    judged.keptOut = keptOutOf(*store, one.ids());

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
    const std::vector<VorpStore::AttachmentHash> rows = one.attachmentHashes(store);
    judged.attachmentRows = static_cast<int64_t>(rows.size());
    const std::map<std::string, VorpStore::AwaitedState>& awaited = awaitedOf(source.owner, store);
    std::vector<std::optional<std::string>> hashes;
    std::vector<std::string> looked;
    for (const VorpStore::AttachmentHash& row : rows) {
      hashes.push_back(evidence.hashFor(row.guid, row.hash));
      if (hashes.back()) looked.push_back(*hashes.back());
    }
    evidence.lookAt(looked);
    // An object store not there now (its drive pulled during the check)
    // tells nothing of the objects: that is said, not an ingest.
    const bool objectsGone = !rows.empty() && !FileSystem::isFolder(judged.objectsRoot);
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
      else if (!hash && !state && row.hadSourceFile == false)
        judged.causes.noFile += 1;
      else if (hash && objectsGone)
        judged.causes.unreachable += 1;
    }
    if (judged.causes.unreachable >= 1) judged.causes.unreachableFolder = judged.objectsRoot;
    judged.causes.phoneBackup = SourceKinds::of(source.format).wholeDeviceBackup;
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
        comparison = SourceComparison::ofMessages(one, now, archive.lookup, *judged.otherFolders, judged.held != nullptr);
      }
      {
        const ReadingThread::Access archive = thread.shared(source.owner);
        comparison->addAttachments(now, archive.lookup, evidence);
        comparison->addChatMembers(now, archive.lookup, source.owner);
        if (!counted) count(judged, one, archive.store, evidence, comparison->presence);
        counted = true;
      }
      if (!judged.held) return;
      const std::vector<uint32_t> entered = entries.get();
      for (SourceComparison::PendingRow& row : comparison->pending) row.guid = entered[row.guid];
      // A folder holds a message for another only with its archived text,
      // and not with a body the archive could not take.
      const std::lock_guard<std::mutex> turn(heldTurn_);
      for (const uint32_t place : comparison->texts.notVouched) judged.held->release(holder, entered[place]);
      for (const uint32_t place : comparison->textsNotTaken) judged.held->release(holder, entered[place]);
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
      for (const SourceGuidReader::Attachment& a : contents->attachments)
        if (judged.keptOut.count(a.messageGUID) != 0) ++judged.causes.keptOut;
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
      for (const SourceComparison::PendingRow& row : c.pending) {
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
      MessageChecks::counts(c, judged.attachmentRows, judged.causes, judged.readElsewhere, r);
      MessageChecks::texts(c, r);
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
      FolderChecks::backupFolder(source, judged.comparison ? judged.comparison->held : noAttachments_, r);
    else if (looked && FolderChecks::holdsFolder(source))
      FolderChecks::messagesFolder(source, setAside, *judged.evidence, judgedApart_, r);
    // The bytes of every file kept by its size are read only for a folder
    // about to be called safe.
    std::map<std::string, std::string> wholeFiles;
    if (r.verdict == DeletionVerdict::safeToDelete) differingFiles += ContentComparison::differingByHash(files, wholeFiles);
    if (differingFiles >= 1) {
      r.verdict = DeletionVerdict::notSafe;
      r.reasons.push_back("holds " + CountedWords::of(differingFiles, " attachment file that differs from the archive's copy",
                                                      " attachment files that differ from the archive's copies"));
    }
    if (r.verdict == DeletionVerdict::safeToDelete) FolderChecks::objects(*judged.evidence, judged.leanedOn, files, wholeFiles, r);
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
  const MessagesFoldersInUse& inUse_;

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
                                                     const std::vector<RemovalPlan::Protected>& ownPlaces,
                                                     const MessagesFoldersInUse& inUse) const {
  const std::vector<Source> sources = registry.sources;
  // No removal may take a Messages folder in use with the tree around it,
  // registered or not.
  std::vector<RemovalPlan::Protected> mustStay = ownPlaces;
  for (const std::string& folder : inUse.folders()) mustStay.push_back({"the Messages folder in use", folder});
  Analysis analysis(sources, vorpForOwner, attachmentStoreForOwner, lastRun, readSource, examine, mustStay, inUse);
  if (!registry.path().empty())
    analysis.setThisComputer(MachineIdentity::stored(MachineIdentity::folderOfList(registry.path())));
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
