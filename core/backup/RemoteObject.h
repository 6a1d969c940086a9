#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// One object as a destination lists it.
struct RemoteObject {
  std::string key;
  int64_t size = 0;
  // When the destination reports one.
  std::optional<TimePoint> modified;

  friend bool operator==(const RemoteObject&, const RemoteObject&) = default;
};

struct RemoteObjectHash {
  size_t operator()(const RemoteObject& object) const;
};

// Keys are the field names; "modified" is left out when absent.
template <>
struct JsonCodec<RemoteObject> {
  static Json encode(const RemoteObject& object, DateForm form);
  static RemoteObject decode(const Json& json, DateForm form);
};

}  // namespace tessaly
