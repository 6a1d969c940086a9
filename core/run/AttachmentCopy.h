#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ingest/AttachmentStore.h"
#include "records/CoverageReport.h"
#include "records/Source.h"
#include "records/VorpAttachment.h"
#include "store/VorpStore.h"

namespace tessaly {

// The attachment step of one owner's persisting run: the files that the
// merged attachment rows name are copied from the sources into the owner's
// attachment store, their hashes recorded on the rows, the manifest saved,
// and a sample of the objects verified and repaired from the sources.
// Bytes come before names: an object is durable before the manifest that
// lists it is saved, so a killed run never leaves a manifest naming an
// object that is not on the disk.
class AttachmentCopy {
 public:
  explicit AttachmentCopy(AttachmentStore store);

  // An attachment row the merge took, to copy once the merge is committed.
  void add(VorpAttachment row, std::string sourceID);

  // Loads the manifest for writing (one lost or unreadable is started
  // afresh, with a note in `problems`) and removes what a killed copy or
  // manifest save left. Needs no store: it runs beside the merge's index
  // rebuild and counts.
  void openManifest(std::vector<std::string>& problems);

  // Copies every row's file, and every file the archive still waits for
  // that has appeared since (one stat each), records the hashes on the rows
  // and which files are still not on disk, saves the manifest, verifies a
  // sample (`verifySampleLimit`) and repairs what it can, adding counts and
  // sentences to `report`. A source any of whose
  // files was there but could not be stored, or whose rows' hashes could
  // not be recorded, is put in `held`: its watermark stays. Stopped between
  // two files, it lists the objects copied so far and throws
  // RunContext::cancelled().
  void run(VorpStore& store, const std::string& owner, const std::vector<Source>& sources,
           std::optional<int64_t> verifySampleLimit, const std::function<bool()>& stopRequested, CoverageReport& report,
           std::set<std::string>& held);

 private:
  struct Item {
    VorpAttachment row;
    std::string sourceID;  // the source whose stream gave it
  };
  struct Copied {
    std::vector<std::pair<std::string, std::string>> hashes;  // guid, hash
    // The files of this run's rows that were not on disk, to wait for.
    std::vector<VorpStore::AwaitedAttachment> notOnDisk;
    // Those and the files waited for already that are still absent.
    int64_t waiting = 0;
    int64_t missing = 0;
    int64_t notStored = 0;
    bool stopped = false;
  };

  // Enters into a new manifest every object that the store's attachment
  // rows record a hash for and that is still in the store, each hashed
  // again, so a lost manifest does not leave its objects unverified for ever.
  void rebuildManifest(VorpStore& store, const std::string& owner, std::vector<std::string>& problems);
  Copied copyObjects(const std::string& owner, const std::vector<Source>& sources,
                     const std::vector<VorpStore::AwaitedAttachment>& awaited,
                     const std::function<bool()>& stopRequested, CoverageReport& report, std::set<std::string>& held);
  void recordHashes(VorpStore& store, const Copied& copied, const std::string& owner, CoverageReport& report,
                    std::set<std::string>& held);
  void saveManifestIfChanged();
  void verifyAndRepair(VorpStore& store, const std::vector<Source>& sources,
                       std::optional<int64_t> verifySampleLimit, CoverageReport& report);

  AttachmentStore store_;
  std::vector<Item> items_;
  AttachmentStore::Manifest manifest_;
  // The manifest as read from the disk; empty when it was started afresh.
  AttachmentStore::Manifest loaded_;
  bool startedAfresh_ = false;
};

}  // namespace tessaly
