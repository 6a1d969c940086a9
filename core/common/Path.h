#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// Text paths joined and split by the platform's component rules. Never
// std::filesystem::operator/ on outside input: there an absolute right-hand
// side replaces the left one.
namespace Path {

// Exactly one "/" between the parts; an empty part is dropped, so
// join("", "a") == "a", join("/", "a") == "/a", join("a/", "/b") == "a/b".
std::string join(std::string_view base, std::string_view component);

// The path with its last component removed: "/a/b" -> "/a", "/a" -> "/",
// "a" -> "", "/" -> "/". Trailing slashes are ignored.
std::string parent(std::string_view path);

// The last component: "/a/b/" -> "b", "/" -> "/", "" -> "".
std::string lastComponent(std::string_view path);

// The path without trailing slashes, except that "/" stays "/".
std::string trimTrailingSlashes(std::string_view path);

// True when a component of the path is exactly "..".
bool hasParentReference(std::string_view path);

// True when `path` equals `root` or lies below it, comparing whole components
// of the two texts as given (no resolving).
bool isWithin(std::string_view path, std::string_view root);

}  // namespace Path
}  // namespace tessaly
