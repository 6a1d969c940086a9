/*
 * Answers now() by forwarding to TimePoint::now() on each call, keeping no state.
 */
#include "app/shell/SystemClock.h"

namespace penwold {

tessaly::TimePoint SystemClock::now() const { return tessaly::TimePoint::now(); }

}  // namespace penwold
