#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analysis/DeletionSafetyReport.h"
#include "common/TimePoint.h"
#include "ingest/AttachmentStore.h"
#include "records/CoverageReport.h"
#include "settings/SourceRegistry.h"
#include "store/VorpStore.h"

namespace tessaly {

// Judges, for every registered source, whether deleting it would lose
// anything the owner's archive does not hold. It only judges: nothing here
// deletes, moves, unregisters or creates anything.
//
// A wrong SAFE_TO_DELETE loses someone's only copy, so a source is safe only
// when the last run read it in full without an error, every message it gave
// is in the archive and named by another source too, and every attachment
// row of it has its bytes in the object store.
struct DeletionSafetyAnalyzer {
  // The owner's store; nullptr (or a throw) means the owner has no archive.
  using VorpForOwner = std::function<std::shared_ptr<VorpStore>(const std::string& owner)>;
  using AttachmentStoreForOwner = std::function<AttachmentStore(const std::string& owner)>;

  static const char* const noCoverageWarning;
  static const char* const limitedRunWarning;
  static const char* const neverDeletesWarning;

  // vorpForOwner is called at most once per distinct owner, during the call;
  // attachmentStoreForOwner once per source whose owner has a store. A
  // failing presence or hash query of a store ends the analysis with that
  // error. `now` becomes generatedAt.
  DeletionSafetyReport analyze(const SourceRegistry& registry, const VorpForOwner& vorpForOwner,
                               const AttachmentStoreForOwner& attachmentStoreForOwner,
                               const std::optional<CoverageReport>& lastRun, bool measureBytes,
                               TimePoint now = TimePoint::now()) const;

  // Size on disk of a path: a file's size; for a folder the sizes of every
  // entry below it (symbolic links counted as themselves, never followed);
  // none when nothing is there or the folder cannot be walked.
  static std::optional<int64_t> measureSourceBytes(const std::string& path);
};

}  // namespace tessaly
