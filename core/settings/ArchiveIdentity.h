#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"

namespace tessaly {

// Which owner this machine writes to, and how that was decided. Also the one
// normalisation every typed owner name goes through, and the one way an owner
// name becomes a folder name.
struct ArchiveIdentity {
  enum class Source { chosen, matchedExisting, derivedFromAccount };

  std::string owner;
  Source source = Source::chosen;

  // Trimmed of white space and line breaks, "/" and ":" replaced by "_",
  // lower-cased by the Unicode rules (no locale), in canonical composition
  // (NFC). Bytes that are not UTF-8 come out as U+FFFD.
  static std::string normalize(std::string_view name);

  // The first rule that applies: an explicit non-blank name (chosen); the
  // account name when it names an existing owner (matchedExisting); the first
  // word of the full name when it names an existing owner (matchedExisting);
  // else the account name (derivedFromAccount). Never fails.
  static ArchiveIdentity resolve(const std::optional<std::string>& explicitName, const std::string& accountName,
                                 const std::optional<std::string>& fullName,
                                 const std::vector<std::string>& existingOwners);

  // True for a derived name that would start a new archive while others exist:
  // the user must say which archive this machine belongs to.
  bool needsConfirmation(const std::vector<std::string>& existingOwners) const;

  // The one way an owner becomes a folder name: every "/" replaced by "_".
  // Refuses (std::invalid_argument) the names that would not stand for a
  // folder of their own inside the root: ".", "..", one containing NUL, and
  // the empty name unless `allowEmpty` (then the root itself is used).
  static std::string ownerFolderName(std::string_view owner, bool allowEmpty = false);

  friend bool operator==(const ArchiveIdentity&, const ArchiveIdentity&) = default;
};

namespace ArchiveIdentitySources {

std::string rawValue(ArchiveIdentity::Source source);
std::optional<ArchiveIdentity::Source> fromRawValue(std::string_view text);

}  // namespace ArchiveIdentitySources
}  // namespace tessaly
