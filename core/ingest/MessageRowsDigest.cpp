#include "ingest/MessageRowsDigest.h"

#include <algorithm>
#include <charconv>
#include <future>
#include <limits>
#include <set>

#include "common/SplitMix.h"

namespace tessaly {
namespace {

constexpr uint64_t kGolden = 0x9e3779b97f4a7c15ULL;

// One pair as one number: the ROWID, then the guid's length and bytes (as
// little-endian words, so that the figure is the same on every machine).
uint64_t pairMix(int64_t rowID, const unsigned char* bytes, size_t size) {
  uint64_t h = splitMix64(static_cast<uint64_t>(rowID) + kGolden);
  h = splitMix64((h ^ static_cast<uint64_t>(size)) + kGolden);
  for (size_t at = 0; at < size; at += 8) {
    uint64_t word = 0;
    for (size_t b = 0; b < 8 && at + b < size; ++b) word |= uint64_t{bytes[at + b]} << (8 * b);
    h = splitMix64((h ^ word) + kGolden);
  }
  return h;
}

int64_t stretchOf(int64_t rowID) {
  const int64_t n = MessageRowsDigest::kStretchRows;
  return rowID >= 0 ? rowID / n : -((-(rowID + 1)) / n) - 1;
}

using Figures = std::vector<std::map<int64_t, MessageRowsDigest::Stretch>>;

// The figures of the rows from `from` to `to` (inclusive), for each bound,
// read through the table itself on a connection of its own.
Figures walk(const std::string& path, ReadOnlyDatabase::OpenMode mode, int64_t from, int64_t to,
             const std::vector<int64_t>& upTos) {
  ReadOnlyDatabase db(path, mode);
  Figures figures(upTos.size());
  db.query("SELECT ROWID, guid FROM message NOT INDEXED WHERE ROWID >= " + std::to_string(from) +
               " AND ROWID <= " + std::to_string(to),
           {}, [&](const ReadOnlyDatabase::Row& row) {
             if (sqlite3_column_type(row.stmt, 1) == SQLITE_NULL) return;
             const int64_t rowID = sqlite3_column_int64(row.stmt, 0);
             const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row.stmt, 1));
             const size_t size = static_cast<size_t>(sqlite3_column_bytes(row.stmt, 1));
             const uint64_t mix = pairMix(rowID, bytes, size);
             const int64_t stretch = stretchOf(rowID);
             for (size_t i = 0; i < upTos.size(); ++i) {
               if (rowID > upTos[i]) continue;
               MessageRowsDigest::Stretch& s = figures[i][stretch];
               ++s.rows;
               s.sum += mix;
             }
           });
  return figures;
}

template <typename T>
bool number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

}  // namespace

std::vector<MessageRowsDigest> MessageRowsDigest::of(const std::string& path, ReadOnlyDatabase::OpenMode mode,
                                                     const std::vector<int64_t>& upTos) {
  std::vector<MessageRowsDigest> digests(upTos.size());
  for (size_t i = 0; i < upTos.size(); ++i) digests[i].upTo = upTos[i];
  if (upTos.empty()) return digests;
  const int64_t top = *std::max_element(upTos.begin(), upTos.end());
  std::optional<int64_t> lowest;
  {
    ReadOnlyDatabase db(path, mode);
    lowest = db.scalarInt("SELECT MIN(ROWID) FROM message");
  }
  if (!lowest || *lowest > top) return digests;
  // In a few stretches of ROWIDs at once, each on a connection of its own:
  // the walk then takes a fraction of its time. The sums take no order.
  constexpr int64_t kParts = 4;
  std::vector<std::pair<int64_t, int64_t>> parts{{*lowest, top}};
  if (*lowest >= 0 && top < std::numeric_limits<int64_t>::max() / 2 && top - *lowest > kParts * 4096) {
    parts.clear();
    const int64_t step = (top - *lowest) / kParts + 1;
    for (int64_t k = 0; k < kParts; ++k) {
      const int64_t from = *lowest + k * step;
      parts.emplace_back(from, k + 1 < kParts ? from + step - 1 : top);
    }
  }
  std::vector<std::future<Figures>> walks;
  for (const auto& [from, to] : parts)
    walks.push_back(std::async(std::launch::async | std::launch::deferred, walk, path, mode, from, to, upTos));
  // Every walk is waited for, on every path, before the file goes.
  std::exception_ptr failed;
  for (auto& w : walks) {
    try {
      const Figures figures = w.get();
      for (size_t i = 0; i < figures.size(); ++i)
        for (const auto& [stretch, s] : figures[i]) {
          Stretch& into = digests[i].stretches[stretch];
          into.rows += s.rows;
          into.sum += s.sum;
        }
    } catch (...) {
      failed = std::current_exception();
    }
  }
  if (failed) std::rethrow_exception(failed);
  return digests;
}

MessageRowsDigest::Change MessageRowsDigest::changeIn(const MessageRowsDigest& now) const {
  Change change;
  for (const auto& [stretch, s] : now.stretches) {
    const auto was = stretches.find(stretch);
    const Stretch before = was == stretches.end() ? Stretch{} : was->second;
    if (s.rows > before.rows || (s.rows == before.rows && s.sum != before.sum))
      change.gainedPairs = true;
    else if (s.rows < before.rows && s.rows > 0)
      change.lostRows.push_back(stretch);
  }
  return change;
}

std::pair<int64_t, int64_t> MessageRowsDigest::rowIDsOf(int64_t stretch) {
  return {stretch * kStretchRows, stretch * kStretchRows + (kStretchRows - 1)};
}

std::string MessageRowsDigest::text() const {
  std::string out = "rows " + std::to_string(kStretchRows) + " " + std::to_string(upTo) + "\n";
  if (file) out += "file " + *file + "\n";
  for (const auto& [stretch, s] : stretches)
    out += std::to_string(stretch) + " " + std::to_string(s.rows) + " " + std::to_string(s.sum) + "\n";
  return out;
}

std::optional<MessageRowsDigest> MessageRowsDigest::parse(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every line ends
    lines.push_back(text.substr(0, end));
    text.remove_prefix(end + 1);
  }
  const auto fields = [](std::string_view line) {
    std::vector<std::string_view> out;
    size_t at = 0;
    while (at <= line.size()) {
      const size_t space = std::min(line.find(' ', at), line.size());
      out.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    return out;
  };
  if (lines.empty()) return std::nullopt;
  MessageRowsDigest digest;
  const std::vector<std::string_view> head = fields(lines[0]);
  int64_t width = 0;
  if (head.size() != 3 || head[0] != "rows" || !number(head[1], width) || width != kStretchRows ||
      !number(head[2], digest.upTo))
    return std::nullopt;
  size_t at = 1;
  if (at < lines.size() && lines[at].substr(0, 5) == "file ") digest.file = std::string(lines[at++].substr(5));
  for (; at < lines.size(); ++at) {
    const std::vector<std::string_view> f = fields(lines[at]);
    int64_t stretch = 0;
    Stretch s;
    if (f.size() != 3 || !number(f[0], stretch) || !number(f[1], s.rows) || !number(f[2], s.sum)) return std::nullopt;
    if (!digest.stretches.emplace(stretch, s).second) return std::nullopt;
  }
  return digest;
}

}  // namespace tessaly
