#include "analysis/ArchiveLookup.h"

#include <cstdint>
#include <unordered_map>

#include "analysis/GuidHash.h"
#include "common/SqliteStatement.h"
#include "records/VorpError.h"

namespace tessaly {
namespace {

// Each element of a comma-separated source list (empty pieces skipped).
template <typename Each>
void forEachElement(std::string_view list, Each each) {
  size_t start = 0;
  while (start <= list.size()) {
    const size_t comma = list.find(',', start);
    const size_t end = comma == std::string_view::npos ? list.size() : comma;
    if (end > start) each(list.substr(start, end - start));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

std::string_view textOf(sqlite3_stmt* s, int column) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, column));
  return text == nullptr ? std::string_view() : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(s, column)));
}

std::optional<std::string_view> optionalTextOf(sqlite3_stmt* s, int column) {
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return std::nullopt;
  return textOf(s, column);
}

// How a message was sent, as VorpStore::message() reads it: the date as an
// integer, "from me" only where it is 1. Read by sendingAt from the first of
// these columns on.
constexpr const char* kSendingColumns = "CAST(date AS INTEGER), coalesce(is_from_me = 1, 0), handle";

ArchiveLookup::Sending sendingAt(sqlite3_stmt* s, int first) {
  ArchiveLookup::Sending sending;
  if (sqlite3_column_type(s, first) != SQLITE_NULL) sending.date = sqlite3_column_int64(s, first);
  sending.fromMe = sqlite3_column_int64(s, first + 1) != 0;
  sending.handle = optionalTextOf(s, first + 2);
  return sending;
}

// A lookup costs about as much as walking four rows of the table.
constexpr int64_t kLookupInRows = 4;

// The distinct guids of the list with how often each is listed, in a compact
// open-addressing table (eight bytes a slot, at most two thirds full): a walk
// of a large archive asks it once per row, and a node-based map spent most of
// the walk waiting for its own memory.
class GuidTable {
 public:
  explicit GuidTable(const std::vector<std::string>& guids) : guids_(guids) {
    size_t slots = 16;
    while (slots * 2 < guids.size() * 3) slots *= 2;
    slots_.assign(slots, 0);
    mask_ = slots - 1;
    for (uint32_t i = 0; i < guids.size(); ++i) {
      const uint64_t hash = GuidHash::of(guids[i]);
      uint64_t& slot = find(guids[i], hash);
      if (slot == 0) {
        slot = (hash & kTagMask) | (i + 1);
        ++distinct_;
      } else {
        ++repeats_[static_cast<uint32_t>((slot & kIndexMask) - 1)];
      }
    }
  }

  // The index of the guid's first place in the list, or none.
  std::optional<uint32_t> listed(std::string_view guid) {
    const uint64_t slot = find(guid, GuidHash::of(guid));
    if (slot == 0) return std::nullopt;
    return static_cast<uint32_t>((slot & kIndexMask) - 1);
  }
  const std::string& guid(uint32_t index) const { return guids_[index]; }
  int64_t times(uint32_t index) const {
    if (repeats_.empty()) return 1;
    const auto found = repeats_.find(index);
    return found == repeats_.end() ? 1 : 1 + found->second;
  }
  size_t distinct() const { return distinct_; }
  template <typename Each>
  void forEach(Each each) const {
    for (const uint64_t slot : slots_)
      if (slot != 0) each(static_cast<uint32_t>((slot & kIndexMask) - 1));
  }

 private:
  // A slot holds the hash's upper half and the list index plus one (0: empty).
  static constexpr uint64_t kIndexMask = 0xffffffffULL;
  static constexpr uint64_t kTagMask = ~kIndexMask;

  // The guid's slot: its own, or the empty one where it would go.
  uint64_t& find(std::string_view guid, uint64_t hash) {
    for (size_t at = hash & mask_;; at = (at + 1) & mask_) {
      uint64_t& slot = slots_[at];
      if (slot == 0) return slot;
      if ((slot & kTagMask) == (hash & kTagMask) && guids_[(slot & kIndexMask) - 1] == guid) return slot;
    }
  }

  const std::vector<std::string>& guids_;
  std::unordered_map<uint32_t, int64_t> repeats_;  // listed more than once (rare)
  std::vector<uint64_t> slots_;
  size_t mask_ = 0;
  size_t distinct_ = 0;
};

}  // namespace

bool ArchiveLookup::among(const char* table, const char* column, const std::vector<std::string>& guids,
                          const PlacedMatch& each, const Row& everyRow) {
  return among(table, column, nullptr, guids,
               [&](uint32_t place, int64_t times, const std::optional<std::string_view>& value,
                   const std::optional<std::string_view>&) { each(place, times, value); },
               everyRow);
}

bool ArchiveLookup::among(const char* table, const char* column, const char* second,
                          const std::vector<std::string>& guids, const ListedAndText& each, const Row& everyRow,
                          const Sent& sent) {
  sqlite3* db = store_.db();
  const std::string what = std::string(table) + " lookup";
  auto fail = [&](const char* step) { return VorpError::sqlite(what + " " + step + ": " + sqliteMessage(db)); };

  if (guids.empty()) return false;
  GuidTable wanted(guids);

  // The highest rowid stands for the table's size (rows are never deleted).
  SqliteStatement size(db, "SELECT MAX(rowid) FROM " + std::string(table) + ";");
  if (!size.ok()) throw fail("prepare");
  int rc = size.step();
  if (rc != SQLITE_ROW) throw fail("step");
  const int64_t rows = size.columnInt64(0);

  const std::string columns = std::string(column) + (second != nullptr ? std::string(", ") + second : "") +
                              (sent ? std::string(", ") + kSendingColumns : "");
  // The sending follows the value columns.
  const int sendingFrom = second != nullptr ? 2 : 1;
  if (static_cast<int64_t>(wanted.distinct()) * kLookupInRows < rows) {
    SqliteStatement s(db, "SELECT " + columns + " FROM " + table + " WHERE guid = ?;");
    if (!s.ok()) throw fail("prepare");
    wanted.forEach([&](uint32_t index) {
      s.reset();
      s.bind(1, std::string_view(wanted.guid(index)));
      const int step = s.step();
      if (step == SQLITE_ROW) {
        if (sent) sent(index, wanted.times(index), sendingAt(s.get(), sendingFrom));
        each(index, wanted.times(index), optionalTextOf(s.get(), 0),
             second != nullptr ? optionalTextOf(s.get(), 1) : std::nullopt);
      } else if (step != SQLITE_DONE) {
        throw fail("step");
      }
    });
    return false;
  }
  SqliteStatement s(db, "SELECT guid, " + columns + " FROM " + table + ";");
  if (!s.ok()) throw fail("prepare");
  while ((rc = s.step()) == SQLITE_ROW) {
    if (everyRow) everyRow(optionalTextOf(s.get(), 1));
    if (s.isNull(0)) continue;
    if (const std::optional<uint32_t> index = wanted.listed(textOf(s.get(), 0))) {
      if (sent) sent(*index, wanted.times(*index), sendingAt(s.get(), sendingFrom + 1));
      each(*index, wanted.times(*index), optionalTextOf(s.get(), 1),
           second != nullptr ? optionalTextOf(s.get(), 2) : std::nullopt);
    }
  }
  if (rc != SQLITE_DONE) throw fail("step");
  return true;
}

bool ArchiveLookup::messagesAmong(const std::vector<std::string>& guids, const Match& each, const Row& everyRow) {
  return among(
      "message", "seen_in", guids,
      [&](uint32_t place, int64_t times, const std::optional<std::string_view>& value) { each(guids[place], times, value); },
      everyRow);
}

bool ArchiveLookup::messagesAmong(const std::vector<std::string>& guids, const PlacedMatch& each,
                                  const Row& everyRow) {
  return among("message", "seen_in", guids, each, everyRow);
}

bool ArchiveLookup::messagesWithTextsAmong(const std::vector<std::string>& guids, const ListedAndText& each,
                                           const Row& everyRow, const Sent& sent) {
  return among("message", "seen_in", "text", guids, each, everyRow, sent);
}

void ArchiveLookup::messageTextsAmong(const std::vector<std::string>& guids, const PlacedMatch& each,
                                      const Sent& sent) {
  among(
      "message", "text", nullptr, guids,
      [&](uint32_t place, int64_t times, const std::optional<std::string_view>& value,
          const std::optional<std::string_view>&) { each(place, times, value); },
      {}, sent);
}

void ArchiveLookup::attachmentsAmong(const std::vector<std::string>& guids, const Match& each) {
  among(
      "attachment", "content_hash", guids,
      [&](uint32_t place, int64_t times, const std::optional<std::string_view>& value) { each(guids[place], times, value); },
      {});
}

bool ArchiveLookup::namesAnotherSource(const std::optional<std::string_view>& seenIn, const std::string& sourceID) {
  bool found = false;
  if (seenIn) forEachElement(*seenIn, [&](std::string_view id) { found = found || id != sourceID; });
  return found;
}

bool ArchiveLookup::namesSource(const std::optional<std::string_view>& seenIn, const std::string& sourceID) {
  bool found = false;
  if (seenIn) forEachElement(*seenIn, [&](std::string_view id) { found = found || id == sourceID; });
  return found;
}

}  // namespace tessaly
