/*
 * Archives the messages and attachments of registered sources into one store per owner and reports
 * what was covered. A run goes owner by owner: rows stream from each source through the filters
 * into a StreamingMerger, the batches are committed, and only then do the watermarks in the shared
 * registry move. Attachment files are copied and checked after that, and the registry is saved
 * before the next owner starts. A persisting run ends by writing its report as JSON, which the
 * coverage and deletion-safety queries later read back. A run that does not persist takes the same
 * path through stores in a temporary folder and moves no watermark.
 */
#include "ingest/VorpEngine.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "PlatformError.h"
#include "FileSystem.h"
#include "PlatformPaths.h"
#include "analysis/CoverageAnalyzer.h"
#include "analysis/DeletionSafetyAnalyzer.h"
#include "analysis/ExistingVorpStore.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "common/UnicodeText.h"
#include "common/Uuid.h"
#include "ingest/FilterRun.h"
#include "ingest/StreamingMerger.h"
#include "store/AppleDate.h"
#include "store/ArchiveIdentity.h"
#include "store/VorpError.h"
#include "store/VorpStore.h"

namespace tessaly {
namespace {

// Rows of one kind buffered before a merge. With 12000 accepted messages of one owner, two batches
// of 5000 are merged while reading, and the last 2000 wait for the explicit flush in run().
constexpr int64_t kBatchSize = 5000;
// Shared by run() and coverage(), so that both judge an owner's gaps by the same threshold.
constexpr int64_t kGapThresholdDays = 30;

std::string errorText(const std::exception& e) { return e.what(); }

// Splits a path into its parts, with a leading "/" as a part of its own and empty parts dropped:
// "/mnt//disk/" gives "/", "mnt", "disk". The counts in kVolumeRules rely on the root being
// counted.
std::vector<std::string> components(const std::string& path) {
  std::vector<std::string> out;
  if (!path.empty() && path.front() == '/') out.push_back("/");
  size_t start = 0;
  // A start equal to the size is still allowed: find() then gives npos, the part is empty and is
  // not added, and start moves past the end, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) out.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// Where removable volumes are mounted, and how many path components name the
// volume folder itself ("/", "media", user, name is four).
struct VolumeRule {
  const char* prefix;
  size_t components;
};
constexpr VolumeRule kVolumeRules[] = {
    {"/Volumes/", 3},
    {"/media/", 4},
    {"/run/media/", 5},
    {"/mnt/", 3},
};

// Rebuilds the path of the first `count` parts; the caller ensures that there are that many. From
// "/", "Volumes", "Disk", "archive" a count of 3 gives "/Volumes/Disk".
std::string joinComponents(const std::vector<std::string>& parts, size_t count) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out = i == 0 ? parts[0] : Path::join(out, parts[i]);
  return out;
}

// Owners compare as the platform compares text: canonically equivalent
// spellings are one owner.
std::string ownerKey(const std::string& owner) { return UnicodeText::nfc(owner); }

// Removes a non-persisting run's scratch folder on every way out.
struct ScratchFolder {
  // Empty for a persisting run, and until the folder has really been created, so that the
  // destructor removes nothing this run did not make.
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

// A watermark held back until the rows it vouches for are committed. readAt is taken before the
// source is probed or read, so it does not claim anything that arrived during the read.
struct PendingWatermark {
  std::string sourceID;
  std::optional<int64_t> watermark;
  TimePoint readAt;
};

}  // namespace

VorpEngine::VorpEngine(std::shared_ptr<SourceRegistry> registry, std::string destinationRoot,
                       IngesterRegistry ingesters, std::shared_ptr<const ContactResolver> resolver, FilterSet filters)
    : registry_(std::move(registry)),
      destinationRoot_(std::move(destinationRoot)),
      ingesters_(std::move(ingesters)),
      resolver_(std::move(resolver)),
      filters_(std::move(filters)) {}

// The database and the attachments folder of attachmentStore() lie side by side in the same owner
// folder; run() uses the same layout under its scratch folder.
std::string VorpEngine::vorpPath(const std::string& owner) const {
  return Path::join(ArchiveIdentity::ownerFolder(destinationRoot_, owner, /*allowEmpty=*/true), "vorp.db");
}

AttachmentStore VorpEngine::attachmentStore(const std::string& owner) const {
  return AttachmentStore(Path::join(ArchiveIdentity::ownerFolder(destinationRoot_, owner, true), "attachments"));
}

// Refuses a destination whose volume is absent, since creating the missing folders would otherwise
// put the archive on the system disk under the mount point's name. It runs before anything is
// created and throws VorpError on refusal.
void VorpEngine::assertDestinationMounted() const {
  const std::string& root = destinationRoot_;

  // The nearest folder that exists is the one whose writability counts.
  std::string probe = root;
  while (!FileSystem::exists(probe)) {
    const std::string parent = Path::parent(probe);
    // Stops where there is no further parent, so that a relative or unusual path cannot loop for
    // good.
    if (parent.empty() || parent == probe) break;
    probe = parent;
  }

  for (const VolumeRule& rule : kVolumeRules) {
    // rfind() from position 0 tests for the prefix at the start alone.
    if (root.rfind(rule.prefix, 0) != 0) continue;
    const std::vector<std::string> parts = components(root);
    // The path ends before it names a volume: "/media/ann" has three parts where that rule needs
    // four.
    if (parts.size() < rule.components) throw VorpError::destinationNotMounted(root);
    const std::string volume = joinComponents(parts, rule.components);
    if (!FileSystem::isFolder(volume))
      throw VorpError::destinationNotMounted(volume + " is not mounted \u2014 refusing to write to the internal disk instead.");
    // A mounted volume is another filesystem than the system disk; a
    // leftover folder on the system disk is not.
    struct stat volumeStat {}, systemStat {};
    // A stat that fails counts as not mounted, so doubt leads to a refusal.
    if (::stat(volume.c_str(), &volumeStat) != 0 || ::stat("/", &systemStat) != 0 ||
        volumeStat.st_dev == systemStat.st_dev)
      throw VorpError::destinationNotMounted(volume + " exists but is not a mounted volume \u2014 refusing to write.");
    break;
  }

  // Checks the nearest existing folder, as the destination itself may not have been created yet;
  // an empty probe stands for the current folder.
  if (::access(probe.empty() ? "." : probe.c_str(), W_OK) != 0)
    throw VorpError::destinationNotMounted(probe + " is not writable");
}

// A source that fails is noted in the report and the run goes on with the next one. A failure to
// open an owner's store, to flush it or to rebuild its index is thrown instead and ends the run;
// owners finished before it keep their rows and their saved watermarks.
CoverageReport VorpEngine::run(const RunOptions& options) {
  if (options.persist) assertDestinationMounted();

  CoverageReport report;
  report.filteredOut = 0;
  int64_t filteredOut = 0;
  FilterRun filterRun(filters_);

  // Declared outside the owner loop, so each owner's store and merger are destroyed before the
  // folder that holds their files is removed.
  ScratchFolder scratch;
  if (!options.persist) {
    // Made at once, private and exclusively ours (mkdtemp semantics): the
    // scratch stores hold message content.
    const std::string path = Path::join(PlatformPaths::temporaryFolder(), "qx-scan-" + Uuid::make());
    // mkdir() fails on a name that already exists, so a folder made by someone else is neither
    // used nor, with scratch.path still empty, removed.
    if (::mkdir(path.c_str(), 0700) != 0) throw PlatformError("could not create " + path, errno);
    scratch.path = path;
  }

  // Distinct owners in ascending order of their composed forms.
  std::map<std::string, std::string> owners;  // key -> first spelling seen
  // emplace() keeps the first spelling met for a key, and that spelling names the owner's folder
  // and report entries.
  for (const Source& s : registry_->sources) owners.emplace(ownerKey(s.owner), s.owner);

  for (const auto& [key, owner] : owners) {
    const std::string storePath =
        options.persist ? vorpPath(owner)
                        : Path::join(ArchiveIdentity::ownerFolder(scratch.path, owner, true), "vorp.db");
    auto store = std::make_shared<VorpStore>(storePath);
    StreamingMerger merger(store, kBatchSize);
    std::vector<VorpAttachment> copyList;
    std::vector<DateRange> ownerRanges;
    std::vector<PendingWatermark> pending;
    // Where this owner's entries begin in the report shared by all owners. If the first owner has
    // three sources, the second one's start at index 3.
    const size_t firstEntry = report.sources.size();

    // The registry's list may change (saved, reloaded by the app) only
    // between runs; take this owner's sources as they are now.
    std::vector<Source> ownerSources;
    for (const Source& s : registry_->sources)
      if (ownerKey(s.owner) == key) ownerSources.push_back(s);

    for (const Source& source : ownerSources) {
      const TimePoint readAt = TimePoint::now();
      SourceCoverage entry{source.id, source.owner, SourceFormats::rawValue(source.format), 0, 0,
                           std::nullopt, true, std::nullopt, options.limitPerSource};
      const SourceStatus status = registry_->status(source);
      if (status == SourceStatus::unreachable) {
        entry.reachable = false;
        entry.error = "unreachable: " + source.databasePath();
        report.verificationErrors.push_back("source " + source.id + " unreachable");
        report.sources.push_back(entry);
        continue;
      }

      // Without fullRescan a run that does not persist also starts at the stored watermark, so it
      // shows what a real run would add.
      const std::optional<int64_t> since =
          options.fullRescan ? std::nullopt : source.lastIngestedWatermark;
      const bool keepForCopy = options.persist && options.copyAttachments;
      try {
        const IngestStats stats = ingesters_.ingestStreaming(
            source, since, options.limitPerSource,
            [&](VorpMessage message) {
              // A row that is filtered out never reaches the merger, so it is counted in
              // filteredOut but not in totalRowsRead.
              if (filterRun.decide(message.handle, message.chatDisplayName, source.id).archived)
                merger.accept(message);
              else
                filteredOut += 1;
            },
            [&](VorpAttachment attachment) {
              // The merger buffers its own copy, so the row may be moved into the copy list
              // afterwards; in the other order the merger would receive an emptied row.
              merger.accept(attachment);
              if (keepForCopy) copyList.push_back(std::move(attachment));
            });

        // A range needs both ends, and both must convert to a date; otherwise the entry has none.
        if (stats.minRawDate && stats.maxRawDate) {
          const auto from = appleDate(*stats.minRawDate);
          const auto to = appleDate(*stats.maxRawDate);
          if (from && to) {
            entry.range = DateRange{*from, *to};
            ownerRanges.push_back(*entry.range);
          }
        }
        // The error is set although the read succeeded, so recordRun() below notes this source as
        // not successful. Damage found in the same read replaces this text.
        if (status == SourceStatus::noMessages)
          entry.error = "registered, holds no readable messages (" + SourceFormats::rawValue(source.format) + ")";
        entry.messagesIngested = stats.messagesRead;
        entry.attachmentsSeen = stats.attachmentsRead;
        if (stats.damage) {
          // Its rows may miss or repeat some: keep what was read, say so, and
          // leave the watermark where it was.
          entry.error = *stats.damage + "; the rows that could be read were kept and its watermark was not moved";
          report.verificationErrors.push_back("source " + source.id + ": " + *entry.error);
        }
        report.sources.push_back(entry);
        // The reader's resume point, which stays below a date group that a
        // row limit cut, so no row of that date is skipped next time.
        if (options.persist && !stats.damage) pending.push_back({source.id, stats.resumeWatermark, readAt});
      } catch (const std::exception& e) {
        // Rows accepted before the failure stay with the merger and are committed with the others.
        // The watermark is not queued, so the next run reads them again, and the entry's counts
        // stay 0.
        entry.error = errorText(e);
        report.verificationErrors.push_back("source " + source.id + ": " + errorText(e));
        report.sources.push_back(entry);
      }
    }

    // Outside the per-source try: a batch that failed while reading is still buffered and is
    // offered again here, and a second failure ends the run before a watermark moves.
    merger.flushMessages();
    merger.flushAttachments();
    // indexAlongside() is not called here, so the batches leave their rows to this one rebuild.
    store->rebuildSearchIndex();

    // Only now are this owner's rows committed, so only now may the
    // watermarks move: a failure above leaves them where they were, and the
    // next run reads the same rows again (merges collapse them by guid).
    for (const PendingWatermark& p : pending) registry_->updateWatermark(p.sourceID, p.watermark, p.readAt);

    // Taken after both flushes, so the last partial batches are counted.
    const StreamingMerger::MergeStats stats = merger.currentStats();
    report.totalRowsRead += stats.totalRowsRead;
    report.duplicatesCollapsed += stats.duplicatesCollapsed;
    report.newThisRun += stats.newMessages;
    // Counts the whole store, earlier runs included; in a scratch store that is just what this run
    // read.
    report.totalUniqueMessages += store->messageCount();
    report.corroboratedMessages += store->corroboratedCount();
    if (auto covered = store->coveredRange(owner)) ownerRanges.push_back(*covered);

    if (options.persist && options.copyAttachments) {
      AttachmentStore attachments = attachmentStore(owner);
      AttachmentStore::Manifest manifest = attachments.loadManifestForWriting(report.verificationErrors);
      int64_t missing = 0;
      for (const VorpAttachment& row : copyList) {
        if (!row.sourcePath) continue;
        bool stored = false;
        // Tries all of the owner's sources, not just the one that recorded the path, until one
        // yields a file that can be stored. If two candidates throw and a third is stored, the
        // report has two errors but the row is not missing.
        for (const Source& candidateSource : ownerSources) {
          std::optional<std::string> candidate;
          if (candidateSource.format == SourceFormat::iosDeviceBackup) {
            candidate = AttachmentStore::resolveIOSBackupAttachment(*row.sourcePath, candidateSource.path);
          } else if (const auto root = candidateSource.attachmentRoot()) {
            candidate = AttachmentStore::resolveSourcePath(*row.sourcePath, root,
                                                           candidateSource.format == SourceFormat::liveChatDB);
          }
          if (!candidate || !FileSystem::exists(*candidate)) continue;
          try {
            const std::string hash = attachments.store(*candidate, row.guid, row.originalFilename, row.mimeType,
                                                       owner, manifest);
            store->setAttachmentHash(row.guid, hash);
            stored = true;
            break;
          } catch (const std::exception& e) {
            report.verificationErrors.push_back("attachment " + row.guid + ": " + errorText(e));
          }
        }
        // Counted once per row, however many sources were tried. A row without a source path was
        // skipped above and is not counted.
        if (!stored) missing += 1;
      }
      // Saved after the copies and before the check, so a failing verification does not lose the
      // record of files already stored.
      attachments.saveManifest(manifest);
      const AttachmentStore::VerificationReport check = attachments.verify(manifest, options.verifySampleLimit);
      if (!check.missing.empty() || !check.corrupt.empty())
        report.verificationErrors.push_back("verification: " + std::to_string(check.missing.size()) + " missing, " +
                                            std::to_string(check.corrupt.size()) + " corrupt");
      report.attachmentsVerified += check.ok;
      report.attachmentsMissing += missing;
      report.attachmentsChecked += check.checked;
      report.attachmentsTotal += static_cast<int64_t>(manifest.entries.size());
    }

    if (options.persist) {
      for (size_t i = firstEntry; i < report.sources.size(); ++i) {
        const SourceCoverage& entry = report.sources[i];
        const TimePoint now = TimePoint::now();
        store->recordRun(entry.sourceID, now, now, entry.messagesIngested, std::nullopt, !entry.error.has_value(),
                         entry.error);
      }
    }

    const OwnerCoverage ownerCoverage = CoverageAnalyzer{kGapThresholdDays}.coverage(
        owner, *store, ownerRanges, TimePoint::now(), !options.limitPerSource.has_value());
    report.gaps.insert(report.gaps.end(), ownerCoverage.gaps.begin(), ownerCoverage.gaps.end());

    // Saved after each owner, so that an exception in a later owner does not lose the watermarks
    // already moved. A failure to save is only reported, as the rows are committed and reading
    // them again merges them by guid.
    if (options.persist) {
      try {
        registry_->save();
      } catch (const std::exception& e) {
        report.verificationErrors.push_back("registry save failed after " + owner + ": " + errorText(e));
      }
    }
  }

  // Also covers a registry without owners, and tries again after a failed save above.
  if (options.persist) {
    try {
      registry_->save();
    } catch (const std::exception& e) {
      report.verificationErrors.push_back("registry save failed: " + errorText(e));
    }
  }

  for (std::string& warning : filterRun.limitWarnings()) report.verificationErrors.push_back(std::move(warning));
  // Set before the status is written, because isStale() measures the age of a report read back
  // from the file by it.
  report.generatedAt = TimePoint::now();
  report.filteredOut = filteredOut;
  if (options.persist) writeStatus(report, options.machineID);
  return report;
}

std::string VorpEngine::statusPath() const { return Path::join(destinationRoot_, "STATUS.json"); }

// A slash in the id would name a subfolder, so it becomes an underscore: "lab/mac" is kept as
// "machines/lab_mac.json".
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
  // The shared status goes first, so a failure on the machine's own file leaves it up to date.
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

// A missing, unreadable or malformed file all give nullopt, which isStale() takes as stale.
std::optional<CoverageReport> VorpEngine::readStatus(const std::string& path) {
  try {
    return fromJson<CoverageReport>(JsonRead::parse(FileSystem::readFile(path)), DateForm::iso8601);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool VorpEngine::isStale(const std::optional<CoverageReport>& report, double maxAge, TimePoint now) {
  if (!report) return true;
  // A report exactly maxAge old still counts as fresh.
  return now - report->generatedAt > maxAge;
}

// Each report comes with its file name less ".json", so an id that held a slash comes back with
// the underscore. Files that cannot be read as a report are left out, a missing folder gives an
// empty list, and the order is whatever readdir() yields.
std::vector<std::pair<std::string, CoverageReport>> VorpEngine::machineStatuses(const std::string& destinationRoot) {
  std::vector<std::pair<std::string, CoverageReport>> out;
  const std::string folder = Path::join(destinationRoot, "machines");
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return out;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    // The size test comes first because size() - 5 is unsigned and would wrap for a shorter name.
    if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".json") == 0) names.push_back(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    if (auto report = readStatus(Path::join(folder, name))) out.emplace_back(name.substr(0, name.size() - 5), *report);
  }
  return out;
}

// Works without reading the sources: counts come from each owner's store, and the ranges read come
// from the last written status, if there is one.
std::vector<OwnerCoverage> VorpEngine::coverage(TimePoint now) const {
  const std::optional<CoverageReport> last = readStatus(statusPath());
  std::map<std::string, std::string> owners;
  for (const Source& s : registry_->sources) owners.emplace(ownerKey(s.owner), s.owner);

  std::vector<OwnerCoverage> out;
  for (const auto& [key, owner] : owners) {
    const std::string path = vorpPath(owner);
    // An owner not archived yet is reported with no messages, without opening a store for it.
    if (!FileSystem::exists(path)) {
      out.push_back(OwnerCoverage{owner, std::nullopt, std::nullopt, 0, {}, {}});
      continue;
    }
    VorpStore store(path);
    std::vector<DateRange> ranges;
    if (last) {
      for (const SourceCoverage& s : last->sources)
        if (ownerKey(s.owner) == key && s.reachable && s.range) ranges.push_back(*s.range);
    }
    out.push_back(CoverageAnalyzer{kGapThresholdDays}.coverage(owner, store, ranges, now, true));
  }
  return out;
}

// The analyzer gets functions rather than open stores, so it opens an owner's archive when it asks
// for it. The last status is passed on as nullopt when it cannot be read.
DeletionSafetyReport VorpEngine::deletionSafety(bool measureBytes) const {
  return DeletionSafetyAnalyzer().analyze(
      *registry_, [this](const std::string& owner) { return ExistingVorpStore::open(vorpPath(owner)); },
      [this](const std::string& owner) { return attachmentStore(owner); }, readStatus(statusPath()), measureBytes);
}

}  // namespace tessaly
