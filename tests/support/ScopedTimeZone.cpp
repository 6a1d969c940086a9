/*
 * Changes TZ for the whole process and calls tzset after each change, since localtime_r need not
 * reread TZ by itself.
 */
#include "support/ScopedTimeZone.h"

#include <cstdlib>
#include <ctime>

namespace tessaly::test {

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  if (const char* old = std::getenv("TZ")) previous_ = old;
  ::setenv("TZ", tz.c_str(), 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (previous_)
    ::setenv("TZ", previous_->c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

}  // namespace tessaly::test
