#pragma once

#include <optional>
#include <string>

namespace penwold {

// What the Backup screen shows for a snapshot of the backup model: which
// key card (if any), which notes and banners, whether the progress card and
// the empty-list text appear, and the "Add Destination" button's state.
struct BackupScreenState {
  // The key section shows the first that applies.
  enum class KeySection { none, recoveryPanel, createKeyCard, saveKeyCard };

  struct Input {
    std::string owner;
    bool hasKey = false;
    bool recoveryConfirmed = false;
    bool hasPendingPhrase = false;
    bool hasLegacyKey = false;
    // False until the keyring has first answered: no key card yet.
    bool keyStateKnown = true;
    // The last read of the key failed: a key may exist unseen.
    bool keyReadFailed = false;
    std::optional<std::string> lastResult;
    std::optional<std::string> lastError;
    bool isBusy = false;
    std::optional<std::string> progressText;
    double progressFraction = 0;
    bool hasDestinations = false;
  };

  KeySection keySection = KeySection::none;
  // "Create Encryption Key": never while the keyring could not be read (a
  // second key would make what was backed up with the first unreadable);
  // the card offers to read the keyring again instead.
  bool createKeyEnabled = true;
  std::string createKeyHelp;
  bool showReadKeyringAgain = false;
  bool showLegacyNote = false;
  bool showResultBanner = false;
  bool showProblemBanner = false;
  bool showProgressCard = false;
  // The progress bar's value out of 1.
  double progress = 0;
  bool showNoDestinations = false;
  bool addDestinationEnabled = false;
  std::string addDestinationHelp;

  static BackupScreenState make(const Input& input);

  // The texts that name the owner.
  static std::string createKeyHeading(const std::string& owner);
  static std::string createKeyOwnership(const std::string& owner);
  static std::string saveKeyHeading(const std::string& owner);
  static std::string saveKeyText(const std::string& owner);
  static std::string legacyNoteText(const std::string& owner);
};

}  // namespace penwold
