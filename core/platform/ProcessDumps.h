#pragma once

namespace tessaly {

// Keeps secrets out of core files. A process that holds an owner key, a
// recovery phrase or a storage secret makes itself non-dumpable
// (prctl(PR_SET_DUMPABLE, 0)): a crash then writes no core file, and no
// other process of the user may attach to it or read its memory. The mark
// holds for the rest of the process; a program it starts with exec is
// dumpable again.
namespace ProcessDumps {

// Makes this process non-dumpable. Cheap and safe to call again; a kernel
// that refuses changes nothing else (the caller goes on).
void forbid();

// Whether this process may still be dumped.
bool allowed();

}  // namespace ProcessDumps
}  // namespace tessaly
