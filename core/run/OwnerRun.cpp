#include "run/OwnerRun.h"

#include <algorithm>
#include <exception>
#include <future>

#include "analysis/CoverageAnalyzer.h"
#include "common/CountedWords.h"
#include "common/JsonWriter.h"
#include "common/SqliteStatement.h"
#include "ingest/ChatMembersReader.h"
#include "ingest/CheckedSourceFiles.h"
#include "ingest/DeviceBackupScanner.h"
#include "ingest/KeptOutMessages.h"
#include "ingest/LiveDatabaseCopy.h"
#include "ingest/SourceGuidReader.h"
#include "ingest/SourceKind.h"
#include "records/AppleDate.h"

namespace tessaly {
namespace {

constexpr int64_t kBatchSize = 5000;

// A run indexes its rows alongside their merge until it has indexed this
// share of the rows the archive held, and leaves the rest to one rebuild:
// indexed alongside, a row costs about twice what a rebuild spends on it.
constexpr int64_t kAlongsideShareDivisor = 4;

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

// A read from no position takes every row of the source.
bool readsWhole(const ReadFrom& start) { return !start.afterDate && !start.afterRowID; }

// Why a source was read whole when messages the rules kept out now pass.
// How a source's Messages database is read now: from the private copy
// this run keeps of it (null), which keeps one state through the run, or in
// place, as the file it is now. Throws what taking a copy throws.
std::optional<std::optional<LiveDatabaseCopy::FileIdentity>> howReadNow(const Source& source) {
  const std::optional<DatabaseFiles> database = SourceKinds::of(source.format).messagesDatabase(source);
  if (!database) return std::nullopt;
  if (LiveDatabaseCopies::toRead(*database)) return std::optional<LiveDatabaseCopy::FileIdentity>();
  return LiveDatabaseCopy::identityOf(database->database);
}

std::string cameIn(size_t passing, int64_t archived) {
  return CountedWords::of(static_cast<int64_t>(passing),
                          " message that the filter rules kept out of its earlier reads now passes",
                          " messages that the filter rules kept out of its earlier reads now pass") +
         " them (a conversation's name or a sender's handle changed); " + std::to_string(archived) + " came in";
}

// Whether an SQLite result code says the disk could not be synced.
bool syncFailed(int code) { return code == SQLITE_IOERR_FSYNC || code == SQLITE_IOERR_DIR_FSYNC; }

// What a source's damage adds to its entry's error.
std::string damageNote(const std::string& damage) {
  return damage + "; the rows that could be read were kept and its watermark was not moved";
}

}  // namespace

OwnerRun::OwnerRun(RunContext& run, std::string owner, std::vector<Source> sources, std::string storePath,
                   std::optional<AttachmentStore> attachments)
    : run_(run),
      owner_(std::move(owner)),
      sources_(std::move(sources)),
      storePath_(std::move(storePath)),
      store_(std::make_shared<VorpStore>(storePath_)),
      // An archive that is new, emptied, restored from an older copy or left
      // by a cut run holds exactly the record of the rows it holds.
      recorded_(run.options.persist ? readRecord() : std::map<std::string, VorpStore::SourceProgress>{}),
      // An owner's first run loads an empty store: its indexes are built
      // once, after the merge, on every way out of it, and it merges in
      // larger batches.
      bulkLoad_(*store_),
      merger_(store_, bulkLoad_.active() ? VorpStore::bulkLoadBatchSize : kBatchSize),
      firstEntry_(run.report.sources.size()),
      copies_(run.copies) {
  if (attachments) {
    copy_.emplace(std::move(*attachments));
    copy_->countFor(run.machineID);
  }
  // A nightly run adds a little to a large archive: a rebuild would cost
  // what the whole archive holds, indexing the new rows what the run read.
  // A first load, and an index found incomplete, are left to one rebuild
  // after the merge.
  try {
    if (!bulkLoad_.active() && store_->searchIndexComplete())
      merger_.indexAlongside(store_->highestMessageRowID() / kAlongsideShareDivisor);
  } catch (const std::exception&) {
    // Left to the rebuild; the index is judged again after the merge.
  }
  if (run_.checkedFiles)
    for (const CheckedSourceFiles::SoundFile& file : run_.checkedFiles->files()) checks_.trust(file);
  // Only to say why a source is read whole: unknown, it is said as of a
  // source the archive never read.
  if (run_.options.persist && !recordUnreadable_) {
    try {
      recordedAnywhere_ = store_->sourcesRecorded();
    } catch (const std::exception&) {
    }
  }
  if (run_.options.persist) versionsPending_ = store_->sourcesToReadForVersions(run_.machineID);
}

// The record is only a shortcut: one that cannot be read is set aside and
// started anew, and the sources are read whole, which merges nothing twice.
std::map<std::string, VorpStore::SourceProgress> OwnerRun::readRecord() {
  try {
    return store_->sourceProgress(run_.machineID, run_.hostMark);
  } catch (const VorpError& e) {
    // Only damage: a record that is merely busy or locked is not set aside.
    const int code = sqlite3_errcode(store_->db()) & 0xff;
    if (e.kind() != VorpError::Kind::sqlite || (code != SQLITE_CORRUPT && code != SQLITE_NOTADB)) throw;
    std::string sentence = "the archive of " + owner_ + " could not read its record of how far it read its sources (" +
                           std::string(sqlite3_errstr(code)) + "), so this run reads them whole";
    try {
      store_->setSourceProgressAside();
      sentence += ", writes that record anew and then takes the damaged part out of " + storePath_;
    } catch (const std::exception& aside) {
      if (syncFailed(sqlite3_extended_errcode(store_->db()))) {
        // The disk failed, not the record: the commit did not hold, and the
        // record's write at the end meets the damage again and may set it
        // aside then. What is said waits for that write.
        recordUnreadable_ = std::move(sentence);
        asideNotSynced_ = aside.what();
        return {};
      }
      sentence += ", as will every run until the archive is mended (the record could not be set aside: " +
                  std::string(aside.what()) + "): check " + storePath_ + " with qxctl verify";
    }
    recordUnreadable_ = std::move(sentence);
    return {};
  }
}

void OwnerRun::archive() {
  // Every read of a source below, on this thread or another, shares the
  // one copy of a database being written.
  const LiveDatabaseCopies::Use sharedCopies(copies_);
  if (recordUnreadable_) {
    std::string said = *recordUnreadable_;
    if (asideNotSynced_) {
      said += "; that record could not be set aside, as the archive could not be synced to the disk (" +
              *asideNotSynced_ + "), and the next run tries again";
      // A sync the disk failed is the run's failure, whatever becomes of
      // the record after it.
      run_.report.archiveNotSynced = true;
    }
    recordSaidAt_ = run_.report.verificationErrors.size();
    run_.report.verificationErrors.push_back(std::move(said));
  }
  // Read: each source streams from where the archive read it through the
  // filter rules into the merger, which commits a batch at a time. A stop
  // between two rows drops only the rows not committed yet.
  for (const Source& source : sources_) read(source);
  // Merge: the rest of the rows are committed, and the indexes a first load
  // took down are built again.
  commitMerge();
  // The manifest is read for the copy, and the sources are searched for the
  // files to copy on a thread of their own, while the search index and the
  // counts are brought up to date on other threads. Which files the archive
  // waits for is read on the search's thread over a connection of its own
  // when the store's log lets a reader beside its writer; else first, on the
  // store's connection, which the index takes next.
  const bool readBeside = readsBeside();
  if (copy_ && !readBeside) copy_->readAwaited(*store_, owner_);
  indexAndCount(readBeside, [this, readBeside] {
    if (!copy_) return;
    std::future<void> looked = std::async(std::launch::async, [this, readBeside] {
      const LiveDatabaseCopies::Use sharedCopies(copies_);
      const auto stopRequested = [this] { return run_.stopRequested(); };
      if (readBeside)
        copy_->readAwaitedAndLook(storePath_, owner_, sources_, stopRequested);
      else
        copy_->lookForFiles(sources_, stopRequested);
    });
    copy_->openManifest(run_.report.verificationErrors);
    looked.get();
  });
  addMergeTotals();
  // Copy attachments, after the merge: the rows that name the files are
  // committed, so their hashes can be recorded on them, and a run killed
  // while it copies reads those rows again and copies what it missed.
  // Within the copy, bytes before names and names before the manifest
  // (AttachmentCopy).
  if (copy_)
    copy_->run(*store_, owner_, sources_, run_.options.verifySampleLimit, [this] { return run_.stopRequested(); },
               run_.report, held_);
  else if (run_.options.persist)
    rememberNotCopied();
  // Deferred checks: every verdict is in before a run is recorded or a
  // watermark moves, so a source found damaged keeps its watermark.
  applyDeferredChecks();
  if (run_.options.persist) {
    recordRuns();
    // Watermarks last, once every write above is on the disk: a watermark
    // moved past rows or objects a kill then lost would skip them for ever.
    commitWatermarks();
  }
  run_.report.gaps.insert(run_.report.gaps.end(), coverage_->gaps.begin(), coverage_->gaps.end());
}

void OwnerRun::read(const Source& source) {
  const RunOptions& options = run_.options;
  CoverageReport& report = run_.report;
  const TimePoint readAt = TimePoint::now();
  SourceCoverage entry{.sourceID = source.id,
                       .owner = source.owner,
                       .format = SourceFormats::rawValue(source.format),
                       .messagesIngested = 0,
                       .attachmentsSeen = 0,
                       .range = std::nullopt,
                       .reachable = true,
                       .error = std::nullopt,
                       .rowLimit = options.limitPerSource,
                       .readWhole = std::nullopt,
                       .stoppedAtLimit = false};
  // An id that is empty or would split inside the archive's source lists
  // (a hand-edited file) is never merged: it would corrupt presence counts
  // and deletion verdicts.
  if (!SourceRegistry::isUsableSourceId(source.id)) {
    const std::string problem = "the source id \"" + JsonWriter::canonicalEscape(source.id) +
                                "\" cannot be used: a source id must not be empty or contain a comma or a "
                                "control character; this source was skipped";
    entry.error = problem;
    report.verificationErrors.push_back("source \"" + JsonWriter::canonicalEscape(source.id) + "\": " + problem);
    report.sources.push_back(entry);
    return;
  }
  const SourceStatus status = run_.registry.status(source);
  if (status == SourceStatus::unreachable) {
    entry.reachable = false;
    entry.error = "unreachable: " + source.databasePath();
    report.verificationErrors.push_back("source " + source.id + " unreachable");
    report.sources.push_back(entry);
    return;
  }

  // Where the read starts: where the archive itself recorded that it read
  // this source, never the list's watermarks, which may have been earned in
  // another archive or against another database. A trial run, which keeps
  // nothing, reads from the list's.
  ReadPlan plan;
  if (!options.fullRescan) {
    if (options.persist && recordUnreadable_)
      plan.wholeBecause = "the archive's record of how far it read this source could not be read";
    else if (options.persist)
      plan = planRead(recorded_, source.id, options.limitPerSource.has_value(), run_.filters,
                      recordedAnywhere_.count(source.id) != 0);
    else
      plan.start = ReadFrom(source.lastIngestedWatermark, source.lastIngestedRowID);
  }
  // An archive made before it kept what its sources hold beyond a message's
  // columns (link previews, edit histories, app data, bodies) reads each
  // source it had read whole once to bring that in. A run with a row limit
  // reads on instead: a whole read it cut short would start again at the top
  // every run and never reach the new rows; the first run without a limit
  // reads it whole.
  if (options.persist && !options.limitPerSource && !readsWhole(plan.start) && versionsPending_.count(source.id) != 0)
    plan = ReadPlan{ReadFrom(), "the archive now keeps the link previews, edit histories, app data and bodies its "
                                "sources hold, so it reads this source whole once to bring them in"};
  FilteredStream filtered(run_.filterRun, source.id);
  // What the rules kept out of earlier reads lies below the read position:
  // it is decided again with the handle and chat name each row has now, and
  // when any of it passes, the source is read whole to bring it in. A read
  // on keeps what still stays out; a whole one decides every row anew.
  KeptOutMessages::Redecided again;
  size_t keptOutBefore = 0;
  // Where each kept the record of what decided it, only those a change of
  // the source can reach are looked up again (a chat renamed, a handle
  // changed, a message moved to another chat or given another handle); a
  // message deleted is merely forgotten, and nothing else the source gained
  // or lost reaches them. While nothing a decision reads changed (the gate),
  // no record is opened at all.
  const std::string rules = run_.filters.appliedRules(source.id);
  const bool rulesApply = rules != FilterSet{}.appliedRules(source.id);
  bool ownRecords = false;
  bool gateHolds = false;
  std::optional<KeptOutMessages::Gate> gateAtStart;
  // What the gate's walk met: where the gate does not hold, the records are
  // compared against it, and only those a changed stretch reaches.
  std::optional<KeptOutMessages::Walk> walkAtStart;
  std::optional<std::string> filesAtStart;
  std::optional<std::string> basisCarried;
  KeptOutMessages::Changed changed;
  // The database as they are decided here, before the read: a file read in
  // place may be written before the read opens it, and then what decides
  // them after the read is not what they were decided by.
  std::optional<std::optional<LiveDatabaseCopy::FileIdentity>> decidedOn;
  bool decidedOnKnown = false;
  // A whole read decides every row from the files as it finds them, and the
  // gate after it must be taken from those very files too.
  if (options.persist && rulesApply) {
    try {
      decidedOn = howReadNow(source);
      decidedOnKnown = true;
    } catch (const std::exception&) {
    }
  }
  // With nothing kept out, nothing is decided again and nothing walked.
  bool noneKeptOut = false;
  if (decidedOnKnown && !readsWhole(plan.start) && plan.start.afterRowID) {
    const auto record = recorded_.find(source.id);
    ownRecords = record != recorded_.end() && record->second.keptOutBasis &&
                 KeptOutMessages::recordsReadable(*record->second.keptOutBasis);
    try {
      noneKeptOut = !store_->keptOutAny(run_.machineID, source.id);
    } catch (const std::exception&) {
    }
    if (ownRecords && noneKeptOut) {
      gateHolds = true;
    } else if (ownRecords) {
      // Over the very files it was taken from, the gate holds unwalked.
      try {
        filesAtStart = KeptOutMessages::filesNow(source);
        if (filesAtStart && KeptOutMessages::madeOver(*record->second.keptOutBasis, rules, *filesAtStart))
          basisCarried = record->second.keptOutBasis;
        else
          gateAtStart = KeptOutMessages::gate(source, *plan.start.afterRowID, &walkAtStart.emplace());
      } catch (const std::exception&) {
        // Each record is compared instead.
      }
      gateHolds = basisCarried ||
                  (gateAtStart && KeptOutMessages::holds(*record->second.keptOutBasis, rules, *gateAtStart));
      if (gateHolds || !gateAtStart) walkAtStart.reset();
    }
  }
  if (options.persist && !readsWhole(plan.start) && !gateHolds) {
    try {
      if (ownRecords) {
        // Where the basis tells which stretches changed, only the records
        // they can reach are loaded.
        std::optional<KeptOutMessages::Reach> reach;
        if (walkAtStart) reach = KeptOutMessages::reach(*recorded_.at(source.id).keptOutBasis, rules, *gateAtStart);
        std::function<bool(std::optional<std::string_view>)> reached;
        if (reach)
          reached = [&reach](std::optional<std::string_view> record) {
            return KeptOutMessages::mayReach(*reach, record);
          };
        std::vector<KeptOutMessages::Remembered> remembered;
        for (auto& [guid, record] : store_->keptOutRecordsOf(run_.machineID, source.id, reached))
          remembered.push_back({std::move(guid), std::move(record)});
        if (walkAtStart)
          changed = KeptOutMessages::changedSince(source, remembered, *walkAtStart, reach);
        else
          changed = KeptOutMessages::changedSince(source, remembered);
        walkAtStart.reset();
        again = KeptOutMessages::redecide(source, run_.filters, changed.toDecide);
      } else {
        const std::vector<std::string> remembered = store_->keptOutOf(run_.machineID, source.id);
        keptOutBefore = remembered.size();
        again = KeptOutMessages::redecide(source, run_.filters, remembered);
      }
    } catch (const std::exception& e) {
      walkAtStart.reset();
      again = {};
      ownRecords = false;
      plan = ReadPlan{ReadFrom(), "the messages the filter rules kept out of its earlier reads could not be decided "
                                  "again (" + std::string(e.what()) + ")"};
    }
    if (!again.nowPassing.empty()) {
      plan = ReadPlan{ReadFrom(), std::nullopt};
      filtered.watch({again.nowPassing.begin(), again.nowPassing.end()});
    }
  }
  // A batch the merger commits while the source is read writes the
  // archive: its failure (a full disk, say) is the run's, as at any later
  // commit, never this source's.
  std::exception_ptr archiveWriteFailed;
  const auto merge = [&](auto&& item) {
    try {
      merger_.accept(std::forward<decltype(item)>(item));
    } catch (...) {
      archiveWriteFailed = std::current_exception();
      throw;
    }
  };
  // Where rows were deleted below the read position, only the rows left
  // there that this archive lacks are read again.
  plan.start.held = [store = store_, sourceID = source.id](const std::vector<std::string>& guids) {
    return store->holdsFrom(sourceID, guids);
  };
  // A message the rules kept out, still at the ROWID its record names and
  // not decided again here, stands as it was decided: its row is not read
  // again beside a deletion (one met elsewhere, or decided again, is).
  if (ownRecords && rulesApply && !readsWhole(plan.start)) {
    std::set<std::string> redecided(changed.toDecide.begin(), changed.toDecide.end());
    redecided.insert(changed.gone.begin(), changed.gone.end());
    plan.start.keptOut = [store = store_, machineID = run_.machineID, sourceID = source.id,
                          redecided = std::move(redecided)](const std::vector<std::pair<int64_t, std::string>>& rows) {
      std::vector<std::string> guids;
      for (const auto& row : rows) guids.push_back(row.second);
      const std::vector<std::optional<std::string>> records = store->keptOutRecordsFor(machineID, sourceID, guids);
      std::vector<bool> standing(rows.size(), false);
      for (size_t i = 0; i < rows.size(); ++i)
        standing[i] = records[i] && redecided.count(rows[i].second) == 0 &&
                      KeptOutMessages::rowIDOf(*records[i]) == rows[i].first;
      return standing;
    };
  }
  try {
    const IngestStats stats = run_.ingesters.ingestStreaming(
        source, plan.start, options.limitPerSource,
        [&](VorpMessage message) {
          // Rows merged so far wait in memory for the next batch commit and
          // are dropped; the watermark stays, so they are read again.
          if (run_.stopRequested()) throw RunContext::cancelled();
          if (filtered.archives(message))
            merge(std::move(message));
          else
            run_.filteredOut += 1;
        },
        [&](VorpAttachment attachment) {
          if (run_.stopRequested()) throw RunContext::cancelled();
          // Not archived with a message the rules kept out.
          if (!filtered.archives(attachment)) return;
          merge(attachment);
          if (copy_)
            copy_->add(std::move(attachment), source.id);
          else if (options.persist && attachment.sourcePath)
            notCopied_.push_back({attachment.guid, source.id, *attachment.sourcePath, {}, {}, {},
                                  run_.machineID.empty() ? std::nullopt : std::optional(run_.machineID)});
        });
    if (!again.nowPassing.empty()) plan.wholeBecause = cameIn(again.nowPassing.size(), filtered.watchedArchived());
    // The archive's memory of what the rules keep out of this source, left
    // as it is when nothing changed.
    std::optional<std::vector<std::string>> keptOut;
    std::vector<std::string> keptOutGone;
    const bool whole = readsWhole(plan.start) || stats.readWhole.has_value();
    if (whole && !options.limitPerSource) readWhole_.insert(source.id);
    bool keptOutAdds = false;
    if (ownRecords && !whole) {
      // What was kept out stays as it is; what this read kept out, and what
      // was decided again and still is, is added with what decided it now;
      // what was decided again and is no longer there is forgotten.
      std::set<std::string> adds(filtered.keptOutGuids().begin(), filtered.keptOutGuids().end());
      adds.insert(again.stillKeptOut.begin(), again.stillKeptOut.end());
      keptOutGone = changed.gone;
      const std::set<std::string> still(again.stillKeptOut.begin(), again.stillKeptOut.end());
      for (const std::string& guid : changed.toDecide)
        if (still.count(guid) == 0) keptOutGone.push_back(guid);
      if (!adds.empty() || !keptOutGone.empty()) {
        keptOut.emplace(adds.begin(), adds.end());
        keptOutAdds = true;
      }
    } else if (whole || !filtered.keptOutGuids().empty() || again.stillKeptOut.size() != keptOutBefore ||
               rulesApply) {
      std::set<std::string> all(filtered.keptOutGuids().begin(), filtered.keptOutGuids().end());
      if (!whole) all.insert(again.stillKeptOut.begin(), again.stillKeptOut.end());
      keptOut.emplace(all.begin(), all.end());
    }
    // What decided each kept-out message, kept with it: of those decided
    // again before the read, as they were decided then; of those the read
    // kept out, as the read decided them.
    std::map<std::string, std::string> keptOutRecords;
    if (keptOut && rulesApply) {
      try {
        keptOutRecords = KeptOutMessages::records(source, filtered.keptOutInputs(), again.records);
      } catch (const std::exception&) {
        // Kept without: decided again by the next run.
      }
      if (!whole)
        for (const std::string& guid : again.stillKeptOut)
          if (const auto it = again.records.find(guid); it != again.records.end())
            keptOutRecords.emplace(guid, it->second);
    }
    // What the records were made under, kept with the read position: the
    // gate carried on over what the read passed, or taken whole after a
    // whole read.
    std::optional<std::string> basis;
    // Still nothing kept out: no basis is needed, and none is walked for.
    const bool stillNone = noneKeptOut && !whole && filtered.keptOutGuids().empty() && again.stillKeptOut.empty();
    if (rulesApply && stats.rowIDWatermark && *stats.rowIDWatermark != 0 && !stillNone) {
      try {
        if (basisCarried && !whole && *stats.rowIDWatermark == plan.start.afterRowID) {
          basis = basisCarried;
        } else {
          const std::optional<KeptOutMessages::Gate> gateNow =
              gateAtStart && !whole ? KeptOutMessages::extended(source, *gateAtStart, *stats.rowIDWatermark)
                                    : KeptOutMessages::gate(source, *stats.rowIDWatermark);
          // The files are named only where the gate was taken from them
          // before the read: a whole read's gate comes after it.
          if (gateNow) basis = KeptOutMessages::basis(rules, *gateNow, whole ? std::nullopt : filesAtStart);
        }
      } catch (const std::exception&) {
        // Kept without: the next run decides each again.
      }
    }
    // Written since they were decided (a whole read's rows, or the records
    // compared before a read on): no basis is kept, and the next run decides
    // the kept-out messages again.
    if (basis) {
      try {
        if (!decidedOnKnown || howReadNow(source) != decidedOn) basis.reset();
      } catch (const std::exception&) {
        basis.reset();
      }
    }
    if (options.persist) keepChatMembers(source, whole || options.fullRescan, archiveWriteFailed);
    noteRead(source, status, plan, stats, filtered, readAt, std::move(keptOut), entry);
    if (!pending_.empty() && pending_.back().sourceID == source.id) {
      pending_.back().progress.keptOutAdds = keptOutAdds;
      pending_.back().progress.keptOutBasis = std::move(basis);
      pending_.back().progress.keptOutRecords = std::move(keptOutRecords);
      pending_.back().progress.keptOutGone = std::move(keptOutGone);
    }
  } catch (const std::exception& e) {
    if (RunContext::isCancellation(e)) throw;
    if (archiveWriteFailed) std::rethrow_exception(archiveWriteFailed);
    entry.error = e.what();
    report.verificationErrors.push_back("source " + source.id + ": " + e.what());
    report.sources.push_back(entry);
  }
}

// Who is in a group is kept only in the source's chat_handle_join: a member
// who never wrote there is named by no message the read passes. The lists
// are read from the files the read took (the run's own copy of a database
// being written), only when those files may have changed since the lists
// were last read from them: a night over the very same files reads none.
void OwnerRun::keepChatMembers(const Source& source, bool readWhole, std::exception_ptr& writeFailed) {
  std::optional<std::string> files;
  try {
    files = KeptOutMessages::filesNow(source);
  } catch (const std::exception&) {
    // Not known: read them.
  }
  if (!readWhole && files && store_->chatMembersReadFrom(run_.machineID, source.id) == files) return;
  std::vector<ChatMembersReader::Chat> chats;
  const auto read = [&chats](ReadOnlyDatabase& db) { chats = ChatMembersReader::read(db); };
  if (!SourceGuidReader::withMessagesDatabase(source, read)) return;
  // A chat whose messages the rules may keep out (by its name or a
  // member's handle) keeps its list out too.
  const bool rulesApply = run_.filters.appliedRules(source.id) != FilterSet{}.appliedRules(source.id);
  std::vector<ChatMembers> lists;
  for (ChatMembersReader::Chat& chat : chats) {
    const bool passes =
        !rulesApply ||
        std::all_of(chat.members.addresses.begin(), chat.members.addresses.end(), [&](const std::string& address) {
          return run_.filters.decide(address, chat.displayName, source.id).archived;
        });
    if (passes) lists.push_back(std::move(chat.members));
  }
  try {
    store_->keepChatMembers(owner_, lists, run_.machineID, source.id, files);
  } catch (...) {
    writeFailed = std::current_exception();
    throw;
  }
}

// The read's entry in the report, its range, its warnings, and the watermark
// it earned (taken only by commitWatermarks()).
void OwnerRun::noteRead(const Source& source, SourceStatus status, const ReadPlan& plan, const IngestStats& stats,
                        const FilteredStream& filtered, TimePoint readAt,
                        std::optional<std::vector<std::string>> keptOut, SourceCoverage& entry) {
  const RunOptions& options = run_.options;
  CoverageReport& report = run_.report;
  // The range the source spans as a whole, so that the kinds of the gaps it
  // covers do not depend on how much of it this run read (after the first
  // run, only what came after the watermark). A reader that cannot tell
  // gives the range of the rows it read.
  const bool whole = stats.sourceMinRawDate && stats.sourceMaxRawDate;
  const std::optional<int64_t> first = whole ? stats.sourceMinRawDate : stats.minRawDate;
  const std::optional<int64_t> last = whole ? stats.sourceMaxRawDate : stats.maxRawDate;
  if (first && last) {
    const auto from = appleDate(*first);
    const auto to = appleDate(*last);
    if (from && to) {
      entry.range = DateRange{*from, *to};
      ranges_.push_back(*entry.range);
    }
  }
  if (status == SourceStatus::noMessages) {
    entry.error = "registered, holds no readable messages (" + SourceFormats::rawValue(source.format) + ")";
    // A backup that is encrypted (now) says so: no reader can open it.
    if (SourceFormats::facts(source.format).wholeDeviceBackup)
      if (const std::optional<std::string> problem = DeviceBackupScanner::encryptedProblem(source.path))
        *entry.error += ": " + *problem;
  }
  // Said only of a read that took messages: one of an empty source read
  // nothing again.
  if (stats.messagesRead > 0) entry.readWhole = stats.readWhole ? stats.readWhole : plan.wholeBecause;
  entry.messagesIngested = stats.messagesRead;
  entry.attachmentsSeen = stats.attachmentsRead;
  entry.rowsWithoutGuid = stats.rowsWithoutGuid;
  // What a source holds beyond its messages' columns the archive keeps
  // (MessageVersion): the source block counts none of it as not kept.
  // Only a run that keeps its place has a next run to read on from there.
  entry.stoppedAtLimit = options.persist && options.limitPerSource.has_value() && stats.stoppedAtLimit;
  errorsAt_[source.id] = report.verificationErrors.size();
  if (stats.damage) {
    // Its rows may miss or repeat some: keep what was read, say so, and
    // leave the watermark where it was.
    entry.error = damageNote(*stats.damage);
    report.verificationErrors.push_back("source " + source.id + ": " + *entry.error);
  }
  report.sources.push_back(entry);
  // Rules that keep out a whole source are most likely a mistake: said when
  // the archive holds nothing of it either.
  if (auto warning = filtered.everyMessageKeptOut()) {
    try {
      if (store_->presence(source.id).present == 0) report.filterWarnings.push_back(std::move(*warning));
    } catch (const std::exception&) {
      // A count that cannot be read adds no warning.
    }
  }
  // The reader's resume point, which stays below a date group that a row
  // limit cut, so no row of that date is skipped next time.
  // A read that took nothing new gives the list the archive's own record:
  // a run killed after the record was committed but before the list was
  // saved left the list without it.
  if (options.persist && !stats.damage) {
    VorpStore::SourceProgress progress =
        progressAfter(source.id, plan, stats, options.limitPerSource.has_value(), run_.filters);
    progress.keptOut = std::move(keptOut);
    const std::optional<int64_t> watermark = stats.resumeWatermark ? stats.resumeWatermark : progress.dateWatermark;
    pending_.push_back(
        {source.id, capWatermark(watermark, run_.runStart), stats.rowIDWatermark, readAt, std::move(progress)});
  }
}

void OwnerRun::commitMerge() {
  merger_.flushMessages();
  merger_.flushAttachments();
  bulkLoad_.finish();
}

// The counts and the coverage read only messages, which nothing after the
// merge changes. Two parts, each on a connection of its own when it can be:
// the count of corroborated rows walks the whole table (no index serves it),
// the rest goes along indexes.
void OwnerRun::countAndCover(VorpStore& on) {
  uniqueMessages_ = on.messageCount();
  // Only the sources' ranges: the store's own first-to-last range is not a
  // source, and counted as one it would call every inner silence a quiet
  // period, while the coverage screens (which see only the sources' ranges)
  // call it uncovered.
  // The sources are read from the copies this owner's reads took.
  const LiveDatabaseCopies::Use sharedCopies(copies_);
  coverage_ =
      CoverageAnalyzer{}.coverage(owner_, on, ranges_, TimePoint::now(), !run_.options.limitPerSource.has_value(),
                                  [this, &on](const std::vector<CoverageAnalyzer::Window>& windows) {
                                    return CoverageAnalyzer::missingFrom(on, sources_, run_.filters, windows);
                                  });
}

void OwnerRun::countCorroborated(VorpStore& on) { corroborated_ = on.corroboratedCount(); }

// With a write-ahead log, a reader on a connection of its own never waits
// for the store's writer.
bool OwnerRun::readsBeside() const {
  SqliteStatement mode(store_->db(), "PRAGMA journal_mode;");
  return mode.ok() && mode.step() == SQLITE_ROW && mode.columnText(0) == "wal";
}

// The full-text check (and rebuild, when the merge left it one) runs on the
// store's connection on another thread, and, with `countBeside`, each count
// on a thread and connection of its own, while this one runs `meanwhile`
// (which must need no store). The store's connection is used here again
// only once the rebuild has ended.
void OwnerRun::indexAndCount(bool countBeside, const std::function<void()>& meanwhile) {
  // Runs a count on another thread over a connection of its own; false when
  // that connection cannot be had or the count fails (it is then made on the
  // store's connection).
  const auto besideOnOwnConnection = [&path = storePath_](const std::function<void(VorpStore&)>& count) {
    return std::async(std::launch::async, [&path, count] {
      try {
        VorpStore reading(path, VorpStore::OpenMode::inspect);
        count(reading);
        return true;
      } catch (const std::exception&) {
        return false;
      }
    });
  };

  bool counted = false;
  bool corroboratedCounted = false;
  {
    // Only a merge that added a row or changed a text and left it to the
    // rebuild leaves the index incomplete, and the store records that in the
    // merge's own commit: a run that merged nothing new (a source read whole
    // again included) or indexed its rows alongside skips the rebuild, and
    // one after a run stopped before its rebuild (or whose rebuild failed)
    // completes the index.
    std::future<void> rebuilt = std::async(std::launch::async, [&store = store_] {
      if (!store->searchIndexComplete()) store->rebuildSearchIndex();
    });
    // Waited for on every path, before the values they write go.
    std::future<bool> countedBeside;
    std::future<bool> corroboratedBeside;
    if (countBeside) {
      countedBeside = besideOnOwnConnection([this](VorpStore& on) { countAndCover(on); });
      corroboratedBeside = besideOnOwnConnection([this](VorpStore& on) { countCorroborated(on); });
    }
    meanwhile();
    if (countBeside) {
      counted = countedBeside.get();
      corroboratedCounted = corroboratedBeside.get();
    }
    rebuilt.get();  // on every path: each future waits for its thread
  }
  if (!counted) countAndCover(*store_);
  if (!corroboratedCounted) countCorroborated(*store_);
}

void OwnerRun::addMergeTotals() {
  const StreamingMerger::MergeStats stats = merger_.currentStats();
  CoverageReport& report = run_.report;
  report.totalRowsRead += stats.totalRowsRead;
  report.duplicatesCollapsed += stats.duplicatesCollapsed;
  report.newThisRun += stats.newMessages;
  report.totalUniqueMessages += uniqueMessages_;
  report.corroboratedMessages += corroborated_;
}

// The rows a run that does not copy attachments read are not read again, so
// their files are left to the next run that copies, as the files it waits
// for are: once their rows are committed, each is waited for as not looked
// for (a row that holds a hash, or is waited for already, stays as it is).
void OwnerRun::rememberNotCopied() {
  try {
    store_->recordAttachmentsNotCopied(notCopied_);
  } catch (const std::exception& e) {
    run_.report.verificationErrors.push_back("the attachment files of " + owner_ +
                                             " read without copying could not be noted for the next run that copies "
                                             "attachments: " +
                                             e.what() + "; the next run reads their sources again");
    for (const VorpStore::AwaitedAttachment& a : notCopied_) held_.insert(a.sourceID);
  }
}

// A damaged source is reported where its read is, and its watermark stays;
// one that changed while it was checked is read again.
void OwnerRun::applyDeferredChecks() {
  CoverageReport& report = run_.report;
  size_t inserted = 0;
  for (size_t i = firstEntry_; i < report.sources.size(); ++i) {
    SourceCoverage& entry = report.sources[i];
    const std::optional<ChatDBReader::DeferredChecks::Verdict> verdict = checks_.verdict(entry.sourceID);
    if (verdict && verdict->checkedSound && run_.checkedFiles) run_.checkedFiles->record(*verdict->checkedSound);
    if (!verdict || (!verdict->damage && !verdict->changedMeanwhile)) continue;
    std::erase_if(pending_, [&](const PendingWatermark& p) { return p.sourceID == entry.sourceID; });
    if (!verdict->damage) continue;
    entry.error = damageNote(*verdict->damage);
    const size_t at = errorsAt_[entry.sourceID] + inserted++;
    report.verificationErrors.insert(report.verificationErrors.begin() + static_cast<std::ptrdiff_t>(at),
                                     "source " + entry.sourceID + ": " + *entry.error);
  }
}

void OwnerRun::recordRuns() {
  const CoverageReport& report = run_.report;
  for (size_t i = firstEntry_; i < report.sources.size(); ++i) {
    const SourceCoverage& entry = report.sources[i];
    const TimePoint now = TimePoint::now();
    store_->recordRun(entry.sourceID, now, now, entry.messagesIngested, std::nullopt, !entry.error.has_value(),
                      entry.error);
  }
}

// Only now are this owner's rows committed, its attachments copied and its
// manifest saved; the watermarks may move once those commits are on the disk
// too. Any failure before this point leaves them where they were, and the
// next run reads the same rows again (merges collapse them by guid).
void OwnerRun::commitWatermarks() {
  CoverageReport& report = run_.report;
  // The archive's record of how far it read each source goes in after the
  // rows it speaks for, and is made durable with them.
  std::vector<VorpStore::SourceProgress> progress;
  for (const PendingWatermark& p : pending_)
    if (held_.count(p.sourceID) == 0) progress.push_back(p.progress);
  bool recordedRead = true;
  try {
    const bool setAside = store_->recordSourceProgress(run_.machineID, progress, TimePoint::now(), run_.hostMark);
    if (setAside && asideNotSynced_)
      // Set aside after all: the run's one sentence on the record says so.
      report.verificationErrors[recordSaidAt_] =
          *recordUnreadable_ + ", writes that record anew and then takes the damaged part out of " + storePath_ +
          ", though the archive could not be synced to the disk as it first set that record aside (" +
          *asideNotSynced_ + ")";
    else if (setAside)
      report.verificationErrors.push_back("the archive of " + owner_ +
                                          " found a damaged page in its record of how far it read its sources as it "
                                          "wrote it, so it wrote that record anew and then takes the damaged part out "
                                          "of " +
                                          storePath_);
  } catch (const std::exception& e) {
    recordedRead = false;
    report.verificationErrors.push_back("the archive of " + owner_ + " could not record how far it read its sources: " +
                                        e.what() + "; the next run reads them again from its last record");
  }
  bool durable = true;
  try {
    store_->makeDurable();
  } catch (const std::exception& e) {
    durable = false;
    report.archiveNotSynced = true;
    // The records just committed may speak for rows the disk does not hold:
    // they go, so that the next run reads these sources whole.
    std::vector<std::string> recorded;
    for (const VorpStore::SourceProgress& p : progress) recorded.push_back(p.sourceID);
    std::string next = "; the sources read by this run will be read whole by the next run";
    if (recordedRead) {
      try {
        store_->forgetSourceProgress(run_.machineID, recorded);
      } catch (const std::exception& forget) {
        next = "; its record of how far it read its sources could not be taken back either (" +
               std::string(forget.what()) + "), so run qxctl ingest --full once the disk is sound";
      }
    }
    report.verificationErrors.push_back("the archive of " + owner_ + " could not be synced to the disk: " + e.what() +
                                        next);
  }
  // A source read whole, its rows durable, has brought in what it holds
  // beyond its messages' columns: it is not read whole again for that.
  if (durable && recordedRead)
    for (const PendingWatermark& p : pending_)
      if (held_.count(p.sourceID) == 0 && readWhole_.count(p.sourceID) != 0 &&
          versionsPending_.count(p.sourceID) != 0) {
        try {
          store_->versionsReadFrom(run_.machineID, p.sourceID);
        } catch (const std::exception&) {
          // The next run reads it whole again, which merges nothing twice.
        }
      }
  // A record set aside as damaged is of no use once the new one is on the
  // disk: it goes, and its damaged pages with it, so that the archive checks
  // sound again. A removal that a kill or a failure cut short is finished
  // here too.
  if (durable && recordedRead) {
    std::optional<VorpStore::SetAsideRemoval> removal;
    try {
      removal = store_->removeSetAsideSourceProgress();
    } catch (const std::exception& e) {
      // What is left (the records set aside, or the rebuild owed) stays
      // for the next run.
      report.verificationErrors.push_back("the archive of " + owner_ +
                                          " could not take the damaged part of its record of how far it read its "
                                          "sources out of " +
                                          storePath_ + " (" + e.what() + "); the next run tries again");
    }
    // Synced as the record was: a sync that fails is the same failure,
    // whether or not the removal left anything to do again.
    if (removal && removal->changed) {
      try {
        store_->makeDurable();
      } catch (const std::exception& e) {
        report.archiveNotSynced = true;
        report.verificationErrors.push_back("the archive of " + owner_ + " could not be synced to the disk: " +
                                            e.what());
      }
    }
    if (removal && removal->damageElsewhere && removal->rebuildOwed)
      report.verificationErrors.push_back(
          "the archive of " + owner_ +
          " took the damaged part of its record of how far it read its sources out of its tables, but could not "
          "rebuild " +
          storePath_ + " without its pages, as the archive is damaged elsewhere (" + *removal->damageElsewhere +
          "): those pages stay in it until that damage is mended, and each run tries the rebuild again; check " +
          storePath_ + " with qxctl verify");
    else if (removal && removal->damageElsewhere)
      report.verificationErrors.push_back(
          "the archive of " + owner_ + " took the damaged part of its record of how far it read its sources out of " +
          storePath_ + ", but the archive is damaged elsewhere (" + *removal->damageElsewhere +
          "), which a rebuild could not leave out: check " + storePath_ + " with qxctl verify");
  }
  // The list's watermarks, last: a source's moves only when the archive's
  // own record of it is durable and none of its rows is held back.
  for (const PendingWatermark& p : pending_) {
    if (!durable || !recordedRead || held_.count(p.sourceID) > 0)
      run_.registry.updateWatermark(p.sourceID, std::nullopt, p.readAt);
    else
      run_.registry.updateWatermark(p.sourceID, p.watermark, p.rowID, p.readAt);
  }
}

}  // namespace tessaly
