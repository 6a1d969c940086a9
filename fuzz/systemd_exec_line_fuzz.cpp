// A nightly run's unit file as the user (or anything else) may have left
// it: any bytes give a command line or none, and never a word longer than
// the line.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/SystemdExecLine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto value = tessaly::SystemdExecLine::execStart(text))
    if (const auto words = tessaly::SystemdExecLine::words(*value))
      for (const auto& word : *words)
        if (word.size() > value->size()) __builtin_trap();
  return 0;
}
