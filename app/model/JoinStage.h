#pragma once

#include <optional>
#include <string>

#include "backup/JoinPlan.h"

namespace penwold {

// Where the join flow stands: a plan waiting for confirmation, a step in
// progress, joined with a plan, failed with the reason, or waiting for a
// code. Equal when the case and the payload are equal.
struct JoinStage {
  enum class Kind { confirming, working, joined, failed, entry };

  Kind kind = Kind::entry;
  std::optional<tessaly::JoinPlan> plan;  // confirming, joined
  std::string text;                       // working, failed

  static JoinStage confirming(tessaly::JoinPlan plan) { return {Kind::confirming, std::move(plan), {}}; }
  static JoinStage working(std::string text) { return {Kind::working, std::nullopt, std::move(text)}; }
  static JoinStage joined(tessaly::JoinPlan plan) { return {Kind::joined, std::move(plan), {}}; }
  static JoinStage failed(std::string text) { return {Kind::failed, std::nullopt, std::move(text)}; }
  static JoinStage entry() { return {}; }

  friend bool operator==(const JoinStage&, const JoinStage&) = default;
};

}  // namespace penwold
