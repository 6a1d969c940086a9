/*
 * Turns a snapshot of one destination into everything its card shows, without touching widgets or
 * the model. The kind of destination sets the symbol, badge and tints, the stored times set the
 * verified text, and the busy flag and owner list set which buttons work. The shared reports
 * become status lines only when they were read from this destination. Tints are passed on as
 * names: "orange" marks what deserves attention, "secondary" plain information.
 */
#include "app/screens/backup/DestinationRowState.h"

#include <algorithm>

#include "app/common/Formatters.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "settings/ArchiveIdentity.h"
#include "settings/ArchiveLayout.h"

namespace penwold {

using Protection = tessaly::ArchiveLocations::Protection;

// The result holds its own copies of the strings, so it stays valid after the input is gone.
DestinationRowState DestinationRowState::make(const Input& in) {
  DestinationRowState s;
  const DestinationConfig& c = in.config;
  const Protection protection = DestinationKinds::protection(c.kind);
  // Each case sets all four fields. There is no default, so a protection value without a case
  // would leave symbol, badge and tints empty.
  switch (protection) {
    case Protection::independent:
      s.symbol = "lock.shield";
      s.tint = "green";
      s.badge = "Independent backup";
      s.noteTint = "secondary";
      break;
    case Protection::syncedCopy:
      s.symbol = "arrow.triangle.2.circlepath";
      s.tint = "orange";
      s.badge = "Synced copy";
      s.noteTint = "orange";
      break;
    case Protection::sameMachine:
      s.symbol = "internaldrive";
      s.tint = "orange";
      s.badge = "Same machine";
      s.noteTint = "orange";
      break;
  }
  s.title = DestinationKinds::displayName(c.kind);
  s.bucketLine = c.bucket;
  s.folderLine = c.localRoot;
  // A verified copy outranks a connection test: once this time is set, the test's time is no
  // longer shown.
  if (c.lastVerifiedAt) {
    s.verifiedText = "Verified " + Formatters::abbreviatedDateTime(*c.lastVerifiedAt).toStdString();
    s.verifiedTint = "secondary";
  } else {
    s.verifiedText = "Never verified";
    // A passed connection test says the destination works, not that it
    // holds a copy.
    if (c.lastTestedAt)
      s.verifiedText += " · Connection tested " + Formatters::abbreviatedDateTime(*c.lastTestedAt).toStdString();
    s.verifiedTint = "orange";
  }
  // An empty note counts as none, so the row does not add a blank label.
  if (in.protectionNote && !in.protectionNote->empty()) s.note = in.protectionNote;
  s.accessibleLabel = s.title + " destination" + (c.lastVerifiedAt ? ", verified" : ", never verified");

  const bool ownsArchive = std::find(in.owners.begin(), in.owners.end(), in.owner) != in.owners.end();
  s.testEnabled = !in.isBusy;
  // Backing up needs this computer's owner among the registered ones, while the shared status
  // needs only some owner. With owner "a" and owners {"b"}, backing up is off and shared status is
  // on when idle.
  s.backUpEnabled = !in.isBusy && ownsArchive;
  s.sharedStatusEnabled = !in.isBusy && !in.owners.empty();
  s.backUpOwner = in.owner;
  // The folder name is the owner with "/" as "_": the one helper that makes
  // owners into folder names. An owner it refuses (".", "..") has no path.
  try {
    // Must follow the line that sets backUpEnabled: a refused owner may be registered, and the
    // handler then has to turn the button off again.
    s.backUpPath = tessaly::ArchiveLayout(in.destinationRoot).storePath(in.owner);
  } catch (const std::exception&) {
    s.backUpPath.clear();
    s.backUpEnabled = false;
  }
  std::string others;
  // With owner "b" and owners "a", "b", "c" this gives "a, c". If no one else is listed, the line
  // stays unset and the menu has no separator.
  for (const std::string& o : in.owners) {
    if (o == in.owner) continue;
    if (!others.empty()) others += ", ";
    others += o;
  }
  if (!others.empty())
    s.otherOwnersLine = others + tessaly::PlatformWords::text(": backed up from their own Mac, with their own key");

  // The status belongs to the destination it was read from.
  s.showSharedStatus = !in.hostHealth.empty() && in.hostHealthDestinationID == c.id;
  if (s.showSharedStatus) {
    for (const auto& entry : in.hostHealth) {
      StatusLine line;
      line.owner = entry.owner;
      // An error wins over a record. This case and the one without a record yield a single piece,
      // which the row draws wrapped.
      if (entry.error) {
        line.pieces.emplace_back("status unavailable: " + *entry.error, "orange");
      } else if (!entry.record) {
        line.pieces.emplace_back(tessaly::PlatformWords::text("has never reported a run from its own Mac"), "orange");
      } else {
        const auto& r = *entry.record;
        // The owner's record describes whichever of the owner's archives
        // backed up last, which may be another computer's: its "ok" says
        // nothing of this computer's own backups.
        const bool thisOwner = tessaly::ArchiveIdentity::normalize(entry.owner) == in.owner;
        // The check that the record has an archive ID matters because two unset optionals compare
        // equal. A matching ID is not enough: with heads "h1" and "h2" here and "h3" in the
        // record, the line reads "another computer's archive". The owner is compared as given, so
        // it must arrive normalized.
        const bool thisComputers =
            thisOwner && r.archiveID && r.archiveID == in.thisArchiveID && r.copyHead &&
            std::find(in.thisArchiveHeads.begin(), in.thisArchiveHeads.end(), *r.copyHead) != in.thisArchiveHeads.end();
        if (thisOwner) {
          if (thisComputers)
            line.pieces.emplace_back("this computer's archive", "secondary");
          else if (r.archiveID)
            line.pieces.emplace_back("another computer's archive", "orange");
          else
            line.pieces.emplace_back("an archive the record does not name", "orange");
        }
        // The verdict and the size are added for every record, so it has at least two pieces, and
        // four when it is this owner's and has a time.
        if (r.lastRunSucceeded)
          line.pieces.emplace_back("last run ok", "secondary");
        else
          line.pieces.emplace_back("last run FAILED", "orange");
        if (r.lastRunAt)
          line.pieces.emplace_back(Formatters::abbreviatedDateTime(*r.lastRunAt).toStdString(), "secondary");
        line.pieces.emplace_back(Formatters::byteCount(r.storedBytes).toStdString(), "secondary");
        // The time here comes from this destination's configuration, not from the record, which
        // describes a different archive in this case.
        if (thisOwner && !thisComputers) {
          if (c.lastVerifiedAt)
            line.thisComputer.emplace(
                "this computer's last backup here: " + Formatters::abbreviatedDateTime(*c.lastVerifiedAt).toStdString(),
                "secondary");
          else
            line.thisComputer.emplace("this computer has no verified backup here", "orange");
        }
      }
      s.statusLines.push_back(std::move(line));
    }
  }
  return s;
}

}  // namespace penwold
