#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/DeletionVerdict.h"
#include "common/Json.h"

namespace tessaly {

// The verdict on one source and the evidence behind it.
struct SourceDeletionReport {
  std::string sourceID;
  std::string owner;
  std::string path;
  std::string format;
  int64_t messagesInSource = 0;
  int64_t messagesInVorp = 0;
  int64_t messagesUniqueToSource = 0;
  int64_t attachmentsInSource = 0;
  int64_t attachmentsInVorp = 0;
  int64_t attachmentsUniqueToSource = 0;
  int64_t attachmentsHashVerified = 0;
  DeletionVerdict verdict = DeletionVerdict::unknown;
  std::vector<std::string> reasons;
  std::optional<int64_t> approximateBytes;
  // Every id of a folder registered more than once, this one among them;
  // empty when it is registered once. Such a folder is listed once.
  std::vector<std::string> sameFolderIDs;
  // The paths of those ids that are other folders sharing this one's
  // database file (a hard link): deleting the database means deleting them
  // all. Empty when the ids are one folder.
  std::vector<std::string> otherPaths;
  // For a source safe to delete: the other folders that hold its messages
  // now, by the ids they are listed under.
  std::vector<std::string> heldElsewhereBy;
  // Safe to delete on its own, but kept by the dry-run script: with every
  // other removal it offers, some of its messages (its owner's or those of
  // another owner who registered the same folder) would be left in the vorp
  // alone.
  bool keptAsLastCopy = false;
  // Safe to delete for its owner, but the same folder is listed under these
  // ids too (another owner's registrations of it), whose verdict is not
  // safe to delete: the dry-run script offers no removal of it.
  std::vector<std::string> blockedBy;
  // Safe to delete, but its tree holds what must stay (a folder that is
  // kept or not safe to delete, the archive, the source list, the
  // settings), each named with its path: the dry-run script offers no
  // removal of it.
  std::vector<std::string> holdsWhatStays;
  // The Messages folder in use (this computer's, or one read as the live
  // database): Messages writes there all day, so what arrives after the check
  // is in no archive. The dry-run script never offers its removal.
  bool inUse = false;

  // Why the dry-run script offers no removal of this folder although it is
  // safe to delete, one reason each, as the lines the script writes after
  // "kept: " begins the first (a place that stays inside it is a line of
  // its own, indented by two spaces). Empty when the script offers its
  // removal, or when it is not safe to delete.
  std::vector<std::vector<std::string>> keptBecause() const;
  // Safe to delete, and the script offers its removal: what "verified
  // redundant" may be said of.
  bool removalOffered() const;

  friend bool operator==(const SourceDeletionReport&, const SourceDeletionReport&) = default;
};

template <>
struct JsonCodec<SourceDeletionReport> {
  static Json encode(const SourceDeletionReport& r, DateForm form);
  static SourceDeletionReport decode(const Json& j, DateForm form);
};

}  // namespace tessaly
