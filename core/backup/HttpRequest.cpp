/*
 * Handles a request's header list and takes absolute URLs apart without decoding them. The header
 * methods share one case-blind comparison, which the HTTP client uses on answer fields too.
 * Parsing narrows a view from the outside in (scheme, fragment, authority, then path and query),
 * and hostAndPort rebuilds the host text from the resulting parts.
 */
#include "backup/HttpRequest.h"

#include <algorithm>

namespace tessaly {

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are folded, so the result does not depend on the locale and other bytes must
    // match exactly.
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void HttpRequest::setHeader(const std::string& name, const std::string& value) {
  std::erase_if(headers, [&](const auto& field) { return equalsIgnoringAsciiCase(field.first, name); });
  headers.emplace_back(name, value);
}

std::optional<std::string> HttpRequest::header(std::string_view name) const {
  // Searched backwards, so the last field wins when duplicates were put into the public list
  // directly.
  for (auto it = headers.rbegin(); it != headers.rend(); ++it) {
    if (equalsIgnoringAsciiCase(it->first, name)) return it->second;
  }
  return std::nullopt;
}

std::optional<UrlParts> UrlParts::parse(std::string_view url) {
  const size_t schemeEnd = url.find("://");
  if (schemeEnd == std::string_view::npos || schemeEnd == 0) return std::nullopt;
  UrlParts parts;
  for (char c : url.substr(0, schemeEnd)) parts.scheme += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  std::string_view rest = url.substr(schemeEnd + 3);
  if (const size_t hash = rest.find('#'); hash != std::string_view::npos) rest = rest.substr(0, hash);
  const size_t authorityEnd = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, authorityEnd);
  rest = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
  // User info before the last "@" is dropped and kept in no part.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  // The port follows the last ":" outside an IPv6 address's brackets.
  const size_t bracket = authority.rfind(']');
  const size_t colon = authority.rfind(':');
  // "[::1]:9000" has its last colon after the bracket, giving port 9000; in "[::1]" it lies
  // inside, so no port is cut off.
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    const std::string_view digits = authority.substr(colon + 1);
    authority = authority.substr(0, colon);
    if (!digits.empty()) {
      // At most five digits reach stoi, so it cannot overflow. "host:" leaves the port unset.
      if (digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
      parts.port = std::stoi(std::string(digits));
    }
  }
  if (authority.empty()) return std::nullopt;
  parts.host = std::string(authority);
  const size_t question = rest.find('?');
  parts.path = std::string(rest.substr(0, question));
  if (question != std::string_view::npos) parts.query = std::string(rest.substr(question + 1));
  return parts;
}

std::string UrlParts::hostAndPort() const {
  if (!port) return host;
  // -1 equals no parsed port, so other schemes keep theirs.
  const int defaultPort = scheme == "https" ? 443 : scheme == "http" ? 80 : -1;
  if (*port == defaultPort) return host;
  return host + ":" + std::to_string(*port);
}

}  // namespace tessaly
