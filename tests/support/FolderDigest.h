#pragma once

#include <map>
#include <string>

namespace tessaly::test {

// Every entry below a folder (relative path → SHA-256 of a file's bytes, or
// "<folder>" / "<link>"), to show that reading a source left it untouched.
std::map<std::string, std::string> folderDigest(const std::string& folder);

}  // namespace tessaly::test
