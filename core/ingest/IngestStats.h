#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/Json.h"

namespace tessaly {

// The summary of one streaming read of a source.
struct IngestStats {
  std::string sourceID;
  std::string owner;
  int64_t messagesRead = 0;     // messages handed to the message callback
  int64_t attachmentsRead = 0;  // distinct attachment guids handed to the attachment callback
  // Largest and smallest non-zero raw date among the messages read; they
  // describe the date range read and are absent when no message had a date.
  std::optional<int64_t> maxRawDate;
  std::optional<int64_t> minRawDate;
  // The watermark the caller should store for the next read (exclusive), or
  // absent to keep the one it has. Equal to maxRawDate unless a row limit cut
  // a group of rows that share one date: then it stays below that date, so the
  // rows of that date that were not read are not skipped by the next read.
  std::optional<int64_t> resumeWatermark;
  // Set when the source database failed its integrity check: what was
  // found, as a sentence. The rows that could be read were still delivered,
  // but they may miss or repeat rows, so the caller keeps its watermark.
  std::optional<std::string> damage;
  // For a Messages database whose ROWIDs can be trusted: the ROWID watermark
  // to store in place of the old one (every row at or below it has been
  // read, but for rows dated after resumeWatermark, which a read from both
  // watermarks takes); absent when none can be vouched for, and the next
  // read is then a whole one. It may lie below the old one: the database was
  // replaced.
  std::optional<int64_t> rowIDWatermark;
  // Smallest and largest non-zero raw date of the whole source, read from it
  // whatever the watermark and limit: the date range the source spans.
  // Absent when it holds no dated message or was not read.
  std::optional<int64_t> sourceMinRawDate;
  std::optional<int64_t> sourceMaxRawDate;
  // The guid of the message at rowIDWatermark, by which a later read knows
  // the database again; absent with no rowIDWatermark, or one of 0 (the
  // table held no message).
  std::optional<std::string> rowIDGuid;
  // Set when the read was given a ROWID watermark but read the whole source
  // instead: why, as a phrase ("the database was replaced").
  std::optional<std::string> readWhole;
  // A row limit stopped the read: rows past what it took may remain.
  bool stoppedAtLimit = false;
  // Message rows the read selected that have no guid: no archive can hold
  // them, so they were not delivered.
  int64_t rowsWithoutGuid = 0;
  // Messages delivered that hold content the archive does not take: app
  // data, an edit history or recently deleted parts.
  int64_t messagesWithContentNotKept = 0;
  // The ROWIDs and guids of a few rows below rowIDWatermark (the newest ones
  // and some spread over the table), by which a later read tells this
  // database from another when the row at the watermark is gone.
  std::vector<std::pair<int64_t, std::string>> earlierRows = {};
  // What the database holds up to rowIDWatermark (MessageRowsDigest::text()),
  // by which a later read tells this database from a rebuilt one; absent
  // where it could not be made.
  std::optional<std::string> rowDigest = std::nullopt;

  friend bool operator==(const IngestStats&, const IngestStats&) = default;
};

template <>
struct JsonCodec<IngestStats> {
  static Json encode(const IngestStats& s, DateForm form);
  static IngestStats decode(const Json& j, DateForm form);
};

}  // namespace tessaly
