#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "analysis/FullDiskAccessProbe.h"
#include "analysis/Onboarding.h"
#include "analysis/RetentionPolicy.h"

namespace penwold {

// What the first-run wizard shows, worked out from a snapshot of the
// first-run and application models: texts, symbols, tints and enabled
// states. No widgets; the screens only lay these out.
namespace OnboardingViewModel {

// Tints by name; the theme maps them to colours.
inline constexpr const char* secondary = "secondary";
inline constexpr const char* orange = "orange";
inline constexpr const char* red = "red";
inline constexpr const char* green = "green";
inline constexpr const char* accent = "accent";

enum class Weight { regular, medium, semibold };

// A symbol beside a text, in a tint.
struct Label {
  std::string symbol;
  std::string tint;
  std::string text;
  std::string accessibility;
  Weight weight = Weight::regular;
  friend bool operator==(const Label&, const Label&) = default;
};

// The frame around every step: header, gate notice and button bar.
struct Frame {
  std::string title;
  std::string subtitle;
  std::string counter;  // "Step 2 of 4"
  int position = 1;
  int count = 4;
  std::string headerAccessibility;
  std::optional<Label> gateNotice;  // absent when the gate is satisfied
  bool showBack = false;
  std::string advanceLabel;
  bool advanceEnabled = true;
  friend bool operator==(const Frame&, const Frame&) = default;
};
Frame frame(const tessaly::Onboarding::State& state);

// The last problem of a first-run operation, in red; absent without one.
std::optional<Label> lastErrorLabel(const std::optional<std::string>& lastError);

// ---- welcome step
bool isDeleting(const tessaly::RetentionPolicy::Setting& retention);
// "1,234 messages in Messages on this Mac right now".
std::string liveMessagesText(int64_t liveMessages);

struct Welcome {
  std::string symbol;
  std::string tint;
  std::string headline;
  std::string body;
  std::string keepMessages;  // the setting's label
  std::string onThisMac;     // liveMessagesText
  std::string attachments;   // byte count, file style
  friend bool operator==(const Welcome&, const Welcome&) = default;
};
Welcome welcome(const tessaly::RetentionPolicy::Setting& retention, int64_t liveMessages, int64_t attachmentBytes);

// ---- Full Disk Access step
struct VerdictView {
  Label headline;                     // symbol, tint, weight, headline text
  std::optional<std::string> detail;  // scheduledBlocked and bothBlocked only
  bool showRecheckNote = false;
  std::string accessibility;  // "Access check: " + headline
  friend bool operator==(const VerdictView&, const VerdictView&) = default;
};
VerdictView verdict(const tessaly::FullDiskAccessProbe::Verdict& verdict);

// "Check again", or "Checking…" and disabled while a probe runs.
struct CheckButton {
  std::string label;
  bool enabled = true;
  friend bool operator==(const CheckButton&, const CheckButton&) = default;
};
CheckButton checkButton(bool isProbing);

// Whether one tick of the 4-second re-check starts a check and a probe.
bool recheckOnTick(tessaly::Onboarding::Step step, const tessaly::FullDiskAccessProbe::Verdict& verdict,
                   bool isProbing);

// ---- archive choice step
// "This Mac's messages are archived under "<owner>"."
std::string startCardDetail(const std::string& currentOwner);
bool currentOwnerIsNew(const std::vector<std::string>& existingOwners, const std::string& currentOwner);
// The warning that starting fresh puts a second archive beside the others;
// absent unless the current owner is new.
std::optional<std::string> splitWarning(const std::vector<std::string>& existingOwners,
                                        const std::string& currentOwner);
// "Save" is enabled unless the draft is blank after trimming spaces.
bool saveNameEnabled(const std::string& draftName);

// ---- first scan step
struct RunButton {
  std::string title;
  bool enabled = true;
  bool showSpinner = false;
  friend bool operator==(const RunButton&, const RunButton&) = default;
};
RunButton runButton(const tessaly::Onboarding::ScanOutcome& scan);
// The result box: symbol, tint, weight and scanResultText.
Label scanResult(const tessaly::Onboarding::ScanOutcome& scan);
// Under the schedule switch.
std::string scheduleCaption(bool scheduleInstalled, const std::string& scheduleFilePath);
// The summary is shown after a run that archived something, or with the
// schedule installed; each line gets a warning symbol when it starts
// "WARNING", else a grey check mark.
bool showSummary(const tessaly::Onboarding::ScanOutcome& scan, bool scheduleInstalled);
std::vector<Label> summaryLines(const tessaly::Onboarding::State& state);

}  // namespace OnboardingViewModel
}  // namespace penwold
