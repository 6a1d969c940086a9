/*
 * Turns the state of the first-run wizard into finished texts, symbols, tints and enabled flags,
 * for the frame and for what each step shows inside it. Nothing is stored here, so the functions
 * can be called in any order. Some judgements are shared: isDeleting decides the look of the
 * welcome step, currentOwnerIsNew decides whether splitWarning has anything to say, and one scan
 * outcome feeds the run button, the result box and the test for showing the summary.
 */
#include "app/model/OnboardingViewModel.h"

#include <algorithm>

#include "analysis/GroupedCount.h"
#include "common/ByteCountFormat.h"
#include "common/PlatformWords.h"

namespace penwold::OnboardingViewModel {
namespace {

namespace OB = tessaly::Onboarding;
using GK = OB::StepGate::Kind;
using VK = tessaly::FullDiskAccessProbe::Verdict::Kind;
using SK = OB::ScanOutcome::Kind;

}  // namespace

Frame frame(const OB::State& state) {
  Frame f;
  f.title = OB::Steps::title(state.step);
  f.subtitle = OB::Steps::subtitle(state.step);
  f.position = static_cast<int>(OB::Steps::position(state.step));
  f.count = static_cast<int>(OB::Steps::count);
  f.counter = "Step " + std::to_string(f.position) + " of " + std::to_string(f.count);
  // Title, position and subtitle are joined with full stops so that they read as separate
  // sentences: a step titled "Access" at position 2 of 4 starts "Access. Step 2 of 4. ".
  f.headerAccessibility = f.title + ". Step " + std::to_string(f.position) + " of " + std::to_string(f.count) +
                          ". " + f.subtitle;
  // A blocked gate gives a quiet notice worded as the next step, a warning gate an orange one, and
  // another kind leaves the notice absent. Whether the button works is asked of OB::canAdvance
  // separately, not derived from the notice.
  const OB::StepGate gate = OB::gate(state);
  if (gate.kind == GK::blocked)
    f.gateNotice = Label{"info.circle", secondary, gate.text, "Next step: " + gate.text, Weight::regular};
  else if (gate.kind == GK::proceedWithWarning)
    f.gateNotice = Label{"exclamationmark.triangle.fill", orange, gate.text, "Warning: " + gate.text, Weight::regular};
  f.showBack = OB::Steps::previous(state.step).has_value();
  f.advanceLabel = OB::advanceLabel(state);
  f.advanceEnabled = OB::canAdvance(state);
  return f;
}

std::optional<Label> lastErrorLabel(const std::optional<std::string>& lastError) {
  if (!lastError) return std::nullopt;
  return Label{"exclamationmark.triangle.fill", red, *lastError, *lastError, Weight::regular};
}

// Both conditions are needed: 30 days counts as deleting, while 0 days or a setting of another
// kind does not.
bool isDeleting(const tessaly::RetentionPolicy::Setting& retention) {
  return retention.kind == tessaly::RetentionPolicy::Setting::Kind::days && retention.days > 0;
}

// The singular is used for exactly 1, so 0 gives "0 messages".
std::string liveMessagesText(int64_t liveMessages) {
  return tessaly::GroupedCount::text(liveMessages) + " message" + (liveMessages == 1 ? "" : "s") +
         tessaly::PlatformWords::text(" in Messages on this Mac right now");
}

Welcome welcome(const tessaly::RetentionPolicy::Setting& retention, int64_t liveMessages, int64_t attachmentBytes) {
  Welcome w;
  const bool deleting = isDeleting(retention);
  w.symbol = deleting ? "exclamationmark.triangle.fill" : "archivebox";
  w.tint = deleting ? orange : secondary;
  w.headline = OB::welcomeHeadline(retention);
  w.body = OB::welcomeBody(retention);
  w.keepMessages = retention.appleLabel();
  w.onThisMac = liveMessagesText(liveMessages);
  w.attachments = tessaly::ByteCountFormat::file(attachmentBytes);
  return w;
}

// The switch has no default, so a new verdict kind needs its own case; without one the label would
// keep an empty symbol, tint and text.
VerdictView verdict(const tessaly::FullDiskAccessProbe::Verdict& v) {
  VerdictView view;
  const std::string headline = v.headline();
  switch (v.kind) {
    case VK::bothCanRead: view.headline = {"checkmark.circle.fill", green, headline, {}, Weight::regular}; break;
    case VK::scheduledBlocked:
      view.headline = {"exclamationmark.triangle.fill", orange, headline, {}, Weight::semibold};
      view.detail = v.detail;
      break;
    case VK::bothBlocked:
      view.headline = {"xmark.circle.fill", red, headline, {}, Weight::semibold};
      view.detail = v.detail;
      break;
    case VK::notChecked: view.headline = {"questionmark.circle", secondary, headline, {}, Weight::semibold}; break;
    case VK::noMessagesDatabase: view.headline = {"info.circle", secondary, headline, {}, Weight::regular}; break;
  }
  // These are the same two kinds at which recheckOnTick stops checking. Change both together, or
  // the note and the re-check will disagree.
  view.showRecheckNote = v.kind != VK::bothCanRead && v.kind != VK::noMessagesDatabase;
  view.accessibility = "Access check: " + headline;
  // The cases leave the label's accessibility text empty; it is filled here once for all of them.
  view.headline.accessibility = view.accessibility;
  return view;
}

CheckButton checkButton(bool isProbing) {
  return isProbing ? CheckButton{"Checking…", false} : CheckButton{"Check again", true};
}

bool recheckOnTick(OB::Step step, const tessaly::FullDiskAccessProbe::Verdict& v, bool isProbing) {
  if (step != OB::Step::fullDiskAccess) return false;
  if (v.kind == VK::bothCanRead || v.kind == VK::noMessagesDatabase) return false;
  // A tick during a running probe is skipped, not queued. With ticks 4 seconds apart and a probe
  // of 10 seconds, the ticks at 4 and 8 do nothing and the one at 12 may start the next.
  return !isProbing;
}

// Only the fixed words pass through PlatformWords; the owner's name is appended afterwards and
// stays exactly as given.
std::string startCardDetail(const std::string& currentOwner) {
  return tessaly::PlatformWords::text("This Mac's messages are archived under \"") + currentOwner + "\".";
}

bool currentOwnerIsNew(const std::vector<std::string>& existingOwners, const std::string& currentOwner) {
  // An empty destination has no other archive to split from, so the first owner is not reported as
  // new. Otherwise the comparison is exact: "Home" is new beside "home".
  if (existingOwners.empty()) return false;
  return std::find(existingOwners.begin(), existingOwners.end(), currentOwner) == existingOwners.end();
}

std::optional<std::string> splitWarning(const std::vector<std::string>& existingOwners,
                                        const std::string& currentOwner) {
  if (!currentOwnerIsNew(existingOwners, currentOwner)) return std::nullopt;
  std::string list;
  for (const auto& owner : existingOwners) {
    if (!list.empty()) list += ", ";
    list += owner;
  }
  return "This destination already holds: " + list + ". Starting a new archive called \"" + currentOwner +
         tessaly::PlatformWords::text(
             "\" adds another one beside them. If this Mac's messages belong in one of those, change the name to "
             "match it or join instead.");
}

// A draft of three spaces finds no other character and disables saving; " a " enables it. The
// draft itself is not trimmed here.
bool saveNameEnabled(const std::string& draftName) {
  const auto first = draftName.find_first_not_of(' ');
  return first != std::string::npos;
}

// Only a running scan disables the button, so the archive can be run again after a failure or a
// finished run.
RunButton runButton(const OB::ScanOutcome& scan) {
  const bool running = scan.kind == SK::running;
  return {running ? "Archiving…" : "Run the first archive", !running, running};
}

Label scanResult(const OB::ScanOutcome& scan) {
  const std::string text = OB::scanResultText(scan);
  // Starts with the look of a scan that has not run; the cases below change only what differs.
  Label label{"circle.dashed", secondary, text, "First archive: " + text, Weight::regular};
  switch (scan.kind) {
    case SK::notRun: break;
    case SK::running: label.symbol = "clock"; break;
    case SK::completed:
      // A run that finished with 0 messages archived is shown as a warning, not as a success.
      if (scan.archived >= 1) {
        label.symbol = "checkmark.circle.fill";
        label.tint = green;
        label.weight = Weight::medium;
      } else {
        label.symbol = "exclamationmark.triangle.fill";
        label.tint = orange;
      }
      break;
    case SK::failed:
      label.symbol = "xmark.circle.fill";
      label.tint = red;
      break;
  }
  return label;
}

std::string scheduleCaption(bool scheduleInstalled, const std::string& scheduleFilePath) {
  if (scheduleInstalled) return "Installed at " + scheduleFilePath + ".";
  return "Without this, your archive only updates when you open the app and scan by hand.";
}

bool showSummary(const OB::ScanOutcome& scan, bool scheduleInstalled) {
  // The same threshold as the green check in scanResult: a completed run with 0 archived does not
  // bring up the summary by itself.
  return scheduleInstalled || (scan.kind == SK::completed && scan.archived >= 1);
}

std::vector<Label> summaryLines(const OB::State& state) {
  std::vector<Label> lines;
  for (const auto& text : OB::summary(state)) {
    // Searching backwards from position 0 can match only at the very start, so "WARNING: x"
    // matches and "No WARNING" does not. The wording of OB::summary must keep this prefix for the
    // orange symbol to appear.
    if (text.rfind("WARNING", 0) == 0)
      lines.push_back({"exclamationmark.triangle.fill", orange, text, text, Weight::regular});
    else
      lines.push_back({"checkmark", secondary, text, text, Weight::regular});
  }
  return lines;
}

}  // namespace penwold::OnboardingViewModel
