#include "analysis/RetentionReader.h"

#include <plist/plist.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>

#include "platform/PlatformPaths.h"
#include "analysis/VorpStatsReader.h"
#include "common/Path.h"

namespace tessaly::RetentionReader {
namespace {

// A preferences file is a few kilobytes; anything this large is not one.
constexpr uint64_t kMaxPlistBytes = 16 * 1024 * 1024;

struct PlistDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using PlistNode = std::unique_ptr<void, PlistDeleter>;

PreferenceValue valueOf(plist_t node) {
  switch (plist_get_node_type(node)) {
    case PLIST_UINT: {
      // Integers are stored as 64-bit two's complement; negative ones come
      // back as large unsigned values.
      uint64_t raw = 0;
      plist_get_uint_val(node, &raw);
      return static_cast<int64_t>(raw);
    }
    case PLIST_REAL: {
      double real = 0;
      plist_get_real_val(node, &real);
      return real;
    }
    case PLIST_STRING: {
      // By pointer and length: the copying getter asserts (and so aborts
      // the process) on a string with a NUL inside.
      uint64_t length = 0;
      const char* text = plist_get_string_ptr(node, &length);
      return text != nullptr ? std::string(text, static_cast<size_t>(length)) : std::string();
    }
    case PLIST_BOOLEAN: {
      uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return b != 0;
    }
    default: return OtherValue{};
  }
}

// An optional "+" or "-", then one or more ASCII digits, nothing else and no
// overflow.
std::optional<int64_t> plainInteger(const std::string& text) {
  std::string_view digits = text;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  for (char c : digits)
    if (c < '0' || c > '9') return std::nullopt;
  uint64_t magnitude = 0;
  const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
  if (r.ec != std::errc() || r.ptr != digits.data() + digits.size()) return std::nullopt;
  const uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (negative ? 1 : 0);
  if (magnitude > limit) return std::nullopt;
  if (negative) return magnitude == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(magnitude);
  return static_cast<int64_t>(magnitude);
}

// The value as a whole number, or absent when it is not one. A boolean is
// not a number here: <true/> must not read as "keep 1 day".
std::optional<int64_t> wholeNumber(const PreferenceValue& value) {
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  if (const auto* d = std::get_if<double>(&value)) {
    if (!std::isfinite(*d)) return std::nullopt;
    const double t = std::trunc(*d);
    if (t < -9.2e18 || t > 9.2e18) return std::nullopt;
    return static_cast<int64_t>(t);
  }
  if (const auto* s = std::get_if<std::string>(&value)) return plainInteger(*s);
  return std::nullopt;
}

}  // namespace

std::optional<Preferences> preferences(std::string_view plistBytes) {
  if (plistBytes.empty() || plistBytes.size() > kMaxPlistBytes) return std::nullopt;
  plist_t raw = nullptr;
  plist_from_memory(plistBytes.data(), static_cast<uint32_t>(plistBytes.size()), &raw);
  if (raw == nullptr) return std::nullopt;
  const PlistNode root(raw);
  if (plist_get_node_type(raw) != PLIST_DICT) return std::nullopt;
  // Only the entry the decision reads is taken, looked up by name: walking
  // every key would go through the library's key getter, which aborts on a
  // key with a NUL inside.
  Preferences out;
  if (plist_t value = plist_dict_get_item(raw, std::string(key).c_str())) out.emplace(std::string(key), valueOf(value));
  return out;
}

std::string preferencesPath(std::string_view domainName) {
  return Path::join(PlatformPaths::homeFolder(), "Library/Preferences/" + std::string(domainName) + ".plist");
}

RetentionPolicy::Setting currentSetting(std::string_view domainName) {
  const RetentionPolicy::Setting unreadable =
      RetentionPolicy::Setting::unknownBecause("could not open " + std::string(domainName) + " preferences");
  const std::string path = preferencesPath(domainName);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxPlistBytes)
    return unreadable;
  std::ifstream in(path, std::ios::binary);
  if (!in) return unreadable;
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return unreadable;
  const std::optional<Preferences> dictionary = preferences(bytes);
  if (!dictionary) return unreadable;
  return setting(*dictionary);
}

RetentionPolicy::Setting setting(const Preferences& preferences) {
  const auto found = preferences.find(std::string(key));
  if (found == preferences.end()) return RetentionPolicy::Setting::forever();
  const std::optional<int64_t> n = wholeNumber(found->second);
  if (!n) return RetentionPolicy::Setting::unknownBecause("SSKeepMessages was not a number");
  if (*n < 1) return RetentionPolicy::Setting::forever();
  return RetentionPolicy::Setting::keepDays(*n);
}

int64_t liveAttachmentBytes(const std::string& folder) {
  return VorpStatsReader::directoryBytes(folder).value_or(0);
}

}  // namespace tessaly::RetentionReader
