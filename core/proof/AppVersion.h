#pragma once

#include <string>

namespace tessaly {

// The version text written into exports and seals by a program that has no
// version of its own to give (the engine tool).
namespace AppVersion {

// "qxctl": the tool carries no bundle information on this platform. The app
// passes its own version text instead.
std::string string();

}  // namespace AppVersion
}  // namespace tessaly
