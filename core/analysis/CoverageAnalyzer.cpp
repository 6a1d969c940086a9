/*
 * Turns the days on which an owner has archived messages into covered periods and the gaps between
 * them, and gives each gap a kind and a note for the reader. The work happens in the coverage
 * overload that takes a day list. It merges close days, finds the source ranges that span each
 * gap, and may ask the `missing` callback what the sources hold there before it picks a kind. The
 * overloads that take a store only fetch its input, while the gaps overload without a store works
 * from date ranges alone. Lookups in missingFrom cover many windows at once, and its answers stay
 * in window order.
 */
#include "analysis/CoverageAnalyzer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>
#include <optional>
#include <set>

#include "analysis/ArchiveLookup.h"
#include "common/Iso8601.h"
#include "ingest/KeptOutMessages.h"
#include "common/CountedWords.h"

namespace tessaly {
namespace {

constexpr double kSecondsPerDay = 86400.0;

// Whole days from `earlier` to `later`, truncated toward zero (negative when
// `later` is earlier).
int64_t daysBetween(TimePoint earlier, TimePoint later) {
  const double days = std::trunc((later - earlier) / kSecondsPerDay);
  // Casting a double outside the int64_t range is undefined, so both ends are clamped. The negated
  // test also catches NaN, which fails every comparison and so ends up as the minimum.
  if (!(days > -9.0e18)) return std::numeric_limits<int64_t>::min();
  if (days > 9.0e18) return std::numeric_limits<int64_t>::max();
  return static_cast<int64_t>(days);
}

// 00:00 UTC of the day that holds t: the active days, and so the gaps'
// ends, are such midnights.
TimePoint dayOf(TimePoint t) {
  // Uses floor, not truncation, so that dates before 1970 also go back to the start of their day:
  // -1 second becomes -86400, not 0.
  return TimePoint{std::floor(t.secondsSince1970 / kSecondsPerDay) * kSecondsPerDay};
}

// A source's range spans a gap when it holds the gap's first and last days
// whole: its first message is dated at some time of a day, the gap runs
// from that day's midnight.
bool spans(const DateRange& r, TimePoint gapStart, TimePoint gapEnd) {
  return dayOf(r.start) <= dayOf(gapStart) && dayOf(r.end) >= dayOf(gapEnd);
}

// The last two fields start empty; coverage() later sets `keptOut` and `notArchived` on gaps where
// it counted such messages.
CoverageGap makeGap(const std::string& owner, TimePoint start, TimePoint end, int64_t days, GapKind kind,
                    const char* note, std::vector<std::string> coveringSources = {}) {
  return CoverageGap{owner, start, end, days, kind, std::string(note), std::move(coveringSources), std::nullopt,
                    std::nullopt};
}

}  // namespace

const char* const CoverageAnalyzer::quietNote =
    "A source spans this window but holds no messages in it — most likely a quiet period, not a loss.";
const char* const CoverageAnalyzer::unscannedNote =
    "The last scan did not read this source in full, so nothing is known about this window. Run a complete scan.";
const char* const CoverageAnalyzer::uncoveredNote =
    "No source covers this window. Data may exist only in iCloud or on a device.";
const char* const CoverageAnalyzer::uncoveredDeclaredNote =
    "No archived messages in this window. Data may exist only in iCloud or on a device.";
const char* const CoverageAnalyzer::trailingNote =
    "Nothing archived since this date — the most recent history is unprotected.";

std::string CoverageAnalyzer::keptOutNote(int64_t count) {
  return "A source holds " + CountedWords::of(count, " message", " messages") +
         " in this window that your filter rules keep out of the vorp — not a quiet period.";
}

std::string CoverageAnalyzer::notArchivedNote(int64_t count) {
  return "A source holds " + CountedWords::of(count, " message", " messages") +
         " in this window that the vorp does not hold — not archived: run an ingest. Not a quiet period.";
}

// Gives one map per window, in the order of `windows`, from the guid of a message the archive
// lacks to whether the filter rules keep it out. The sources' finds are merged first and the
// archived guids are taken out at the end.
std::vector<std::map<std::string, bool>> CoverageAnalyzer::missingFrom(VorpStore& store,
                                                                      const std::vector<Source>& sources,
                                                                      const FilterSet& filters,
                                                                      const std::vector<Window>& windows) {
  // Several sources may hold the same message; it is kept out only when
  // every one's rules keep it out.
  std::vector<std::map<std::string, bool>> held(windows.size());
  for (const Source& source : sources) {
    try {
      // The whole answer is in `found` before any of it is merged, so a source whose read throws
      // adds nothing to any window. The loop below relies on one map per window in it.
      const std::vector<std::map<std::string, bool>> found = KeptOutMessages::within(source, filters, windows);
      for (size_t w = 0; w < windows.size(); ++w)
        for (const auto& [guid, keptOut] : found[w]) {
          const auto [it, added] = held[w].emplace(guid, keptOut);
          // With one source saying true and another false the guid ends as false, and so counts as
          // not archived rather than kept out.
          if (!added) it->second = it->second && keptOut;
        }
    } catch (const std::exception&) {
    }
  }
  // One set over all windows, so the archive is searched once, however many windows there are.
  std::set<std::string> guids;
  for (const auto& window : held)
    for (const auto& [guid, keptOut] : window) guids.insert(guid);
  if (guids.empty()) return held;
  try {
    std::set<std::string> archived;
    ArchiveLookup(store).messagesAmong({guids.begin(), guids.end()},
                                       [&](std::string_view guid, int64_t, const std::optional<std::string_view>&) {
                                         archived.emplace(guid);
                                       });
    for (auto& window : held) std::erase_if(window, [&](const auto& m) { return archived.count(m.first) != 0; });
    return held;
  } catch (const std::exception&) {
    // Returns empty maps rather than `held`: without the lookup, messages the archive does have
    // would be reported as missing.
    return std::vector<std::map<std::string, bool>>(windows.size());
  }
}

// Used for the labels of source ranges; the gap arithmetic itself works in UTC days. A time that
// is NaN, out of bounds or refused by localtime_r falls through to Iso8601::formatDay.
std::string CoverageAnalyzer::localDay(TimePoint t) {
  const double whole = std::floor(t.secondsSince1970);
  std::tm tm{};
  if (whole > -9.0e15 && whole < 9.0e15) {
    const auto seconds = static_cast<time_t>(whole);
    if (::localtime_r(&seconds, &tm) != nullptr) {
      char text[40];
      // The year is widened before 1900 is added, since the sum could overflow an int for far
      // dates.
      std::snprintf(text, sizeof text, "%04lld-%02d-%02d", static_cast<long long>(tm.tm_year) + 1900, tm.tm_mon + 1,
                    tm.tm_mday);
      return text;
    }
  }
  return Iso8601::formatDay(t);
}

// Expects `days` in ascending order, as each day is compared only with the end of the open period.
// With a threshold of 30, active days 1, 5 and 40 give the periods 1 to 5 and 40 to 40, with a gap
// of 35 days between them.
OwnerCoverage CoverageAnalyzer::coverage(const std::string& owner, const std::vector<ActiveDayCount>& days,
                                         int64_t totalMessages, const std::vector<DateRange>& sourceRanges,
                                         TimePoint now, bool readWasComplete, const MissingMessages& missing) const {
  OwnerCoverage result;
  result.owner = owner;
  result.totalMessages = totalMessages;
  // Without a dated message there is nothing to measure from, so no gap at
  // all, not even a trailing one.
  if (days.empty()) return result;

  const int64_t threshold = gapThresholdDays;
  CoveredPeriod open{days.front().day, days.front().day, days.front().count};
  for (size_t i = 1; i < days.size(); ++i) {
    const ActiveDayCount& d = days[i];
    if (daysBetween(open.end, d.day) < threshold) {
      open.end = d.day;
      open.messageCount += d.count;
    } else {
      result.covered.push_back(open);
      open = CoveredPeriod{d.day, d.day, d.count};
    }
  }
  result.covered.push_back(open);

  // The gaps between periods, then what the owner's sources hold in those
  // a source spans, asked of them all at once.
  struct Between {
    TimePoint start;
    TimePoint end;
    int64_t days;
    std::vector<std::string> covering;
    std::optional<size_t> window;  // its place among the windows asked of
  };
  std::vector<Between> between;
  std::vector<Window> windows;
  for (size_t i = 0; i + 1 < result.covered.size(); ++i) {
    const TimePoint gapStart = result.covered[i].end;
    const TimePoint gapEnd = result.covered[i + 1].start;
    const int64_t gapDays = daysBetween(gapStart, gapEnd);
    if (gapDays < threshold) continue;
    std::vector<std::string> covering;
    for (const DateRange& range : sourceRanges)
      if (spans(range, gapStart, gapEnd))
        covering.push_back(localDay(range.start) + "→" + localDay(range.end));
    // Between the two active days: what the owner's sources hold there and
    // the archive does not, asked of every source, since one that spans no
    // gap, or that the last run never read, may still hold messages here.
    std::optional<size_t> window;
    // Gaps left out here need no answer: one that no range spans becomes uncovered, and one after
    // an incomplete read becomes unscanned.
    if (!covering.empty() && readWasComplete && missing) {
      // The index is taken before the push, so it names the window added next. Not every gap has a
      // window, so positions in `between` and `windows` can differ.
      window = windows.size();
      // Skips the active day that opens the gap, whose messages belong to the period before. For
      // active days 1 March and 10 March the window runs from 2 March 00:00 to 10 March 00:00.
      windows.push_back(Window{gapStart + kSecondsPerDay, gapEnd});
    }
    between.push_back(Between{gapStart, gapEnd, gapDays, std::move(covering), window});
  }
  std::vector<std::map<std::string, bool>> missingIn;
  if (!windows.empty()) missingIn = missing(windows);

  const std::map<std::string, bool> none;
  for (Between& gapHere : between) {
    const TimePoint gapStart = gapHere.start;
    const TimePoint gapEnd = gapHere.end;
    const int64_t gapDays = gapHere.days;
    std::vector<std::string>& covering = gapHere.covering;
    // A gap without a window, or one past the end of a short answer, reads as nothing missing.
    // `none` is declared outside the loop so that this reference stays valid.
    const std::map<std::string, bool>& missingHere =
        gapHere.window && *gapHere.window < missingIn.size() ? missingIn[*gapHere.window] : none;
    const auto keptOutHere = static_cast<int64_t>(
        std::count_if(missingHere.begin(), missingHere.end(), [](const auto& m) { return m.second; }));
    const auto notArchivedHere = static_cast<int64_t>(missingHere.size()) - keptOutHere;
    if (covering.empty()) {
      result.gaps.push_back(makeGap(owner, gapStart, gapEnd, gapDays, GapKind::uncovered, uncoveredNote));
    } else if (!missingHere.empty()) {
      // The kind is quiet here too; the note and the counts set such a gap apart from one where
      // nothing was found.
      CoverageGap gap = makeGap(owner, gapStart, gapEnd, gapDays, GapKind::quiet, "", std::move(covering));
      std::string note;
      if (keptOutHere > 0) {
        note = keptOutNote(keptOutHere);
        gap.keptOut = keptOutHere;
      }
      if (notArchivedHere > 0) {
        // Both notes are full sentences, so a gap with 3 messages kept out and 2 not archived gets
        // one after the other, joined by a space.
        note += (note.empty() ? "" : " ") + notArchivedNote(notArchivedHere);
        gap.notArchived = notArchivedHere;
      }
      gap.note = std::move(note);
      result.gaps.push_back(std::move(gap));
    } else if (readWasComplete) {
      result.gaps.push_back(makeGap(owner, gapStart, gapEnd, gapDays, GapKind::quiet, quietNote, std::move(covering)));
    } else {
      result.gaps.push_back(
          makeGap(owner, gapStart, gapEnd, gapDays, GapKind::unscanned, unscannedNote, std::move(covering)));
    }
  }

  const TimePoint lastEnd = result.covered.back().end;
  // Counted from midnight of the last active day. If `now` lies before it the result is zero or
  // negative, which stays below a positive threshold.
  const int64_t trailingDays = daysBetween(lastEnd, now);
  if (trailingDays >= threshold)
    result.gaps.push_back(makeGap(owner, lastEnd, now, trailingDays, GapKind::trailing, trailingNote));

  result.firstMessage = result.covered.front().start;
  result.lastMessage = lastEnd;
  return result;
}

std::vector<CoverageGap> CoverageAnalyzer::gaps(const std::string& owner, const std::vector<DateRange>& ranges,
                                                TimePoint now) const {
  std::vector<CoverageGap> out;
  if (ranges.empty()) return out;

  std::vector<DateRange> sorted = ranges;
  // Merging looks only at the last merged range, so the ranges must come in order of their start.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const DateRange& a, const DateRange& b) { return a.start < b.start; });

  const double reach = static_cast<double>(gapThresholdDays) * kSecondsPerDay;
  std::vector<DateRange> merged{sorted.front()};
  for (size_t i = 1; i < sorted.size(); ++i) {
    DateRange& m = merged.back();
    if (sorted[i].start <= m.end + reach) {
      // A range may lie inside an earlier one: after January to December, a range from March to
      // April must not pull the end back.
      m.end = std::max(m.end, sorted[i].end);
    } else {
      merged.push_back(sorted[i]);
    }
  }

  for (size_t i = 0; i + 1 < merged.size(); ++i) {
    const int64_t gapDays = daysBetween(merged[i].end, merged[i + 1].start);
    if (gapDays >= gapThresholdDays)
      out.push_back(
          makeGap(owner, merged[i].end, merged[i + 1].start, gapDays, GapKind::uncovered, uncoveredDeclaredNote));
  }

  const TimePoint lastEnd = merged.back().end;
  const int64_t trailingDays = daysBetween(lastEnd, now);
  if (trailingDays >= gapThresholdDays)
    out.push_back(makeGap(owner, lastEnd, now, trailingDays, GapKind::trailing, trailingNote));
  return out;
}

OwnerCoverage CoverageAnalyzer::coverage(const std::string& owner, VorpStore& store,
                                         const std::vector<DateRange>& sourceRanges, TimePoint now,
                                         bool readWasComplete, const MissingMessages& missing) const {
  const std::vector<ActiveDayCount> days = store.activeDays(owner);
  return coverage(owner, days, store.messageCount(owner), sourceRanges, now, readWasComplete, missing);
}

std::vector<CoverageGap> CoverageAnalyzer::gaps(const std::string& owner, VorpStore& store,
                                                const std::vector<DateRange>& sourceRanges, TimePoint now,
                                                bool readWasComplete) const {
  // Leaves `missing` at its default and drops the periods and totals, keeping just the gaps.
  return coverage(owner, store, sourceRanges, now, readWasComplete).gaps;
}

}  // namespace tessaly
