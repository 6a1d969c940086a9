/*
 * Supplies a fixed version text, the same on each call.
 */
#include "proof/AppVersion.h"

namespace tessaly::AppVersion {

std::string string() { return "qxctl"; }

}  // namespace tessaly::AppVersion
