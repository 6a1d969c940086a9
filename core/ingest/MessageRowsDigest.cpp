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

// The power sums are taken modulo this prime (2^61 - 1), where a product of
// two numbers below it is folded back in two steps.
constexpr uint64_t kPrime = (uint64_t{1} << 61) - 1;

uint64_t addMod(uint64_t a, uint64_t b) {
  const uint64_t r = a + b;
  return r >= kPrime ? r - kPrime : r;
}

uint64_t subMod(uint64_t a, uint64_t b) {
  return a >= b ? a - b : a + kPrime - b;
}

uint64_t mulMod(uint64_t a, uint64_t b) {
  const unsigned __int128 z = static_cast<unsigned __int128>(a) * b;
  const uint64_t r = (static_cast<uint64_t>(z) & kPrime) + static_cast<uint64_t>(z >> 61);
  return r >= kPrime ? r - kPrime : r;
}

uint64_t inverseMod(uint64_t a) {
  uint64_t result = 1;
  for (uint64_t e = kPrime - 2; e != 0; e >>= 1) {
    if ((e & 1) != 0) result = mulMod(result, a);
    a = mulMod(a, a);
  }
  return result;
}

// Whether the pairs of `now` are those of `before` but for the rows it
// lacks, by their power sums. The differences of the sums are the power sums
// of what changed: with only k pairs gone (k below kPowers), they are those
// of k numbers, whose first k sums fix the rest (Newton's identities); a
// pair that came in beside the deletion breaks that unless its mix equals
// one of a pair gone.
bool onlyLostRows(const MessageRowsDigest::Stretch& before, const MessageRowsDigest::Stretch& now) {
  constexpr size_t n = MessageRowsDigest::kPowers;
  if (before.powers.size() != n || now.powers.size() != n || now.rows >= before.rows) return false;
  const uint64_t gone = before.rows - now.rows;
  if (gone >= n) return false;
  const size_t k = static_cast<size_t>(gone);
  std::vector<uint64_t> d(n + 1, 0);  // d[j]: the sum of the j-th powers of the pairs gone
  for (size_t j = 1; j <= n; ++j) d[j] = subMod(before.powers[j - 1], now.powers[j - 1]);
  // The elementary symmetric sums of the pairs gone: m e_m = sum over i of
  // (-1)^(i-1) e_(m-i) d_i.
  std::vector<uint64_t> e(k + 1, 0);
  e[0] = 1;
  for (size_t m = 1; m <= k; ++m) {
    uint64_t sum = 0;
    for (size_t i = 1; i <= m; ++i) {
      const uint64_t term = mulMod(e[m - i], d[i]);
      sum = i % 2 == 1 ? addMod(sum, term) : subMod(sum, term);
    }
    e[m] = mulMod(sum, inverseMod(m));
  }
  // Beyond k, each sum follows from the k before it.
  for (size_t j = k + 1; j <= n; ++j) {
    uint64_t expected = 0;
    for (size_t i = 1; i <= k; ++i) {
      const uint64_t term = mulMod(e[i], d[j - i]);
      expected = i % 2 == 1 ? addMod(expected, term) : subMod(expected, term);
    }
    if (expected != d[j]) return false;
  }
  return true;
}

int64_t stretchOf(int64_t rowID) {
  const int64_t n = MessageRowsDigest::kStretchRows;
  return rowID >= 0 ? rowID / n : -((-(rowID + 1)) / n) - 1;
}

using Figures = std::vector<std::map<int64_t, MessageRowsDigest::Stretch>>;

// The power sums of the mixes of `mixes` (ROWID, mix, in ROWID order) whose
// ROWIDs lie from `first` to `last`.
std::vector<uint64_t> powerSums(const std::vector<std::pair<int64_t, uint64_t>>& mixes, int64_t first, int64_t last) {
  std::vector<uint64_t> sums(MessageRowsDigest::kPowers, 0);
  const auto from = std::lower_bound(mixes.begin(), mixes.end(), std::pair<int64_t, uint64_t>{first, 0});
  for (auto at = from; at != mixes.end() && at->first <= last; ++at) {
    // (A mix that falls on 0 counts as 1: every pair shows in the powers.)
    const uint64_t x = std::max<uint64_t>(at->second % kPrime, 1);
    uint64_t power = x;
    for (uint64_t& sum : sums) {
      sum = addMod(sum, power);
      power = mulMod(power, x);
    }
  }
  return sums;
}

// The figures of the rows from `from` to `to` (inclusive), for each bound,
// read through the table itself on a connection of its own. A stretch
// that holds the rows and sum `known` holds there takes its power sums, as
// it holds the same pairs; only the others' are worked out.
Figures walk(const std::string& path, ReadOnlyDatabase::OpenMode mode, int64_t from, int64_t to,
             const std::vector<int64_t>& upTos, const MessageRowsDigest* known) {
  ReadOnlyDatabase db(path, mode);
  Figures figures(upTos.size());
  std::vector<std::pair<int64_t, uint64_t>> mixes;
  db.query("SELECT ROWID, guid FROM message NOT INDEXED WHERE ROWID >= " + std::to_string(from) +
               " AND ROWID <= " + std::to_string(to),
           {}, [&](const ReadOnlyDatabase::Row& row) {
             if (sqlite3_column_type(row.stmt, 1) == SQLITE_NULL) return;
             const int64_t rowID = sqlite3_column_int64(row.stmt, 0);
             const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(row.stmt, 1));
             const size_t size = static_cast<size_t>(sqlite3_column_bytes(row.stmt, 1));
             const uint64_t mix = pairMix(rowID, bytes, size);
             mixes.emplace_back(rowID, mix);
             const int64_t stretch = stretchOf(rowID);
             for (size_t i = 0; i < upTos.size(); ++i) {
               if (rowID > upTos[i]) continue;
               MessageRowsDigest::Stretch& s = figures[i][stretch];
               ++s.rows;
               s.sum += mix;
             }
           });
  if (!std::is_sorted(mixes.begin(), mixes.end())) std::sort(mixes.begin(), mixes.end());
  for (size_t i = 0; i < upTos.size(); ++i)
    for (auto& entry : figures[i]) {
      const int64_t stretch = entry.first;
      MessageRowsDigest::Stretch& s = entry.second;
      const auto same = [&s](const MessageRowsDigest::Stretch& other) {
        return other.rows == s.rows && other.sum == s.sum && other.powers.size() == MessageRowsDigest::kPowers;
      };
      if (known != nullptr) {
        const auto at = known->stretches.find(stretch);
        if (at != known->stretches.end() && same(at->second)) {
          s.powers = at->second.powers;
          continue;
        }
      }
      for (size_t j = 0; j < i && s.powers.empty(); ++j) {
        const auto at = figures[j].find(stretch);
        if (at != figures[j].end() && same(at->second)) s.powers = at->second.powers;
      }
      if (!s.powers.empty()) continue;
      const auto [first, last] = MessageRowsDigest::rowIDsOf(stretch);
      s.powers = powerSums(mixes, first, std::min(last, upTos[i]));
    }
  return figures;
}

template <typename T>
bool number(std::string_view text, T& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// The power sums of a stretch's line: kPowers hexadecimal numbers below the
// prime, joined by commas.
bool powersOf(std::string_view text, std::vector<uint64_t>& out) {
  out.clear();
  for (;;) {
    const size_t comma = text.find(',');
    const std::string_view one = text.substr(0, comma);
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(one.data(), one.data() + one.size(), value, 16);
    if (one.empty() || error != std::errc() || end != one.data() + one.size() || value >= kPrime) return false;
    out.push_back(value);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out.size() == MessageRowsDigest::kPowers;
}

}  // namespace

std::vector<MessageRowsDigest> MessageRowsDigest::of(const std::string& path, ReadOnlyDatabase::OpenMode mode,
                                                     const std::vector<int64_t>& upTos,
                                                     const MessageRowsDigest* known) {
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
  // In a few parts at once, each on a connection of its own: the walk then
  // takes a fraction of its time. The sums take no order; each part holds
  // whole stretches, whose power sums it works out.
  constexpr int64_t kParts = 4;
  std::vector<std::pair<int64_t, int64_t>> parts{{*lowest, top}};
  if (*lowest >= 0 && top < std::numeric_limits<int64_t>::max() / 2 && top - *lowest > kParts * kStretchRows) {
    parts.clear();
    const int64_t first = *lowest / kStretchRows * kStretchRows;
    const int64_t step = ((top - first) / kParts / kStretchRows + 1) * kStretchRows;
    for (int64_t from = first; from <= top; from += step) parts.emplace_back(from, std::min(top, from + step - 1));
  }
  std::vector<std::future<Figures>> walks;
  for (const auto& [from, to] : parts)
    walks.push_back(std::async(std::launch::async | std::launch::deferred, walk, path, mode, from, to, upTos, known));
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
          if (into.powers.empty()) into.powers.assign(s.powers.size(), 0);
          for (size_t k = 0; k < s.powers.size(); ++k) into.powers[k] = addMod(into.powers[k], s.powers[k]);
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
    else if (s.rows < before.rows && s.rows > 0 && !onlyLostRows(before, s))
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
  for (const auto& [stretch, s] : stretches) {
    out += std::to_string(stretch) + " " + std::to_string(s.rows) + " " + std::to_string(s.sum);
    for (size_t k = 0; k < s.powers.size(); ++k) {
      char hex[16];
      const auto [end, error] = std::to_chars(hex, hex + sizeof hex, s.powers[k], 16);
      out += k == 0 ? " " : ",";
      out.append(hex, end);
    }
    out += "\n";
  }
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
    if ((f.size() != 3 && f.size() != 4) || !number(f[0], stretch) || !number(f[1], s.rows) || !number(f[2], s.sum))
      return std::nullopt;
    if (f.size() == 4 && !powersOf(f[3], s.powers)) return std::nullopt;
    if (!digest.stretches.emplace(stretch, s).second) return std::nullopt;
  }
  return digest;
}

}  // namespace tessaly
