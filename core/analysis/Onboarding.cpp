/*
 * Works out what a first-time setup says and when its user may move on. It keeps no state of its
 * own: the caller passes a State with the current step and the results so far, gate() picks the
 * check for that step, and canAdvance(), advance() and advanceLabel() act on the outcome. A gate
 * is satisfied, a warning the user may pass, or a block. Steps gives each step its texts and
 * neighbours, while the welcome texts and summary() put the retention setting and the results into
 * sentences.
 */
#include "analysis/Onboarding.h"

#include "analysis/GroupedCount.h"

namespace tessaly::Onboarding {
namespace {

using VK = FullDiskAccessProbe::Verdict::Kind;
using SK = RetentionPolicy::Setting::Kind;

// days(n) with n below 1 counts as Forever.
bool deleting(const RetentionPolicy::Setting& s) {
  // claim(), the welcome texts and summary() ask this first, so a setting of 0 days gets their
  // wording for keeping messages forever.
  return s.kind == SK::days && s.days >= 1;
}

// The caller words the year to suit its sentence: 365 gives "a year" or "one year" as passed in,
// 30 gives "30 days".
std::string period(int64_t days, const char* year) {
  return days == 365 ? std::string(year) : std::to_string(days) + " days";
}

}  // namespace

namespace Steps {

std::string rawValue(Step step) {
  switch (step) {
    case Step::welcome: return "welcome";
    case Step::fullDiskAccess: return "fullDiskAccess";
    case Step::archiveChoice: return "archiveChoice";
    case Step::firstScan: return "firstScan";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so a
  // compiler that warns of unhandled enumerators can point out a step added later.
  return "";
}

// Compares with what rawValue() returns, so the two cannot drift apart. The match is exact, case
// included, and other text gives none.
std::optional<Step> fromRawValue(std::string_view text) {
  for (Step s : allCases)
    if (rawValue(s) == text) return s;
  return std::nullopt;
}

std::string title(Step step) {
  switch (step) {
    case Step::welcome: return "What this does";
    case Step::fullDiskAccess: return "Permission to read your messages";
    case Step::archiveChoice: return "Your archive";
    case Step::firstScan: return "First archive";
  }
  return "";
}

std::string subtitle(Step step) {
  switch (step) {
    case Step::welcome: return "What your Mac keeps, and what it does not.";
    case Step::fullDiskAccess: return "macOS hides your messages from apps until you allow this.";
    case Step::archiveChoice: return "Start fresh, or join the archive on another Mac.";
    case Step::firstScan: return "Archive what is here now, then keep doing it.";
  }
  return "";
}

int64_t position(Step step) {
  return static_cast<int64_t>(step) + 1;
}

// Moves by the enumerator's number, so Step must stay numbered without gaps, in the order the
// steps are shown, with firstScan last. A step added after firstScan would not be reached from it.
std::optional<Step> next(Step step) {
  if (step == Step::firstScan) return std::nullopt;
  return static_cast<Step>(static_cast<int>(step) + 1);
}

// Relies on the same numbering, with welcome first: nothing comes before it.
std::optional<Step> previous(Step step) {
  if (step == Step::welcome) return std::nullopt;
  return static_cast<Step>(static_cast<int>(step) - 1);
}

}  // namespace Steps

// Any one of the three is enough to keep the setup away, so a Mac that already has sources is not
// shown it even if it was neither finished nor skipped.
bool shouldPresent(bool hasSources, bool completed, bool skipped) {
  return !hasSources && !completed && !skipped;
}

RetentionClaim claim(const RetentionPolicy::Setting& setting) {
  if (deleting(setting)) return {RetentionClaim::Kind::deleting, setting.days, {}};
  if (setting.kind == SK::unknown) return {RetentionClaim::Kind::unknown, 0, setting.reason};
  // Left for a setting that keeps messages, a day count below 1 included: a default
  // RetentionClaim.
  return {};
}

std::string welcomeHeadline(const RetentionPolicy::Setting& setting) {
  if (deleting(setting))
    return "Your Mac is deleting messages " +
           (setting.days == 365 ? std::string("older than one year") : "older than " + std::to_string(setting.days) + " days") +
           ".";
  if (setting.kind == SK::unknown) return "Whether your Mac is deleting old messages is unknown.";
  return "Your Mac is set to keep messages forever.";
}

std::string welcomeBody(const RetentionPolicy::Setting& setting) {
  if (deleting(setting))
    return "Messages, Settings, General, Keep messages is set to " + setting.appleLabel() + ". Anything older than " +
           period(setting.days, "a year") +
           " is removed from this Mac on a rolling basis, and it is not announced when it happens. Most people find "
           "out years later, looking for a conversation that is already gone. Penwold copies your history into an "
           "archive you keep, before that window moves past it.";
  // An unreadable setting gets a text of its own, with the reason, so that it is not taken for
  // either deleting or keeping.
  if (setting.kind == SK::unknown)
    return "Your Messages retention setting could not be read (" + setting.reason +
           "), so whether this Mac is deleting old messages is genuinely unknown. Check Messages, Settings, General, "
           "Keep messages. Penwold archives your history either way.";
  return "Nothing is being deleted by policy right now, so there is no rush. An archive still matters: it survives a "
         "lost, stolen or wiped Mac, it survives someone changing this setting later, and once it is complete you "
         "can safely switch to a smaller window and reclaim the attachment space that is currently duplicated on "
         "every Mac you own.";
}

// Only a check that has not completed blocks. A denied permission warns instead, so the user can
// carry on without granting it, and a Mac with no Messages database passes, having nothing to
// read.
StepGate fullDiskAccessGate(const FullDiskAccessProbe::Verdict& verdict) {
  switch (verdict.kind) {
    case VK::bothCanRead:
    case VK::noMessagesDatabase: return StepGate::satisfied();
    case VK::scheduledBlocked:
      return StepGate::warning(
          "You can carry on, but scheduled archiving will NOT work on this Mac. This app can read your messages and "
          "the nightly job cannot, so it will run every night, report success, and save nothing. Add the qxctl path "
          "above and check again.");
    case VK::bothBlocked:
      return StepGate::warning(
          "You can carry on, but nothing on this Mac will be archived until Full Disk Access is granted. Penwold "
          "cannot read your messages at all right now.");
    case VK::notChecked: return StepGate::blocked("The check has not completed yet (" + verdict.reason + "). Run it again.");
  }
  return StepGate::satisfied();
}

// Stricter than being allowed to go on: a warning lets the user continue but is not satisfied
// here.
bool fullDiskAccessSatisfied(const FullDiskAccessProbe::Verdict& verdict) {
  return fullDiskAccessGate(verdict).kind == StepGate::Kind::satisfied;
}

// Joining depends on joinCompleted alone; the archive's name is looked at only for a new archive.
StepGate archiveGate(const std::optional<ArchiveChoice>& choice, bool joinCompleted, const std::string& resolvedOwner) {
  if (!choice) return StepGate::blocked("Choose whether this Mac starts a new archive or joins one that already exists.");
  if (*choice == ArchiveChoice::joinExisting)
    return joinCompleted ? StepGate::satisfied()
                         : StepGate::blocked("Paste the code from the Mac that already has the archive, and finish joining.");
  // Blanks and tabs only; line breaks are not trimmed.
  const size_t first = resolvedOwner.find_first_not_of(" \t");
  // npos covers both an empty name and one of blanks only: "  " is blocked, " Ann" passes. The
  // name itself is not changed, so summary() quotes it with its blanks.
  if (first == std::string::npos)
    return StepGate::blocked("An archive name is required, so this Mac's messages have somewhere to go.");
  return StepGate::satisfied();
}

StepGate firstScanGate(const ScanOutcome& outcome) {
  switch (outcome.kind) {
    case ScanOutcome::Kind::notRun: return StepGate::blocked("Run the first archive so there is something to check.");
    case ScanOutcome::Kind::running: return StepGate::blocked("The first archive is still running.");
    case ScanOutcome::Kind::completed:
      // Success alone is not enough: a run that archived 0 messages warns, and so does a failed
      // one. Neither blocks, so the setup can still be finished.
      if (outcome.archived > 0) return StepGate::satisfied();
      return StepGate::warning(
          "The scan finished and archived NOTHING. That is what a missing Full Disk Access grant looks like: the run "
          "completes, reports success and saves nothing. Go back and check the permission step before relying on "
          "this.");
    case ScanOutcome::Kind::failed: return StepGate::warning("The first archive failed: " + outcome.text);
  }
  return StepGate::satisfied();
}

std::string scanResultText(const ScanOutcome& outcome) {
  switch (outcome.kind) {
    case ScanOutcome::Kind::notRun: return "Not run yet.";
    case ScanOutcome::Kind::running: return "Archiving\u2026";
    case ScanOutcome::Kind::completed:
      if (outcome.archived < 1) return "The scan completed and archived 0 messages.";
      return GroupedCount::text(outcome.archived) + " message" + (outcome.archived == 1 ? "" : "s") +
             " are now in your archive.";
    case ScanOutcome::Kind::failed: return "The first archive failed: " + outcome.text;
  }
  return "";
}

// The single place where a step is matched to its check. The functions below go through it, so
// button, label and movement agree for the same State.
StepGate gate(const State& state) {
  switch (state.step) {
    case Step::welcome: return StepGate::satisfied();
    case Step::fullDiskAccess: return fullDiskAccessGate(state.fdaVerdict);
    case Step::archiveChoice: return archiveGate(state.archiveChoice, state.joinCompleted, state.resolvedOwner);
    case Step::firstScan: return firstScanGate(state.scan);
  }
  return StepGate::satisfied();
}

bool canAdvance(const State& state) {
  return gate(state).kind != StepGate::Kind::blocked;
}

bool canAdvanceCleanly(const State& state) {
  return gate(state).kind == StepGate::Kind::satisfied;
}

// A blocked step gets the same label as a satisfied one; canAdvance() is what tells the two apart.
std::string advanceLabel(const State& state) {
  const bool warning = gate(state).kind == StepGate::Kind::proceedWithWarning;
  if (!Steps::next(state.step)) return warning ? "Finish anyway" : "Done";
  return warning ? "Continue anyway" : "Continue";
}

// Staying on the same step means blocked, and none means the setup is over. After a first scan
// that archived 0 messages the gate only warns, so this returns none and the setup ends.
std::optional<Step> advance(const State& state) {
  if (gate(state).kind == StepGate::Kind::blocked) return state.step;
  return Steps::next(state.step);
}

// Gives three lines, or four once an archive choice was made, in the order of the steps. It can be
// called at any point: what has not been done yet is said as such, as with "Not run yet."
std::vector<std::string> summary(const State& state) {
  std::vector<std::string> lines;
  if (deleting(state.retention))
    lines.push_back("This Mac deletes messages older than " + period(state.retention.days, "one year") + ".");
  else if (state.retention.kind == SK::unknown)
    lines.push_back("This Mac's retention setting could not be read.");
  else
    lines.push_back("This Mac keeps messages forever.");

  switch (state.fdaVerdict.kind) {
    case VK::bothCanRead:
      lines.push_back("Scheduled archiving can read your messages (" +
                      GroupedCount::text(state.fdaVerdict.scheduledMessages) + " readable).");
      break;
    case VK::scheduledBlocked:
      lines.push_back("WARNING: the scheduled job cannot read your messages. Nightly runs will save nothing.");
      break;
    case VK::bothBlocked: lines.push_back("WARNING: Full Disk Access is not granted. Nothing can be archived."); break;
    case VK::notChecked:
      lines.push_back("WARNING: Full Disk Access was never confirmed for the scheduled job.");
      break;
    case VK::noMessagesDatabase: lines.push_back("There is no Messages database on this Mac to archive from."); break;
  }

  // Without a choice there is no line about the archive, not even a warning.
  if (state.archiveChoice) {
    if (*state.archiveChoice == ArchiveChoice::startFresh)
      lines.push_back("Archiving into a new archive named \"" + state.resolvedOwner + "\".");
    else if (state.joinCompleted)
      lines.push_back("Joined the existing shared archive.");
    else
      lines.push_back("WARNING: joining the existing archive was not completed.");
  }
  lines.push_back(scanResultText(state.scan));
  return lines;
}

}  // namespace tessaly::Onboarding
