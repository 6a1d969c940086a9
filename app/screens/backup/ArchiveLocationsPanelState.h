#pragma once

#include <map>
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
    // Why the destination is not current though verified lately.
    std::string note;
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

  // `copyNotes`: by destination id, what says that the copy this computer
  // stored there last is no longer there, or that this archive stored none
  // there (BackupModel::copyNotes).
  static tessaly::ArchiveLocations locations(const std::vector<DestinationConfig>& destinations,
                                             const std::string& destinationRoot,
                                             const std::map<std::string, std::string>& copyNotes = {});
  static ArchiveLocationsPanelState make(const std::vector<DestinationConfig>& destinations,
                                         const std::string& destinationRoot, tessaly::TimePoint now,
                                         const std::map<std::string, std::string>& copyNotes = {});

  // Symbol, tint and the text shown when a location has no bucket or folder.
  static std::string symbol(tessaly::ArchiveLocations::Protection protection);
  static std::string tint(tessaly::ArchiveLocations::Protection protection);
  static std::string fallback(tessaly::ArchiveLocations::Protection protection);
};

}  // namespace penwold
