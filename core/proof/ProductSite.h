#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// The product's public constants. The web address is a build setting (the
// seal server's base address); a build without one has an empty address.
namespace ProductSite {

inline constexpr std::string_view displayName = "Penwold";

// "https://host[:port]" with no path, or empty when the build names none.
std::string baseURL();

// The host (and port) of baseURL; empty when there is none.
std::string host();

// baseURL with `path` appended as a path component; empty when baseURL is.
std::string url(std::string_view path);

}  // namespace ProductSite
}  // namespace tessaly
