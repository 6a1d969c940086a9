/*
 * Maps a disk access verdict to what the panel shows: headline, symbol, tints, instructions, paths
 * and button states. make() starts from the verdict's headline and lets the verdict's kind fill in
 * the rest; fields a case does not set keep their defaults.
 */
#include "app/screens/health/ScheduledAccessState.h"

#include "records/LiveMessages.h"

namespace penwold {

using Kind = tessaly::FullDiskAccessProbe::Verdict::Kind;

std::string ScheduledAccessState::grantInstructions(const std::string& messagesFolder, const std::string& database) {
  return "Let your user open the Messages folder and read the database in it. The app and the nightly job both run "
         "as you, so once you can read these, both can:\n\n"
         "  " + messagesFolder + "\n"
         "  " + database + "\n\n"
         "Set their permissions in the file manager (Properties › Permissions): the folder needs read and open "
         "access, the database read access.";
}

ScheduledAccessState ScheduledAccessState::make(const tessaly::FullDiskAccessProbe::Verdict& verdict, bool isProbing,
                                                const std::string& homeFolder, std::optional<bool> scheduleInstalled) {
  ScheduledAccessState s;
  s.headline = verdict.headline();
  const std::string folder = tessaly::LiveMessages::folder(homeFolder);
  const std::string database = tessaly::LiveMessages::database(homeFolder);
  switch (verdict.kind) {
    case Kind::bothCanRead:
      // Comparing the optional with false holds just when it contains false. An empty one, meaning
      // the schedule was not asked about, falls through to the green result below.
      if (scheduleInstalled == false) {
        // A run that could read but never starts archives nothing: no tick.
        s.symbol = "minus.circle";
        s.tint = "orange";
        s.semibold = true;
        s.headline = scheduleOffHeadline;
        s.headlineTint = "orange";
        // The verdict's own headline moves down to the detail, so the good news about access is
        // still told under the warning.
        s.detail = verdict.headline();
        break;
      }
      s.symbol = "checkmark.seal.fill";
      s.tint = "green";
      s.headlineTint = "primary";
      break;
    // Both kinds share texts, paths and the open button; symbol and tint tell them apart, red for
    // scheduledBlocked and orange for bothBlocked.
    case Kind::scheduledBlocked:
    case Kind::bothBlocked:
      s.symbol = verdict.kind == Kind::scheduledBlocked ? "exclamationmark.octagon.fill" : "lock.slash.fill";
      s.tint = verdict.kind == Kind::scheduledBlocked ? "red" : "orange";
      s.semibold = true;
      s.headlineTint = s.tint;
      s.detail = verdict.detail;
      s.instructions = grantInstructions(folder, database);
      s.paths = {folder, database};
      s.showOpenButton = true;
      break;
    // Nothing is known yet, so no detail is set, but the paths and the open button are still
    // offered.
    case Kind::notChecked:
      s.symbol = "questionmark.circle";
      s.tint = "secondary";
      s.semibold = true;
      s.headlineTint = "secondary";
      s.instructions = tessaly::FullDiskAccessProbe::recheckRemedy;
      s.paths = {folder, database};
      s.showOpenButton = true;
      break;
    // Gives no instructions, paths or open button, as there is no database to grant access to.
    case Kind::noMessagesDatabase:
      s.symbol = "minus.circle";
      s.tint = "secondary";
      s.headlineTint = "secondary";
      break;
  }
  // Set after the switch because a probe can run under any verdict; the earlier verdict stays on
  // display meanwhile.
  s.checkLabel = isProbing ? "Checking…" : "Check now";
  s.checkEnabled = !isProbing;
  return s;
}

}  // namespace penwold
