/*
 * Turns model states into the words, symbol names, tints and button actions that the settings tabs
 * show. The functions build no widgets and change no model: each result depends only on the
 * arguments, apart from two fixed lists that are built on first use. The tabs call them on each
 * redraw, and again on a click to learn which action a button stands for, so title and action come
 * from one place. Switches over states list their cases without a default, with a plain fallback
 * after the switch.
 */
#include "app/screens/settings/SettingsPresentation.h"

#include "analysis/GroupedCount.h"
#include "common/PlatformWords.h"

namespace penwold::SettingsPresentation {

using tessaly::ContactsAuthorization;
using Verdict = tessaly::FullDiskAccessProbe::Verdict;
using Kind = Verdict::Kind;

namespace {
// Shared by the two verdicts that report a complete stop, so their wording cannot drift apart.
const char* const cannotRead = "Penwold cannot read your messages. Nothing is being archived.";
}

// The values in each Look are symbol, tint, semibold and text. Only the two green verdicts use
// normal weight; the red and orange ones stand out in semibold. The schedule matters for
// scheduledBlocked alone: with a run installed the text warns about that run, without one it is
// the same as for bothBlocked.
Look verdictRow(const Verdict& verdict, bool scheduleInstalled) {
  switch (verdict.kind) {
    case Kind::bothCanRead:
      return {"checkmark.seal.fill", "green", false, "Penwold has everything it needs to archive your messages."};
    case Kind::scheduledBlocked:
      if (scheduleInstalled) {
        return {"exclamationmark.triangle.fill", "red", true,
                "Scheduled archiving is running and saving NOTHING. It reports success every night."};
      }
      return {"xmark.octagon.fill", "red", true, cannotRead};
    case Kind::bothBlocked: return {"xmark.octagon.fill", "red", true, cannotRead};
    case Kind::notChecked:
      return {"questionmark.circle.fill", "orange", true,
              "Permissions have not been checked, so it is not known whether anything is being archived."};
    case Kind::noMessagesDatabase:
      return {"checkmark.seal.fill", "green", false,
              tessaly::PlatformWords::text("No Messages database on this Mac, so there is nothing to archive here.")};
  }
  // Reached only by a value outside the listed kinds. Leaving out a default lets compilers that
  // check enum switches point to a kind that has no case.
  return {};
}

// The text gets a prefix because a screen reader gives it without its surroundings.
std::string verdictAccessibleLabel(const Look& look) { return "Permissions: " + look.text; }

// Whether the grant is required sets the title weight and badge, and also how a refusal looks: a
// required grant that is denied gets a red triangle, an optional one a muted slashed circle.
// Granted and unknown look the same for both.
PermissionRowLook permissionRow(const tessaly::PermissionsSummary::Row& row) {
  using StateKind = tessaly::PermissionsSummary::Row::State::Kind;
  PermissionRowLook look;
  look.semiboldTitle = row.isRequired;
  look.optionalBadge = !row.isRequired;
  std::string stateWord;
  switch (row.state.kind) {
    case StateKind::granted:
      look.symbol = "checkmark.circle.fill";
      look.tint = "green";
      stateWord = "granted";
      break;
    case StateKind::denied:
      look.symbol = row.isRequired ? "exclamationmark.triangle.fill" : "circle.slash";
      look.tint = row.isRequired ? "red" : "secondary";
      stateWord = "not granted";
      break;
    case StateKind::unknown:
      look.symbol = "questionmark.circle";
      look.tint = "orange";
      stateWord = "not known";
      break;
  }
  // The state is spelled out because the icon and its colour say nothing to a screen reader. A
  // denied row titled "Contacts" gives "Contacts: not granted. " followed by the detail.
  look.accessibleLabel = row.title + ": " + stateWord + ". " + row.state.detail;
  return look;
}

// The button connects while access has not been asked for or decided, and leads to the settings
// once it was denied. Authorized and restricted give no value, which callers must take as no
// button and no action.
std::optional<ContactsButton> contactsButton(ContactsAuthorization authorization) {
  switch (authorization) {
    case ContactsAuthorization::notDetermined:
    case ContactsAuthorization::notRequested: return ContactsButton{"Connect Contacts", ContactsAction::connect};
    case ContactsAuthorization::denied: return ContactsButton{"Contacts Settings", ContactsAction::openSettings};
    case ContactsAuthorization::authorized:
    case ContactsAuthorization::restricted: return std::nullopt;
  }
  return std::nullopt;
}

// Only a loaded count of exactly 1 takes the singular: 1 and 3 give "1 number and address from 3
// contacts", while 0 takes the plural.
std::string contactsLoadedText(int64_t loaded, int64_t scanned) {
  return std::to_string(loaded) + (loaded == 1 ? " number and address" : " numbers and addresses") + " from " +
         std::to_string(scanned) + " contacts";
}

std::string misplacedContactCardsText(const std::string& misplaced, const std::string& folder) {
  return "Contact cards go in " + folder + "; the cards in " + misplaced + " are not read.";
}

// archiveKeepsThem counts only for a limit in days, and setting.reason is used only for unknown. A
// limit of 365 is worded "one year"; 30 becomes "30 days".
std::string retentionExplanation(const tessaly::RetentionPolicy::Setting& setting, bool archiveKeepsThem) {
  using SettingKind = tessaly::RetentionPolicy::Setting::Kind;
  switch (setting.kind) {
    case SettingKind::days: {
      const std::string span = setting.days == 365 ? "one year" : std::to_string(setting.days) + " days";
      return "Your Mac deletes messages older than " + span + " on a rolling basis." +
             (archiveKeepsThem ? " This archive is what keeps them." : "");
    }
    case SettingKind::unknown:
      return tessaly::PlatformWords::text("Could not read this setting (" + setting.reason +
                                          "), so whether your Mac is deleting old messages is UNKNOWN.");
    case SettingKind::forever:
      return tessaly::PlatformWords::text(
          "Nothing is deleted by policy. The archive still protects against losing this Mac.");
  }
  return {};
}

// Orange is kept for the one setting under which messages are being deleted; an unknown setting is
// not coloured as a warning.
std::string retentionTint(const tessaly::RetentionPolicy::Setting& setting) {
  return setting.kind == tessaly::RetentionPolicy::Setting::Kind::days ? "orange" : "secondary";
}

// No value and zero mean different things: without a total no scan has run, while 0 is a real
// count and is formatted as one.
std::string archivedCountText(std::optional<int64_t> totalUniqueMessages) {
  if (!totalUniqueMessages) return "No scan has run yet";
  return tessaly::GroupedCount::text(*totalUniqueMessages);
}

// sourcesReadBefore chooses between two different outcomes of the next nightly run: copying the
// whole history, or archiving nothing until a scan has started the new archive.
std::string noArchiveNote(bool sourcesReadBefore) {
  // The archive decides what a run skips: a new one reads every source whole.
  if (!sourcesReadBefore) return "This location holds no archive yet. The next run copies your whole history here.";
  // Only what the sources still hold can come here; what only the old
  // archive holds stays there.
  return "This location holds no archive yet. The next scan starts a new archive here from what your sources still "
         "hold; until then the nightly run archives nothing and says so on Health, since your messages were "
         "archived elsewhere before.";
}

std::string ownerFolderRefusal(const std::string& chosen, const std::string& parent) {
  return chosen + " holds one person's archive (its vorp.db), so it lies inside an archive folder: choose the folder "
                  "that holds it, " +
         parent + ", to keep archiving there.";
}

// The order of the checks sets the priority: a missing source hides everything about the schedule,
// even if a run is installed, and the time and blocked warning are turned on only when a source
// exists and the run is installed.
ScheduleTexts scheduleTexts(bool hasSources, bool scheduleInstalled, const tessaly::PermissionsSummary& summary,
                            const std::optional<std::string>& installedRoot, const std::string& shownRoot) {
  ScheduleTexts texts;
  texts.toggleEnabled = hasSources;
  if (!hasSources) {
    texts.caption = "Connect a source first.";
  } else if (!scheduleInstalled) {
    texts.caption = "Without this, the archive only updates when you scan by hand.";
  } else {
    // A run that could not follow the folder chosen above still archives
    // where it was installed for: the caption names that folder.
    const bool elsewhere = installedRoot && *installedRoot != shownRoot;
    // With installedRoot "/a" and shownRoot "/b" the caption starts "Runs at 3:30am into /a, not
    // into the folder above." An unknown installedRoot gives the short form. The roots are
    // compared as text, so both must be written in the same way to count as one folder.
    texts.caption = (elsewhere ? "Runs at 3:30am into " + *installedRoot + ", not into the folder above."
                               : std::string("Runs at 3:30am.")) +
                    " Incremental, so a run only reads messages newer than the last successful one.";
    texts.showRunsAt = true;
    // The warning needs both the summary's own record of an installed schedule and a verdict that
    // blocks scheduled runs; the scheduleInstalled argument alone is not enough.
    texts.showBlockedWarning = summary.scheduleInstalled && summary.fda.kind == Kind::scheduledBlocked;
  }
  return texts;
}

// Each result holds the label, the action, the button title and whether to show the blocked note,
// which is set for denied alone. Authorized and provisional both offer a test, but the quiet
// delivery of provisional is marked in orange.
NotificationRow notificationRow(NotificationCenter::Authorization authorization) {
  using A = NotificationCenter::Authorization;
  switch (authorization) {
    case A::notDetermined: return {{"bell", "secondary", false, "Not asked yet"}, NotificationAction::allow, "Allow", false};
    case A::authorized:
      return {{"checkmark.circle", "green", false, "Notifications allowed"}, NotificationAction::sendTest,
              "Send a test", false};
    case A::provisional:
      return {{"bell.badge", "orange", false, "Delivered quietly to Notification Centre"},
              NotificationAction::sendTest, "Send a test", false};
    case A::denied:
      return {{"bell.slash", "orange", false, "Notifications are blocked"}, NotificationAction::openSettings,
              "Open Settings", true};
    case A::unavailable: return {{"bell.slash", "secondary", false, "Notifications unavailable"}, std::nullopt, "", false};
  }
  return {};
}

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference. Text passed through PlatformWords is therefore fixed at that first call.
const std::vector<PrivacyPoint>& privacyPoints() {
  static const std::vector<PrivacyPoint> points = {
      {"hand.raised", "No telemetry",
       tessaly::PlatformWords::text(
           "Message content never leaves this Mac. There is no analytics service, no crash reporter and no account.")},
      {"lock", "Sources are read-only",
       "Every source database is opened immutable. Penwold has never written to your Messages database and "
       "cannot."},
      {"person.text.rectangle", "Names are display only",
       "The phone number or email stored with each message is never rewritten. That identifier is what the "
       "archive can be checked against."},
  };
  return points;
}

// Each pair is the label shown and the number of days stored when it is picked. A stored value
// matches only an exact number: 7 selects "7 days", while 5 selects nothing. Removing an option
// therefore leaves the picker blank for users who had chosen it.
const std::vector<std::pair<std::string, int64_t>>& stalenessOptions() {
  static const std::vector<std::pair<std::string, int64_t>> options = {
      {"2 days", 2}, {"7 days", 7}, {"14 days", 14}, {"30 days", 30}};
  return options;
}

}  // namespace penwold::SettingsPresentation
