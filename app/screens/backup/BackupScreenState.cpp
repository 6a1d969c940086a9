/*
 * Turns a snapshot of the key, result and progress state into what the Backup screen shows,
 * without touching the model or a widget. make decides each part from its input alone, and the
 * other functions put the owner's name into the longer texts. A field that make leaves alone keeps
 * its default.
 */
#include "app/screens/backup/BackupScreenState.h"

namespace penwold {

BackupScreenState BackupScreenState::make(const Input& in) {
  BackupScreenState s;
  // A pending phrase comes first, even before the key state is known. While the keyring has not
  // answered no card is drawn, so a missing key is not claimed too early. A key whose phrase is
  // confirmed matches no branch and keeps the default none.
  if (in.hasPendingPhrase)
    s.keySection = KeySection::recoveryPanel;
  else if (!in.keyStateKnown)
    s.keySection = KeySection::none;
  else if (!in.hasKey)
    s.keySection = KeySection::createKeyCard;
  else if (!in.recoveryConfirmed)
    s.keySection = KeySection::saveKeyCard;
  s.createKeyEnabled = !in.keyReadFailed;
  s.showReadKeyringAgain = in.keyReadFailed;
  if (in.keyReadFailed)
    s.createKeyHelp = "The keyring could not be read, so a key may already exist. Resolve the problem shown below, "
                      "then read the keyring again.";
  s.showLegacyNote = in.hasLegacyKey;
  s.showResultBanner = in.lastResult.has_value();
  s.showProblemBanner = in.lastError.has_value();
  // Both are needed: busy work without a text shows no card, and neither does a text left over
  // once the work is done.
  s.showProgressCard = in.isBusy && in.progressText.has_value();
  s.progress = in.progressFraction;
  s.showNoDestinations = !in.hasDestinations;
  // Adding stays shut until the phrase is confirmed, because a copy encrypted with a key nobody
  // saved is unreadable once this computer is lost.
  s.addDestinationEnabled = in.recoveryConfirmed;
  s.addDestinationHelp =
      in.recoveryConfirmed ? "Add a place to keep an encrypted copy" : "Save your recovery key first";
  return s;
}

std::string BackupScreenState::createKeyHeading(const std::string& owner) {
  return "Create the encryption key for " + owner;
}

std::string BackupScreenState::createKeyOwnership(const std::string& owner) {
  return "This key belongs to " + owner + " alone. Another Mac sharing the same " +
         "backup destination gets its own key and cannot read this archive, " +
         "even though the bill and the health checks are shared.";
}

std::string BackupScreenState::saveKeyHeading(const std::string& owner) {
  return "Save the recovery key for " + owner;
}

std::string BackupScreenState::saveKeyText(const std::string& owner) {
  return owner + " has an encryption key, but you have not confirmed you saved " +
         "the recovery phrase. If this Mac is lost or wiped, this archive cannot " +
         "be read without it. Nobody can recover it for you.";
}

std::string BackupScreenState::legacyNoteText(const std::string& owner) {
  return "Before keys were separated per person, this Mac used one key for everything. It is kept so that anything "
         "backed up back then stays readable. It is never used to encrypt anything new: from now on " +
         owner + "'s archive is sealed with " + owner + "'s own key.";
}

}  // namespace penwold
