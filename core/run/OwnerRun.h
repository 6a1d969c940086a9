#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "analysis/OwnerCoverage.h"
#include "common/TimePoint.h"
#include "ingest/AttachmentStore.h"
#include "ingest/ChatDBReader.h"
#include "ingest/FilteredStream.h"
#include "ingest/IngestStats.h"
#include "ingest/LiveDatabaseCopies.h"
#include "ingest/StreamingMerger.h"
#include "records/DateRange.h"
#include "records/Source.h"
#include "records/SourceCoverage.h"
#include "run/AttachmentCopy.h"
#include "run/BulkLoad.h"
#include "run/ReadPlan.h"
#include "run/RunContext.h"
#include "settings/SourceRegistry.h"
#include "store/VorpStore.h"

namespace tessaly {

// One owner's part of an archiving run, as steps that must come in the
// order archive() takes them: each one's writes are on the disk before a
// later one writes what speaks for them, so a run killed or failing at any
// point leaves an archive the next run completes by reading the same rows
// again. Every step adds to the run's report.
class OwnerRun {
 public:
  // Opens the owner's store at `storePath` (made when missing) and the
  // archive's record of how far it read each source; a store that holds no
  // message has its indexes taken down for the load. `sources` are this
  // owner's sources as the list holds them now; `attachments`, the store
  // the rows' files are copied into, is given to a persisting run that
  // copies them.
  OwnerRun(RunContext& run, std::string owner, std::vector<Source> sources, std::string storePath,
           std::optional<AttachmentStore> attachments);
  OwnerRun(const OwnerRun&) = delete;
  OwnerRun& operator=(const OwnerRun&) = delete;

  // Every step, in order. Throws RunContext::cancelled() when the run is
  // stopped; the watermarks of this owner then stay where they were.
  void archive();

 private:
  // A watermark the list takes once this owner's writes are durable.
  struct PendingWatermark {
    std::string sourceID;
    std::optional<int64_t> watermark;
    std::optional<int64_t> rowID;  // replaces the stored one
    TimePoint readAt;
    VorpStore::SourceProgress progress;  // the archive's record after this read
  };

  // --- the steps ---
  void read(const Source& source);
  void commitMerge();
  bool readsBeside() const;
  void indexAndCount(bool countBeside, const std::function<void()>& meanwhile);
  void addMergeTotals();
  void rememberNotCopied();
  void applyDeferredChecks();
  void recordRuns();
  void commitWatermarks();

  // --- parts of them ---
  void noteRead(const Source& source, SourceStatus status, const ReadPlan& plan, const IngestStats& stats,
                const FilteredStream& filtered, TimePoint readAt, std::optional<std::vector<std::string>> keptOut,
                SourceCoverage& entry);
  void countAndCover(VorpStore& on);
  void countCorroborated(VorpStore& on);
  std::map<std::string, VorpStore::SourceProgress> readRecord();
  // Keeps the source's chats' member lists the archive lacks, read when its
  // files may have changed since they were last read (always on a whole
  // read). Throws what reading the source throws, and a failed write of the
  // archive after setting `writeFailed` to it.
  void keepChatMembers(const Source& source, bool readWhole, std::exception_ptr& writeFailed);

  RunContext& run_;
  const std::string owner_;
  const std::vector<Source> sources_;
  const std::string storePath_;
  std::shared_ptr<VorpStore> store_;
  // Why the archive's record of how far it read its sources could not be
  // read (a damaged page), if it could not: every source is then read whole.
  std::optional<std::string> recordUnreadable_;
  // Why that record could not be set aside, when the disk could not sync
  // the commit: the record's write may still set it aside.
  std::optional<std::string> asideNotSynced_;
  // Where the report says what became of that record.
  size_t recordSaidAt_ = 0;
  // How far this archive has read each source, by this computer's own record.
  const std::map<std::string, VorpStore::SourceProgress> recorded_;
  // The sources any record of the archive names, this computer's or not.
  std::set<std::string> recordedAnywhere_;
  // The sources this computer read before the archive kept what they hold
  // beyond a message's columns (VorpStore::sourcesToReadForVersions()), and
  // those this run read whole.
  std::set<std::string> versionsPending_;
  std::set<std::string> readWhole_;
  BulkLoad bulkLoad_;
  StreamingMerger merger_;
  // Present when the run copies attachments; takes the rows to copy.
  std::optional<AttachmentCopy> copy_;
  // A persisting run that does not copy: the rows whose files the next run
  // that copies is to look for.
  std::vector<VorpStore::AwaitedAttachment> notCopied_;
  std::vector<DateRange> ranges_;  // of this owner's sources, as read
  std::vector<PendingWatermark> pending_;
  // Sources whose watermark must stay because a row of theirs is not
  // safely archived yet (a copy failed); the next run reads them again.
  std::set<std::string> held_;
  // This owner's first entry in the report's list of sources.
  const size_t firstEntry_;
  // The run's private copies of the sources being written (RunContext).
  LiveDatabaseCopies& copies_;
  // The sources' integrity checks go on beside this owner's later steps;
  // their verdicts are in before a run is recorded or a watermark moves.
  ChatDBReader::DeferredChecks checks_;
  std::map<std::string, size_t> errorsAt_;  // where a source's damage is reported

  int64_t uniqueMessages_ = 0;
  int64_t corroborated_ = 0;
  std::optional<OwnerCoverage> coverage_;
};

}  // namespace tessaly
