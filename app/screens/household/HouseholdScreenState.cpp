/*
 * Works out everything the household screen displays, as plain strings and flags, from the
 * household and the time passed in. It reads no clock and touches no widget, so the same arguments
 * give the same screen. The view draws the result as it stands.
 */
#include "app/screens/household/HouseholdScreenState.h"

#include "backup/HouseholdStore.h"
#include "common/PlatformWords.h"

namespace penwold {

HouseholdScreenState HouseholdScreenState::make(const tessaly::Household& household, bool loadProblem,
                                                bool hasDestinations, bool hasSources,
                                                const std::string& thisMachineID, tessaly::TimePoint now) {
  HouseholdScreenState s;
  s.linkEnabled = hasDestinations;
  s.linkHelp = hasDestinations
                   ? tessaly::PlatformWords::text("Creates a code to paste on another Mac.")
                   : "Set up shared storage on the Backup screen first. A link code has to point somewhere.";
  s.showLoadProblem = loadProblem;
  const bool attention = household.needsAttention(now, silenceDays);
  s.summarySymbol = attention ? "exclamationmark.triangle.fill" : "checkmark.circle.fill";
  s.summaryTint = attention ? "orange" : "green";
  s.summary = household.summary(now, silenceDays);
  s.showEmpty = household.members.empty();
  // The offer to connect needs both an empty list and no message source on this Mac.
  s.showConnectButton = s.showEmpty && !hasSources;
  for (const auto& member : household.members) {
    Card card;
    card.owner = member.owner;
    card.displayName = member.displayName;
    card.roleWord = member.role == tessaly::Household::Role::host ? "Host" : "Member";
    card.silent = member.isSilent(now, silenceDays);
    card.status = member.statusText(now, silenceDays);
    card.statusTint = card.silent ? "orange" : "secondary";
    card.removeTitle = "Remove " + member.displayName + " from this list?";
    for (const auto& mac : member.macs) {
      MacRow row;
      row.machineID = mac.machineID;
      // An unknown id of this machine is an empty string; the first test keeps it from matching a
      // Mac whose own id is empty.
      row.isThisMac = !thisMachineID.empty() && mac.machineID == thisMachineID;
      row.symbol = row.isThisMac ? "desktopcomputer" : "laptopcomputer";
      row.name = tessaly::HouseholdStore::shownMachineName(mac.displayName, mac.machineID);
      row.status = mac.statusText(now, silenceDays);
      // The limit is 7 × 86400 = 604800 seconds. A run exactly that old is still in time, one
      // second more is behind, and a Mac without a recorded run counts as behind.
      const bool behind = !mac.lastRunAt || now - *mac.lastRunAt > macSilenceSeconds;
      row.statusTint = behind ? "orange" : "secondary";
      // With 1 the line reads "1 new message on its last run", with 3 "3 new messages on its last
      // run"; with 0 it stays unset and the view adds no label.
      if (mac.lastRunMessages >= 1)
        row.countLine = std::to_string(mac.lastRunMessages) +
                        (mac.lastRunMessages == 1 ? " new message" : " new messages") + " on its last run";
      row.accessibleLabel = row.name + ": " + row.status;
      card.macs.push_back(std::move(row));
    }
    s.cards.push_back(std::move(card));
  }
  return s;
}

}  // namespace penwold
