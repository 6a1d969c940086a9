#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaly {

// Where a read of a source starts. A Messages database gives every message a
// ROWID that only grows (its message table is AUTOINCREMENT), so a message
// brought in later with an older date (earlier history synced onto a Mac, a
// restored phone) lies above the last ROWID read although its date lies
// below the watermark: a read with both takes the rows dated after the one
// OR numbered above the other. Made from a date alone (or nothing), it is
// the plain watermark read.
//
// With rowIDGuid, the ROWID watermark holds only while the database still
// holds a message with that guid at that ROWID: another database (a replaced
// or restored chat.db, a phone backup's sms.db after a restore) is read
// whole, whatever its ROWIDs. With earlierRows too (the ROWIDs and guids of
// a few rows below afterRowID when it was recorded), the database is the one
// read last while none of those rows holds another guid now and, where the
// row at the watermark is gone (the newest message deleted), one of them is
// still there: a deleted message then never makes the read a whole one.
// With rowDigest too (MessageRowsDigest::text() of the rows up to
// afterRowID), it is the one read last only while every row up to there
// still holds the pair it held or was deleted: a database rebuilt with the
// same messages under other ROWIDs is read whole.
//
// Where rows were deleted up to afterRowID and the stretch's sums cannot
// say that no other row came in beside the deletion: with `held`, of the
// rows left in that stretch only those whose guids the archive lacks are
// read again; without it, every row left there is.
struct ReadFrom {
  std::optional<int64_t> afterDate;   // raw Messages date, exclusive
  std::optional<int64_t> afterRowID;  // message ROWID, exclusive
  std::optional<std::string> rowIDGuid;  // the guid of the message at afterRowID
  std::vector<std::pair<int64_t, std::string>> earlierRows = {};
  std::optional<std::string> rowDigest = std::nullopt;
  // Of the given guids, whether the archive holds each as read from this
  // source (one kept out is decided again). Where it throws a VorpError,
  // every row left in those stretches is read again.
  std::function<std::vector<bool>(const std::vector<std::string>& guids)> held = nullptr;
  // Of rows the archive lacks there (their ROWIDs and guids), whether each
  // is one the rules kept out of an earlier read at that very ROWID, whose
  // decision still stands for what its row gives now: it is not read
  // again. Throws as `held` does.
  std::function<std::vector<bool>(const std::vector<std::pair<int64_t, std::string>>& rows)> keptOut = nullptr;

  // Implicit, so that a date watermark (or std::nullopt) stands where a
  // ReadFrom is asked for.
  ReadFrom() = default;
  ReadFrom(std::nullopt_t) {}
  ReadFrom(int64_t date) : afterDate(date) {}
  ReadFrom(std::optional<int64_t> date) : afterDate(date) {}
  ReadFrom(std::optional<int64_t> date, std::optional<int64_t> rowID) : afterDate(date), afterRowID(rowID) {}
  ReadFrom(std::optional<int64_t> date, std::optional<int64_t> rowID, std::optional<std::string> guid)
      : afterDate(date), afterRowID(rowID), rowIDGuid(std::move(guid)) {}

  // Where a read starts; who answers for the archive is no part of it.
  friend bool operator==(const ReadFrom& a, const ReadFrom& b) {
    return a.afterDate == b.afterDate && a.afterRowID == b.afterRowID && a.rowIDGuid == b.rowIDGuid &&
           a.earlierRows == b.earlierRows && a.rowDigest == b.rowDigest;
  }
};

}  // namespace tessaly
