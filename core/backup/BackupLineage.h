#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/TimePoint.h"

namespace tessaly {

// The copies an archive folder stored at one destination under one name,
// recorded inside the archive itself (archive_info), so that every computer
// writing that folder shares it and a folder restored from a file backup
// or copied to another computer carries it as it was then. That is what
// tells "this folder stored the copy lying there" from "a copy of this
// folder stored it": once one of two copied folders stores again, the
// other's record no longer names what lies at the destination.
struct BackupLineage {
  // Heads (BackupEngine::headText) of the copies stored, oldest first; the
  // last is the copy this folder stored last.
  std::vector<std::string> heads;
  // When the last was stored.
  std::optional<TimePoint> storedAt;

  // How many heads are remembered: enough to prove that a newer copy comes
  // from the folder that stored a kept one.
  static constexpr size_t maxHeads = 64;

  std::optional<std::string> last() const;
  bool stored(const std::string& head) const;

  // The archive_info key for the copies stored at `destinationID` under
  // `remoteKey`.
  static std::string key(const std::string& destinationID, const std::string& remoteKey);
  // The record in the archive at `database`, read without writing; empty
  // when there is none or it cannot be read.
  static BackupLineage read(const std::string& database, const std::string& key);
  // Every copy the archive at `database` recorded as stored under
  // `remoteKey` (an empty one: under any name), at any destination (two
  // destinations may be one store):
  // each is a past state of this folder, so it holds nothing the folder
  // lacks now. Oldest first per destination, the destination stored at
  // last coming last (its last head is the copy this folder stored last
  // under the name), storedAt when that was.
  static BackupLineage storedUnder(const std::string& database, const std::string& remoteKey);
  // Adds `head`, stored at `at`, to the record in the archive at `database`
  // (waiting for a run that writes the archive meanwhile); fails with a
  // VorpError when the archive cannot be written.
  static void record(const std::string& database, const std::string& key, const std::string& head, TimePoint at);
};

}  // namespace tessaly
