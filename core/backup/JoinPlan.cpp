/*
 * Turns a link code's payload into either a plan for joining this computer to shared storage or
 * the first reason the code cannot be used. make checks the payload, settles which owner name the
 * archive goes under, and derives the plan's flags from both. Those flags then choose the
 * sentences whatWillHappen shows, while errorDescription words a refusal. The kind list's order
 * also carries meaning, because the object storage and folder tests split it by position.
 */
#include "backup/JoinPlan.h"

#include <algorithm>

#include "backup/S3Names.h"
#include "common/PlatformWords.h"
#include "common/UnicodeText.h"

namespace tessaly {
namespace {

// An empty string counts as absent, so a code with an empty field is refused just like one without
// it.
bool isBlankOrAbsent(const std::optional<std::string>& value) {
  return !value || value->empty();
}

bool contains(const std::vector<std::string>& list, std::string_view value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

// The first value of the code that would not make a safe host name or
// address, checked before anything is offered.
std::optional<std::string> locationProblem(const LinkCode::Payload& p) {
  // Empty values are skipped here because whether one is required depends on the kind, which make
  // decides before calling this.
  if (p.bucket && !p.bucket->empty()) {
    if (auto problem = S3Names::bucketProblem(*p.bucket)) return problem;
  }
  if (p.region && !p.region->empty()) {
    if (auto problem = S3Names::regionProblem(*p.region)) return problem;
  }
  if (p.endpoint && !p.endpoint->empty()) {
    if (auto problem = S3Names::endpointProblem(*p.endpoint)) return problem;
  }
  return std::nullopt;
}

}  // namespace

// Two kinds use detail: the unrecognised storage kind, and the text an S3Names check returned. It
// is joined on outside PlatformWords::text, so it appears as it came.
std::string JoinPlan::Problem::errorDescription() const {
  switch (kind) {
    case Kind::unknownDestinationKind:
      return "This code is for a kind of storage this version does not know about (\"" + detail +
             PlatformWords::text("\"). Update Penwold on this Mac, then try again.");
    case Kind::missingBucket:
      return "This code has no bucket name in it, so there is nowhere to read or write. Ask for a new code.";
    case Kind::missingRegion:
      return "This code has no region in it, which that storage provider requires. Ask for a new code.";
    case Kind::missingCredentials:
      return PlatformWords::text(
          "This code has no storage keys in it, so this Mac could not reach the shared storage. Ask for a new code.");
    case Kind::missingRecoveryPhrase:
      return PlatformWords::text(
          "This code carries no recovery key, so this Mac could not read anything already backed up. Ask for a new "
          "code.");
    case Kind::unsafeLocation:
      return PlatformWords::text("This code names storage this Mac will not connect to: ") + detail +
             ". Ask for a new code.";
  }
  return {};
}

const std::vector<std::string>& JoinPlan::allKnownKinds() {
  // The first four are object storage and the rest are folders. A new object storage kind must go
  // before "localVolume", and the 4 in both tests below must grow with it.
  static const std::vector<std::string> kinds{
      "cloudflareR2", "awsS3",       "awsGlacierDeepArchive", "backblazeB2",
      "localVolume",  "iCloudDrive", "dropboxFolder",         "googleDriveFolder"};
  return kinds;
}

bool JoinPlan::isObjectStorageKind(std::string_view kind) {
  const auto& kinds = allKnownKinds();
  // A miss returns the end of the searched range, begin() + 4, not kinds.end(); comparing with the
  // latter would make every kind match.
  return std::find(kinds.begin(), kinds.begin() + 4, kind) != kinds.begin() + 4;
}

bool JoinPlan::isFolderKind(std::string_view kind) {
  const auto& kinds = allKnownKinds();
  // Not simply the opposite of isObjectStorageKind: an unknown kind is false in both.
  return std::find(kinds.begin() + 4, kinds.end(), kind) != kinds.end();
}

std::string JoinPlan::kindLabel(std::string_view kind) {
  if (kind == "cloudflareR2") return "Cloudflare R2";
  if (kind == "awsS3") return "AWS S3";
  if (kind == "awsGlacierDeepArchive") return "AWS S3 Glacier Deep Archive";
  if (kind == "backblazeB2") return "Backblaze B2";
  if (kind == "localVolume") return "external drive or NAS";
  if (kind == "iCloudDrive") return "iCloud Drive";
  if (kind == "dropboxFolder") return "Dropbox folder";
  if (kind == "googleDriveFolder") return "Google Drive folder";
  // A kind without a label is shown by its raw name, so a new entry in allKnownKinds needs a line
  // above as well.
  return std::string(kind);
}

std::variant<JoinPlan, JoinPlan::Problem> JoinPlan::make(const LinkCode::Payload& payload,
                                                         const std::string& accountName,
                                                         const std::optional<std::string>& fullName,
                                                         const std::vector<std::string>& existingOwners) {
  const std::string& kind = payload.destinationKind;
  // The kind comes first because the rules below depend on it.
  if (!contains(allKnownKinds(), kind)) return Problem::unknownDestinationKind(kind);
  if (UnicodeText::trimmed(payload.recoveryPhrase).empty()) return Problem::missingRecoveryPhrase();
  // Folder kinds skip these checks: a "dropboxFolder" code without bucket or keys still gives a
  // plan, which then asks for the folder.
  if (isObjectStorageKind(kind)) {
    if (isBlankOrAbsent(payload.bucket)) return Problem::missingBucket();
    if (isBlankOrAbsent(payload.accessKeyID) || isBlankOrAbsent(payload.secretKey)) {
      return Problem::missingCredentials();
    }
    // "cloudflareR2" may lack a region but needs an endpoint; the other three need a region and
    // may lack an endpoint.
    if (kind != "cloudflareR2" && isBlankOrAbsent(payload.region)) return Problem::missingRegion();
    if (kind == "cloudflareR2" && isBlankOrAbsent(payload.endpoint)) return Problem::missingCredentials();
    // An optional value that is present is still checked, such as a region in a "cloudflareR2"
    // code.
    if (auto problem = locationProblem(payload)) return Problem::unsafeLocation(*problem);
  }

  // Resolved without the code's hint first; this identity stands unless the hint names an owner
  // that already exists.
  ArchiveIdentity identity = ArchiveIdentity::resolve(std::nullopt, accountName, fullName, existingOwners);
  std::optional<std::string> codeOwner;
  if (payload.ownerHint && !UnicodeText::trimmed(*payload.ownerHint).empty()) {
    // Normalized before the comparison, and kept even when it matches no existing owner, because
    // restoresKey below needs it.
    codeOwner = ArchiveIdentity::normalize(*payload.ownerHint);
    if (contains(existingOwners, *codeOwner))
      identity = ArchiveIdentity{*codeOwner, ArchiveIdentity::Source::matchedExisting};
  }

  JoinPlan plan;
  plan.destinationKind = kind;
  plan.bucket = payload.bucket;
  plan.region = payload.region;
  plan.endpoint = payload.endpoint;
  plan.hasStorageCredentials = !isBlankOrAbsent(payload.accessKeyID);
  // A blank phrase has already been refused above.
  plan.hasRecoveryPhrase = true;
  plan.owner = identity.owner;
  plan.ownerSource = identity.source;
  // Must follow the hint's override. With a hint that normalizes to "ann" and "ann" among the
  // existing owners, this is false and restoresKey is true. If "ann" is not there but resolve also
  // chose it, both are true.
  plan.createsNewArchive = !contains(existingOwners, identity.owner);
  // Without a hint codeOwner is empty, which equals no owner, so this is false.
  plan.restoresKey = codeOwner == identity.owner;
  plan.needsFolderChoice = isFolderKind(kind);
  return plan;
}

// Gives four lines for object storage and five for a folder kind. The key line needs no condition,
// since make gives no plan without a recovery phrase.
std::vector<std::string> JoinPlan::whatWillHappen() const {
  std::vector<std::string> lines;
  lines.push_back(PlatformWords::text("Connect this Mac to the shared ") + kindLabel() + " storage" +
                  (bucket ? " (" + *bucket + ")" : "") + ".");
  lines.push_back(PlatformWords::text(
      "Restore the archive's encryption key on this Mac, so backups made with it can be read here."));
  // Tested before the plain createsNewArchive branch, which would match this case too.
  if (createsNewArchive && restoresKey) {
    // Another archive sealed with the same key lies at the destination under
    // the same name: the backup keeps its copy apart, so say that, rather
    // than that nothing is touched.
    lines.push_back("Start a NEW archive named \"" + owner +
                    PlatformWords::text("\" for this Mac's messages, apart from the other Mac's \"") + owner +
                    PlatformWords::text("\" archive. At the destination the other Mac's copy is kept under a name of "
                                        "its own, never replaced by this Mac's backups."));
  } else if (createsNewArchive) {
    lines.push_back("Start a NEW archive named \"" + owner +
                    PlatformWords::text("\" for this Mac's messages. Nobody else's history is touched."));
  } else {
    lines.push_back(PlatformWords::text("Add this Mac's messages to the existing \"") + owner +
                    "\" archive. Messages already there are merged, never replaced.");
  }
  if (needsFolderChoice) {
    lines.push_back(PlatformWords::text(
        "Ask you to pick the shared folder on this Mac, because a folder path from another Mac does not mean anything "
        "here."));
  }
  lines.push_back("Offer to run the archive automatically every day.");
  return lines;
}

}  // namespace tessaly
