#include "ingest/KeptOutMessages.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

#include "records/AppleDate.h"

namespace tessaly::KeptOutMessages {
namespace {

// Thrown by the receiver once the rows pass the window: it ends the read.
struct PastTheWindow {};

}  // namespace

std::set<std::string> between(const IngesterRegistry& ingesters, const Source& source, const FilterSet& filters,
                              TimePoint from, TimePoint before) {
  std::set<std::string> keptOut;
  bool anyRule = false;
  for (const FilterRule& r : filters.rules(source.id)) anyRule = anyRule || r.enabled;
  if (!anyRule || !(from < before)) return keptOut;
  // A database dates its messages in seconds or in nanoseconds: a start in
  // seconds selects every row of the window in either (in nanoseconds, every
  // row), and the rows come in date order, so the read ends at the window's
  // end all the same. A row limit is what orders a read by date; this one is
  // never reached.
  const auto fromSeconds = static_cast<int64_t>(std::floor(from.secondsSince1970 - appleEpochOffset)) - 1;
  try {
    ingesters.ingestStreaming(
        source, ReadFrom(fromSeconds), std::numeric_limits<int64_t>::max(),
        [&](VorpMessage m) {
          if (!m.date || *m.date < from) return;
          if (!(*m.date < before)) throw PastTheWindow{};
          if (!filters.decide(m.handle, m.chatDisplayName, source.id).archived) keptOut.insert(std::move(m.guid));
        },
        [](VorpAttachment) {});
  } catch (const PastTheWindow&) {
  }
  return keptOut;
}

}  // namespace tessaly::KeptOutMessages
