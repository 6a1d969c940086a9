#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"

namespace tessaly {

// The state of one owner's last backup run, as every Mac of a household may
// read it on the shared destination: plain, unsealed, no message content.
struct OwnerHealthRecord {
  std::string owner;
  std::optional<TimePoint> lastRunAt;
  bool lastRunSucceeded = false;
  int64_t objectCount = 0;
  int64_t storedBytes = 0;
  std::optional<std::string> lastFailureReason;
  // The identity of the archive whose copy lies under the owner's name, so
  // that a backup of another archive of the same owner keeps it instead of
  // replacing it. Absent in records written before copies were named.
  std::optional<std::string> archiveID;
  // Which stored copy of that archive the record describes: its first
  // envelope header (BackupEngine::headText). A record that names an
  // archive speaks for the copy under the name only while the copy's head
  // is this one.
  std::optional<std::string> copyHead;
  // The heads of the copies the archive folder that wrote the record stored
  // there before, oldest first (BackupLineage): a copy kept elsewhere whose
  // head is among them holds nothing the described copy lacks. Absent in
  // records written before folders recorded what they stored.
  std::optional<std::vector<std::string>> storedHeads;

  friend bool operator==(const OwnerHealthRecord&, const OwnerHealthRecord&) = default;

  // The largest record a reader accepts; a real one is a few hundred bytes.
  static constexpr size_t maxRecordBytes = 64 * 1024;

  // One compact JSON object: "owner", "lastRunAt" (a number of seconds
  // since 2001-01-01 UTC, left out when absent), "lastRunSucceeded",
  // "objectCount", "storedBytes", "lastFailureReason", "archiveId",
  // "copyHead" and "storedHeads" (the last four left out when absent).
  std::string encoded() const;

  // Reads a record written by any Mac of the household, which this one does
  // not trust: more than maxRecordBytes, text that is not JSON, a missing
  // required key or a value of the wrong type throws JsonDecodeError.
  static OwnerHealthRecord decode(std::string_view bytes);
};

// lastRunAt as seconds since 2001-01-01 in both directions.
template <>
struct JsonCodec<OwnerHealthRecord> {
  static Json encode(const OwnerHealthRecord& record, DateForm form = DateForm::secondsSinceReferenceDate);
  static OwnerHealthRecord decode(const Json& json, DateForm form = DateForm::secondsSinceReferenceDate);
};

}  // namespace tessaly
