#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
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
//   would otherwise be lost, then one that holds another of the set in its
//   tree, then the first registered. The sets of every owner are chosen
//   together, and a folder kept for one row is kept for every row that
//   lists it;
// - an `rm -rf` takes the whole tree, so a folder whose tree holds anything
//   that stays (a folder kept or not safe, the archive, the source list, the
//   settings) is removed under no row either, and so neither is any folder
//   around it. Trees are compared on the real folders: each folder above a
//   place, by device and inode, both as its path is written and with links
//   resolved.
// - the Messages folder in use (a row marked inUse) is removed under no row,
//   and stays as the copy of every set it belongs to.
// No verdict or reason changes: only what the script offers.
class RemovalPlan {
 public:
  // One name per folder, the same for every id that stands for it, whoever
  // registered it and through whichever path.
  using FolderOf = std::function<std::string(const std::string& id)>;

  // A place of this system's own that no removal may take: what it is
  // ("the archive", "the source list", …) and where it lies.
  struct Protected {
    std::string what;
    std::string path;
  };

  // A file's device and inode.
  using FileId = std::pair<uint64_t, uint64_t>;
  // The place itself (a final link not followed) and every folder above it,
  // both along the path as written (made absolute) and along the path with
  // its links resolved. A place that is not there stands where its nearest
  // existing folder is, a link that dangles followed by its target text;
  // where the links loop, every folder on the written path stays.
  static std::set<FileId> placesHolding(const std::string& path);

  // `registered`: every registered id, in registration order.
  RemovalPlan(FolderOf folderOf, const std::vector<std::string>& registered, std::vector<Protected> mustStay = {});

  // `rows` messages of the row listed as `id` are held now by the folders
  // listed as `others` (rows of the same owner) and by no other.
  void leansOn(const std::string& id, const std::vector<std::string>& others, int64_t rows);

  // Sets heldElsewhereBy, keptAsLastCopy, blockedBy, holdsWhatStays and inUse of
  // the rows that are safe to delete.
  void apply(std::vector<SourceDeletionReport>& listed) const;

 private:
  FolderOf folderOf_;
  std::vector<Protected> mustStay_;
  std::map<std::string, size_t> registeredAt_;  // a folder's first registration
  // By listed id: the sets of other listed ids that hold its messages, each
  // with the rows it holds.
  std::map<std::string, std::map<std::set<std::string>, int64_t>> leans_;
};

}  // namespace tessaly
