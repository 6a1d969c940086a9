#pragma once

#include <string>

#include "common/TimePoint.h"

namespace tessaly {

// The pieces of the identifiers that the app's lists key coverage records by.
namespace RecordID {

// Seconds since 1970 as the shortest decimal text that reads back as the same
// double, in plain (not exponent) notation; a whole number keeps one zero
// after the point: 1704067200 -> "1704067200.0", 0.5 -> "0.5".
std::string seconds(TimePoint t);

}  // namespace RecordID
}  // namespace tessaly
