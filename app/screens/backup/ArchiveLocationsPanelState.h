#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/model/DestinationConfig.h"
#include "backup/ArchiveLocations.h"
#include "common/TimePoint.h"

namespace penwold {

// The where-the-archive-lives panel for a destination list, the archive
// root and the current time: the verdict, its header and one row per
// destination. Judged with a 30-day window.
struct ArchiveLocationsPanelState {
  static constexpr int64_t windowDays = 30;

  struct Row {
    std::string id;
    std::string symbol;
    std::string tint;
    std::string title;
    std::string subtitle;
    std::string status;
  };

  std::string headerSymbol;
  std::string headerTint;
  std::string verdict;
  // "primary" when the verdict needs attention, else "secondary".
  std::string verdictTint;
  // Under "This Mac"; empty when the archive root is empty.
  std::string localPath;
  std::vector<Row> rows;
  bool showEmptyNote = false;

  static tessaly::ArchiveLocations locations(const std::vector<DestinationConfig>& destinations,
                                             const std::string& destinationRoot);
  static ArchiveLocationsPanelState make(const std::vector<DestinationConfig>& destinations,
                                         const std::string& destinationRoot, tessaly::TimePoint now);

  // Symbol, tint and the text shown when a location has no bucket or folder.
  static std::string symbol(tessaly::ArchiveLocations::Protection protection);
  static std::string tint(tessaly::ArchiveLocations::Protection protection);
  static std::string fallback(tessaly::ArchiveLocations::Protection protection);
};

}  // namespace penwold
