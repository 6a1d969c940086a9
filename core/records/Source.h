#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Json.h"
#include "common/TimePoint.h"
#include "records/SourceFormat.h"

namespace tessaly {

// One registered source. Two values are equal only when all eight fields are.
struct Source {
  std::string id;
  std::string owner;
  std::string path;
  SourceFormat format = SourceFormat::macosMessagesFolder;
  std::optional<std::string> label;
  // Raw Messages date of the newest message already taken; the next read asks
  // only for newer rows.
  std::optional<int64_t> lastIngestedWatermark;
  std::optional<TimePoint> lastIngestedAt;
  std::optional<std::string> noteworthy;

  // Where the Messages database (or the backup's Manifest.db) lies.
  std::string databasePath() const;
  // Where attachment files lie; none for an HTML export.
  std::optional<std::string> attachmentRoot() const;

  friend bool operator==(const Source&, const Source&) = default;
};

template <>
struct JsonCodec<Source> {
  static Json encode(const Source& s, DateForm form);
  static Source decode(const Json& j, DateForm form);
};

}  // namespace tessaly
