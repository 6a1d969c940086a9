#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/FullDiskAccessProbe.h"
#include "analysis/PermissionsSummary.h"
#include "analysis/RetentionPolicy.h"
#include "app/ports/NotificationCenter.h"
#include "contacts/ContactsAuthorization.h"

namespace penwold {

// What the settings window's tabs show, as plain values: symbol and tint
// names, weights, texts and which buttons exist. The widgets only draw these.
namespace SettingsPresentation {

// Tints are theme names: "green", "orange", "red", "secondary".
struct Look {
  std::string symbol;
  std::string tint;
  bool semibold = false;
  std::string text;
  friend bool operator==(const Look&, const Look&) = default;
};

// The permissions tab's verdict row.
Look verdictRow(const tessaly::FullDiskAccessProbe::Verdict& verdict, bool scheduleInstalled);
// "Permissions: " + the sentence.
std::string verdictAccessibleLabel(const Look& look);

// One grant row: its icon, title weight, whether the "Optional" badge shows,
// and the one-element accessible label.
struct PermissionRowLook {
  std::string symbol;
  std::string tint;
  bool semiboldTitle = false;
  bool optionalBadge = false;
  std::string accessibleLabel;
  friend bool operator==(const PermissionRowLook&, const PermissionRowLook&) = default;
};
PermissionRowLook permissionRow(const tessaly::PermissionsSummary::Row& row);

// The contacts button of the permissions tab; none for authorized/restricted.
enum class ContactsAction { connect, openSettings };
struct ContactsButton {
  std::string title;
  ContactsAction action = ContactsAction::connect;
  friend bool operator==(const ContactsButton&, const ContactsButton&) = default;
};
std::optional<ContactsButton> contactsButton(tessaly::ContactsAuthorization authorization);

// "250 numbers and addresses from 120 contacts".
std::string contactsLoadedText(int64_t loaded, int64_t scanned);

// "Contact cards go in <folder>; the cards in <misplaced> are not read.":
// shown while the folder is missing and cards lie beside Penwold.conf.
std::string misplacedContactCardsText(const std::string& misplaced, const std::string& folder);

// The archive tab.
// "This archive is what keeps them." is said only where `archiveKeepsThem`
// (the archive holds all the live database holds, and a source reads it).
std::string retentionExplanation(const tessaly::RetentionPolicy::Setting& setting, bool archiveKeepsThem);
std::string retentionTint(const tessaly::RetentionPolicy::Setting& setting);
std::string archivedCountText(std::optional<int64_t> totalUniqueMessages);

// The general tab's note under a folder just chosen that holds no archive
// yet. `sourcesReadBefore`: a run has read the sources (into an archive
// elsewhere), so the nightly run starts none here.
std::string noArchiveNote(bool sourcesReadBefore);
// Why the general tab does not take `chosen`, a folder that holds one
// owner's store: it lies inside an archive folder, `parent`.
std::string ownerFolderRefusal(const std::string& chosen, const std::string& parent);

// The general tab's texts under the schedule toggle.
struct ScheduleTexts {
  bool toggleEnabled = false;
  std::string caption;
  bool showRunsAt = false;        // the 3:30am line and "Show logs"
  bool showBlockedWarning = false;
  friend bool operator==(const ScheduleTexts&, const ScheduleTexts&) = default;
};
// `installedRoot` is the folder the installed run archives into (when
// known) and `shownRoot` the one shown above the switch: when they differ,
// the caption names the installed run's folder.
ScheduleTexts scheduleTexts(bool hasSources, bool scheduleInstalled, const tessaly::PermissionsSummary& summary,
                            const std::optional<std::string>& installedRoot = std::nullopt,
                            const std::string& shownRoot = {});

// The privacy tab's notification row.
enum class NotificationAction { allow, sendTest, openSettings };
struct NotificationRow {
  Look label;
  std::optional<NotificationAction> action;
  std::string buttonTitle;
  bool showBlockedNote = false;  // "Problems are still listed in the Health panel."
  friend bool operator==(const NotificationRow&, const NotificationRow&) = default;
};
NotificationRow notificationRow(NotificationCenter::Authorization authorization);

struct PrivacyPoint {
  std::string symbol;
  std::string title;
  std::string detail;
};
const std::vector<PrivacyPoint>& privacyPoints();

// The "Warn me after" options: label and days, in order.
const std::vector<std::pair<std::string, int64_t>>& stalenessOptions();

}  // namespace SettingsPresentation
}  // namespace penwold
