/*
 * Signs an HTTP request by adding headers, the last of which carries an HMAC over a fixed text
 * form of the request. sign() takes the URL apart, sets the host, time and payload hash, collects
 * the fields to sign and builds the canonical request with canonicalURI() and canonicalQuery().
 * The hash of that text goes into the string that signature() signs. The server rebuilds the same
 * text from what it receives, so one differing byte gets the request refused. Method, URL, content
 * type and body must therefore be final before sign() runs.
 */
#include "backup/SigV4Signer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include <fmt/format.h>

#include "backup/BackupError.h"
#include "common/Digest.h"
#include "common/Iso8601.h"
#include "crypto/CryptoPrimitives.h"

namespace tessaly {
namespace {

// The span borrows the text, so the string behind it must outlive the HMAC call that reads it.
std::span<const uint8_t> bytesOf(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::string hmacHex(std::span<const uint8_t> key, std::string_view message) {
  const auto mac = CryptoPrimitives::hmacSha256(key, bytesOf(message));
  return Digest::toHex(mac.data(), mac.size());
}

// Touches A-Z alone, so the result does not depend on the process locale as tolower() would.
std::string lowerAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string trimSpacesAndTabs(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t");
  // A value of blanks alone becomes empty; without this return, substr() would throw on npos.
  if (first == std::string_view::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Civil {
  Iso8601::CivilDate date;
  int64_t secondOfDay;
};

// Rounds down, so times before 1970 land on the right day: -0.5 s floors to -1, which gives day -1
// and second 86399, or 23:59:59 on 1969-12-31.
Civil civil(TimePoint t) {
  const auto seconds = static_cast<int64_t>(std::floor(t.secondsSince1970));
  int64_t days = seconds / 86400;
  int64_t rest = seconds % 86400;
  // Integer division rounds toward zero, so a negative remainder has to borrow one day.
  if (rest < 0) {
    rest += 86400;
    days -= 1;
  }
  return {Iso8601::civilFromDays(days), rest};
}

}  // namespace

SigV4Signer::SigV4Signer(std::string accessKeyID, std::string secretAccessKey, std::string region, std::string service)
    : accessKeyID_(std::move(accessKeyID)),
      secretAccessKey_(std::move(secretAccessKey)),
      region_(std::move(region)),
      service_(std::move(service)) {}

// The time fields come from the second of the day: 3661 gives 3661 / 3600 = 1, 61 % 60 = 1 and
// 3661 % 60 = 1, written as 010101.
std::string SigV4Signer::requestTime(TimePoint date) {
  const Civil c = civil(date);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", c.date.year, c.date.month, c.date.day, c.secondOfDay / 3600,
                     c.secondOfDay / 60 % 60, c.secondOfDay % 60);
}

std::string SigV4Signer::dateStamp(TimePoint date) {
  const Civil c = civil(date);
  return fmt::format("{:04}{:02}{:02}", c.date.year, c.date.month, c.date.day);
}

std::string SigV4Signer::encode(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char ch : bytes) {
    // Plain char may be signed; as unsigned, byte 0xC3 is formatted as %C3 and not as a negative
    // number.
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

// A "%" without two hex digits after it is kept as it stands, and "+" stays a plus sign, not a
// space.
std::string SigV4Signer::percentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Decoding before encoding gives one spelling however the URL was escaped: "/a%7eb%20c" becomes
// "/a~b%20c". Each piece between slashes is encoded separately because encode() would turn "/"
// into %2F. Empty pieces stay, so "/a//b/" keeps both its double and its last slash.
std::string SigV4Signer::canonicalURI(std::string_view path) {
  const std::string decoded = percentDecode(path);
  if (decoded.empty()) return "/";
  std::string out;
  size_t start = 0;
  while (true) {
    const size_t slash = decoded.find('/', start);
    out +=
        encode(std::string_view(decoded).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    out += '/';
    start = slash + 1;
  }
  return out;
}

// A name without "=" gets an empty value and empty items are dropped: "b=2&&a=1&a" becomes
// "a=&a=1&b=2".
std::string SigV4Signer::canonicalQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> items;
  size_t start = 0;
  while (start <= query.size() && !query.empty()) {
    const size_t amp = query.find('&', start);
    const std::string_view item =
        query.substr(start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
    if (!item.empty()) {
      const size_t eq = item.find('=');
      const std::string_view name = item.substr(0, eq);
      const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
      items.emplace_back(encode(percentDecode(name)), encode(percentDecode(value)));
    }
    if (amp == std::string_view::npos) break;
    start = amp + 1;
  }
  // Sorting comes after encoding because the scheme orders the encoded names; equal names are
  // ordered by value.
  std::sort(items.begin(), items.end());
  std::string out;
  for (const auto& [name, value] : items) {
    if (!out.empty()) out += '&';
    out += name + "=" + value;
  }
  return out;
}

// Derives the signing key by chaining HMACs, each result being the key for the next: date stamp,
// region, service, then "aws4_request". The order must match the scope that sign() writes, or the
// server derives another key.
std::string SigV4Signer::signature(std::string_view stringToSign, std::string_view stamp) const {
  const std::string first = "AWS4" + secretAccessKey_;
  auto key = CryptoPrimitives::hmacSha256(bytesOf(first), bytesOf(stamp));
  for (std::string_view step :
       {std::string_view(region_), std::string_view(service_), std::string_view("aws4_request")}) {
    key = CryptoPrimitives::hmacSha256(key, bytesOf(step));
  }
  return hmacHex(key, stringToSign);
}

void SigV4Signer::sign(HttpRequest& request, std::span<const uint8_t> payload, TimePoint date) const {
  const auto url = UrlParts::parse(request.url);
  if (!url || url->host.empty()) throw BackupError::transport("cannot sign a request with no host");

  // Both strings come from the same date, so the stamp in the scope matches the first eight
  // characters of x-amz-date.
  const std::string amzDate = requestTime(date);
  const std::string stamp = dateStamp(date);
  const std::string payloadHash = Digest::hex(
      Digest::Algorithm::sha256, std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));

  // These are set before the loop below collects headers, so that all three are covered by the
  // signature.
  request.setHeader("Host", url->hostAndPort());
  request.setHeader("x-amz-date", amzDate);
  request.setHeader("x-amz-content-sha256", payloadHash);

  // The map keeps the lower-case names sorted, as the scheme requires, and gives both header texts
  // the same order. Names that differ only in case share one entry, and the last one visited wins.
  std::map<std::string, std::string> signedFields;
  for (const auto& [name, value] : request.headers) {
    const std::string lower = lowerAscii(name);
    if (lower == "host" || lower == "content-type" || lower.rfind("x-amz-", 0) == 0) {
      signedFields[lower] = trimSpacesAndTabs(value);
    }
  }
  std::string canonicalHeaders;
  std::string signedHeaders;
  for (const auto& [name, value] : signedFields) {
    canonicalHeaders += name + ":" + value + "\n";
    if (!signedHeaders.empty()) signedHeaders += ';';
    signedHeaders += name;
  }

  // Each header line already ends in a newline, so the extra one makes the blank line that the
  // format wants before the list of signed names.
  const std::string canonicalRequest = (request.method.empty() ? std::string("GET") : request.method) + "\n" +
                                       canonicalURI(url->path) + "\n" + canonicalQuery(url->query) + "\n" +
                                       canonicalHeaders + "\n" + signedHeaders + "\n" + payloadHash;
  const std::string scope = stamp + "/" + region_ + "/" + service_ + "/aws4_request";
  const std::string stringToSign =
      "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + Digest::hex(Digest::Algorithm::sha256, canonicalRequest);
  request.setHeader("Authorization", "AWS4-HMAC-SHA256 Credential=" + accessKeyID_ + "/" + scope + ", SignedHeaders=" +
                                         signedHeaders + ", Signature=" + signature(stringToSign, stamp));
}

}  // namespace tessaly
