#include "analysis/RemovalPlan.h"

#include <algorithm>
#include <utility>

namespace tessaly {

RemovalPlan::RemovalPlan(FolderOf folderOf, const std::vector<std::string>& registered)
    : folderOf_(std::move(folderOf)) {
  for (size_t place = 0; place < registered.size(); ++place) registeredAt_.emplace(folderOf_(registered[place]), place);
}

void RemovalPlan::leansOn(const std::string& id, const std::vector<std::string>& others, int64_t rows) {
  leans_[id][std::set<std::string>(others.begin(), others.end())] += rows;
}

void RemovalPlan::apply(std::vector<SourceDeletionReport>& listed) const {
  std::map<std::string, std::vector<SourceDeletionReport*>> rowsOf;  // by folder
  for (SourceDeletionReport& r : listed) rowsOf[folderOf_(r.sourceID)].push_back(&r);
  // A folder stays when a row that lists it is not safe to delete.
  std::map<std::string, std::vector<std::string>> stays;  // folder to those rows' ids
  for (const auto& [folder, rows] : rowsOf)
    for (const SourceDeletionReport* r : rows)
      if (r->verdict != DeletionVerdict::safeToDelete) stays[folder].push_back(r->sourceID);
  auto offered = [&](const std::string& folder) { return rowsOf.count(folder) != 0 && stays.count(folder) == 0; };

  // Sets of offered folders of which one must stay, with the rows at stake.
  std::map<std::set<std::string>, int64_t> together;
  for (SourceDeletionReport& r : listed) {
    if (r.verdict != DeletionVerdict::safeToDelete) continue;
    const auto leans = leans_.find(r.sourceID);
    if (leans == leans_.end()) continue;
    const std::string folder = folderOf_(r.sourceID);
    std::set<std::string> heldBy;
    for (const auto& [others, rows] : leans->second) {
      std::set<std::string> folders;
      for (const std::string& other : others) {
        if (other == r.sourceID) continue;
        heldBy.insert(other);
        folders.insert(folderOf_(other));
      }
      folders.erase(folder);
      // A folder that is not offered for removal keeps them anyway.
      if (!offered(folder) || folders.empty() || !std::all_of(folders.begin(), folders.end(), offered)) continue;
      folders.insert(folder);
      together[folders] += rows;
    }
    r.heldElsewhereBy.assign(heldBy.begin(), heldBy.end());
  }

  auto registeredAt = [&](const std::string& folder) {
    const auto found = registeredAt_.find(folder);
    return found == registeredAt_.end() ? registeredAt_.size() : found->second;
  };
  std::set<std::string> kept;
  while (!together.empty()) {
    std::map<std::string, int64_t> atStake;
    for (const auto& [set, rows] : together)
      for (const std::string& folder : set) atStake[folder] += rows;
    const std::string* keep = nullptr;
    for (const auto& [folder, rows] : atStake)
      if (keep == nullptr || rows > atStake.at(*keep) ||
          (rows == atStake.at(*keep) && registeredAt(folder) < registeredAt(*keep)))
        keep = &folder;
    kept.insert(*keep);
    std::erase_if(together, [&](const auto& entry) { return entry.first.count(*keep) != 0; });
  }

  for (const auto& [folder, rows] : rowsOf)
    for (SourceDeletionReport* r : rows) {
      if (r->verdict != DeletionVerdict::safeToDelete) continue;
      if (kept.count(folder) != 0) r->keptAsLastCopy = true;
      if (const auto found = stays.find(folder); found != stays.end()) r->blockedBy = found->second;
    }
}

}  // namespace tessaly
