#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/TimePoint.h"

namespace tessaly {

// Objects keep their keys in ascending order (std::map), which is the order
// the settings-file form writes.
using Json = nlohmann::json;

// How a document writes time points; each file's writer picks one.
enum class DateForm {
  iso8601,                   // "2025-03-01T08:30:00Z", whole seconds
  secondsSinceReferenceDate  // a JSON number of seconds since 2001-01-01 UTC
};

// A document that does not decode into the record asked for. The text names
// the key and what was wrong with it.
class JsonDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The record reading rules: a required key that is missing (or null) fails
// the read; an optional key that is missing or null is absent; values of the
// wrong kind fail; nothing takes a default.
namespace JsonRead {

const Json& object(const Json& value, std::string_view what = "value");
const Json& require(const Json& obj, std::string_view key);
// nullptr when the key is missing or null.
const Json* optional(const Json& obj, std::string_view key);

std::string string(const Json& obj, std::string_view key);
std::optional<std::string> optionalString(const Json& obj, std::string_view key);
int64_t int64(const Json& obj, std::string_view key);
std::optional<int64_t> optionalInt64(const Json& obj, std::string_view key);
bool boolean(const Json& obj, std::string_view key);
std::optional<bool> optionalBoolean(const Json& obj, std::string_view key);
double number(const Json& obj, std::string_view key);
TimePoint date(const Json& obj, std::string_view key, DateForm form);
std::optional<TimePoint> optionalDate(const Json& obj, std::string_view key, DateForm form);
std::vector<std::string> strings(const Json& obj, std::string_view key);
const Json& array(const Json& obj, std::string_view key);

// Value-level conversions, for list elements.
std::string asString(const Json& value, std::string_view what);
int64_t asInt64(const Json& value, std::string_view what);
TimePoint asDate(const Json& value, DateForm form, std::string_view what);

// Parses JSON text; malformed text throws JsonDecodeError.
Json parse(std::string_view text);

}  // namespace JsonRead

namespace JsonWrite {

Json date(TimePoint t, DateForm form);

// Puts the value under the key only when present.
template <typename T>
void optional(Json& obj, const char* key, const std::optional<T>& value) {
  if (value) obj[key] = *value;
}
void optionalDate(Json& obj, const char* key, const std::optional<TimePoint>& value, DateForm form);

}  // namespace JsonWrite

// Encoding and decoding of one record type. Specialised next to each record.
template <typename T>
struct JsonCodec;

template <typename T>
Json toJson(const T& value, DateForm form = DateForm::iso8601) {
  return JsonCodec<T>::encode(value, form);
}

template <typename T>
T fromJson(const Json& value, DateForm form = DateForm::iso8601) {
  return JsonCodec<T>::decode(value, form);
}

template <typename T>
Json toJsonList(const std::vector<T>& values, DateForm form = DateForm::iso8601) {
  Json out = Json::array();
  for (const T& v : values) out.push_back(toJson(v, form));
  return out;
}

template <typename T>
std::vector<T> fromJsonList(const Json& value, DateForm form = DateForm::iso8601) {
  if (!value.is_array()) throw JsonDecodeError("expected a list");
  std::vector<T> out;
  for (const Json& element : value) out.push_back(fromJson<T>(element, form));
  return out;
}

}  // namespace tessaly
