#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "common/TimePoint.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly {

// How much the live Messages database holds and how far back it reaches.
namespace LiveMessagesProbe {

// The dated messages and the date at the first percentile of them, so a few
// stray ancient rows do not stand for the database's reach. Two queries, one
// row read; never fails (a failed query gives 0 and no date).
std::pair<int64_t, std::optional<TimePoint>> summarize(ReadOnlyDatabase& database);

}  // namespace LiveMessagesProbe
}  // namespace tessaly
