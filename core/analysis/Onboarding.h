/*
 * Models a four-step wizard as plain values. State gathers the current step, the access verdict,
 * the retention setting, the archive choice and the scan outcome; gate, canAdvance, advance and
 * summary take it by const reference. The step that advance returns therefore takes effect only
 * when the caller stores it in State. The gates for single steps take just the inputs they judge,
 * so each can be asked without building a whole State.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/FullDiskAccessProbe.h"
#include "analysis/RetentionPolicy.h"

namespace tessaly {

// Every rule and text of the first-run wizard, as pure functions over one
// state value, so the screens only show what these return.
namespace Onboarding {

enum class Step { welcome, fullDiskAccess, archiveChoice, firstScan };

namespace Steps {
// The size here and count below are written by hand: a Step added to the enum but left out of this
// list still compiles, so change all three together.
inline constexpr std::array<Step, 4> allCases = {Step::welcome, Step::fullDiskAccess, Step::archiveChoice,
                                                 Step::firstScan};
inline constexpr int64_t count = 4;
std::string rawValue(Step step);
std::optional<Step> fromRawValue(std::string_view text);
std::string title(Step step);
std::string subtitle(Step step);
std::optional<Step> next(Step step);
std::optional<Step> previous(Step step);
int64_t position(Step step);  // 1 to 4
}  // namespace Steps

struct StepGate {
  enum class Kind { satisfied, proceedWithWarning, blocked };
  // satisfied() returns a default-built gate, so it depends on this default.
  Kind kind = Kind::satisfied;
  std::string text;
  static StepGate satisfied() { return {}; }
  static StepGate warning(std::string t) { return {Kind::proceedWithWarning, std::move(t)}; }
  static StepGate blocked(std::string t) { return {Kind::blocked, std::move(t)}; }
  friend bool operator==(const StepGate&, const StepGate&) = default;
};

enum class ArchiveChoice { startFresh, joinExisting };

// Each factory leaves the fields its kind does not use at their defaults, so the defaulted
// equality never tells two outcomes apart by leftovers.
struct ScanOutcome {
  enum class Kind { notRun, running, completed, failed };
  Kind kind = Kind::notRun;
  int64_t archived = 0;  // completed
  std::string text;      // failed
  static ScanOutcome notRun() { return {}; }
  static ScanOutcome running() { return {Kind::running, 0, {}}; }
  static ScanOutcome completed(int64_t n) { return {Kind::completed, n, {}}; }
  static ScanOutcome failed(std::string t) { return {Kind::failed, 0, std::move(t)}; }
  // A scan that ran to its end but archived nothing is no success: completed(0) gives false,
  // completed(1) gives true.
  bool isSuccess() const { return kind == Kind::completed && archived > 0; }
  friend bool operator==(const ScanOutcome&, const ScanOutcome&) = default;
};

struct RetentionClaim {
  enum class Kind { deleting, unknown, keepingEverything };
  Kind kind = Kind::keepingEverything;
  int64_t days = 0;
  std::string reason;
  // An unknown setting is not urgent; it takes a claim of actual deletion.
  bool isUrgent() const { return kind == Kind::deleting; }
  friend bool operator==(const RetentionClaim&, const RetentionClaim&) = default;
};

struct State {
  Step step = Step::welcome;
  FullDiskAccessProbe::Verdict fdaVerdict;
  RetentionPolicy::Setting retention;
  // Empty means nothing has been chosen yet, which is kept apart from startFresh, the enum's first
  // value.
  std::optional<ArchiveChoice> archiveChoice;
  bool joinCompleted = false;
  std::string resolvedOwner;
  ScanOutcome scan;
  friend bool operator==(const State&, const State&) = default;
};

bool shouldPresent(bool hasSources, bool completed, bool skipped);

RetentionClaim claim(const RetentionPolicy::Setting& setting);
std::string welcomeHeadline(const RetentionPolicy::Setting& setting);
std::string welcomeBody(const RetentionPolicy::Setting& setting);

bool fullDiskAccessSatisfied(const FullDiskAccessProbe::Verdict& verdict);
StepGate fullDiskAccessGate(const FullDiskAccessProbe::Verdict& verdict);
StepGate archiveGate(const std::optional<ArchiveChoice>& choice, bool joinCompleted, const std::string& resolvedOwner);
StepGate firstScanGate(const ScanOutcome& outcome);
std::string scanResultText(const ScanOutcome& outcome);

StepGate gate(const State& state);
bool canAdvance(const State& state);
bool canAdvanceCleanly(const State& state);
std::string advanceLabel(const State& state);
// The step to show next; absent when the wizard is finished.
std::optional<Step> advance(const State& state);
std::vector<std::string> summary(const State& state);

}  // namespace Onboarding
}  // namespace tessaly
