#pragma once

#include <string>
#include <string_view>

#include "common/TimePoint.h"

namespace tessaly {

// Dates built from a list of parts and arranged by the user's locale (ICU's
// default locale and time zone, which follow LANG and TZ), as the platform's
// "year, abbreviated month, day" styles do: the skeleton "yMMMd" gives
// "Mar 5, 2024" in US English and "5 Mar 2024" in British English.
namespace DateSkeletonFormat {

// ICU skeleton letters; an empty text when the skeleton or the instant
// cannot be formatted. Formatters are kept per thread and skeleton.
std::string format(TimePoint t, std::string_view skeleton);

}  // namespace DateSkeletonFormat
}  // namespace tessaly
