#include "app/model/MemoryRelief.h"

#include <cstdlib>  // defines __GLIBC__ on the GNU C library
#include <mutex>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace penwold::MemoryRelief {

void giveBack() {
#if defined(__GLIBC__)
  // One trim at a time. Two at once race in the C library's lazy set-up of
  // an allocator that has not run yet (a sanitizer build owns the heap), and
  // a second trim at the same moment would find nothing left to give back.
  static std::mutex oneAtATime;
  std::lock_guard lock(oneAtATime);
  malloc_trim(0);
#endif
}

}  // namespace penwold::MemoryRelief
