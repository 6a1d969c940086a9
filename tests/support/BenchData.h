#pragma once

#include <sys/resource.h>

#include <cstdint>
#include <string>

namespace tessaly::bench {

// Incompressible content of `mib` mebibytes, the same bytes every time.
void writeIncompressibleFile(const std::string& path, int64_t mib);

// An archive made by the store, filled to about `mib` MiB (rows of 4 KiB blobs
// in a table of its own),
// checkpointed so that the main file holds it all; its folder is made.
void writeFillerDatabase(const std::string& path, int64_t mib);

// Peak resident memory of this process (RUSAGE_SELF) or of its waited-for
// children (RUSAGE_CHILDREN), in MiB.
double peakMiB(int who = RUSAGE_SELF);

}  // namespace tessaly::bench
