/*
 * Turns a retention setting and a handful of counts into report wording, and moves both to and
 * from JSON. The wording methods branch on the setting's kind and work only on the struct's own
 * fields, so those must be filled in first. Advice is decided as a value in one place and worded
 * separately, so a caller that tests the kind and one that prints the text reach the same
 * decision. The shorter overloads only supply defaults and pass on to the full ones.
 */
#include "analysis/RetentionPolicy.h"

#include <algorithm>

#include "analysis/GroupedCount.h"
#include "common/ByteCountFormat.h"

namespace tessaly {
namespace {

using std::to_string;
using Kind = RetentionPolicy::Setting::Kind;

// 365.25 days of 86400 seconds, so leap days average out over a long span.
constexpr double kSecondsPerYear = 31557600.0;

}  // namespace

std::string RetentionPolicy::Setting::appleLabel() const {
  switch (kind) {
    case Kind::forever: return "Forever";
    case Kind::unknown: return "Unknown";
    case Kind::days:
      if (days == 365) return "One Year";
      if (days == 30) return "30 Days";
      return to_string(days) + " Days";
  }
  // Reached only if kind holds a value outside its enumerators; without it such a value would run
  // off the end of the function, which is undefined.
  return "Unknown";
}

// Empty for both forever and unknown, so a caller that must tell those two apart has to look at
// kind.
std::optional<int64_t> RetentionPolicy::Setting::retainedDays() const {
  if (kind == Kind::days) return days;
  return std::nullopt;
}

std::vector<RetentionPolicy::Setting> RetentionPolicy::selectableOptions() {
  return {Setting::forever(), Setting::keepDays(365), Setting::keepDays(30)};
}

std::string RetentionPolicy::headline() const {
  // With 100 live messages, 100 archived gives true and 99 gives false. The first test keeps an
  // empty archive from passing when the live count is zero too.
  return headline(archivedMessages > 0 && liveMessages <= archivedMessages);
}

std::string RetentionPolicy::headline(bool archiveKeepsThem) const {
  switch (setting.kind) {
    case Kind::forever:
      return "Your Mac is set to keep messages forever, so nothing is being deleted by policy. The archive still "
             "protects against device loss, and lets you reclaim attachment space.";
    case Kind::unknown:
      return "Could not read your Messages retention setting (" + setting.reason +
             "), so whether your Mac is deleting old messages is UNKNOWN. Check Messages, Settings, General, Keep "
             "messages.";
    case Kind::days: {
      const std::string period = setting.days == 365 ? "one year" : to_string(setting.days) + " days";
      std::string text = "Your Mac deletes messages older than " + period + ".";
      // A positive count wins over the general sentence, so archiveKeepsThem changes the text only
      // when onlyInArchive is below 1.
      if (onlyInArchive >= 1)
        text += " " + GroupedCount::text(onlyInArchive) + " messages exist only in this archive.";
      else if (archiveKeepsThem)
        text += " This archive is what keeps them.";
      return text;
    }
  }
  return "";
}

std::string RetentionPolicy::attachmentSizeDescription() const {
  return ByteCountFormat::file(liveAttachmentBytes);
}

std::optional<double> RetentionPolicy::extraYearsCovered() const {
  // The comparison is strict: equal dates, or an archive that starts later, give no value, so a
  // result is above zero.
  if (!liveOldest || !archiveOldest || !(*liveOldest > *archiveOldest)) return std::nullopt;
  return (*liveOldest - *archiveOldest) / kSecondsPerYear;
}

bool RetentionPolicy::isStandardOption() const {
  // Held in a local because each call builds a new vector, and begin and end must come from the
  // same one. Equality covers days as well as kind, so 90 days is not a standard option.
  const auto options = selectableOptions();
  return std::find(options.begin(), options.end(), setting) != options.end();
}

RetentionPolicy::Advice RetentionPolicy::advice(bool archiveCoversLiveWindow) const {
  return advice(archiveCoversLiveWindow, std::nullopt);
}

std::string RetentionPolicy::adviceText(bool archiveCoversLiveWindow) const {
  return adviceText(archiveCoversLiveWindow, std::nullopt);
}

RetentionPolicy::Advice RetentionPolicy::advice(bool archiveCoversLiveWindow,
                                                std::optional<int64_t> missingLiveMessages) const {
  // Tested before the setting, so no advice to shorten the window can come out while coverage is
  // lacking. The count is clamped: 100 live and 120 archived would give -20 and becomes 0, while a
  // passed count of 5 is used as it is.
  if (!archiveCoversLiveWindow)
    return {Advice::Kind::archiveFirst,
            std::max<int64_t>(missingLiveMessages.value_or(liveMessages - archivedMessages), 0), 0};
  // 365 days lands here. 30 days or fewer, like an unknown setting, falls through to the default
  // Advice, worded as no change.
  if (setting.kind == Kind::days && setting.days > 30) return {Advice::Kind::canReclaimMore, 0, setting.days};
  if (setting.kind == Kind::forever) return {Advice::Kind::canSwitchFromForever, 0, 0};
  return {};
}

std::string RetentionPolicy::adviceText(bool archiveCoversLiveWindow,
                                        std::optional<int64_t> missingLiveMessages) const {
  const Advice a = advice(archiveCoversLiveWindow, missingLiveMessages);
  switch (a.kind) {
    case Advice::Kind::archiveFirst:
      return "Do not change this setting yet. The archive is behind the live database by about " +
             GroupedCount::text(a.missing) + " messages. Run a scan first.";
    case Advice::Kind::canReclaimMore:
      return "Your Mac keeps " + to_string(a.currentDays) +
             " days and this archive already covers that. macOS only offers Forever, One Year and 30 Days, so 30 "
             "Days is the one remaining step, freeing most of " +
             attachmentSizeDescription() + " here and the same again on every other Mac.";
    case Advice::Kind::canSwitchFromForever:
      return "Your Mac keeps everything, so all " + attachmentSizeDescription() +
             " of attachments sits on this disk as a second copy. With the archive covering it, One Year or 30 Days "
             "reclaims most of that. macOS offers no other values.";
    case Advice::Kind::unknown: return "No change recommended.";
  }
  return "No change recommended.";
}

// The kind is the single key and its payload sits in a nested object, so 30 days becomes
// {"days":{"_0":30}}. The decoder matches these exact names, so change both together.
Json JsonCodec<RetentionPolicy::Setting>::encode(const RetentionPolicy::Setting& s, DateForm) {
  switch (s.kind) {
    case Kind::forever: return Json{{"forever", Json::object()}};
    case Kind::days: return Json{{"days", Json{{"_0", s.days}}}};
    case Kind::unknown: return Json{{"unknown", Json{{"reason", s.reason}}}};
  }
  return Json::object();
}

RetentionPolicy::Setting JsonCodec<RetentionPolicy::Setting>::decode(const Json& j, DateForm) {
  JsonRead::object(j, "a retention setting");
  // Must come before begin() is read: an empty object has no first entry, and with two keys the
  // choice of kind would be ambiguous.
  if (j.size() != 1) throw JsonDecodeError("Invalid number of keys found, expected one.");
  const auto first = j.begin();
  const std::string key = first.key();
  const Json& value = first.value();
  if (key == "forever") {
    JsonRead::object(value, "forever");
    return RetentionPolicy::Setting::forever();
  }
  if (key == "days") return RetentionPolicy::Setting::keepDays(JsonRead::int64(value, "_0"));
  if (key == "unknown") return RetentionPolicy::Setting::unknownBecause(JsonRead::string(value, "reason"));
  throw JsonDecodeError("\"" + key + "\" is not a retention setting");
}

// The form matters only for the two dates; the setting's codec takes it but ignores it.
Json JsonCodec<RetentionPolicy>::encode(const RetentionPolicy& p, DateForm form) {
  Json j = Json::object();
  j["setting"] = toJson(p.setting, form);
  j["liveMessages"] = p.liveMessages;
  j["archivedMessages"] = p.archivedMessages;
  j["onlyInArchive"] = p.onlyInArchive;
  JsonWrite::optionalDate(j, "liveOldest", p.liveOldest, form);
  JsonWrite::optionalDate(j, "archiveOldest", p.archiveOldest, form);
  j["liveAttachmentBytes"] = p.liveAttachmentBytes;
  return j;
}

RetentionPolicy JsonCodec<RetentionPolicy>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a retention policy");
  RetentionPolicy p;
  p.setting = fromJson<RetentionPolicy::Setting>(JsonRead::require(j, "setting"), form);
  p.liveMessages = JsonRead::int64(j, "liveMessages");
  p.archivedMessages = JsonRead::int64(j, "archivedMessages");
  p.onlyInArchive = JsonRead::int64(j, "onlyInArchive");
  p.liveOldest = JsonRead::optionalDate(j, "liveOldest", form);
  p.archiveOldest = JsonRead::optionalDate(j, "archiveOldest", form);
  p.liveAttachmentBytes = JsonRead::int64(j, "liveAttachmentBytes");
  return p;
}

}  // namespace tessaly
