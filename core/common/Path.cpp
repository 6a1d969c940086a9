/*
 * Works on path text alone, never the file system; parent, lastComponent and isWithin first strip
 * trailing slashes, so "/a/b/" and "/a/b" give the same answer.
 */
#include "common/Path.h"

namespace tessaly::Path {

std::string trimTrailingSlashes(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

std::string join(std::string_view base, std::string_view component) {
  while (!component.empty() && component.front() == '/') component.remove_prefix(1);
  // Leading slashes are already gone, so join("", "/a") gives the relative "a".
  if (base.empty()) return std::string(component);
  if (component.empty()) return std::string(base);
  std::string out(base);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  if (out.back() != '/') out.push_back('/');
  out.append(component);
  return out;
}

std::string parent(std::string_view path) {
  std::string p = trimTrailingSlashes(path);
  if (p == "/") return p;
  const auto slash = p.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  // Trimmed again for repeated slashes: "a//b" is cut to "a/", then "a".
  return trimTrailingSlashes(std::string_view(p).substr(0, slash));
}

std::string lastComponent(std::string_view path) {
  std::string p = trimTrailingSlashes(path);
  if (p == "/") return p;
  const auto slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

bool hasParentReference(std::string_view path) {
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool isWithin(std::string_view path, std::string_view root) {
  const std::string r = trimTrailingSlashes(root);
  const std::string p = trimTrailingSlashes(path);
  // Tested before equality, so an empty root contains nothing, not even an empty path.
  if (r.empty()) return false;
  if (p == r) return true;
  // The test below would look for a slash at p[1], which "/a" lacks.
  if (r == "/") return !p.empty() && p.front() == '/';
  // The slash after the prefix keeps "/ab" out of "/a".
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

}  // namespace tessaly::Path
