#include "analysis/SameFolderSources.h"

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <utility>

#include "common/SqliteStatement.h"
#include "store/VorpStoreRows.h"

namespace tessaly {
namespace {

using FileID = std::pair<dev_t, ino_t>;

// The source's database file, links followed; its path when the database is
// missing (two ids of one folder that holds no database yet are still one).
std::optional<FileID> identityOf(const Source& source) {
  struct stat st {};
  if (::stat(source.databasePath().c_str(), &st) == 0 || ::stat(source.path.c_str(), &st) == 0)
    return FileID{st.st_dev, st.st_ino};
  return std::nullopt;
}

}  // namespace

SameFolderSources::SameFolderSources(const std::vector<Source>& sources) {
  // Each folder's ids in the order they were registered, the folders in the
  // order of their first registration: a folder is listed under the id it
  // was first registered as, whatever was added later.
  std::map<FileID, size_t> groupOfFile;
  std::vector<std::vector<std::string>> all;
  for (const Source& source : sources) {
    const std::optional<FileID> id = identityOf(source);
    if (!id) continue;
    const auto [found, added] = groupOfFile.emplace(*id, all.size());
    if (added) all.emplace_back();
    std::vector<std::string>& ids = all[found->second];
    if (std::find(ids.begin(), ids.end(), source.id) == ids.end()) ids.push_back(source.id);
  }
  for (std::vector<std::string>& ids : all)
    if (ids.size() >= 2) groups_.push_back(std::move(ids));
  for (size_t i = 0; i < groups_.size(); ++i)
    for (const std::string& id : groups_[i]) groupIndex_.emplace(id, i);
}

std::vector<std::string> SameFolderSources::groupOf(const std::string& id) const {
  const auto found = groupIndex_.find(id);
  if (found == groupIndex_.end()) return {id};
  return groups_[found->second];
}

std::string SameFolderSources::listedAs(const std::string& id) const {
  const auto found = groupIndex_.find(id);
  return found == groupIndex_.end() ? id : groups_[found->second].front();
}

std::string SameFolderSources::line(const std::vector<std::string>& ids) {
  std::string joined;
  for (const std::string& id : ids) joined += (joined.empty() ? "" : ", ") + id;
  const std::string times = ids.size() == 2 ? "twice" : std::to_string(ids.size()) + " times";
  return "the same folder is registered " + times + " (ids " + joined + ")";
}

VorpStore::SourcePresence SameFolderSources::presence(VorpStore& store, const char* table,
                                                      const std::vector<std::string>& ids) {
  const std::set<std::string> group(ids.begin(), ids.end());
  const std::string what = std::string(table) + " presence";
  SqliteStatement s(store.db(), "SELECT seen_in FROM " + std::string(table) + " WHERE seen_in IS NOT NULL;");
  if (!s.ok()) throw VorpStoreRows::failure(what + " prepare: ", store.db());
  VorpStore::SourcePresence out;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    bool names = false;
    bool namesAnother = false;
    for (const std::string& element : VorpStoreRows::splitSourceList(s.columnText(0))) {
      if (group.count(element) != 0)
        names = true;
      else
        namesAnother = true;
    }
    if (!names) continue;
    ++out.present;
    if (!namesAnother) ++out.uniqueToSource;
  }
  if (rc != SQLITE_DONE) throw VorpStoreRows::failure(what + " step: ", store.db());
  return out;
}

void SameFolderSources::contentsAndOverlaps(VorpStore& store, std::vector<SourceContent>& contents,
                                            std::vector<SourceOverlap>& overlaps) const {
  if (groups_.empty()) {
    const std::vector<SourceContent> c = store.sourceContents();
    const std::vector<SourceOverlap> o = store.sourceOverlaps();
    contents.insert(contents.end(), c.begin(), c.end());
    overlaps.insert(overlaps.end(), o.begin(), o.end());
    return;
  }
  // The store's own counting, over lists in which every id of a group
  // stands as its first.
  SqliteStatement s(store.db(), "SELECT owner, seen_in FROM message WHERE seen_in IS NOT NULL AND seen_in != '';");
  if (!s.ok()) throw VorpStoreRows::failure("sourceContents prepare: ", store.db());
  std::map<std::string, SourceContent> bySource;
  std::map<std::pair<std::string, std::string>, int64_t> shared;
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const std::string owner = s.columnText(0);
    std::set<std::string> listed;
    for (const std::string& id : VorpStoreRows::splitSourceList(s.columnText(1))) listed.insert(listedAs(id));
    for (const std::string& id : listed) {
      SourceContent& c = bySource[id];
      c.sourceID = id;
      c.owner = owner;
      ++c.messages;
      if (listed.size() == 1) ++c.uniqueToSource;
    }
    for (auto i = listed.begin(); i != listed.end(); ++i)
      for (auto j = std::next(i); j != listed.end(); ++j) ++shared[{*i, *j}];
  }
  if (rc != SQLITE_DONE) throw VorpStoreRows::failure("sourceContents step: ", store.db());
  for (auto& [id, content] : bySource) contents.push_back(std::move(content));
  for (const auto& [pair, count] : shared) overlaps.push_back({pair.first, pair.second, count});
}

std::optional<Source> SameFolderSources::registeredAs(const std::vector<Source>& sources, const Source& candidate) {
  const std::optional<FileID> wanted = identityOf(candidate);
  if (!wanted) return std::nullopt;
  for (const Source& source : sources)
    if (identityOf(source) == wanted) return source;
  return std::nullopt;
}

}  // namespace tessaly
