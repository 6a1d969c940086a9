#include "run/AttachmentCopy.h"

#include <exception>

#include "common/SqliteStatement.h"
#include "ingest/AttachmentRepair.h"
#include "ingest/ChatDBReader.h"
#include "platform/FileSystem.h"
#include "run/RunContext.h"

namespace tessaly {
namespace {

// A batch of copied attachments is synced at this many objects or bytes:
// few syncs, and a bounded amount of copying lost to a kill.
constexpr int64_t kObjectsPerSync = 5000;
constexpr int64_t kBytesPerSync = int64_t{512} * 1024 * 1024;

// The sources as a search for an object's bytes found them: each one's
// database identity and the archive's record of how far it read it. A
// search in vain is made again only once this changes.
std::string sourcesState(VorpStore& store, const std::vector<Source>& sources) {
  std::map<std::string, VorpStore::SourceProgress> progress;
  try {
    progress = store.sourceProgress();
  } catch (const std::exception&) {
    // Without the record, the identities alone tell a change.
  }
  std::string state;
  for (const Source& source : sources) {
    state += source.id + "\x1f" +
             ChatDBReader::DeferredChecks::identityOf(source.databasePath()).value_or("-") + "\x1f";
    if (const auto p = progress.find(source.id); p != progress.end())
      state += std::to_string(p->second.dateWatermark.value_or(-1)) + "/" +
               std::to_string(p->second.rowIDWatermark.value_or(-1)) + "/" + p->second.rowIDGuid.value_or("");
    state += "\x1e";
  }
  return state;
}

}  // namespace

AttachmentCopy::AttachmentCopy(AttachmentStore store) : store_(std::move(store)) {}

void AttachmentCopy::add(VorpAttachment row, std::string sourceID) {
  items_.push_back(Item{std::move(row), std::move(sourceID)});
}

void AttachmentCopy::openManifest(std::vector<std::string>& problems) {
  manifest_ = store_.loadManifestForWriting(problems, &startedAfresh_);
  // Only this run writes the store (it holds the run lock): a temporary
  // file there is what a killed copy or manifest save left.
  store_.removeLeftoverFiles();
  loaded_ = startedAfresh_ ? AttachmentStore::Manifest{} : manifest_;
}

void AttachmentCopy::run(VorpStore& store, const std::string& owner, const std::vector<Source>& sources,
                         std::optional<int64_t> verifySampleLimit, const std::function<bool()>& stopRequested,
                         CoverageReport& report, std::set<std::string>& held) {
  if (startedAfresh_) rebuildManifest(store, owner, report.verificationErrors);
  std::vector<VorpStore::AwaitedAttachment> awaited;
  try {
    awaited = store.awaitedAttachments();
  } catch (const std::exception& e) {
    report.verificationErrors.push_back("the attachment files the archive of " + owner +
                                        " waits for could not be read: " + e.what() +
                                        "; the next run looks for them again");
  }
  const Copied copied = copyObjects(owner, sources, awaited, stopRequested, report, held);
  if (copied.stopped) {
    // The objects copied so far are durable; listing them spares the
    // next run hashing them again. Their rows get their hashes then.
    saveManifestIfChanged();
    throw RunContext::cancelled();
  }
  recordHashes(store, copied, owner, report, held);
  // Names before the manifest: every object it lists has its final name on
  // the disk by now (copyObjects() committed the last batch), so a kill
  // never leaves a manifest that names an object whose bytes are not there.
  saveManifestIfChanged();
  verifyAndRepair(store, sources, verifySampleLimit, report);
  report.attachmentsMissing += copied.missing;
  report.attachmentsNotStored = report.attachmentsNotStored.value_or(0) + copied.notStored;
  report.attachmentsAwaited = report.attachmentsAwaited.value_or(0) + copied.waiting;
}

void AttachmentCopy::rebuildManifest(VorpStore& store, const std::string& owner, std::vector<std::string>& problems) {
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
        store_.adoptObject(hash, guid, rows.columnOptionalText(2), rows.columnOptionalText(3), owner, manifest_)) {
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
  problems.push_back(
      "the attachment manifest was rebuilt from the archive's records: " + std::to_string(manifest_.entries.size()) +
      " objects for " + std::to_string(attachmentsFound) + " attachments found and checked again, " +
      std::to_string(attachmentsLost) + " attachments whose object is missing or damaged");
}

AttachmentCopy::Copied AttachmentCopy::copyObjects(const std::string& owner, const std::vector<Source>& sources,
                                                   const std::vector<VorpStore::AwaitedAttachment>& awaited,
                                                   const std::function<bool()>& stopRequested, CoverageReport& report,
                                                   std::set<std::string>& held) {
  Copied copied;
  // The files waited for come after this run's rows, each only when no row
  // of this run names it again.
  std::set<std::string> readNow;
  for (const Item& item : items_) readNow.insert(item.row.guid);
  struct Wanted {
    const VorpAttachment* row = nullptr;
    const VorpStore::AwaitedAttachment* awaited = nullptr;
    const std::string* sourceID = nullptr;
  };
  std::vector<Wanted> wanted;
  wanted.reserve(items_.size() + awaited.size());
  for (const Item& item : items_) wanted.push_back({&item.row, nullptr, &item.sourceID});
  std::vector<VorpAttachment> awaitedRows;
  awaitedRows.reserve(awaited.size());
  for (const VorpStore::AwaitedAttachment& a : awaited) {
    if (readNow.count(a.guid) != 0) continue;
    VorpAttachment row;
    row.guid = a.guid;
    row.sourcePath = a.sourcePath;
    row.originalFilename = a.originalFilename;
    row.mimeType = a.mimeType;
    awaitedRows.push_back(std::move(row));
  }
  {
    size_t next = 0;
    for (const VorpStore::AwaitedAttachment& a : awaited)
      if (readNow.count(a.guid) == 0) wanted.push_back({&awaitedRows[next++], &a, &a.sourceID});
  }
  // Bytes before names: an object takes its final name only once its bytes
  // are on the disk (Batch::commit()), so a kill leaves no object that is
  // short of its hash. Made durable a batch at a time (Batch::commit syncs a
  // few objects one by one with their folders, many with two syncs of the
  // file system), always before the manifest that lists them is saved.
  AttachmentStore::Batch batch(store_);
  std::set<std::string> storedGUIDs;
  for (const Wanted& item : wanted) {
    if (stopRequested()) {
      copied.stopped = true;
      break;
    }
    if (batch.pendingObjects() >= kObjectsPerSync || batch.pendingBytes() >= kBytesPerSync) batch.commit();
    const VorpAttachment& row = *item.row;
    if (!row.sourcePath) continue;
    bool stored = false;
    bool failed = false;
    for (const Source& candidateSource : sources) {
      const std::optional<std::string> candidate = AttachmentRepair::sourceFile(candidateSource, *row.sourcePath);
      if (!candidate || !FileSystem::exists(*candidate)) continue;
      try {
        const std::string hash =
            batch.store(*candidate, row.guid, row.originalFilename, row.mimeType, owner, manifest_);
        copied.hashes.emplace_back(row.guid, hash);
        stored = true;
        break;
      } catch (const std::exception& e) {
        failed = true;
        report.verificationErrors.push_back("attachment " + row.guid + ": " + e.what());
      }
    }
    if (stored) {
      storedGUIDs.insert(row.guid);
      continue;
    }
    copied.missing += 1;
    // A file that is there but could not be stored (no space, changed
    // while copied, a read error) is tried again by the next run: this
    // run's row by reading its source again, a file waited for by staying
    // waited for.
    if (failed) {
      if (!item.awaited) held.insert(*item.sourceID);
      copied.notStored += 1;
    }
    // One that is absent (Messages writes the row before a download ends)
    // is waited for: every later run looks for it again. One waited for
    // already stays as it is recorded.
    if (item.awaited)
      copied.waiting += 1;
    else if (!failed)
      copied.notOnDisk.push_back({row.guid, *item.sourceID, *row.sourcePath, {}, {}});
  }
  batch.commit();
  // A file one source lacked and another gave is stored.
  std::erase_if(copied.notOnDisk,
                [&](const VorpStore::AwaitedAttachment& a) { return storedGUIDs.count(a.guid) != 0; });
  copied.waiting += static_cast<int64_t>(copied.notOnDisk.size());
  return copied;
}

void AttachmentCopy::recordHashes(VorpStore& store, const Copied& copied, const std::string& owner,
                                  CoverageReport& report, std::set<std::string>& held) {
  try {
    store.recordAttachmentCopy(copied.hashes, copied.notOnDisk);
  } catch (const std::exception& e) {
    report.verificationErrors.push_back("attachment hashes of " + owner + " could not be recorded: " + e.what() +
                                        "; they will be recorded by the next run");
    for (const Item& item : items_) held.insert(item.sourceID);
  }
}

// A manifest read whole and left unchanged (a run with nothing new) already
// holds exactly this content on disk; rewriting it and its syncs are
// skipped.
void AttachmentCopy::saveManifestIfChanged() {
  if (startedAfresh_ || manifest_ != loaded_) store_.saveManifest(manifest_);
}

void AttachmentCopy::verifyAndRepair(VorpStore& store, const std::vector<Source>& sources,
                                     std::optional<int64_t> verifySampleLimit, CoverageReport& report) {
  AttachmentStore::VerificationReport check = store_.verify(manifest_, verifySampleLimit);
  // Damage the sources could not mend as they are now is not searched for
  // again (their databases read whole) until one of them changes.
  std::map<std::string, std::string> unmended;
  try {
    unmended = store.unmendedObjects();
  } catch (const std::exception&) {
    // Unknown: every damaged object is searched for.
  }
  const std::string state = sourcesState(store, sources);
  // A missing or damaged object is put back from a source file that still
  // holds its bytes; the damaged copy is kept aside.
  const AttachmentRepair::Outcome repair = AttachmentRepair::repair(
      store_, manifest_, check, sources,
      [this](const std::string& guid) -> std::optional<std::string> {
        for (const Item& item : items_)
          if (item.row.guid == guid && item.row.sourcePath) return item.row.sourcePath;
        return std::nullopt;
      },
      report.verificationErrors,
      [&](const std::string& hash) {
        const auto known = unmended.find(hash);
        return known != unmended.end() && known->second == state;
      });
  if (repair.manifestChanged) store_.saveManifest(manifest_);
  std::map<std::string, std::string> stillUnmended;
  for (const std::string& hash : repair.unmended) {
    const auto known = unmended.find(hash);
    // A search that could not read every source is made again.
    if (repair.searchComplete || (known != unmended.end() && known->second == state)) stillUnmended[hash] = state;
  }
  if (stillUnmended != unmended) {
    try {
      store.recordUnmendedObjects(stillUnmended);
    } catch (const std::exception&) {
      // Only a cache of searches: the next run searches again.
    }
  }
  if (!check.missing.empty() || !check.corrupt.empty())
    report.verificationErrors.push_back("verification: " + std::to_string(check.missing.size()) + " missing, " +
                                        std::to_string(check.corrupt.size()) + " corrupt");
  // Named, so that deletion verdicts never count these objects as held.
  for (const auto* bad : {&check.missing, &check.corrupt})
    report.damagedAttachmentObjects.insert(report.damagedAttachmentObjects.end(), bad->begin(), bad->end());
  report.damagedAttachmentObjects.insert(report.damagedAttachmentObjects.end(), repair.damagedOutsideSample.begin(),
                                         repair.damagedOutsideSample.end());
  report.attachmentsVerified += check.ok;
  report.attachmentsChecked += check.checked;
  report.attachmentsTotal += static_cast<int64_t>(manifest_.entries.size());
}

}  // namespace tessaly
