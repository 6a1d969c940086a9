/*
 * Appends the system's text for the error number to the caller's message.
 */
#include "common/PlatformError.h"

#include <cstring>

namespace tessaly {

PlatformError::PlatformError(const std::string& what, int errorNumber)
    : std::runtime_error(what + ": " + std::strerror(errorNumber)), errorNumber_(errorNumber) {}

}  // namespace tessaly
