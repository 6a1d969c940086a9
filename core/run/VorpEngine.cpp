#include "run/VorpEngine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <set>

#include "platform/FileSystem.h"
#include "platform/PlatformPaths.h"
#include "platform/RemovableVolume.h"
#include "analysis/CoverageAnalyzer.h"
#include "analysis/DeletionSafetyAnalyzer.h"
#include "analysis/ExistingVorpStore.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "common/PlatformError.h"
#include "common/SqliteStatement.h"
#include "common/UnicodeText.h"
#include "common/Uuid.h"
#include "ingest/AttachmentRepair.h"
#include "ingest/ChatDBReader.h"
#include "ingest/CheckedSourceFiles.h"
#include "ingest/FilterRun.h"
#include "ingest/FilteredStream.h"
#include "ingest/StreamingMerger.h"
#include "records/AppleDate.h"
#include "records/VorpError.h"
#include "settings/ArchiveIdentity.h"
#include "store/VorpStore.h"

namespace tessaly {
namespace {

// Drops the message indexes of a store that holds no message for the length
// of a load, and builds them again when the load ends or is left early (a
// failure to build them is left to the store's next open, which builds
// missing indexes).
class BulkLoad {
 public:
  explicit BulkLoad(VorpStore& store) : store_(store.beginBulkLoad() ? &store : nullptr) {}
  BulkLoad(const BulkLoad&) = delete;
  BulkLoad& operator=(const BulkLoad&) = delete;
  ~BulkLoad() {
    if (store_ == nullptr) return;
    try {
      store_->endBulkLoad();
    } catch (const std::exception&) {
    }
  }
  // Whether the indexes are down for this load.
  bool active() const { return store_ != nullptr; }
  void finish() {
    if (store_ == nullptr) return;
    VorpStore* store = store_;
    store_ = nullptr;
    store->endBulkLoad();
  }

 private:
  VorpStore* store_;
};

constexpr int64_t kBatchSize = 5000;
constexpr int64_t kGapThresholdDays = 30;
// A batch of copied attachments is synced at this many objects or bytes:
// few syncs, and a bounded amount of copying lost to a kill.
constexpr int64_t kObjectsPerSync = 5000;
constexpr int64_t kBytesPerSync = int64_t{512} * 1024 * 1024;

std::string errorText(const std::exception& e) { return e.what(); }

VorpError runCancelled() {
  return VorpError::cancelled(
      "the run was stopped before it finished; what it had archived is kept, and the next run reads the rest");
}

bool isCancellation(const std::exception& e) {
  const auto* error = dynamic_cast<const VorpError*>(&e);
  return error != nullptr && error->kind() == VorpError::Kind::cancelled;
}

// Owners compare as the platform compares text: canonically equivalent
// spellings are one owner.
std::string ownerKey(const std::string& owner) { return UnicodeText::nfc(owner); }

// Removes a non-persisting run's scratch folder on every way out.
struct ScratchFolder {
  std::string path;
  ~ScratchFolder() {
    if (path.empty()) return;
    try {
      FileSystem::removeAll(path);
    } catch (...) {
      // A scratch folder that cannot be removed is left for the system.
    }
  }
};

// What a source's damage adds to its entry's error.
std::string damageNote(const std::string& damage) {
  return damage + "; the rows that could be read were kept and its watermark was not moved";
}

struct PendingWatermark {
  std::string sourceID;
  std::optional<int64_t> watermark;
  std::optional<int64_t> rowID;  // replaces the stored one
  TimePoint readAt;
  VorpStore::SourceProgress progress;  // the archive's record after this read
};

// Where a persisting read of a source starts, and why it is a whole one.
struct ReadPlan {
  ReadFrom start;
  std::optional<std::string> wholeBecause;
};

std::optional<int64_t> larger(std::optional<int64_t> a, std::optional<int64_t> b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// A source is read from its watermarks only when the archive recorded them
// and the reader finds the message recorded at the ROWID watermark still
// there (else it reads whole and says why).
ReadPlan planRead(const std::map<std::string, VorpStore::SourceProgress>& recorded, const std::string& sourceID,
                  bool limited) {
  const auto at = recorded.find(sourceID);
  if (at == recorded.end()) return {ReadFrom(), "the archive holds no record of this source"};
  const VorpStore::SourceProgress& record = at->second;
  if (record.rowIDWatermark && *record.rowIDWatermark != 0) {
    if (!record.rowIDGuid) return {ReadFrom(), "the archive's record of this source names no message to check it by"};
    return {ReadFrom(record.dateWatermark, record.rowIDWatermark, record.rowIDGuid), std::nullopt};
  }
  if (record.rowIDWatermark) return {};  // it held no message: everything in it now is new
  // No position in its table can be kept (it may hand a deleted message's
  // ROWID to a new one): every read goes through the whole table. A limited
  // one goes on from where the last one stopped, and starts again at the
  // top once a read reaches the end, so that repeated limited runs take
  // every row, back-dated ones too.
  if (limited && record.dateWatermark) return {ReadFrom(record.dateWatermark), std::nullopt};
  return {ReadFrom(), "its message table may reuse row numbers, so the archive cannot keep its place in it"};
}

// The archive's record after a read that went by `plan`.
VorpStore::SourceProgress progressAfter(const std::string& sourceID, const ReadPlan& plan, const IngestStats& stats,
                                        bool limited) {
  VorpStore::SourceProgress next{sourceID, std::nullopt, stats.rowIDWatermark, stats.rowIDGuid};
  if (stats.rowIDWatermark) {
    // A read on from both watermarks keeps the date one, unless it read
    // past it; a whole read starts afresh. Not capped at the run's start as
    // the list's is: a message that comes in later lies above the ROWID one.
    const bool readOn = plan.start.afterRowID && !stats.readWhole;
    next.dateWatermark = larger(readOn ? plan.start.afterDate : std::nullopt, stats.resumeWatermark);
  } else if (limited && stats.stoppedAtLimit) {
    next.dateWatermark = larger(plan.start.afterDate, stats.resumeWatermark);
  }
  return next;
}

// An attachment row to copy and the source whose stream gave it.
struct CopyItem {
  VorpAttachment row;
  std::string sourceID;
};

// In the archive root; the leading dot keeps it out of the owner folders'
// way.
constexpr const char* kRunLockName = ".tessaly-run.lock";

// Beside the source list: this computer's source files that a check found
// sound.
constexpr const char* kCheckedSourceFilesName = "source-checks.json";

// Raw Messages dates below this count seconds, others nanoseconds.
constexpr int64_t kNanosecondThreshold = 1000000000000LL;

// A watermark never passes the raw date of the run's start, in the unit of
// the watermark itself. A row dated in the far future (a wrong clock, a
// damaged row) is still archived, but would otherwise lift the watermark past
// every later message; capped, it is merely read again by the next run. A
// message that arrives after the run is dated after its start, so the cap
// never skips one.
std::optional<int64_t> capWatermark(std::optional<int64_t> watermark, TimePoint runStart) {
  if (!watermark) return watermark;
  const int64_t seconds = static_cast<int64_t>(runStart.secondsSince1970 - appleEpochOffset);
  const int64_t cap = *watermark >= kNanosecondThreshold ? seconds * 1000000000LL : seconds;
  return std::min(*watermark, cap);
}

// Enters into a new manifest every object that the store's attachment rows
// record a hash for and that is still in the store, each hashed again, so a
// lost manifest does not leave its objects unverified for ever.
void rebuildManifest(VorpStore& store, const AttachmentStore& attachments, const std::string& owner,
                     AttachmentStore::Manifest& manifest, std::vector<std::string>& problems) {
  SqliteStatement rows(store.db(),
                       "SELECT guid, content_hash, original_filename, mime_type FROM attachment "
                       "WHERE content_hash IS NOT NULL AND content_hash != '' ORDER BY rowid;");
  if (!rows.ok()) {
    problems.push_back("the attachment manifest could not be rebuilt from the archive: " + sqliteMessage(store.db()));
    return;
  }
  std::set<std::string> unusable;
  int64_t attachmentsFound = 0;
  int64_t attachmentsLost = 0;
  int rc = SQLITE_ROW;
  while ((rc = rows.step()) == SQLITE_ROW) {
    const std::string guid = rows.columnText(0);
    const std::string hash = rows.columnText(1);
    if (!unusable.count(hash) &&
        attachments.adoptObject(hash, guid, rows.columnOptionalText(2), rows.columnOptionalText(3), owner, manifest)) {
      ++attachmentsFound;
    } else {
      unusable.insert(hash);
      ++attachmentsLost;
    }
  }
  if (rc != SQLITE_DONE) {
    problems.push_back("the attachment manifest could not be rebuilt from the archive: " + sqliteMessage(store.db()));
    return;
  }
  if (attachmentsFound == 0 && attachmentsLost == 0) return;  // nothing was ever stored
  problems.push_back("the attachment manifest was rebuilt from the archive's records: " +
                     std::to_string(manifest.entries.size()) + " objects for " + std::to_string(attachmentsFound) +
                     " attachments found and checked again, " + std::to_string(attachmentsLost) +
                     " attachments whose object is missing or damaged");
}

}  // namespace

VorpEngine::VorpEngine(std::shared_ptr<SourceRegistry> registry, std::string destinationRoot,
                       IngesterRegistry ingesters, std::shared_ptr<const ContactResolver> resolver, FilterSet filters)
    : registry_(std::move(registry)),
      destinationRoot_(std::move(destinationRoot)),
      ingesters_(std::move(ingesters)),
      resolver_(std::move(resolver)),
      filters_(std::move(filters)) {}

std::string VorpEngine::vorpPath(const std::string& owner) const {
  return Path::join(ArchiveIdentity::ownerFolder(destinationRoot_, owner, /*allowEmpty=*/true), "vorp.db");
}

AttachmentStore VorpEngine::attachmentStore(const std::string& owner) const {
  return AttachmentStore(Path::join(ArchiveIdentity::ownerFolder(destinationRoot_, owner, true), "attachments"));
}

void VorpEngine::assertDestinationMounted() const {
  // A relative root lies below the working folder: the walk to the nearest
  // existing folder and the volume rule go by that whole path (the walk up
  // from a relative text ends at its first component, which need not exist).
  std::string root = destinationRoot_;
  if (root.empty() || root.front() != '/') {
    std::error_code error;
    const std::filesystem::path working = std::filesystem::current_path(error);
    if (!error) root = Path::join(working.string(), root);
  }

  // The nearest folder that exists is the one whose writability counts.
  std::string probe = root;
  while (!FileSystem::exists(probe)) {
    const std::string parent = Path::parent(probe);
    if (parent.empty() || parent == probe) break;
    probe = parent;
  }

  if (const std::optional<std::string> volume = RemovableVolume::volumeFolder(root)) {
    if (volume->empty()) throw VorpError::destinationNotMounted(root);
    if (!FileSystem::isFolder(*volume))
      throw VorpError::destinationNotMounted(*volume + " is not mounted \u2014 refusing to write to the internal disk instead.");
    // A mounted volume is a mount point: another file system than the
    // folder that holds it. A leftover folder is not, whether it lies on the
    // system disk or on a RAM-backed /run.
    if (!RemovableVolume::isMounted(*volume))
      throw VorpError::destinationNotMounted(*volume + " exists but is not a mounted volume \u2014 refusing to write.");
  }

  if (::access(probe.empty() ? "." : probe.c_str(), W_OK) != 0)
    throw VorpError::destinationNotMounted(probe + " is not writable");
}

CoverageReport VorpEngine::run(const RunOptions& options) {
  // Watermarks are capped at the run's start (below), read before any row.
  const TimePoint runStart = TimePoint::now();
  const auto stopRequested = [&options] {
    return options.cancel != nullptr && options.cancel->load(std::memory_order_relaxed);
  };

  std::optional<FileSystem::FileLock> runLock;
  if (options.persist) {
    assertDestinationMounted();
    // The root with the umask: the machines of a household share it and read
    // each other's status files. The first store would make it private.
    FileSystem::createFolders(destinationRoot_);
    // One persisting run per archive root, whichever program, registry or
    // machine starts it; held to the end. The second fails before it changes
    // anything.
    runLock = FileSystem::FileLock::tryAcquire(Path::join(destinationRoot_, kRunLockName));
    if (!runLock)
      throw PlatformError("another archiving run is writing to the archive at " + destinationRoot_ +
                          "; this run stopped without changing anything");
    // What a run killed while it wrote its status files left; only this
    // machine's, since other machines' runs may share the root.
    FileSystem::removeLeftoverTemporaries(statusPath());
    if (options.machineID) FileSystem::removeLeftoverTemporaries(machineStatusPath(*options.machineID));
  }

  CoverageReport report;
  report.filteredOut = 0;
  int64_t filteredOut = 0;
  FilterRun filterRun(filters_);

  ScratchFolder scratch;
  if (!options.persist) {
    // Made at once, private and exclusively ours (mkdtemp semantics): the
    // scratch stores hold message content.
    const std::string path = Path::join(PlatformPaths::temporaryFolder(), "qx-scan-" + Uuid::make());
    if (::mkdir(path.c_str(), 0700) != 0) throw PlatformError("could not create " + path, errno);
    scratch.path = path;
  }

  // A persisting run's reads that take no row of a source file found sound
  // before, and unchanged since, take that verdict instead of checking the
  // whole file again.
  std::optional<CheckedSourceFiles> checkedFiles;
  if (options.persist && !registry_->path().empty())
    checkedFiles.emplace(Path::join(Path::parent(registry_->path()), kCheckedSourceFilesName));

  // Distinct owners in ascending order of their composed forms.
  std::map<std::string, std::string> owners;  // key -> first spelling seen
  for (const Source& s : registry_->sources) owners.emplace(ownerKey(s.owner), s.owner);

  bool savedAfterLastOwner = false;
  // Named references, not a structured binding: the lambdas below capture
  // the owner, which clang 14 does not allow for a binding.
  for (const auto& ownerEntry : owners) {
    const std::string& key = ownerEntry.first;
    const std::string& owner = ownerEntry.second;
    if (stopRequested()) throw runCancelled();
    const std::string storePath =
        options.persist ? vorpPath(owner)
                        : Path::join(ArchiveIdentity::ownerFolder(scratch.path, owner, true), "vorp.db");
    auto store = std::make_shared<VorpStore>(storePath);
    // How far this archive has read each source, by its own record: an
    // archive that is new, emptied, restored from an older copy or left by a
    // cut run holds exactly the record of the rows it holds.
    const std::map<std::string, VorpStore::SourceProgress> recorded =
        options.persist ? store->sourceProgress() : std::map<std::string, VorpStore::SourceProgress>{};
    // An owner's first run loads an empty store: its indexes are built once,
    // after the merge, on every way out of it, and it merges in larger
    // batches.
    BulkLoad bulkLoad(*store);
    StreamingMerger merger(store, bulkLoad.active() ? VorpStore::bulkLoadBatchSize : kBatchSize);
    std::vector<CopyItem> copyList;
    std::vector<DateRange> ownerRanges;
    std::vector<PendingWatermark> pending;
    // Sources whose watermark must stay because a row of theirs is not
    // safely archived yet (a copy failed); the next run reads them again.
    std::set<std::string> held;
    const size_t firstEntry = report.sources.size();
    // The sources' integrity checks go on beside this owner's later steps;
    // their verdicts are in before a run is recorded or a watermark moves.
    ChatDBReader::DeferredChecks checks;
    if (checkedFiles)
      for (const CheckedSourceFiles::SoundFile& file : checkedFiles->files()) checks.trust(file);
    std::map<std::string, size_t> errorsAt;  // where a source's damage is reported

    // The registry's list may change (saved, reloaded by the app) only
    // between runs; take this owner's sources as they are now.
    std::vector<Source> ownerSources;
    for (const Source& s : registry_->sources)
      if (ownerKey(s.owner) == key) ownerSources.push_back(s);

    for (const Source& source : ownerSources) {
      const TimePoint readAt = TimePoint::now();
      SourceCoverage entry{source.id, source.owner, SourceFormats::rawValue(source.format), 0, 0,
                           std::nullopt, true, std::nullopt, options.limitPerSource};
      // An id that is empty or would split inside the archive's source lists
      // (a hand-edited file) is never merged: it would corrupt presence
      // counts and deletion verdicts.
      if (!SourceRegistry::isUsableSourceId(source.id)) {
        const std::string problem = "the source id \"" + JsonWriter::canonicalEscape(source.id) +
                                    "\" cannot be used: a source id must not be empty or contain a comma or a "
                                    "control character; this source was skipped";
        entry.error = problem;
        report.verificationErrors.push_back("source \"" + JsonWriter::canonicalEscape(source.id) + "\": " + problem);
        report.sources.push_back(entry);
        continue;
      }
      const SourceStatus status = registry_->status(source);
      if (status == SourceStatus::unreachable) {
        entry.reachable = false;
        entry.error = "unreachable: " + source.databasePath();
        report.verificationErrors.push_back("source " + source.id + " unreachable");
        report.sources.push_back(entry);
        continue;
      }

      // Where the read starts: where the archive itself recorded that it
      // read this source, never the list's watermarks, which may have been
      // earned in another archive or against another database. A trial run,
      // which keeps nothing, reads from the list's.
      ReadPlan plan;
      if (!options.fullRescan) {
        if (options.persist)
          plan = planRead(recorded, source.id, options.limitPerSource.has_value());
        else
          plan.start = ReadFrom(source.lastIngestedWatermark, source.lastIngestedRowID);
      }
      const bool keepForCopy = options.persist && options.copyAttachments;
      FilteredStream filtered(filterRun, source.id);
      try {
        const IngestStats stats = ingesters_.ingestStreaming(
            source, plan.start, options.limitPerSource,
            [&](VorpMessage message) {
              // Rows merged so far wait in memory for the next batch commit
              // and are dropped; the watermark stays, so they are read again.
              if (stopRequested()) throw runCancelled();
              if (filtered.archives(message))
                merger.accept(message);
              else
                filteredOut += 1;
            },
            [&](VorpAttachment attachment) {
              if (stopRequested()) throw runCancelled();
              // Not archived with a message the rules kept out.
              if (!filtered.archives(attachment)) return;
              merger.accept(attachment);
              if (keepForCopy) copyList.push_back(CopyItem{std::move(attachment), source.id});
            });

        // The range the source spans as a whole, so that the kinds of the
        // gaps it covers do not depend on how much of it this run read
        // (after the first run, only what came after the watermark). A
        // reader that cannot tell gives the range of the rows it read.
        const bool whole = stats.sourceMinRawDate && stats.sourceMaxRawDate;
        const std::optional<int64_t> first = whole ? stats.sourceMinRawDate : stats.minRawDate;
        const std::optional<int64_t> last = whole ? stats.sourceMaxRawDate : stats.maxRawDate;
        if (first && last) {
          const auto from = appleDate(*first);
          const auto to = appleDate(*last);
          if (from && to) {
            entry.range = DateRange{*from, *to};
            ownerRanges.push_back(*entry.range);
          }
        }
        if (status == SourceStatus::noMessages)
          entry.error = "registered, holds no readable messages (" + SourceFormats::rawValue(source.format) + ")";
        // Said only of a read that took messages: one of an empty source
        // read nothing again.
        if (stats.messagesRead > 0) entry.readWhole = stats.readWhole ? stats.readWhole : plan.wholeBecause;
        entry.messagesIngested = stats.messagesRead;
        entry.attachmentsSeen = stats.attachmentsRead;
        errorsAt[source.id] = report.verificationErrors.size();
        if (stats.damage) {
          // Its rows may miss or repeat some: keep what was read, say so, and
          // leave the watermark where it was.
          entry.error = damageNote(*stats.damage);
          report.verificationErrors.push_back("source " + source.id + ": " + *entry.error);
        }
        report.sources.push_back(entry);
        // Rules that keep out a whole source are most likely a mistake: said
        // when the archive holds nothing of it either.
        if (auto warning = filtered.everyMessageKeptOut()) {
          try {
            if (store->presence(source.id).present == 0) report.filterWarnings.push_back(std::move(*warning));
          } catch (const std::exception&) {
            // A count that cannot be read adds no warning.
          }
        }
        // The reader's resume point, which stays below a date group that a
        // row limit cut, so no row of that date is skipped next time.
        if (options.persist && !stats.damage)
          pending.push_back({source.id, capWatermark(stats.resumeWatermark, runStart), stats.rowIDWatermark, readAt,
                             progressAfter(source.id, plan, stats, options.limitPerSource.has_value())});
      } catch (const std::exception& e) {
        if (isCancellation(e)) throw;
        entry.error = errorText(e);
        report.verificationErrors.push_back("source " + source.id + ": " + errorText(e));
        report.sources.push_back(entry);
      }
    }

    merger.flushMessages();
    merger.flushAttachments();
    bulkLoad.finish();

    // The counts and the coverage read only messages, which nothing after
    // the merge changes.
    int64_t uniqueMessages = 0;
    int64_t corroborated = 0;
    std::optional<OwnerCoverage> ownerCoverage;
    // Two parts, each on a connection of its own when it can be: the count
    // of corroborated rows walks the whole table (no index serves it), the
    // rest goes along indexes.
    auto countAndCover = [&](VorpStore& on) {
      uniqueMessages = on.messageCount();
      ownerCoverage = CoverageAnalyzer{kGapThresholdDays}.coverage(owner, on, ownerRanges, TimePoint::now(),
                                                                   !options.limitPerSource.has_value());
    };
    auto countCorroborated = [&](VorpStore& on) { corroborated = on.corroboratedCount(); };
    // With a write-ahead log, a reader on a connection of its own never
    // waits for the store's writer.
    bool countBeside = false;
    {
      SqliteStatement mode(store->db(), "PRAGMA journal_mode;");
      countBeside = mode.ok() && mode.step() == SQLITE_ROW && mode.columnText(0) == "wal";
    }
    // Runs a count on another thread over a connection of its own; false
    // when that connection cannot be had or the count fails (it is then made
    // on the store's connection).
    const auto besideOnOwnConnection = [&storePath](const std::function<void(VorpStore&)>& count) {
      return std::async(std::launch::async, [&storePath, count] {
        try {
          VorpStore reading(storePath, VorpStore::OpenMode::inspect);
          count(reading);
          return true;
        } catch (const std::exception&) {
          return false;
        }
      });
    };

    // The full-text check (and rebuild, when the merge changed rows) runs on
    // the store's connection on another thread, and each count on a thread
    // and connection of its own, while this one reads the attachment manifest
    // (which needs no store). The store's connection is used here again only
    // once the rebuild has ended.
    const bool copying = options.persist && options.copyAttachments;
    std::optional<AttachmentStore> attachments;
    bool startedAfresh = false;
    AttachmentStore::Manifest manifest;
    bool counted = false;
    bool corroboratedCounted = false;
    {
      // Only a merge that added a row or changed a text leaves the index
      // incomplete, and the store records that in the merge's own commit: a
      // run that merged nothing new (a source read whole again included)
      // skips the rebuild, and one after a run stopped before its rebuild
      // (or whose rebuild failed) completes the index.
      std::future<void> rebuilt = std::async(std::launch::async, [&store] {
        if (!store->searchIndexComplete()) store->rebuildSearchIndex();
      });
      // Waited for on every path, before the values they write go.
      std::future<bool> countedBeside;
      std::future<bool> corroboratedBeside;
      if (countBeside) {
        countedBeside = besideOnOwnConnection(countAndCover);
        corroboratedBeside = besideOnOwnConnection(countCorroborated);
      }
      if (copying) {
        attachments.emplace(attachmentStore(owner));
        manifest = attachments->loadManifestForWriting(report.verificationErrors, &startedAfresh);
        // Only this run writes the store (it holds the run lock): a temporary
        // file there is what a killed copy or manifest save left.
        attachments->removeLeftoverFiles();
      }
      if (countBeside) {
        counted = countedBeside.get();
        corroboratedCounted = corroboratedBeside.get();
      }
      rebuilt.get();  // on every path: each future waits for its thread
    }
    if (!counted) countAndCover(*store);
    if (!corroboratedCounted) countCorroborated(*store);

    const StreamingMerger::MergeStats stats = merger.currentStats();
    report.totalRowsRead += stats.totalRowsRead;
    report.duplicatesCollapsed += stats.duplicatesCollapsed;
    report.newThisRun += stats.newMessages;
    report.totalUniqueMessages += uniqueMessages;
    report.corroboratedMessages += corroborated;
    // The store's own first-to-last range is not a source: counted as one, it
    // would call every inner silence a quiet period, while the coverage
    // screens (which see only the sources' ranges) call it uncovered.

    if (copying) {
      const AttachmentStore::Manifest loaded = startedAfresh ? AttachmentStore::Manifest{} : manifest;
      if (startedAfresh) rebuildManifest(*store, *attachments, owner, manifest, report.verificationErrors);

      std::vector<std::pair<std::string, std::string>> hashes;
      int64_t missing = 0;
      int64_t notStored = 0;
      // Objects are made durable a batch at a time (two file-system syncs
      // per batch), always before the manifest that lists them is saved.
      AttachmentStore::Batch batch(*attachments);
      bool stopped = false;
      for (const CopyItem& item : copyList) {
        if (stopRequested()) {
          stopped = true;
          break;
        }
        if (batch.pendingObjects() >= kObjectsPerSync || batch.pendingBytes() >= kBytesPerSync) batch.commit();
        const VorpAttachment& row = item.row;
        if (!row.sourcePath) continue;
        bool stored = false;
        bool failed = false;
        for (const Source& candidateSource : ownerSources) {
          const std::optional<std::string> candidate = AttachmentRepair::sourceFile(candidateSource, *row.sourcePath);
          if (!candidate || !FileSystem::exists(*candidate)) continue;
          try {
            const std::string hash =
                batch.store(*candidate, row.guid, row.originalFilename, row.mimeType, owner, manifest);
            hashes.emplace_back(row.guid, hash);
            stored = true;
            break;
          } catch (const std::exception& e) {
            failed = true;
            report.verificationErrors.push_back("attachment " + row.guid + ": " + errorText(e));
          }
        }
        if (!stored) missing += 1;
        // A file that is there but could not be stored (no space, changed
        // while copied, a read error) is tried again by the next run. One
        // that is simply absent is counted missing and not waited for.
        if (!stored && failed) {
          held.insert(item.sourceID);
          notStored += 1;
        }
      }
      batch.commit();
      if (stopped) {
        // The objects copied so far are durable; listing them spares the
        // next run hashing them again. Their rows get their hashes then.
        if (startedAfresh || manifest != loaded) attachments->saveManifest(manifest);
        throw runCancelled();
      }
      try {
        store->setAttachmentHashes(hashes);
      } catch (const std::exception& e) {
        report.verificationErrors.push_back("attachment hashes of " + owner + " could not be recorded: " +
                                            errorText(e) + "; they will be recorded by the next run");
        for (const CopyItem& item : copyList) held.insert(item.sourceID);
      }
      // Every object it lists is on the disk by now. A manifest read whole
      // and left unchanged (a run with nothing new) already holds exactly
      // this content on disk; rewriting it and its syncs are skipped.
      if (startedAfresh || manifest != loaded) attachments->saveManifest(manifest);
      AttachmentStore::VerificationReport check = attachments->verify(manifest, options.verifySampleLimit);
      // A missing or damaged object is put back from a source file that
      // still holds its bytes; the damaged copy is kept aside.
      const AttachmentRepair::Outcome repair = AttachmentRepair::repair(
          *attachments, manifest, check, ownerSources,
          [&copyList](const std::string& guid) -> std::optional<std::string> {
            for (const CopyItem& item : copyList)
              if (item.row.guid == guid && item.row.sourcePath) return item.row.sourcePath;
            return std::nullopt;
          },
          report.verificationErrors);
      if (repair.manifestChanged) attachments->saveManifest(manifest);
      if (!check.missing.empty() || !check.corrupt.empty())
        report.verificationErrors.push_back("verification: " + std::to_string(check.missing.size()) + " missing, " +
                                            std::to_string(check.corrupt.size()) + " corrupt");
      // Named, so that deletion verdicts never count these objects as held.
      for (const auto* bad : {&check.missing, &check.corrupt})
        report.damagedAttachmentObjects.insert(report.damagedAttachmentObjects.end(), bad->begin(), bad->end());
      report.damagedAttachmentObjects.insert(report.damagedAttachmentObjects.end(),
                                             repair.damagedOutsideSample.begin(), repair.damagedOutsideSample.end());
      report.attachmentsVerified += check.ok;
      report.attachmentsMissing += missing;
      report.attachmentsNotStored = report.attachmentsNotStored.value_or(0) + notStored;
      report.attachmentsChecked += check.checked;
      report.attachmentsTotal += static_cast<int64_t>(manifest.entries.size());
    }

    // A damaged source is reported where its read is, and its watermark
    // stays; one that changed while it was checked is read again.
    size_t inserted = 0;
    for (size_t i = firstEntry; i < report.sources.size(); ++i) {
      SourceCoverage& entry = report.sources[i];
      const std::optional<ChatDBReader::DeferredChecks::Verdict> verdict = checks.verdict(entry.sourceID);
      if (verdict && verdict->checkedSound && checkedFiles) checkedFiles->record(*verdict->checkedSound);
      if (!verdict || (!verdict->damage && !verdict->changedMeanwhile)) continue;
      std::erase_if(pending, [&](const PendingWatermark& p) { return p.sourceID == entry.sourceID; });
      if (!verdict->damage) continue;
      entry.error = damageNote(*verdict->damage);
      const size_t at = errorsAt[entry.sourceID] + inserted++;
      report.verificationErrors.insert(report.verificationErrors.begin() + static_cast<std::ptrdiff_t>(at),
                                       "source " + entry.sourceID + ": " + *entry.error);
    }

    if (options.persist) {
      for (size_t i = firstEntry; i < report.sources.size(); ++i) {
        const SourceCoverage& entry = report.sources[i];
        const TimePoint now = TimePoint::now();
        store->recordRun(entry.sourceID, now, now, entry.messagesIngested, std::nullopt, !entry.error.has_value(),
                         entry.error);
      }

      // Only now are this owner's rows committed, its attachments copied and
      // its manifest saved; the watermarks may move once those commits are
      // on the disk too. Any failure before this point leaves them where
      // they were, and the next run reads the same rows again (merges
      // collapse them by guid).
      // The archive's record of how far it read each source goes in after
      // the rows it speaks for, and is made durable with them.
      std::vector<VorpStore::SourceProgress> progress;
      for (const PendingWatermark& p : pending)
        if (held.count(p.sourceID) == 0) progress.push_back(p.progress);
      bool recordedRead = true;
      try {
        store->recordSourceProgress(progress, TimePoint::now());
      } catch (const std::exception& e) {
        recordedRead = false;
        report.verificationErrors.push_back("the archive of " + owner + " could not record how far it read its sources: " +
                                            errorText(e) + "; the next run reads them again from its last record");
      }
      bool durable = true;
      try {
        store->makeDurable();
      } catch (const std::exception& e) {
        durable = false;
        report.verificationErrors.push_back("the archive of " + owner + " could not be synced to the disk: " +
                                            errorText(e) + "; its sources will be read again by the next run");
      }
      for (const PendingWatermark& p : pending) {
        if (!durable || !recordedRead || held.count(p.sourceID) > 0)
          registry_->updateWatermark(p.sourceID, std::nullopt, p.readAt);
        else
          registry_->updateWatermark(p.sourceID, p.watermark, p.rowID, p.readAt);
      }
    }

    report.gaps.insert(report.gaps.end(), ownerCoverage->gaps.begin(), ownerCoverage->gaps.end());

    savedAfterLastOwner = false;
    if (options.persist) {
      try {
        registry_->save();
        savedAfterLastOwner = true;
      } catch (const std::exception& e) {
        report.verificationErrors.push_back("registry save failed after " + owner + ": " + errorText(e));
      }
    }
  }

  // Nothing changes the registry after the last owner's save: written again,
  // it would be the same bytes and two more syncs.
  if (options.persist && !savedAfterLastOwner) {
    try {
      registry_->save();
    } catch (const std::exception& e) {
      report.verificationErrors.push_back("registry save failed: " + errorText(e));
      // A later save writes the whole list, so only this last one decides.
      report.registryNotSaved = true;
    }
  }

  if (checkedFiles) checkedFiles->saveIfChanged();
  for (std::string& warning : filterRun.limitWarnings()) report.verificationErrors.push_back(std::move(warning));
  report.generatedAt = TimePoint::now();
  report.filteredOut = filteredOut;
  if (options.persist) writeStatus(report, options.machineID);
  return report;
}

std::string VorpEngine::statusPath() const { return Path::join(destinationRoot_, "STATUS.json"); }

std::string VorpEngine::machineStatusPath(const std::string& machineID) const {
  std::string name = machineID;
  std::replace(name.begin(), name.end(), '/', '_');
  return Path::join(destinationRoot_, "machines/" + name + ".json");
}

void VorpEngine::writeStatus(const CoverageReport& report, const std::optional<std::string>& machineID) const {
  // Texts here come from sources (paths, error sentences naming attachment
  // files) and are only shown: bytes that are not UTF-8 become U+FFFD rather
  // than failing the run or writing a file no reader accepts.
  const std::string bytes = JsonWriter::pretty(toJson(report, DateForm::iso8601), JsonWriter::InvalidText::replace);
  // Shared by every machine of the household: written with the umask, and
  // they hold counts, ids and paths, no message content. A run with no
  // owner has created no folder yet, so the root may still be missing.
  FileSystem::createFolders(destinationRoot_);
  FileSystem::writeAtomically(statusPath(), bytes);
  if (machineID) {
    const std::string path = machineStatusPath(*machineID);
    try {
      FileSystem::createFolders(Path::parent(path));
    } catch (const std::exception&) {
      // The write below reports a missing folder.
    }
    FileSystem::writeAtomically(path, bytes);
  }
}

std::optional<CoverageReport> VorpEngine::readStatus(const std::string& path) {
  try {
    return fromJson<CoverageReport>(JsonRead::parse(FileSystem::readFile(path)), DateForm::iso8601);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool VorpEngine::isStale(const std::optional<CoverageReport>& report, double maxAge, TimePoint now) {
  if (!report) return true;
  return now - report->generatedAt > maxAge;
}

std::vector<std::pair<std::string, CoverageReport>> VorpEngine::machineStatuses(const std::string& destinationRoot) {
  std::vector<std::pair<std::string, CoverageReport>> out;
  const std::string folder = Path::join(destinationRoot, "machines");
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    if (auto report = readStatus(Path::join(folder, name))) out.emplace_back(name.substr(0, name.size() - 5), *report);
  }
  return out;
}

std::vector<OwnerCoverage> VorpEngine::coverage(TimePoint now) const {
  return coverageOfOwners(now, [](const std::string&, const std::exception&) { throw; });
}

std::vector<OwnerCoverage> VorpEngine::coverage(TimePoint now, std::vector<UnreadableOwner>& unreadable) const {
  return coverageOfOwners(now, [&](const std::string& owner, const std::exception& e) {
    unreadable.push_back(UnreadableOwner{owner, e.what()});
  });
}

std::vector<OwnerCoverage> VorpEngine::coverageOfOwners(
    TimePoint now, const std::function<void(const std::string&, const std::exception&)>& failed) const {
  const std::optional<CoverageReport> last = readStatus(statusPath());
  std::map<std::string, std::string> owners;
  for (const Source& s : registry_->sources) owners.emplace(ownerKey(s.owner), s.owner);

  std::vector<OwnerCoverage> out;
  for (const auto& [key, owner] : owners) {
    // Only owners with an archive, which is looked at and never changed:
    // opened to read, not to be created or brought up to date. An empty
    // file holds nothing.
    const std::string path = vorpPath(owner);
    if (!FileSystem::exists(path)) continue;
    try {
      const std::shared_ptr<VorpStore> store = ExistingVorpStore::open(path);
      if (!store) {
        out.push_back(OwnerCoverage{owner, std::nullopt, std::nullopt, 0, {}, {}});
        continue;
      }
      std::vector<DateRange> ranges;
      if (last) {
        for (const SourceCoverage& s : last->sources)
          if (ownerKey(s.owner) == key && s.reachable && s.range) ranges.push_back(*s.range);
      }
      out.push_back(CoverageAnalyzer{kGapThresholdDays}.coverage(owner, *store, ranges, now, true));
    } catch (const std::exception& e) {
      failed(owner, e);
    }
  }
  return out;
}

DeletionSafetyReport VorpEngine::deletionSafety(bool measureBytes) const {
  return DeletionSafetyAnalyzer().analyze(
      *registry_, [this](const std::string& owner) { return ExistingVorpStore::open(vorpPath(owner)); },
      [this](const std::string& owner) { return attachmentStore(owner); }, readStatus(statusPath()), measureBytes);
}

}  // namespace tessaly
