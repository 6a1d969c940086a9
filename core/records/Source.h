#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/Json.h"
#include "common/TimePoint.h"
#include "records/SourceFormat.h"

namespace tessaly {

// One registered source. Two values are equal only when all nine fields are.
struct Source {
  // The label stored for the Messages folder of the computer the app runs
  // on when the app connects it (the screens show it in this platform's
  // words).
  static constexpr const char* thisMacLabel = "This Mac: Messages";

  std::string id;
  std::string owner;
  std::string path;
  SourceFormat format = SourceFormat::macosMessagesFolder;
  std::optional<std::string> label;
  // Raw Messages date of the newest message already taken; the next read asks
  // for newer rows (and for the rows above lastIngestedRowID).
  std::optional<int64_t> lastIngestedWatermark;
  std::optional<TimePoint> lastIngestedAt;
  std::optional<std::string> noteworthy;
  // For a Messages database: the highest message ROWID already taken. A
  // message brought in later with an older date still gets a higher ROWID,
  // so the next read also asks for the rows above it. Absent when no read
  // could vouch for one (older source lists, tables whose ROWIDs may be
  // reused); the next full read then reads the whole source. Last, so that
  // positional initialisers of the fields above stay valid.
  std::optional<int64_t> lastIngestedRowID;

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
