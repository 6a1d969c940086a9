/*
 * Checks the values that make up a storage address before they are used, on the text alone and
 * without any network access. The checks ending in Problem share one convention: nothing means the
 * value is acceptable, and a string is a readable phrase quoting the value and naming the first
 * rule it breaks. The order of tests matters, since earlier ones make later indexing and number
 * conversion valid. The endpoint check builds on the host, IPv4 and loopback tests, and the bucket
 * check reuses the IPv4 one.
 */
#include "backup/S3Names.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace tessaly::S3Names {
namespace {

bool isLowerOrDigit(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

bool isAsciiLetterOrDigit(char c) {
  return isLowerOrDigit(c) || (c >= 'A' && c <= 'Z');
}

bool startsWith(std::string_view text, std::string_view start) {
  // substr shortens its count to what is there, so a text shorter than start simply compares
  // unequal.
  return text.substr(0, start.size()) == start;
}

bool endsWith(std::string_view text, std::string_view end) {
  // The size test must come first: the sizes are unsigned, and the subtraction would wrap round
  // for a shorter text.
  return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

std::string lowercasedAscii(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

// Four dot-separated decimal numbers of at most three digits each, each at
// most 255.
std::optional<std::array<int, 4>> ipv4(std::string_view text) {
  std::array<int, 4> parts{};
  size_t part = 0;
  size_t i = 0;
  while (true) {
    size_t digits = 0;
    int value = 0;
    // Stops after a fourth digit, which is enough for the check below to refuse the number and
    // keeps value at 9999 or less, however long the run of digits.
    while (i < text.size() && isDigit(text[i]) && digits < 4) {
      value = value * 10 + (text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || value > 255) return std::nullopt;
    parts[part++] = value;
    if (part == 4) return i == text.size() ? std::optional(parts) : std::nullopt;
    if (i >= text.size() || text[i] != '.') return std::nullopt;
    ++i;
  }
}

bool isHostName(std::string_view host) {
  if (host.empty() || host.size() > 253) return false;
  if (host.front() == '.' || host.front() == '-' || host.back() == '-') return false;
  for (size_t i = 0; i < host.size(); ++i) {
    const char c = host[i];
    if (c == '.') {
      // Refuses an empty label such as "a..b"; a single dot at the very end, as in "example.com.",
      // is accepted.
      if (i + 1 < host.size() && host[i + 1] == '.') return false;
      continue;
    }
    if (!isAsciiLetterOrDigit(c) && c != '-') return false;
  }
  return true;
}

// Tests the characters and asks for at least one colon, without counting groups. The shortest text
// that can pass is "[::]", hence the minimum of 4.
bool isBracketedIPv6(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return false;
  const std::string_view inside = host.substr(1, host.size() - 2);
  return std::all_of(inside.begin(), inside.end(),
                     [](char c) {
                       return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
                     }) &&
         inside.find(':') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> regionProblem(std::string_view region) {
  // Emptiness is tested separately because std::all_of is true for an empty range.
  if (region.empty() ||
      !std::all_of(region.begin(), region.end(), [](char c) { return isLowerOrDigit(c) || c == '-'; })) {
    return "the region \"" + std::string(region) + "\" is not a region name (only a-z, 0-9 and \"-\")";
  }
  return std::nullopt;
}

std::optional<std::string> accountIDProblem(std::string_view accountID) {
  if (accountID.empty() || !std::all_of(accountID.begin(), accountID.end(), isAsciiLetterOrDigit)) {
    return "the account id \"" + std::string(accountID) + "\" is not an account id (only letters and digits)";
  }
  return std::nullopt;
}

std::optional<std::string> bucketProblem(std::string_view bucket) {
  const std::string quoted = "the bucket name \"" + std::string(bucket) + "\" ";
  // Comes first, so that front() and back() below have characters to read.
  if (bucket.size() < 3 || bucket.size() > 63) return quoted + "is not 3 to 63 characters long";
  if (!std::all_of(bucket.begin(), bucket.end(), [](char c) { return isLowerOrDigit(c) || c == '.' || c == '-'; })) {
    return quoted + "may hold only a-z, 0-9, \".\" and \"-\"";
  }
  if (!isLowerOrDigit(bucket.front()) || !isLowerOrDigit(bucket.back())) {
    return quoted + "must start and end with a letter or digit";
  }
  if (bucket.find("..") != std::string_view::npos || bucket.find(".-") != std::string_view::npos ||
      bucket.find("-.") != std::string_view::npos) {
    return quoted + "has a \".\" next to another \".\" or a \"-\"";
  }
  if (ipv4(bucket)) return quoted + "is an IP address";
  for (std::string_view reserved : {"xn--", "sthree-", "amzn-s3-demo-"}) {
    if (startsWith(bucket, reserved)) return quoted + "starts with the reserved \"" + std::string(reserved) + "\"";
  }
  for (std::string_view reserved : {"-s3alias", "--ol-s3", ".mrap", "--x-s3", "--table-s3"}) {
    if (endsWith(bucket, reserved)) return quoted + "ends with the reserved \"" + std::string(reserved) + "\"";
  }
  return std::nullopt;
}

// Accepts "localhost" in any letter case, "[::1]" in that spelling only, and any full IPv4 address
// beginning with 127, such as 127.0.0.2. A shortened "127.1" is not recognised.
bool isLoopbackHost(std::string_view host) {
  const std::string lower = lowercasedAscii(host);
  if (lower == "localhost" || lower == "[::1]") return true;
  const auto address = ipv4(host);
  return address && (*address)[0] == 127;
}

std::optional<std::string> endpointProblem(std::string_view endpoint) {
  const std::string quoted = "the endpoint \"" + std::string(endpoint) + "\" ";
  const size_t schemeEnd = endpoint.find("://");
  if (schemeEnd == std::string_view::npos) return quoted + "is not an https:// address";
  const std::string scheme = lowercasedAscii(endpoint.substr(0, schemeEnd));
  if (scheme != "https" && scheme != "http") return quoted + "is not an https:// address";

  std::string_view authority = endpoint.substr(schemeEnd + 3);
  if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
    if (slash != authority.size() - 1) return quoted + "has a path, query or fragment";
    authority.remove_suffix(1);
  }
  std::string_view host = authority;
  std::optional<std::string_view> port;
  // A bracketed IPv6 host holds ":" itself; the port follows the "]".
  const size_t colon = authority.rfind(':');
  // In "[::1]" the last colon lies before the bracket, so there is no port; in "[::1]:9000" it
  // follows the bracket, and 9000 is the port. The npos test also keeps front() from being called
  // on an empty authority.
  if (colon != std::string_view::npos && (authority.front() != '[' || colon > authority.rfind(']'))) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  if (!isHostName(host) && !isBracketedIPv6(host)) return quoted + "does not name a host";
  if (port) {
    if (port->empty() || port->size() > 5 || !std::all_of(port->begin(), port->end(), isDigit)) {
      return quoted + "has a port that is not a number";
    }
    // With one to five digits assured above, the value is at most 99999, so std::stoi can neither
    // throw nor overflow.
    const int value = std::stoi(std::string(*port));
    if (value < 1 || value > 65535) return quoted + "has a port outside 1 to 65535";
  }
  // Judged last, on a host already known to be well formed and freed of its port.
  if (scheme == "http" && !isLoopbackHost(host)) {
    return quoted + "is not https; plain http is allowed only on this computer's loopback address";
  }
  return std::nullopt;
}

}  // namespace tessaly::S3Names
