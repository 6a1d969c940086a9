/*
 * Reads typed values out of parsed JSON and writes dates back in either form. Keyed readers fetch
 * the value through `require` or `optional`, then check its kind, and failures surface as
 * JsonDecodeError naming the key. The value-level functions do the conversion for both keyed
 * values and list elements, so the two follow the same rules.
 */
#include "common/Json.h"

#include <cmath>
#include <limits>

#include "common/Iso8601.h"

namespace tessaly {
namespace JsonRead {
namespace {

std::string quoted(std::string_view key) {
  // Built by appending: GCC 12 warns falsely (-Wrestrict) on "x" + std::string.
  std::string out;
  out.reserve(key.size() + 2);
  out.push_back('"');
  out.append(key);
  out.push_back('"');
  return out;
}

// Marked noreturn so that callers such as `asInt64` may end on it without a return value.
[[noreturn]] void wrongKind(std::string_view what, const char* expected) {
  throw JsonDecodeError("the value of " + std::string(what) + " is not " + expected);
}

}  // namespace

// Hands back the same reference it was given, so a check can be chained into a read; nothing is
// copied.
const Json& object(const Json& value, std::string_view what) {
  if (!value.is_object()) wrongKind(what, "an object");
  return value;
}

const Json* optional(const Json& obj, std::string_view key) {
  object(obj);
  auto it = obj.find(key);
  // Null is treated like a missing key, which is why `require` reports a null value as missing.
  // The returned pointer refers into `obj` and lives no longer than that element.
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

const Json& require(const Json& obj, std::string_view key) {
  const Json* v = optional(obj, key);
  if (v == nullptr) throw JsonDecodeError("the key " + quoted(key) + " is missing");
  return *v;
}

std::string asString(const Json& value, std::string_view what) {
  if (!value.is_string()) wrongKind(what, "a string");
  return value.get<std::string>();
}

int64_t asInt64(const Json& value, std::string_view what) {
  if (value.is_number_integer()) {
    // Values above the signed maximum are held as unsigned: 9223372036854775808 would turn
    // negative in the conversion below, so it is refused first.
    if (value.is_number_unsigned() && value.get<uint64_t>() > uint64_t(std::numeric_limits<int64_t>::max()))
      wrongKind(what, "a 64-bit integer");
    return value.get<int64_t>();
  }
  // A float that holds a whole number in range reads as that integer, as the
  // platform's decoder does; 1.5 does not.
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // The bounds sit just inside the int64 range (about 9.22e18), which keeps the cast defined.
    // 3.0 gives 3, while NaN fails the first comparison and infinity the range test.
    if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18) return static_cast<int64_t>(d);
  }
  wrongKind(what, "a 64-bit integer");
}

TimePoint asDate(const Json& value, DateForm form, std::string_view what) {
  if (form == DateForm::iso8601) {
    if (!value.is_string()) wrongKind(what, "an ISO 8601 date");
    auto t = Iso8601::parse(value.get_ref<const std::string&>());
    if (!t) throw JsonDecodeError("the value of " + std::string(what) + " is not a date in the form 2025-03-01T08:30:00Z");
    return *t;
  }
  if (!value.is_number()) wrongKind(what, "a number of seconds");
  // The document counts from 2001 and TimePoint from 1970, so 0 reads as 2001-01-01 UTC. Fractions
  // of a second survive in this form.
  return TimePoint{value.get<double>() + referenceDateOffset};
}

std::string string(const Json& obj, std::string_view key) { return asString(require(obj, key), quoted(key)); }

std::optional<std::string> optionalString(const Json& obj, std::string_view key) {
  const Json* v = optional(obj, key);
  if (v == nullptr) return std::nullopt;
  // Only absence yields no value; a present value of the wrong kind still throws, as in the other
  // optional readers.
  return asString(*v, quoted(key));
}

int64_t int64(const Json& obj, std::string_view key) { return asInt64(require(obj, key), quoted(key)); }

std::optional<int64_t> optionalInt64(const Json& obj, std::string_view key) {
  const Json* v = optional(obj, key);
  if (v == nullptr) return std::nullopt;
  return asInt64(*v, quoted(key));
}

bool boolean(const Json& obj, std::string_view key) {
  const Json& v = require(obj, key);
  if (!v.is_boolean()) wrongKind(quoted(key), "a boolean");
  return v.get<bool>();
}

std::optional<bool> optionalBoolean(const Json& obj, std::string_view key) {
  const Json* v = optional(obj, key);
  if (v == nullptr) return std::nullopt;
  if (!v->is_boolean()) wrongKind(quoted(key), "a boolean");
  return v->get<bool>();
}

double number(const Json& obj, std::string_view key) {
  const Json& v = require(obj, key);
  if (!v.is_number()) wrongKind(quoted(key), "a number");
  return v.get<double>();
}

TimePoint date(const Json& obj, std::string_view key, DateForm form) {
  return asDate(require(obj, key), form, quoted(key));
}

std::optional<TimePoint> optionalDate(const Json& obj, std::string_view key, DateForm form) {
  const Json* v = optional(obj, key);
  if (v == nullptr) return std::nullopt;
  return asDate(*v, form, quoted(key));
}

const Json& array(const Json& obj, std::string_view key) {
  const Json& v = require(obj, key);
  if (!v.is_array()) wrongKind(quoted(key), "a list");
  return v;
}

std::vector<std::string> strings(const Json& obj, std::string_view key) {
  std::vector<std::string> out;
  // One element that is not a string, null included, fails the whole list.
  for (const Json& element : array(obj, key)) out.push_back(asString(element, "an element of " + quoted(key)));
  return out;
}

Json parse(std::string_view text) {
  try {
    return Json::parse(text.begin(), text.end());
  } catch (const Json::exception& e) {
    // Not only parse_error: a number too large for a double ("1e999") is
    // out_of_range, and must fail the read like any other malformed text.
    throw JsonDecodeError(std::string("the data is not valid JSON (") + e.what() + ")");
  }
}

}  // namespace JsonRead

namespace JsonWrite {

Json date(TimePoint t, DateForm form) {
  if (form == DateForm::iso8601) return Iso8601::format(t);
  // Inverse of the shift in `asDate`. The ISO form above drops fractions of a second, so only this
  // form can carry them.
  return t.secondsSince1970 - referenceDateOffset;
}

void optionalDate(Json& obj, const char* key, const std::optional<TimePoint>& value, DateForm form) {
  // An absent date leaves the key out rather than writing null; `JsonRead::optionalDate` reads
  // both as absent.
  if (value) obj[key] = date(*value, form);
}

}  // namespace JsonWrite
}  // namespace tessaly
