#include "platform/ProcessDumps.h"

#include <sys/prctl.h>

namespace tessaly::ProcessDumps {

void forbid() {
  // Asked each time rather than remembered: something in the process (a
  // debugger, a sanitizer) may have made it dumpable again meanwhile.
  if (::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0) ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

bool allowed() { return ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 0; }

}  // namespace tessaly::ProcessDumps
