#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/SqliteStatement.h"
#include "common/TimePoint.h"
#include "records/VorpError.h"
#include "store/VorpStore.h"

namespace tessaly {

// The value conventions every statement of the archive store follows, shared
// by the files that implement VorpStore.
namespace VorpStoreRows {

// Whole seconds since 1970, truncated toward zero: the form dates take in
// the database and in statement texts.
int64_t seconds(TimePoint t);
void bindTime(SqliteStatement& s, int index, const std::optional<TimePoint>& t);
// Absent when the column is NULL.
std::optional<TimePoint> columnTime(const SqliteStatement& s, int column);

// A source list as written into `seen_in`: sorted ascending, joined by ",".
std::string joinSourceList(std::vector<std::string> ids);
// A `seen_in` text split at "," with empty pieces dropped.
std::vector<std::string> splitSourceList(std::string_view text);

// Reads guid, owner, text, date, handle, chat_display_name, seen_in,
// is_from_me and chat_identifier from columns 0 to 8.
VorpStore::SearchHit readHit(const SqliteStatement& s);

// VorpError::sqlite with `prefix` and the connection's current message.
VorpError failure(std::string_view prefix, sqlite3* db);

// Whether a table has a column of that name (false for a table that does not
// exist). Throws VorpError::sqlite when that cannot be read.
bool hasColumn(sqlite3* db, std::string_view table, std::string_view column);
// Whether the table exists: an archive opened for inspection is never given
// the tables its version lacks. Throws VorpError::sqlite.
bool hasTable(sqlite3* db, std::string_view table);

// Where the records of an archive's reads that an older build made, which
// name no computer, are kept once the archive is brought up to date.
inline constexpr const char* unownedProgressTable = "source_progress_unowned";
// Each computer's read records, and what its rules kept out of each read.
// Builds before these names read `source_progress` and `source_kept_out`
// only, so they never read on from another computer's record.
inline constexpr const char* progressTable = "machine_source_progress";
inline constexpr const char* keptOutTable = "machine_source_kept_out";
// Where an earlier build's record is set aside when this build holds one of
// the same computer and source (a record is never replaced by an older one).
inline constexpr const char* earlierBuildProgressTable = "source_progress_earlier_build";
inline constexpr const char* earlierBuildKeptOutTable = "source_kept_out_earlier_build";

// A step that ended with anything but a row or completion.
inline bool stepFailed(int rc) {
  return rc != SQLITE_ROW && rc != SQLITE_DONE;
}

}  // namespace VorpStoreRows
}  // namespace tessaly
