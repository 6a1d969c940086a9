/*
 * Answers each request for the time with a fresh TimePoint::now().
 */
#include "app/platform/SystemClock.h"

namespace penwold {

tessaly::TimePoint SystemClock::now() const { return tessaly::TimePoint::now(); }

}  // namespace penwold
