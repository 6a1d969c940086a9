#pragma once

#include <optional>
#include <string>
#include <vector>

#include "backup/Household.h"
#include "common/TimePoint.h"

namespace penwold {

// The "Your Macs" screen for a household, this Mac's id and the current
// time: the header buttons' state, the summary, and one card per member
// with its Macs. Every household judgement uses 7 days.
struct HouseholdScreenState {
  static constexpr int64_t silenceDays = 7;
  static constexpr double macSilenceSeconds = 604800;

  struct MacRow {
    std::string machineID;
    std::string symbol;  // "desktopcomputer" for this Mac, else "laptopcomputer"
    std::string name;
    bool isThisMac = false;
    std::string status;
    std::string statusTint;
    std::optional<std::string> countLine;
    std::string accessibleLabel;
  };
  struct Card {
    std::string owner;
    std::string displayName;
    std::string roleWord;
    bool silent = false;
    std::string status;
    std::string statusTint;
    std::vector<MacRow> macs;
    std::string removeTitle;
  };

  bool linkEnabled = false;
  std::string linkHelp;
  bool showLoadProblem = false;
  std::string summarySymbol;
  std::string summaryTint;
  std::string summary;
  bool showEmpty = false;
  bool showConnectButton = false;
  std::vector<Card> cards;

  static HouseholdScreenState make(const tessaly::Household& household, bool loadProblem, bool hasDestinations,
                                   bool hasSources, const std::string& thisMachineID, tessaly::TimePoint now);
};

}  // namespace penwold
