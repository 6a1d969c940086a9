#include "analysis/DeletionSafetyAnalyzer.h"

#include <ftw.h>
#include <sys/stat.h>

#include <algorithm>
#include <exception>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "records/SourceFormat.h"

namespace tessaly {
namespace {

using std::to_string;

const SourceCoverage* lastRunEntry(const std::optional<CoverageReport>& lastRun, const std::string& sourceID) {
  if (!lastRun) return nullptr;
  for (const SourceCoverage& s : lastRun->sources)
    if (s.sourceID == sourceID) return &s;
  return nullptr;
}

// The rules that leave nothing to compare: the verdict is unknown and the
// judgement ends. Returns false when none applies.
bool judgedUnknownOutright(const Source& source, const SourceCoverage* entry, SourceDeletionReport& report) {
  std::vector<std::string>& reasons = report.reasons;
  if (entry == nullptr) {
    reasons.push_back("this source was not part of the last run, so its contents are unknown");
  } else if (!entry->reachable) {
    reasons.push_back("source was unreachable on the last run \u2014 contents could not be read");
  } else if (entry->error &&
             (source.format == SourceFormat::iosBackupNoMessages || source.format == SourceFormat::htmlExport)) {
    reasons.push_back(*entry->error);
    reasons.push_back(
        "holds no readable messages, so nothing can be corroborated \u2014 a human must decide what this archive is "
        "worth");
  } else if (entry->error) {
    reasons.push_back("last run errored: " + *entry->error);
  } else {
    return false;
  }
  report.verdict = DeletionVerdict::unknown;
  return true;
}

// A read that stopped at its row limit saw only part of the source: what
// lies beyond the limit was never compared with the archive.
bool readStoppedAtLimit(const SourceCoverage& entry) {
  return entry.rowLimit && entry.messagesIngested >= *entry.rowLimit;
}

void runChecks(const SourceCoverage& entry, int64_t attachmentRows, SourceDeletionReport& r) {
  std::vector<std::string>& reasons = r.reasons;
  r.verdict = DeletionVerdict::safeToDelete;
  if (readStoppedAtLimit(entry)) {
    r.verdict = DeletionVerdict::unknown;
    reasons.push_back("the last run read this source with a limit of " + to_string(*entry.rowLimit) +
                      " messages and stopped there, so the rest of it was never compared \u2014 run a full ingest");
  }
  if (r.messagesInSource == 0) {
    r.verdict = DeletionVerdict::unknown;
    reasons.push_back("zero messages were read from this source \u2014 nothing to compare");
  }
  if (r.messagesInVorp < r.messagesInSource) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(r.messagesInSource - r.messagesInVorp) + " of " + to_string(r.messagesInSource) +
                      " messages are NOT present in the vorp");
  }
  if (r.messagesUniqueToSource >= 1) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(r.messagesUniqueToSource) +
                      " messages exist ONLY in this source \u2014 deleting it destroys them");
  }
  bool attachmentReasonGiven = false;
  if (r.attachmentsUniqueToSource >= 1 && r.attachmentsHashVerified < r.attachmentsUniqueToSource) {
    r.verdict = DeletionVerdict::notSafe;
    attachmentReasonGiven = true;
    reasons.push_back(to_string(r.attachmentsUniqueToSource - r.attachmentsHashVerified) +
                      " attachments exist only here and their bytes are NOT hash-verified in the vorp");
  }
  if (r.attachmentsInSource >= 1 && r.attachmentsHashVerified < r.attachmentsInSource) {
    r.verdict = DeletionVerdict::notSafe;
    attachmentReasonGiven = true;
    reasons.push_back("only " + to_string(r.attachmentsHashVerified) + " of " + to_string(r.attachmentsInSource) +
                      " attachments are hash-verified in the vorp's object store \u2014 run an ingest with "
                      "--attachments");
  }
  // The two counts above compare this run's rows with every verified row
  // ever stored, so verified rows of earlier runs can hide rows of the last
  // run whose copy failed or was never made. Every archived attachment row
  // of the source must have its bytes.
  if (!attachmentReasonGiven && r.attachmentsHashVerified < attachmentRows) {
    r.verdict = DeletionVerdict::notSafe;
    reasons.push_back(to_string(attachmentRows - r.attachmentsHashVerified) + " of " + to_string(attachmentRows) +
                      " archived attachments of this source are NOT hash-verified in the vorp's object store "
                      "\u2014 run an ingest with --attachments");
  }
  if (r.verdict == DeletionVerdict::safeToDelete) {
    reasons.push_back("all " + to_string(r.messagesInSource) + " messages and " + to_string(r.attachmentsInSource) +
                      " attachments are corroborated elsewhere or verified in the vorp");
  }
}

int64_t gMeasuredBytes = 0;

int addEntrySize(const char*, const struct stat* st, int, struct FTW* ftw) {
  // The folder itself is not one of its entries.
  if (ftw->level > 0 && st != nullptr) gMeasuredBytes += static_cast<int64_t>(st->st_size);
  return 0;
}

}  // namespace

const char* const DeletionSafetyAnalyzer::noCoverageWarning =
    "No coverage report on disk: every verdict below is UNKNOWN because nothing is known about what each source "
    "contains. Run an ingest first.";
const char* const DeletionSafetyAnalyzer::limitedRunWarning =
    "Per-source counts look like a LIMITed proof run. A verdict computed from a partial read describes only the rows "
    "that were read. Re-run a FULL ingest before acting on any SAFE_TO_DELETE.";
const char* const DeletionSafetyAnalyzer::neverDeletesWarning =
    "This report never deletes anything. `qxctl deletion-report --emit-script` writes a fully commented-out script "
    "for a human to review, edit, and run deliberately.";

DeletionSafetyReport DeletionSafetyAnalyzer::analyze(const SourceRegistry& registry, const VorpForOwner& vorpForOwner,
                                                     const AttachmentStoreForOwner& attachmentStoreForOwner,
                                                     const std::optional<CoverageReport>& lastRun, bool measureBytes,
                                                     TimePoint now) const {
  DeletionSafetyReport report;
  if (!lastRun) report.globalWarnings.push_back(noCoverageWarning);

  const std::vector<Source> sources = registry.sources;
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

  std::map<std::string, std::map<std::string, std::string>> manifestIndexes;
  for (const Source& source : sources) {
    SourceDeletionReport r;
    r.sourceID = source.id;
    r.owner = source.owner;
    r.path = source.path;
    r.format = SourceFormats::rawValue(source.format);
    const SourceCoverage* entry = lastRunEntry(lastRun, source.id);

    const std::shared_ptr<VorpStore>& store = stores[source.owner];
    if (!store) {
      r.verdict = DeletionVerdict::unknown;
      r.reasons.push_back("no vorp exists for owner '" + source.owner + "' \u2014 nothing has been ingested");
      report.sources.push_back(std::move(r));
      continue;
    }

    const VorpStore::SourcePresence messages = store->presence(source.id);
    r.messagesInVorp = messages.present;
    r.messagesUniqueToSource = messages.uniqueToSource;
    const VorpStore::SourcePresence attachments = store->attachmentPresence(source.id);
    r.attachmentsInVorp = attachments.present;
    r.attachmentsUniqueToSource = attachments.uniqueToSource;
    const AttachmentStore objects = attachmentStoreForOwner(source.owner);
    // One manifest per object store: every source of an owner reads the same
    // one, and loading it is the dearest step after the counts.
    auto cached = manifestIndexes.find(objects.root);
    if (cached == manifestIndexes.end())
      cached = manifestIndexes.emplace(objects.root, objects.loadManifest().hashIndex()).first;
    const std::map<std::string, std::string>& index = cached->second;
    const std::vector<VorpStore::AttachmentHash> rows = store->attachmentHashes(source.id);
    std::set<std::string> presentObjects;
    for (const VorpStore::AttachmentHash& row : rows) {
      std::optional<std::string> hash = row.hash;
      if (!hash || hash->empty()) {
        const auto found = index.find(row.guid);
        if (found != index.end()) hash = found->second;
      }
      if (!hash || hash->empty()) continue;
      if (presentObjects.count(*hash) != 0 || objects.objectExists(*hash)) {
        presentObjects.insert(*hash);
        r.attachmentsHashVerified += 1;
      }
    }
    if (entry != nullptr) {
      r.messagesInSource = entry->messagesIngested;
      r.attachmentsInSource = entry->attachmentsSeen;
    }

    if (!judgedUnknownOutright(source, entry, r)) runChecks(*entry, static_cast<int64_t>(rows.size()), r);
    if (measureBytes) r.approximateBytes = measureSourceBytes(source.path);
    report.sources.push_back(std::move(r));
  }

  if (lastRun) {
    bool anyRead = false;
    bool allRound = true;
    for (const SourceCoverage& s : lastRun->sources) {
      if (s.messagesIngested >= 1) anyRead = true;
      if (s.messagesIngested % 100 != 0) allRound = false;
    }
    if (anyRead && allRound) report.globalWarnings.push_back(limitedRunWarning);
  }
  report.globalWarnings.push_back(neverDeletesWarning);

  report.generatedAt = now;
  std::stable_sort(report.sources.begin(), report.sources.end(),
                   [](const SourceDeletionReport& a, const SourceDeletionReport& b) { return a.sourceID < b.sourceID; });
  return report;
}

std::optional<int64_t> DeletionSafetyAnalyzer::measureSourceBytes(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISDIR(st.st_mode)) return static_cast<int64_t>(st.st_size);
  // nftw keeps no user pointer, so the sum goes through a file-level
  // variable; measuring is rare and runs on one thread at a time.
  static std::mutex guard;
  std::lock_guard<std::mutex> lock(guard);
  gMeasuredBytes = 0;
  if (::nftw(path.c_str(), addEntrySize, 32, FTW_PHYS) != 0) return std::nullopt;
  return gMeasuredBytes;
}

}  // namespace tessaly
