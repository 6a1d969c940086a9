/*
 * Words an archive's figures for display: a zero is shown as a figure, only an absent value as
 * "Unknown".
 */
#include "analysis/VorpStats.h"

#include "analysis/GroupedCount.h"
#include "common/ByteCountFormat.h"

namespace tessaly {

std::string VorpStats::sizeDescription() const {
  return bytes ? ByteCountFormat::file(*bytes) : "Unknown";
}

std::string VorpStats::messagesDescription() const {
  return messages ? GroupedCount::text(*messages) : "Unknown";
}

}  // namespace tessaly
