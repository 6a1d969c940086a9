/*
 * Counts the dated messages first, because the count decides how deep into the date order the
 * second query reads.
 */
#include "analysis/LiveMessagesProbe.h"

#include <exception>
#include <string>

namespace tessaly::LiveMessagesProbe {

std::pair<int64_t, std::optional<TimePoint>> summarize(ReadOnlyDatabase& database) {
  std::optional<int64_t> count;
  try {
    count = database.scalarInt("SELECT COUNT(*) FROM message WHERE date > 0");
  } catch (const std::exception&) {
    return {0, std::nullopt};
  }
  if (!count || *count <= 0) return {0, std::nullopt};
  std::optional<int64_t> raw;
  try {
    // 250 dated messages give offset 2, the third oldest; fewer than 100 give offset 0, the oldest
    // itself.
    raw = database.scalarInt("SELECT date FROM message WHERE date > 0 ORDER BY date ASC LIMIT 1 OFFSET " +
                             std::to_string(*count / 100));
  } catch (const std::exception&) {
    // The count already read is still returned when only the date query fails.
    return {*count, std::nullopt};
  }
  if (!raw || *raw == 0) return {*count, std::nullopt};
  // Seconds below 10^12, nanoseconds above, since 2001-01-01 UTC.
  const double seconds = *raw < 1000000000000LL ? static_cast<double>(*raw) : static_cast<double>(*raw) / 1e9;
  return {*count, TimePoint{referenceDateOffset + seconds}};
}

}  // namespace tessaly::LiveMessagesProbe
