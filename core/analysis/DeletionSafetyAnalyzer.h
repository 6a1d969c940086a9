#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "analysis/DeletionSafetyReport.h"
#include "analysis/MessagesFoldersInUse.h"
#include "analysis/RemovalPlan.h"
#include "analysis/SameFolderSources.h"
#include "common/TimePoint.h"
#include "ingest/AttachmentStore.h"
#include "ingest/SourceGuidReader.h"
#include "records/CoverageReport.h"
#include "settings/SourceRegistry.h"
#include "store/VorpStore.h"

namespace tessaly {

// Judges, for every registered source, whether deleting it would lose
// anything the owner's archive does not hold. It only judges: nothing here
// deletes, moves, unregisters or creates anything.
//
// A wrong SAFE_TO_DELETE loses someone's only copy, so the verdict rests on
// the sources as they are now, never on what an earlier run happened to
// read: a source is safe only when it could be read in full now, every
// message it holds is in the archive with the text it holds and another copy
// of it exists now (a source that the archive's list names for it, that is
// registered now, is another folder of the same owner and holds it with that
// text when read now), every attachment file it holds is the archived
// object's bytes (ContentComparison), and the folder holds nothing else.
struct DeletionSafetyAnalyzer {
  // The owner's store; nullptr (or a throw) means the owner has no archive.
  using VorpForOwner = std::function<std::shared_ptr<VorpStore>(const std::string& owner)>;
  using AttachmentStoreForOwner = std::function<AttachmentStore(const std::string& owner)>;
  // What a source holds now (SourceGuidReader::read); throws when it cannot
  // be read in full.
  using SourceReader = std::function<SourceGuidReader::Contents(const Source& source,
                                                                const SourceGuidReader::WhileChecked& whileChecked)>;

  static const char* const neverDeletesWarning;

  // vorpForOwner is called at most once per distinct owner, during the call;
  // attachmentStoreForOwner once per source whose owner has a store (and for
  // one without, whose folder is the one that holds that attachment store:
  // a missing one is said to be missing), and
  // readSource once per such source that holds a Messages database (what
  // each holds serves the judgement of the others too), for two sources at
  // once from two threads. A
  // failing query of a store ends the analysis with that error. `now`
  // becomes generatedAt. lastRun tells which stored objects its
  // verification found missing or damaged. `examine` looks at the sources'
  // files to find those that are one database. No removal the dry-run
  // script offers takes a place of `mustStay` (the archive, the source
  // list, the settings) or a Messages folder of `inUse`, and none takes a
  // source that `inUse` holds.
  DeletionSafetyReport analyze(const SourceRegistry& registry, const VorpForOwner& vorpForOwner,
                               const AttachmentStoreForOwner& attachmentStoreForOwner,
                               const std::optional<CoverageReport>& lastRun, bool measureBytes,
                               TimePoint now = TimePoint::now(),
                               const SourceReader& readSource = SourceGuidReader::read,
                               const SameFolderSources::Examine& examine = SameFolderSources::statFile,
                               const std::vector<RemovalPlan::Protected>& mustStay = {},
                               const MessagesFoldersInUse& inUse = MessagesFoldersInUse::ofThisComputer()) const;

  // What a path holds, by size attributes: a file's size; for a folder,
  // the sizes of every entry below it, hidden ones, folders and links (not
  // followed) included. None when nothing is there or the folder cannot be
  // opened. Unlike the archive's own size figure it neither skips hidden
  // entries nor counts allocated blocks.
  static std::optional<int64_t> measureSourceBytes(const std::string& path);
};

}  // namespace tessaly
