#include "run/AttachmentCopy.h"

#include <exception>

#include "common/SqliteStatement.h"
#include "ingest/AttachmentRepair.h"
#include "platform/FileSystem.h"
#include "run/RunContext.h"

namespace tessaly {
namespace {

// A batch of copied attachments is synced at this many objects or bytes:
// few syncs, and a bounded amount of copying lost to a kill.
constexpr int64_t kObjectsPerSync = 5000;
constexpr int64_t kBytesPerSync = int64_t{512} * 1024 * 1024;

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
  const Copied copied = copyObjects(owner, sources, stopRequested, report, held);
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
  verifyAndRepair(sources, verifySampleLimit, report);
  report.attachmentsMissing += copied.missing;
  report.attachmentsNotStored = report.attachmentsNotStored.value_or(0) + copied.notStored;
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
                                                   const std::function<bool()>& stopRequested, CoverageReport& report,
                                                   std::set<std::string>& held) {
  Copied copied;
  // Bytes before names: an object takes its final name only once its bytes
  // are on the disk (Batch::commit()), so a kill leaves no object that is
  // short of its hash. Made durable a batch at a time (Batch::commit syncs a
  // few objects one by one with their folders, many with two syncs of the
  // file system), always before the manifest that lists them is saved.
  AttachmentStore::Batch batch(store_);
  for (const Item& item : items_) {
    if (stopRequested()) {
      copied.stopped = true;
      break;
    }
    if (batch.pendingObjects() >= kObjectsPerSync || batch.pendingBytes() >= kBytesPerSync) batch.commit();
    const VorpAttachment& row = item.row;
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
    if (!stored) copied.missing += 1;
    // A file that is there but could not be stored (no space, changed
    // while copied, a read error) is tried again by the next run. One
    // that is simply absent is counted missing and not waited for.
    if (!stored && failed) {
      held.insert(item.sourceID);
      copied.notStored += 1;
    }
  }
  batch.commit();
  return copied;
}

void AttachmentCopy::recordHashes(VorpStore& store, const Copied& copied, const std::string& owner,
                                  CoverageReport& report, std::set<std::string>& held) {
  try {
    store.setAttachmentHashes(copied.hashes);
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

void AttachmentCopy::verifyAndRepair(const std::vector<Source>& sources, std::optional<int64_t> verifySampleLimit,
                                     CoverageReport& report) {
  AttachmentStore::VerificationReport check = store_.verify(manifest_, verifySampleLimit);
  // A missing or damaged object is put back from a source file that still
  // holds its bytes; the damaged copy is kept aside.
  const AttachmentRepair::Outcome repair = AttachmentRepair::repair(
      store_, manifest_, check, sources,
      [this](const std::string& guid) -> std::optional<std::string> {
        for (const Item& item : items_)
          if (item.row.guid == guid && item.row.sourcePath) return item.row.sourcePath;
        return std::nullopt;
      },
      report.verificationErrors);
  if (repair.manifestChanged) store_.saveManifest(manifest_);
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
