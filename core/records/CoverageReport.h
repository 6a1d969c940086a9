#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"
#include "records/CoverageGap.h"
#include "records/SourceCoverage.h"

namespace tessaly {

// The outcome of one archiving run; also the content of STATUS.json.
struct CoverageReport {
  TimePoint generatedAt;
  std::vector<SourceCoverage> sources;
  std::vector<CoverageGap> gaps;
  int64_t totalUniqueMessages = 0;
  int64_t totalRowsRead = 0;
  int64_t duplicatesCollapsed = 0;
  int64_t newThisRun = 0;
  int64_t corroboratedMessages = 0;
  int64_t attachmentsVerified = 0;
  int64_t attachmentsMissing = 0;
  int64_t attachmentsChecked = 0;
  int64_t attachmentsTotal = 0;
  std::vector<std::string> verificationErrors;
  std::optional<int64_t> filteredOut;
  // Attachment files found in a source that could not be stored (no space,
  // a read error); present exactly when the run copied attachments.
  std::optional<int64_t> attachmentsNotStored;
  // Attachment files not on disk yet (their rows were read before the file
  // was there), which every run that copies attachments looks for again;
  // present exactly when the run copied attachments (older files lack it).
  std::optional<int64_t> attachmentsAwaited;
  // Attachment files shorter than their source recorded, whose transfer had
  // not finished (Messages writes a file while it downloads): the bytes that
  // were there are stored, and every run that copies attachments looks for
  // the whole file again; present exactly when the run copied attachments
  // (older files lack it).
  std::optional<int64_t> attachmentsBeingWritten;
  // The run could not save the source list at its end: the watermarks it
  // moved were not kept.
  bool registryNotSaved = false;
  // An owner's archive could not be synced to the disk at the run's end, or
  // as it set a damaged record of how far it read aside: what this run
  // stored may not be on the disk (when that was its record of how far it
  // read, its sources are read whole by the next run).
  bool archiveNotSynced = false;
  // The source list's or the status files' new content could not be made
  // durable (its folder's sync after the rename failed) or, for a status
  // file, not written at all: each is said among verificationErrors. Not
  // kept in STATUS.json: the run that meets it says it.
  bool listOrStatusNotSynced = false;
  // A run found damage in an owner's archive that keeps it from doing part
  // of its work (each is said among the problem texts): the archive must be
  // checked and mended.
  bool archiveDamaged = false;
  // Owners of whom nothing was archived because their archive folder holds
  // another owner's messages, each as the sentence that says so (also in
  // verificationErrors and in each of their sources' entries). Not kept in
  // STATUS.json: the run that meets it says it.
  std::vector<std::string> sharedFolderRefusals;
  // Content hashes of the attachment objects this run's verification found
  // missing or damaged (key left out when none; older files lack it).
  std::vector<std::string> damagedAttachmentObjects;
  // Of those, the objects a source holds the bytes of but whose repair could
  // not be written (a full disk, a failed rename): the next run tries again
  // (key left out when none; older files lack it).
  std::vector<std::string> attachmentRepairsNotWritten;
  // Sources of which the filter rules kept out every message read while the
  // archive holds none, each as a sentence naming the source and the rules
  // (key left out when none; older files lack it).
  std::vector<std::string> filterWarnings;
  // One line when the machine id this run was given, or found in this
  // computer's identity file, was another computer's and the run archived
  // under this computer's own (MachineIdentity::forRun). Not kept in
  // STATUS.json: the run that meets it says it.
  std::optional<std::string> identityNotice;
};

template <>
struct JsonCodec<CoverageReport> {
  static Json encode(const CoverageReport& r, DateForm form);
  static CoverageReport decode(const Json& j, DateForm form);
};

}  // namespace tessaly
