#pragma once

#include <string>

namespace tessaly {

namespace Uuid {

// A random (version 4) UUID in upper case, like 9F3C...-...; the bytes come
// from OpenSSL's random generator.
std::string make();

}  // namespace Uuid
}  // namespace tessaly
