#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/FullDiskAccessProbe.h"
#include "contacts/ContactsAuthorization.h"

namespace tessaly {

// What the system lets the app and the scheduled job do, condensed for the
// permissions tab: one standing, a headline, an optional remedy and four rows.
struct PermissionsSummary {
  // Ordered by value: ready sorts first, silentlyBroken last.
  enum class Standing { ready = 0, blocked = 1, unknown = 2, silentlyBroken = 3 };

  struct Row {
    struct State {
      enum class Kind { granted, denied, unknown };
      Kind kind = Kind::unknown;
      std::string detail;
      friend bool operator==(const State&, const State&) = default;
    };
    std::string id;
    std::string title;
    State state;
    bool isRequired = false;
    friend bool operator==(const Row&, const Row&) = default;
  };

  bool scheduleInstalled = false;
  FullDiskAccessProbe::Verdict fda;
  ContactsAuthorization contacts = ContactsAuthorization::notDetermined;
  std::optional<bool> notificationsAllowed;

  static std::optional<Standing> standingFromValue(int value);
  static bool isHealthy(Standing s) { return s == Standing::ready; }
  static bool mayShowAsHealthy(Standing s) { return s == Standing::ready; }

  Standing standing() const;
  std::string headline() const;
  std::optional<std::string> remedy() const;
  std::vector<Row> rows() const;
  bool contactsGranted() const { return contacts == ContactsAuthorization::authorized; }

  friend bool operator==(const PermissionsSummary&, const PermissionsSummary&) = default;
};

}  // namespace tessaly
