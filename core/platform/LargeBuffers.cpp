/*
 * Sets glibc's mmap threshold to 4194304 bytes for the whole process.
 */
#include "platform/LargeBuffers.h"

#include <malloc.h>

namespace tessaly::LargeBuffers {

void returnWhenFreed() { ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(threshold)); }

}  // namespace tessaly::LargeBuffers
