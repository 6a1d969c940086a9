#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// Byte counts as people read file sizes: decimal units (1 kB = 1000 bytes),
// so the figures agree with what file managers and disk vendors print.
namespace ByteCountFormat {

// "0 bytes", "1 byte", "999 bytes", "2 kB", "1.5 MB", "1.23 GB", ... Kilobytes
// carry no decimals, megabytes one, larger units two; trailing zeros are
// dropped and a value that rounds up to 1000 of a unit moves to the next one.
// Halves round away from zero. Negative counts carry a leading "-".
std::string file(int64_t bytes);

}  // namespace ByteCountFormat
}  // namespace tessaly
