#include "common/TimePoint.h"

#include <chrono>

namespace tessaly {

TimePoint TimePoint::now() {
  using namespace std::chrono;
  auto since = system_clock::now().time_since_epoch();
  return TimePoint{duration_cast<duration<double>>(since).count()};
}

}  // namespace tessaly
