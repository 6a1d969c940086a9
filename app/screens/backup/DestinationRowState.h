#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/DestinationConfig.h"
#include "backup/HostAdmin.h"

namespace penwold {

// One destination's card: what it is, which controls are available, what
// the backup menu offers and how the shared status is drawn.
struct DestinationRowState {
  struct Input {
    DestinationConfig config;
    bool isBusy = false;
    std::string owner;                // this Mac's owner (the backup model's)
    std::vector<std::string> owners;  // the owners of the registered sources
    std::string destinationRoot;
    // The protection note of the built destination, as the model read it;
    // none when it cannot be built or has not been read yet.
    std::optional<std::string> protectionNote;
    std::vector<tessaly::HostAdmin::Entry> hostHealth;
    // The destination the shared status was read from.
    std::optional<std::string> hostHealthDestinationID;
    // The identity of this computer's archive of `owner`, read with the
    // shared status; none when it has none or it could not be read.
    std::optional<std::string> thisArchiveID;
    // The copies that archive's folder recorded storing, at any destination
    // (BackupLineage): a record describes this computer's archive only when
    // its copy is one of them, not a copied folder's of the same identity.
    std::vector<std::string> thisArchiveHeads;
  };

  struct StatusLine {
    std::string owner;
    // Each piece with its tint: the verdict, then the time and the size
    // (when there is a record). On the line of this computer's owner the
    // first piece says whose archive the record describes.
    std::vector<std::pair<std::string, std::string>> pieces;
    // Where that is not this computer's archive: when this computer last
    // backed up here, with its tint, shown beneath the line.
    std::optional<std::pair<std::string, std::string>> thisComputer;
  };

  std::string symbol;
  std::string tint;
  std::string title;
  std::string badge;
  std::optional<std::string> bucketLine;
  std::optional<std::string> folderLine;
  std::string verifiedText;
  std::string verifiedTint;
  std::optional<std::string> note;
  std::string noteTint;
  std::string accessibleLabel;

  bool testEnabled = false;
  bool backUpEnabled = false;
  bool sharedStatusEnabled = false;
  // The one owner the menu offers, the path of that owner's database, and
  // the line naming the other owners (none when there are none).
  std::string backUpOwner;
  std::string backUpPath;
  std::optional<std::string> otherOwnersLine;

  // Shown only on the row of the destination the status was read from.
  bool showSharedStatus = false;
  std::vector<StatusLine> statusLines;

  static DestinationRowState make(const Input& input);

  static constexpr const char* sharedStatusHelp =
      "Run times and sizes for every archive on this destination. Never their contents.";
  static constexpr const char* disconnectHelp =
      "Removes this destination from the app. Does NOT delete anything already backed up.";
};

}  // namespace penwold
