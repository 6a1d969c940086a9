#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/ReadOnlyDatabase.h"

namespace tessaly {

// What a Messages database holds up to a read position, by which a later
// read tells it from another database: the (ROWID, guid) pairs of its
// message rows at or below `upTo`, in stretches of kStretchRows ROWIDs, each
// stretch as the number of its rows and the wrapping sum of a mix of each
// pair (in no order). A rebuilt or restored database that holds the same
// messages under other ROWIDs changes some stretch's sum without taking
// rows out of it; Messages deleting messages (a trim, a deleted
// conversation) only takes rows out, leaving every other pair as it was.
//
// With each stretch go the sums of the first kPowers powers of each pair's
// mix, taken as a number modulo a prime: from them and the sums of the rows
// left, the rows a stretch lost are known to be all that changed there, as
// long as they are fewer than kPowers (the differences of the sums are the
// power sums of the pairs gone, and a pair that came in beside them breaks
// the rule those sums keep). Such a stretch need not be read again.
//
// `file` is the identity of the file the rows were read from, where known:
// while the file keeps it, its rows are the ones counted, and nothing need
// be read to know that.
struct MessageRowsDigest {
  static constexpr int64_t kStretchRows = 4096;

  static constexpr size_t kPowers = 64;

  struct Stretch {
    uint64_t rows = 0;
    uint64_t sum = 0;
    // kPowers sums (of the mixes' first powers, the squares, ...); none in
    // a record made before they were kept.
    std::vector<uint64_t> powers = {};
    friend bool operator==(const Stretch&, const Stretch&) = default;
  };

  int64_t upTo = 0;
  std::optional<std::string> file;
  std::map<int64_t, Stretch> stretches;  // by stretch number (ROWID / kStretchRows, rounded down)

  // The digests of the message rows at or below each of `upTos`, in their
  // order, from one walk of the table at `path` (opened as `mode`), in a few
  // stretches at once, each on a connection of its own. Rows without a guid
  // count for nothing (no archive can hold them). A stretch where `known`
  // (a digest made before) counts the same rows and sum takes its power
  // sums. Throws what reading throws.
  static std::vector<MessageRowsDigest> of(const std::string& path, ReadOnlyDatabase::OpenMode mode,
                                           const std::vector<int64_t>& upTos, const MessageRowsDigest* known = nullptr);

  // What `now`, made over the same rows of the database as it is now, says
  // of the rows this one counted.
  struct Change {
    // A stretch holds a pair this one did not: it has more rows, or as many
    // with another sum (a row that comes back under the same ROWID is never
    // a Messages row: its table never hands a ROWID out twice).
    bool gainedPairs = false;
    // The stretches that hold fewer rows, but some, where the sums cannot
    // tell that rows were only deleted there: another pair may have come in
    // beside the deletion (a rebuilt database with a message gone in the
    // same stretch). Their rows are read again. A stretch whose power sums
    // show that it only lost rows is not among them.
    std::vector<int64_t> lostRows;
  };
  Change changeIn(const MessageRowsDigest& now) const;

  // The first and last ROWID of stretch number `stretch`.
  static std::pair<int64_t, int64_t> rowIDsOf(int64_t stretch);

  // As recorded: "rows <stretch rows> <upTo>", then "file <identity>" where
  // known, then "<stretch> <rows> <sum>" a line each, followed where known
  // by " <power sums>" (kPowers hexadecimal numbers joined by commas).
  std::string text() const;
  // Absent for a text that does not read as one, or that counts other
  // stretches.
  static std::optional<MessageRowsDigest> parse(std::string_view text);

  friend bool operator==(const MessageRowsDigest&, const MessageRowsDigest&) = default;
};

}  // namespace tessaly
