#pragma once

#include <string>

#include "common/Json.h"

namespace tessaly {

// Writes JSON the way the settings files and the tool's --json output look:
// keys of every object in ascending order, "/" escaped as "\/", control
// characters escaped, non-ASCII text literal UTF-8.
namespace JsonWriter {

// Indented by two blanks, one member or element per line, " : " between a
// key and its value. No trailing newline.
std::string pretty(const Json& value);

// One line, no blanks.
std::string compact(const Json& value);

}  // namespace JsonWriter
}  // namespace tessaly
