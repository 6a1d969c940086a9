#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "analysis/DeletionSafetyReport.h"
#include "analysis/OwnerCoverage.h"
#include "common/TimePoint.h"
#include "contacts/ContactResolver.h"
#include "ingest/AttachmentStore.h"
#include "ingest/FilterSet.h"
#include "ingest/IngesterRegistry.h"
#include "platform/FileSystem.h"
#include "records/CoverageReport.h"
#include "records/VorpError.h"
#include "run/RunOptions.h"
#include "settings/SourceRegistry.h"

namespace tessaly {

// One archiving run over every registered source: each source is streamed
// read-only from its watermark through the filter rules into its owner's
// store, attachments are copied and spot-verified, coverage is worked out,
// and a persisting run records the outcome in STATUS.json. The archive root
// holds one folder per owner ("/" replaced by "_") with vorp.db and the
// attachments store.
class VorpEngine {
 public:
  // The options of a run (run/RunOptions.h), under the name callers know.
  using RunOptions = tessaly::RunOptions;

  VorpEngine(std::shared_ptr<SourceRegistry> registry, std::string destinationRoot, IngesterRegistry ingesters,
             std::shared_ptr<const ContactResolver> resolver, FilterSet filters);

  const std::shared_ptr<SourceRegistry>& registry() const { return registry_; }
  const std::string& destinationRoot() const { return destinationRoot_; }
  const std::shared_ptr<const ContactResolver>& resolver() const { return resolver_; }
  const FilterSet& filters() const { return filters_; }

  // <root>/<owner folder>/vorp.db. The empty owner's store lies in the root.
  std::string vorpPath(const std::string& owner) const;
  // The store rooted at <root>/<owner folder>/attachments; creates nothing.
  AttachmentStore attachmentStore(const std::string& owner) const;

  // Refuses an archive root on a removable-volume path whose volume is not
  // mounted (so nothing lands on the system disk instead), and a root whose
  // nearest existing folder is not writable. Throws
  // VorpError::destinationNotMounted.
  void assertDestinationMounted() const;

  // The run. Synchronous, on the caller's thread: a persisting run takes
  // the archive's lock, then each owner in turn is archived (OwnerRun) and
  // the source list saved; STATUS.json is written last.
  CoverageReport run(const RunOptions& options);

  // --- status files ---

  std::string statusPath() const;
  std::string machineStatusPath(const std::string& machineID) const;
  // STATUS.json, then the machine's file when an id is given; atomic writes.
  // Returns the warnings of folders that could not be synced after a rename
  // (FileSystem::writeAtomically()); a write that fails throws.
  std::vector<std::string> writeStatus(const CoverageReport& report, const std::optional<std::string>& machineID) const;
  // Absent when missing, unreadable or not a valid report.
  static std::optional<CoverageReport> readStatus(const std::string& path);
  // Absent is stale; a report exactly maxAge seconds old is not.
  static bool isStale(const std::optional<CoverageReport>& report, double maxAge, TimePoint now = TimePoint::now());
  // Every readable machine file of the root, in listing order.
  static std::vector<std::pair<std::string, CoverageReport>> machineStatuses(const std::string& destinationRoot);
  // Coverage of every registered owner whose vorp.db exists, with the source
  // ranges of the last report; a window a source spans is asked of that
  // source (read read-only) for messages the engine's rules keep out. Stores are opened read-only: nothing is
  // created or changed, and a file that is not an archive fails the call.
  std::vector<OwnerCoverage> coverage(TimePoint now) const;
  // An owner whose archive could not be read, and the reason.
  struct UnreadableOwner {
    std::string owner;
    std::string reason;
  };
  // As coverage(now), except that an archive that cannot be read leaves out
  // only its own owner, who is named in `unreadable` with the reason.
  std::vector<OwnerCoverage> coverage(TimePoint now, std::vector<UnreadableOwner>& unreadable) const;
  // An owner whose sources the source list says were read before, whose
  // store under the root is absent (the root itself may be) or holds none
  // of those reads: the archive was moved away, and one made here would
  // pass for it without its history.
  struct MovedArchive {
    std::string owner;
    std::string folder;        // the owner's folder under the root
    bool storeMissing = true;  // false: a store is there, holding none of those reads (or an empty file)
    // What a run that may not start it afresh throws.
    VorpError error() const;
  };
  // The first such owner, in the order of the owners' names; none when
  // every owner read before still has its archive here. Reads the stores
  // read-only and makes nothing.
  std::optional<MovedArchive> movedArchive() const;

  // Deletion verdicts for every registered source, from what each source
  // holds now (read read-only), each owner's archive and the objects the
  // last STATUS.json's verification found bad. Judges only: an owner
  // without a vorp.db has no archive, and none is created for it.
  DeletionSafetyReport deletionSafety(bool measureBytes) const;

 private:
  // Refuses a root that is not there (assertDestinationMounted), makes it,
  // takes the run lock and removes what a killed status write left. Throws
  // PlatformError, without changing anything, when another run holds it.
  // With createRoot false, a root that is not there throws
  // VorpError::archiveMissing instead, and nothing is made.
  // With refuseMoved, a root that is not there is first checked by
  // refuseArchivesMovedAway(), before it is made.
  FileSystem::FileLock lockArchive(const std::optional<std::string>& machineID, bool createRoot,
                                   bool refuseMoved, const RunOptions& options) const;
  // The run lock, waited for as long as `options` asks (none when another
  // run still holds it then); throws RunContext::cancelled() when stopped
  // while it waits.
  std::optional<FileSystem::FileLock> waitForRunLock(const RunOptions& options, bool& waited) const;
  // The root made absolute (a relative one lies below the working folder).
  std::string absoluteRoot() const;
  // The error a root whose volume is not mounted now is refused with; none
  // when it lies on no volume place or its volume is mounted.
  std::optional<VorpError> volumeNotMounted() const;
  // Waits, as long as `options` asks, for the volume the root lies on to be
  // mounted; true when it waited. Throws RunContext::cancelled() when
  // stopped while it waits.
  bool waitForArchiveDisk(const RunOptions& options) const;
  // For a run that may not start archives afresh: throws movedArchive()'s
  // error (VorpError::archiveMissing naming the owner's folder, or
  // VorpError::archiveNotThisComputers) when there is one. Nothing is made.
  void refuseArchivesMovedAway() const;
  // Fails each of `owner`'s sources in `report`, with one sentence naming
  // the owner's folder and `other`, whose messages the store there holds.
  void refuseSharedFolder(CoverageReport& report, const std::string& owner, const std::string& other,
                          const std::vector<Source>& sources) const;

  // The coverage of each owner; `failed` is called (inside the catch) for
  // an owner whose archive could not be read, and may rethrow.
  std::vector<OwnerCoverage> coverageOfOwners(
      TimePoint now, const std::function<void(const std::string&, const std::exception&)>& failed) const;

  std::shared_ptr<SourceRegistry> registry_;
  std::string destinationRoot_;
  IngesterRegistry ingesters_;
  std::shared_ptr<const ContactResolver> resolver_;
  FilterSet filters_;
};

}  // namespace tessaly
