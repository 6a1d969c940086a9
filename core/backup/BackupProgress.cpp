/*
 * Divides bytes sent by total bytes, answering 0 for totals below 1.
 */
#include "backup/BackupProgress.h"

#include <algorithm>

namespace tessaly {

double BackupProgress::fraction() const {
  if (totalBytes < 1) return 0;
  return std::min(1.0, static_cast<double>(bytesSent) / static_cast<double>(totalBytes));
}

}  // namespace tessaly
