#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/ResumeState.h"

namespace tessaly {

// An unfinished upload that was given up but not yet discarded on its
// destination: until its abort goes through, the store keeps its parts,
// and bills them, for as long as it has no rule to forget them.
struct AbandonedUpload {
  std::string destinationID;
  std::string remoteKey;
  // Its last checkpoint: what BackupDestination::abandon needs.
  ResumeState state;
  // For a name that is not one of the current key's (the upload was started
  // before the owner's key was replaced): that key's word that the name is
  // this owner's (BackupEngine::vouch). Without it such an entry is dropped
  // unsent.
  std::optional<std::string> vouch;

  friend bool operator==(const AbandonedUpload&, const AbandonedUpload&) = default;
};

// The backup engine's list of abandoned uploads, kept in memory and, with a
// path, in a file of its own (a compact JSON array of objects with
// "destinationID", "remoteKey", "state", the state in its JSON form, and
// "vouch" when there is one).
// A missing or undecodable file is an empty list until the next save
// replaces it; a failed save is ignored, memory keeps the change. Holds at
// most `limit` entries, dropping the oldest, also of a longer file when it
// is read. Used under its owner's lock.
class AbandonedUploads {
 public:
  static constexpr size_t limit = 64;

  explicit AbandonedUploads(std::optional<std::string> path);

  const std::optional<std::string>& path() const { return path_; }
  std::vector<AbandonedUpload> forDestination(const std::string& destinationID) const;
  // An upload already listed is not listed twice.
  void add(const AbandonedUpload& upload);
  // Each of them, as add() does, saved once.
  void add(const std::vector<AbandonedUpload>& uploads);
  void remove(const AbandonedUpload& upload);

  static std::string encode(const std::vector<AbandonedUpload>& uploads);
  // Throws JsonDecodeError on anything but such an array.
  static std::vector<AbandonedUpload> decode(std::string_view text);

 private:
  void save() const;

  std::optional<std::string> path_;
  std::vector<AbandonedUpload> uploads_;
};

}  // namespace tessaly
