#pragma once

#include <cstddef>

namespace tessaly {

// Keeps a process's memory at what it holds. A backup passes parts of
// 16 MiB between threads; glibc keeps such a block, once freed, in the heap
// of the thread that made it, where another thread's next part does not
// reuse it, so the process would go on holding parts it has let go of.
// Blocks from `threshold` up are instead mapped for each use and returned
// to the system when freed (mallopt M_MMAP_THRESHOLD, which also keeps
// glibc from raising that bound on its own).
namespace LargeBuffers {

constexpr size_t threshold = size_t{4} << 20;

// For the rest of the process; called at its start, before its threads.
void returnWhenFreed();

}  // namespace LargeBuffers
}  // namespace tessaly
