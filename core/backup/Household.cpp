/*
 * Works out who in a household is archiving, words it for the reader, records runs and converts
 * the household to and from JSON. Activity is judged from each Mac's lastRunAt: isSilent feeds
 * silentMembers, which both summary and needsAttention use, so the two agree when given the same
 * time and limit. recordRun edits a copy of a member and puts it back through upsert, which
 * matches owners by exact text. Nothing here locks or saves; that is left to the caller.
 */
#include "backup/Household.h"

#include <algorithm>
#include <cmath>

#include "common/PlatformWords.h"
#include "common/UnicodeText.h"
#include "common/CountedWords.h"

namespace tessaly {
namespace {

constexpr double secondsPerDay = 86400.0;

// Length in bytes of the UTF-8 sequence that starts with `lead` (1 for a
// byte that cannot start one, so malformed text still advances).
size_t sequenceLength(unsigned char lead) {
  // The order of the tests matters: 0xF5 and above fail this one, reach the next and get 1 there.
  // Continuation bytes and the leads 0xC0 and 0xC1, which valid UTF-8 never uses, fall through to
  // 1. The lead 0xC3 of "é" gives 2.
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  if (lead >= 0xE0) return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2) return 2;
  return 1;
}

bool isWordSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

}  // namespace

std::optional<TimePoint> Household::Member::lastArchivedAt() const {
  std::optional<TimePoint> latest;
  for (const ContributingMac& mac : macs) {
    // Macs that have never run carry no time and are passed over, so the result is empty when no
    // Mac has run.
    if (mac.lastRunAt && (!latest || *latest < *mac.lastRunAt)) latest = mac.lastRunAt;
  }
  return latest;
}

// One recent Mac is enough to end the silence, and a member without Macs is silent. The limit
// itself still counts as recent: with afterDays 3, a run exactly 259200 seconds ago is not silent.
// A run dated after `now`, as clocks on different Macs may differ, has a negative age and counts
// as recent too, as long as afterDays is not negative.
bool Household::Member::isSilent(TimePoint now, int64_t afterDays) const {
  const double limit = static_cast<double>(afterDays) * secondsPerDay;
  return std::none_of(macs.begin(), macs.end(),
                      [&](const ContributingMac& mac) { return mac.lastRunAt && now - *mac.lastRunAt <= limit; });
}

std::string Household::Member::statusText(TimePoint now, int64_t afterDays) const {
  if (macs.empty()) return PlatformWords::text("No Mac set up yet");
  const std::optional<TimePoint> last = lastArchivedAt();
  if (!last) return "Set up, but has never completed a run";
  // Rounds toward zero to whole days: 2.9 days become 2.
  const double days = std::trunc((now - *last) / secondsPerDay);
  // Converting a double outside the range of int64_t is undefined behaviour, so the value is first
  // clamped to bounds just inside it.
  const auto d = static_cast<int64_t>(std::clamp(days, -9.0e18, 9.0e18));
  if (d > afterDays)
    return "Last archived " + std::to_string(d) + PlatformWords::text(" days ago. Check their Mac is on and awake.");
  // Reached by any age under one full day, and by a run dated in the future, whose day count is
  // zero or negative.
  if (d < 1) return "Archived today";
  return "Archived " + CountedWords::of(d, " day", " days") + " ago";
}

std::optional<Household::Member> Household::host() const {
  for (const Member& m : members) {
    if (m.role == Role::host) return m;
  }
  return std::nullopt;
}

std::vector<Household::Member> Household::silentMembers(TimePoint now, int64_t afterDays) const {
  std::vector<Member> silent;
  for (const Member& m : members) {
    if (m.isSilent(now, afterDays)) silent.push_back(m);
  }
  return silent;
}

std::string Household::summary(TimePoint now, int64_t afterDays) const {
  if (members.empty()) return "No one linked yet. Add the people whose messages should be archived.";
  const std::vector<Member> silent = silentMembers(now, afterDays);
  // Names the silent members in household order, for example "2 of 5 not archiving: Ann, Ben" for
  // two silent members out of five.
  if (!silent.empty()) {
    std::vector<std::string> names;
    for (const Member& m : silent) names.push_back(m.displayName);
    return std::to_string(silent.size()) + " of " + std::to_string(members.size()) +
           " not archiving: " + joined(names, ", ") +
           PlatformWords::text(". Their history is being lost while their Mac is not running.");
  }
  return CountedWords::of(static_cast<int64_t>(members.size()), " person", " people") +
         " archiving, all up to date.";
}

bool Household::needsAttention(TimePoint now, int64_t afterDays) const {
  return members.empty() || !silentMembers(now, afterDays).empty();
}

void Household::upsert(const Member& member) {
  for (Member& m : members) {
    if (m.owner == member.owner) {
      m = member;
      return;
    }
  }
  members.push_back(member);
}

void Household::recordRun(const std::string& owner, const std::string& machineID, const std::string& machineName,
                          TimePoint at, int64_t messages) {
  // A known member is copied and a new one built, so the Mac is handled the same way for both; the
  // household itself changes only in the upsert at the end.
  Member member;
  auto existing = std::find_if(members.begin(), members.end(), [&](const Member& m) { return m.owner == owner; });
  if (existing != members.end()) {
    member = *existing;
  } else {
    member = Member{owner, HouseholdRoles::capitalized(owner), Role::member, {}};
  }
  auto mac = std::find_if(member.macs.begin(), member.macs.end(),
                          [&](const ContributingMac& m) { return m.machineID == machineID; });
  // The values are replaced, not added up: lastRunMessages holds the count of this run alone. An
  // older `at` would overwrite a newer one, so a caller with reports in uncertain order has to
  // compare times first, as HouseholdStore::merge does.
  if (mac != member.macs.end()) {
    mac->displayName = machineName;
    mac->lastRunAt = at;
    mac->lastRunMessages = messages;
  } else {
    member.macs.push_back(ContributingMac{machineID, machineName, owner, at, messages});
  }
  upsert(member);
}

void Household::unlink(std::string_view owner) {
  std::erase_if(members, [&](const Member& m) { return m.owner == owner; });
}

namespace HouseholdRoles {

// This text is what the codec stores. Changing it would make fromRawValue turn away households
// saved earlier, whereas label is only for display and can change freely.
std::string rawValue(Household::Role role) {
  return role == Household::Role::host ? "host" : "member";
}

// The match is exact, so "Host" gives nothing.
std::optional<Household::Role> fromRawValue(std::string_view text) {
  if (text == "host") return Household::Role::host;
  if (text == "member") return Household::Role::member;
  return std::nullopt;
}

std::string label(Household::Role role) {
  return role == Household::Role::host ? "Host" : "Member";
}

std::string whatTheyCanSee(Household::Role role) {
  if (role == Household::Role::host) {
    return PlatformWords::text(
        "Sets up the shared storage and sees whether everyone's Mac is archiving. Cannot read anyone else's "
        "messages.");
  }
  return "Archives their own messages. Only they can read them.";
}

std::string capitalized(std::string_view text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // Separators are copied through unchanged, so the spacing of the input survives.
    if (isWordSeparator(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    size_t end = i;
    while (end < text.size() && !isWordSeparator(text[end])) ++end;
    // Takes the whole first character, not just its first byte: in "éMILE" the lead byte asks for
    // 2, so "é" is upper-cased, "MILE" is lower-cased and the result is "Émile". The min matters
    // for a character cut off at the end of a word: a lone 0xE2 before a blank asks for 3 bytes
    // but gets 1. Without it, end - i - first would wrap round to a huge length.
    const size_t first = std::min(sequenceLength(static_cast<unsigned char>(text[i])), end - i);
    out += UnicodeText::uppercased(text.substr(i, first));
    out += UnicodeText::lowercased(text.substr(i + first, end - i - first));
    i = end;
  }
  return out;
}

}  // namespace HouseholdRoles

Json JsonCodec<Household::Member>::encode(const Household::Member& member, DateForm form) {
  Json j = Json::object();
  j["owner"] = member.owner;
  j["displayName"] = member.displayName;
  j["role"] = HouseholdRoles::rawValue(member.role);
  j["macs"] = toJsonList(member.macs, form);
  return j;
}

Household::Member JsonCodec<Household::Member>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a household member");
  Household::Member member;
  member.owner = JsonRead::string(j, "owner");
  member.displayName = JsonRead::string(j, "displayName");
  const std::string role = JsonRead::string(j, "role");
  // An unknown role fails the decoding instead of falling back to member, so a damaged value is
  // not quietly replaced at the next save.
  const std::optional<Household::Role> parsed = HouseholdRoles::fromRawValue(role);
  if (!parsed) throw JsonDecodeError("role: \"" + role + "\" is neither \"host\" nor \"member\"");
  member.role = *parsed;
  member.macs = fromJsonList<ContributingMac>(JsonRead::array(j, "macs"), form);
  return member;
}

Json JsonCodec<Household>::encode(const Household& household, DateForm form) {
  Json j = Json::object();
  j["name"] = household.name;
  j["members"] = toJsonList(household.members, form);
  return j;
}

Household JsonCodec<Household>::decode(const Json& j, DateForm form) {
  JsonRead::object(j, "a household");
  Household household;
  household.name = JsonRead::string(j, "name");
  household.members = fromJsonList<Household::Member>(JsonRead::array(j, "members"), form);
  return household;
}

}  // namespace tessaly
