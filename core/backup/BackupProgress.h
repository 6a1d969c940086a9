#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// How far a large upload has come, reported by the destination after each
// stored part.
struct BackupProgress {
  std::string key;
  // Including the bytes of an earlier call that this one resumed.
  int64_t bytesSent = 0;
  int64_t totalBytes = 0;
  int partsDone = 0;
  // 0 when the destination does not count parts in advance.
  int partsTotal = 0;

  // bytesSent / totalBytes, capped at 1; 0 for an empty file.
  double fraction() const;

  friend bool operator==(const BackupProgress&, const BackupProgress&) = default;
};

}  // namespace tessaly
