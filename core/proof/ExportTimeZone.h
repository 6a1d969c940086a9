#pragma once

#include <optional>
#include <string>

#include "common/TimePoint.h"

namespace tessaly {

// The time zone in which an export writes its local times: either the
// machine's zone (TZ or /etc/localtime, as the C library reads it) or a fixed
// offset from UTC.
class ExportTimeZone {
 public:
  static ExportTimeZone current();
  static ExportTimeZone fixedOffset(int secondsEastOfUTC);

  // Seconds east of UTC in effect at the instant.
  int offsetSeconds(TimePoint t) const;

  // "yyyy-MM-dd HH:mm:ss xxx": whole seconds (the fraction dropped towards
  // the past) and the offset as sign, hours, colon, minutes; UTC is "+00:00".
  std::string localTimeText(TimePoint t) const;

 private:
  explicit ExportTimeZone(std::optional<int> fixed) : fixed_(fixed) {}
  std::optional<int> fixed_;
};

}  // namespace tessaly
