/*
 * Judges how long ago a machine last completed a run, words that for display, and converts the
 * machine's record to and from Json. A missing lastRunAt means that no run has completed, which
 * counts as silent and has its own sentence.
 */
#include "settings/ContributingMac.h"

#include <algorithm>
#include <cmath>

#include "common/PlatformWords.h"
#include "common/CountedWords.h"

namespace tessaly {
namespace {

constexpr double secondsPerDay = 86400.0;

}  // namespace

bool ContributingMac::isSilent(TimePoint now, int64_t afterDays) const {
  if (!lastRunAt) return true;
  const double elapsed = now - *lastRunAt;
  // Compares unrounded seconds, and the limit itself is not silent: for 3 days, 259200 seconds
  // gives false and anything longer true.
  return static_cast<double>(afterDays) * secondsPerDay < elapsed;
}

std::string ContributingMac::statusText(TimePoint now, int64_t afterDays) const {
  if (!lastRunAt) return "Set up, but has never completed a run";
  // Whole days, truncated toward zero; a run "in the future" (two clocks
  // disagreeing) gives a negative or zero count and reads as today.
  const double days = std::trunc((now - *lastRunAt) / secondsPerDay);
  // Converting a double outside the int64_t range is undefined, so the count is first held within
  // it.
  const auto n = static_cast<int64_t>(std::clamp(days, -9.0e18, 9.0e18));
  // Counts whole days: with afterDays 3, a run 3.9 days ago still falls in here, and the advice
  // below starts at 4.
  if (n <= afterDays) {
    if (n < 1) return "Archived today";
    return "Archived " + CountedWords::of(n, " day", " days") + " ago";
  }
  return "Last archived " + std::to_string(n) + PlatformWords::text(" days ago. Check this Mac is on and running.");
}

Json JsonCodec<ContributingMac>::encode(const ContributingMac& mac, DateForm form) {
  Json j = Json::object();
  j["machineID"] = mac.machineID;
  j["displayName"] = mac.displayName;
  j["owner"] = mac.owner;
  JsonWrite::optionalDate(j, "lastRunAt", mac.lastRunAt, form);
  j["lastRunMessages"] = mac.lastRunMessages;
  return j;
}

// The keys must stay those encode() writes, or records already saved no longer read back.
ContributingMac JsonCodec<ContributingMac>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a contributing machine");
  ContributingMac mac;
  mac.machineID = JsonRead::string(j, "machineID");
  mac.displayName = JsonRead::string(j, "displayName");
  mac.owner = JsonRead::string(j, "owner");
  mac.lastRunAt = JsonRead::optionalDate(j, "lastRunAt", form);
  mac.lastRunMessages = JsonRead::int64(j, "lastRunMessages");
  return mac;
}

}  // namespace tessaly
