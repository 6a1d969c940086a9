#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "backup/LinkCode.h"
#include "settings/ArchiveIdentity.h"

namespace tessaly {

// What joining with a decoded link code would do on this Mac, decided before
// anything changes. It holds no secret: the keys stay in the payload.
struct JoinPlan {
  // Why a code cannot be used here; errorDescription() is the sentence shown.
  struct Problem {
    enum class Kind {
      unknownDestinationKind,
      missingBucket,
      missingRegion,
      missingCredentials,
      missingRecoveryPhrase,
      // A bucket, region or endpoint that would not make a safe host name or
      // address; `detail` says which and why.
      unsafeLocation
    };
    Kind kind;
    std::string detail;  // the kind text, or what is unsafe about the location

    static Problem unknownDestinationKind(std::string kind) { return {Kind::unknownDestinationKind, std::move(kind)}; }
    static Problem missingBucket() { return {Kind::missingBucket, {}}; }
    static Problem missingRegion() { return {Kind::missingRegion, {}}; }
    static Problem missingCredentials() { return {Kind::missingCredentials, {}}; }
    static Problem missingRecoveryPhrase() { return {Kind::missingRecoveryPhrase, {}}; }
    static Problem unsafeLocation(std::string reason) { return {Kind::unsafeLocation, std::move(reason)}; }

    std::string errorDescription() const;

    friend bool operator==(const Problem&, const Problem&) = default;
  };

  std::string destinationKind;
  std::optional<std::string> bucket;
  std::optional<std::string> region;
  std::optional<std::string> endpoint;
  bool hasStorageCredentials = false;
  bool hasRecoveryPhrase = false;
  std::string owner;
  ArchiveIdentity::Source ownerSource = ArchiveIdentity::Source::derivedFromAccount;
  bool createsNewArchive = false;
  // Whether the code's key becomes `owner`'s key here: only when the code
  // names that owner, the owner this Mac archives as, whether or not the
  // archive exists here yet (a second Mac of one owner reads and seals that
  // owner's backups with that owner's key). A code made for another owner,
  // or naming none, may carry another person's key, which would then read
  // and seal this owner's backups as if it were theirs. The restore itself
  // still refuses a key when this Mac holds another key for the owner, or
  // another owner here holds that key.
  bool restoresKey = false;
  bool needsFolderChoice = false;

  // The eight kind texts: four object-storage kinds, then four folder kinds.
  static const std::vector<std::string>& allKnownKinds();
  static bool isFolderKind(std::string_view kind);
  static bool isObjectStorageKind(std::string_view kind);
  // The display label of a kind; any other text is its own label.
  static std::string kindLabel(std::string_view kind);

  // The plan for a payload on this Mac, or the first problem found. A code
  // never makes this Mac write into an archive that does not exist here
  // unless it is this Mac's own. Never throws.
  static std::variant<JoinPlan, Problem> make(const LinkCode::Payload& payload, const std::string& accountName,
                                              const std::optional<std::string>& fullName,
                                              const std::vector<std::string>& existingOwners);

  std::string kindLabel() const { return kindLabel(destinationKind); }
  // The plain sentences shown before the user confirms, in order.
  std::vector<std::string> whatWillHappen() const;

  friend bool operator==(const JoinPlan&, const JoinPlan&) = default;
};

}  // namespace tessaly
