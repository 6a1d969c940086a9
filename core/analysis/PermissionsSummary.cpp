/*
 * Condenses a Full Disk Access verdict, the schedule flag and the contacts and notification
 * permissions into what a permissions view shows. standing(), headline() and rows() each switch on
 * the same verdict kind, so a new kind has to be handled in all three. They only read the struct's
 * fields; the verdict must have been filled in beforehand, and notChecked yields unknown rather
 * than a guess.
 */
#include "analysis/PermissionsSummary.h"

#include "analysis/GroupedCount.h"
#include "common/PlatformWords.h"

namespace tessaly {
namespace {

using VK = FullDiskAccessProbe::Verdict::Kind;
using Row = PermissionsSummary::Row;
using State = PermissionsSummary::Row::State;

State granted(std::string d) { return {State::Kind::granted, std::move(d)}; }
State denied(std::string d) { return {State::Kind::denied, std::move(d)}; }
State unknown(std::string d) { return {State::Kind::unknown, std::move(d)}; }

}  // namespace

// Takes 0 to 3, the values Standing defines; -1 or 4 gives nothing. The bounds are literals, so a
// new Standing needs them moved as well.
std::optional<PermissionsSummary::Standing> PermissionsSummary::standingFromValue(int value) {
  if (value < 0 || value > 3) return std::nullopt;
  return static_cast<Standing>(value);
}

PermissionsSummary::Standing PermissionsSummary::standing() const {
  switch (fda.kind) {
    // A missing database ranks as ready, since there is nothing that access could be blocking.
    case VK::bothCanRead:
    case VK::noMessagesDatabase: return Standing::ready;
    // An installed schedule turns the same verdict into silentlyBroken, the highest value, because
    // its runs look fine while saving nothing.
    case VK::scheduledBlocked: return scheduleInstalled ? Standing::silentlyBroken : Standing::blocked;
    case VK::bothBlocked: return Standing::blocked;
    case VK::notChecked: return Standing::unknown;
  }
  return Standing::unknown;
}

std::string PermissionsSummary::headline() const {
  switch (fda.kind) {
    case VK::bothCanRead: return "Penwold has everything it needs to archive your messages.";
    case VK::scheduledBlocked:
      // Splits on the schedule exactly as standing() does; change both together, or the headline
      // contradicts the standing.
      if (scheduleInstalled)
        return "Scheduled archiving is running and saving NOTHING. It reports success every night.";
      return "Penwold cannot read your messages. Nothing is being archived.";
    case VK::bothBlocked: return "Penwold cannot read your messages. Nothing is being archived.";
    case VK::notChecked:
      return "Permissions have not been checked, so it is not known whether anything is being archived.";
    case VK::noMessagesDatabase:
      return PlatformWords::text("No Messages database on this Mac, so there is nothing to archive here.");
  }
  return "";
}

std::optional<std::string> PermissionsSummary::remedy() const {
  return fda.remedy();
}

std::vector<Row> PermissionsSummary::rows() const {
  // Without a database neither access row is needed, so both lose their required mark.
  const bool required = fda.kind != VK::noMessagesDatabase;
  const std::string noDatabase = PlatformWords::text("No Messages database on this Mac.");
  State app;
  State scheduled;
  switch (fda.kind) {
    case VK::bothCanRead:
      app = granted("Reads " + GroupedCount::text(fda.appMessages) + " messages.");
      scheduled = granted("Reads " + GroupedCount::text(fda.scheduledMessages) + " messages.");
      break;
    case VK::scheduledBlocked:
      app = granted("Reads " + GroupedCount::text(fda.appMessages) + " messages.");
      scheduled = denied(fda.detail);
      break;
    case VK::bothBlocked:
      app = denied(fda.detail);
      // The verdict's detail already stands on the app row, so this one gets fixed wording.
      scheduled = denied("Blocked as well. Both need adding by hand.");
      break;
    case VK::notChecked:
      app = unknown(fda.reason);
      scheduled = unknown(fda.reason);
      break;
    case VK::noMessagesDatabase:
      app = unknown(noDatabase);
      scheduled = unknown(noDatabase);
      break;
  }
  State contactsState;
  switch (contacts) {
    case ContactsAuthorization::authorized: contactsState = granted("Conversations show names instead of numbers."); break;
    case ContactsAuthorization::denied:
      contactsState = denied("Conversations show phone numbers. Nothing else is affected.");
      break;
    // Shown as unknown, not denied, a state this switch keeps for an explicit denied value.
    case ContactsAuthorization::restricted:
      contactsState =
          unknown(PlatformWords::text("Contacts is unavailable on this Mac. You can still name people by hand."));
      break;
    case ContactsAuthorization::notDetermined:
    case ContactsAuthorization::notRequested:
      contactsState = unknown("Not connected. Conversations show phone numbers.");
      break;
  }
  // Empty means not asked yet. That test must come first, because the next one dereferences the
  // optional.
  const State notifications =
      !notificationsAllowed ? unknown("Not asked yet.")
      : *notificationsAllowed ? granted("You will be told when archiving stops working.")
                              : denied("Alerts are blocked. Problems still appear in the Health panel.");
  // The order is fixed, and contacts and notifications are not required whatever the verdict,
  // since archiving works without them.
  return {Row{"fda-app", "Full Disk Access, this app", app, required},
          Row{"fda-scheduled", "Full Disk Access, scheduled archiver", scheduled, required},
          Row{"contacts", "Contacts", contactsState, false},
          Row{"notifications", "Notifications", notifications, false}};
}

}  // namespace tessaly
