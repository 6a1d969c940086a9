#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "analysis/SourceDeletionReport.h"

namespace tessaly {

// Which folders the dry-run script offers for removal. The script is advice
// taken whole, run to its end, and one folder can stand in several rows
// (each owner that registered it has a row of its own), so the removals are
// planned over folders, never row by row. Run whole, they leave every
// owner's every message in a folder that owner registered besides the
// archive:
// - a folder that any row calls not safe or unknown is removed under no row;
// - where messages are held only by folders that are all safe to delete,
//   one folder of each such set stays: the one that holds most of what
//   would otherwise be lost, the first registered on a tie. The sets of
//   every owner are chosen together, and a folder kept for one row is kept
//   for every row that lists it.
// No verdict or reason changes: only what the script offers.
class RemovalPlan {
 public:
  // One name per folder, the same for every id that stands for it, whoever
  // registered it and through whichever path.
  using FolderOf = std::function<std::string(const std::string& id)>;

  // `registered`: every registered id, in registration order.
  RemovalPlan(FolderOf folderOf, const std::vector<std::string>& registered);

  // `rows` messages of the row listed as `id` are held now by the folders
  // listed as `others` (rows of the same owner) and by no other.
  void leansOn(const std::string& id, const std::vector<std::string>& others, int64_t rows);

  // Sets heldElsewhereBy, keptAsLastCopy and blockedBy of the rows that are
  // safe to delete.
  void apply(std::vector<SourceDeletionReport>& listed) const;

 private:
  FolderOf folderOf_;
  std::map<std::string, size_t> registeredAt_;  // a folder's first registration
  // By listed id: the sets of other listed ids that hold its messages, each
  // with the rows it holds.
  std::map<std::string, std::map<std::set<std::string>, int64_t>> leans_;
};

}  // namespace tessaly
