#pragma once

#include <string>

namespace tessaly::test {

// One MiB more than a backup part: a database the backup sends in two parts.
inline constexpr int twoPartsMiB = 17;

// A WAL database at `path` whose table pad holds `mebibytes` rows of one MiB
// of random bytes each (random, so that no compression shrinks it). Throws
// with SQLite's message when it cannot be written.
void writePaddedDatabase(const std::string& path, int mebibytes);

}  // namespace tessaly::test
