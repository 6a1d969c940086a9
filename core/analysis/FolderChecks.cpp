/*
 * Judges a source's folder by its files and records the outcome in the SourceDeletionReport passed
 * by reference, as a verdict and sentences added to its reasons. backupFolder and messagesFolder
 * each hand otherFiles a counting function and wording, and otherFiles decides what the count
 * means. objects looks at the other side, rehashing the archive's objects that the folder leans
 * on. No check here sets safeToDelete, and one that finds nothing leaves the report as it was, so
 * the starting verdict has to come from the caller.
 */
#include "analysis/FolderChecks.h"

#include <exception>

#include "analysis/ObjectEvidence.h"
#include "common/CountedWords.h"
#include "ingest/SourceKind.h"

namespace tessaly::FolderChecks {
namespace {

using std::to_string;
using ContentComparison::ObjectEvidence;
const auto countedAs = CountedWords::of;

}  // namespace

void otherFiles(const std::function<PhoneBackupFolder::OtherFiles()>& count, const std::string& folder,
                const std::string& besides, SourceDeletionReport& r) {
  PhoneBackupFolder::OtherFiles other;
  try {
    other = count();
  } catch (const std::exception& e) {
    // A failed count only takes back a safe verdict. A notSafe from an earlier check stays,
    // because not knowing the rest does not undo what was already found.
    if (r.verdict == DeletionVerdict::safeToDelete) r.verdict = DeletionVerdict::unknown;
    r.reasons.push_back(folder + " could not be examined in full (" + e.what() + "), so what else it holds is unknown");
    return;
  }
  if (other.files == 0) return;
  // Files that were counted are a definite finding, so this replaces an unknown as well as a safe
  // verdict. One file is enough, whatever its size.
  r.verdict = DeletionVerdict::notSafe;
  r.reasons.push_back(folder + " holds " + countedAs(other.files, " other file (", " other files (") +
                      countedAs(other.bytes, " byte) besides ", " bytes) besides ") + besides);
}

void backupFolder(const Source& source, const std::vector<PhoneBackupFolder::HeldAttachment>& held,
                  SourceDeletionReport& r) {
  // The scan runs inside otherFiles' try block, so an exception from it becomes an unknown verdict
  // with a reason instead of ending the whole check.
  otherFiles([&] { return PhoneBackupFolder::otherFiles(source.path, held); }, "the backup folder",
                  "its bookkeeping, its Messages database and the message attachments the vorp holds \u2014 photos, "
                  "app data and settings that deleting it destroys",
                  r);
}

bool holdsFolder(const Source& source) {
  const SourceKind kind = SourceKinds::of(source.format);
  // All three must hold: a whole-device backup is ruled out even if its kind yields messages and
  // names a database file.
  return kind.yieldsMessages() && !kind.databaseFile.empty() && !kind.wholeDeviceBackup;
}

void objects(ObjectEvidence& evidence, const std::vector<std::string>& leanedOn,
             const std::vector<ContentComparison::AttachmentFile>& files,
             const std::map<std::string, std::string>& wholeFiles, SourceDeletionReport& r) {
  // This call can also repair objects in the archive, so the check is more than a read. The report
  // is touched only after it returns.
  const ContentComparison::ObjectsHashed hashed = ContentComparison::hashObjects(evidence, leanedOn, files, wholeFiles);
  const int64_t damaged = hashed.damaged, repaired = hashed.repaired;
  if (damaged + repaired + hashed.unreadable == 0) return;
  // The rows counted by their objects' size alone lose the damaged ones.
  r.attachmentsHashVerified -= hashed.unsoundLeanedOn;
  // Objects that cannot be read now tell nothing of their bytes (a drive
  // unplugged during the check reads so): no judgement, unless others were
  // found damaged.
  r.verdict = damaged + repaired >= 1 ? DeletionVerdict::notSafe : DeletionVerdict::unknown;
  if (hashed.unreadable >= 1)
    r.reasons.push_back(countedAs(hashed.unreadable,
                                  " attachment object in the vorp that this folder leans on could not be read now",
                                  " attachment objects in the vorp that this folder leans on could not be read now") +
                        " \u2014 if the archive is on a drive, check that it is connected, then check again");
  if (damaged >= 1)
    r.reasons.push_back(countedAs(damaged, " attachment object in the vorp that this folder leans on holds",
                                  " attachment objects in the vorp that this folder leans on hold") +
                        " other bytes than recorded — run an ingest with --attachments --full-verify, which "
                        "repairs damaged objects from the sources' files");
  // Repaired objects still leave the verdict at notSafe; the reason asks for a new check, which
  // hashes the objects again.
  if (repaired >= 1)
    r.reasons.push_back(countedAs(repaired, " attachment object in the vorp that this folder leans on held",
                                  " attachment objects in the vorp that this folder leans on held") +
                        " other bytes than recorded and " + (repaired == 1 ? "was" : "were") + " repaired now from the folders' files" +
                        (hashed.keptAside >= 1 ? " (the damaged copies are kept in " + evidence.damagedFolder() + ")"
                                               : std::string()) +
                        " — check again before deleting this folder");
}

void messagesFolder(const Source& source, const std::vector<std::string>& setAside, ObjectEvidence& evidence,
                    const std::vector<std::string>& judgedApart, SourceDeletionReport& r) {
  // Such a file counts as archived only when the object, hashed now, holds
  // its bytes.
  const ContentComparison::Archived archived = ContentComparison::archivedObjects(evidence);
  // The function borrows archived and the parameters by reference, which holds because otherFiles
  // calls it before returning.
  otherFiles(
      [&] {
        return ContentComparison::otherFiles(source.path, source.databasePath(), setAside, archived, judgedApart);
      },
      "the folder",
      "its Messages database and the message attachments the vorp holds \u2014 files that deleting it destroys", r);
}

}  // namespace tessaly::FolderChecks
