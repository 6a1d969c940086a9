#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Json.h"
#include "common/TimePoint.h"
#include "settings/ContributingMac.h"

namespace tessaly {

// Who takes part in a household's shared archive and which Macs archive for
// whom. A plain value: every change is made on the caller's copy.
struct Household {
  enum class Role { host, member };

  struct Member {
    std::string owner;
    std::string displayName;
    Role role = Role::member;
    std::vector<ContributingMac> macs;

    // The latest last run among the member's Macs.
    std::optional<TimePoint> lastArchivedAt() const;
    // Silent unless some Mac ran at most afterDays × 86400 seconds ago.
    bool isSilent(TimePoint now, int64_t afterDays) const;
    std::string statusText(TimePoint now, int64_t afterDays) const;

    friend bool operator==(const Member&, const Member&) = default;
  };

  std::string name;
  std::vector<Member> members;

  // The first member whose role is host.
  std::optional<Member> host() const;
  std::vector<Member> silentMembers(TimePoint now, int64_t afterDays) const;
  std::string summary(TimePoint now, int64_t afterDays) const;
  bool needsAttention(TimePoint now, int64_t afterDays) const;

  // Replaces the first member with the same owner (exact text) in place, or
  // appends the member.
  void upsert(const Member& member);
  // Notes one completed run of one Mac for an owner, adding the member (role
  // member, display name the owner capitalised) or the Mac when missing.
  void recordRun(const std::string& owner, const std::string& machineID, const std::string& machineName, TimePoint at,
                 int64_t messages);
  // Removes every member with that owner (exact text).
  void unlink(std::string_view owner);

  friend bool operator==(const Household&, const Household&) = default;
};

namespace HouseholdRoles {

// "host" or "member".
std::string rawValue(Household::Role role);
std::optional<Household::Role> fromRawValue(std::string_view text);
std::string label(Household::Role role);
std::string whatTheyCanSee(Household::Role role);

// Each word (runs between blanks, tabs and line breaks) with its first
// letter upper case and the rest lower case.
std::string capitalized(std::string_view text);

}  // namespace HouseholdRoles

template <>
struct JsonCodec<Household::Member> {
  static Json encode(const Household::Member& member, DateForm form);
  static Household::Member decode(const Json& j, DateForm form);
};

template <>
struct JsonCodec<Household> {
  static Json encode(const Household& household, DateForm form);
  static Household decode(const Json& j, DateForm form);
};

}  // namespace tessaly
