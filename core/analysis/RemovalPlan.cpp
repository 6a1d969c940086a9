#include "analysis/RemovalPlan.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <utility>

#include "common/Path.h"

namespace tessaly {
namespace {

// The path made absolute against the working folder, as a shell that runs
// the script would read it there.
std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  const std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0), &std::free);
  return Path::join(cwd ? cwd.get() : "/", path);
}

// What an `rm -rf` of the path takes: the entry itself, a final link not
// followed.
std::optional<RemovalPlan::FileId> entryAt(const std::string& path) {
  struct stat st {};
  if (::lstat(absolute(path).c_str(), &st) != 0) return std::nullopt;
  return RemovalPlan::FileId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

// The paths an `rm` of the row names: its own, then those of other folders
// that share its database.
std::vector<std::string> pathsOf(const SourceDeletionReport& r) {
  std::vector<std::string> paths{r.path};
  paths.insert(paths.end(), r.otherPaths.begin(), r.otherPaths.end());
  return paths;
}

// The components of a path text, in order, empty ones dropped.
std::deque<std::string> componentsOf(const std::string& path) {
  std::deque<std::string> out;
  for (size_t at = 0; at < path.size();) {
    const size_t slash = std::min(path.find('/', at), path.size());
    if (slash > at) out.push_back(path.substr(at, slash - at));
    at = slash + 1;
  }
  return out;
}

// The real folder nearest to where an absolute path leads, links followed
// as far as places exist now: a link that dangles (a drive's mount point
// gone while it is unplugged) is followed by its target text, since the
// place it names comes back with the drive. Nothing when the links loop.
std::optional<std::string> nearestExisting(const std::string& path) {
  std::deque<std::string> rest = componentsOf(path);
  std::string at = "/";
  int links = 0;
  while (!rest.empty()) {
    const std::string name = rest.front();
    rest.pop_front();
    if (name == ".") continue;
    // `at` is always a real folder, so ".." is its real parent.
    if (name == "..") {
      at = Path::parent(at);
      continue;
    }
    const std::string next = Path::join(at, name);
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) return at;
    if (S_ISLNK(st.st_mode)) {
      if (++links > 40) return std::nullopt;
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(next, error).string();
      if (error || target.empty()) return at;
      std::deque<std::string> parts = componentsOf(target);
      rest.insert(rest.begin(), parts.begin(), parts.end());
      if (target.front() == '/') at = "/";
      continue;
    }
    // Nothing lies below a file.
    if (!S_ISDIR(st.st_mode) && !rest.empty()) return at;
    at = next;
  }
  return at;
}

bool meet(const std::vector<RemovalPlan::FileId>& entries, const std::set<RemovalPlan::FileId>& holding) {
  return std::any_of(entries.begin(), entries.end(), [&](const RemovalPlan::FileId& e) { return holding.count(e) != 0; });
}

}  // namespace

std::set<RemovalPlan::FileId> RemovalPlan::placesHolding(const std::string& path) {
  std::set<FileId> out;
  auto add = [&](const std::string& at, bool followLink) {
    struct stat st {};
    if ((followLink ? ::stat(at.c_str(), &st) : ::lstat(at.c_str(), &st)) == 0)
      out.emplace(static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino));
  };
  // Along the path as written: a link on the way is an entry an `rm` can
  // take, which would leave the place unreachable under its name.
  const std::string written = Path::trimTrailingSlashes(absolute(path));
  for (std::string at = written;; at = Path::parent(at)) {
    add(at, false);
    if (at == "/" || at.empty()) break;
  }
  // Along the real folders, links resolved, dangling ones by their text.
  // Where even that cannot be placed, every folder the written path passes
  // through stays, as whichever folder its links lead to now.
  const std::optional<std::string> nearest = nearestExisting(written);
  if (!nearest) {
    for (std::string at = written;; at = Path::parent(at)) {
      add(at, true);
      if (at == "/" || at.empty()) break;
    }
    return out;
  }
  for (std::string resolved = *nearest;; resolved = Path::parent(resolved)) {
    add(resolved, true);
    if (resolved == "/" || resolved.empty()) break;
  }
  return out;
}

RemovalPlan::RemovalPlan(FolderOf folderOf, const std::vector<std::string>& registered,
                         std::vector<Protected> mustStay)
    : folderOf_(std::move(folderOf)), mustStay_(std::move(mustStay)) {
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

  // What an `rm` of each folder takes, and where each folder lies.
  std::map<std::string, std::vector<FileId>> entries;
  std::map<std::string, std::set<FileId>> holding;
  std::map<std::string, std::set<FileId>> placesOf;  // by path: each path's folders looked up once
  for (const auto& [folder, rows] : rowsOf)
    for (const SourceDeletionReport* r : rows)
      for (const std::string& path : pathsOf(*r)) {
        if (const std::optional<FileId> entry = entryAt(path)) entries[folder].push_back(*entry);
        const auto [at, fresh] = placesOf.try_emplace(path);
        if (fresh) at->second = placesHolding(path);
        holding[folder].insert(at->second.begin(), at->second.end());
      }

  // Every place that stays, named for the row that says so, and the folders
  // whose trees hold one: those stay too, and so on outwards.
  struct Staying {
    std::string folder;  // empty for a place of this system's own
    std::string what;
    std::set<FileId> holding;
  };
  std::vector<Staying> staying;
  for (const Protected& p : mustStay_)
    // One that is not there now (on a drive unplugged) stays where it
    // would come back.
    if (!p.path.empty()) staying.push_back({"", p.what + " (" + p.path + ")", placesHolding(p.path)});
  auto staysWhole = [&](const std::string& folder) {
    for (const SourceDeletionReport* r : rowsOf[folder])
      for (const std::string& path : pathsOf(*r))
        staying.push_back({folder, r->sourceID + " (" + path + ")", placesOf.at(path)});
  };
  for (const auto& [folder, ids] : stays) staysWhole(folder);
  // The Messages folder in use stays whatever its verdict: what arrives there
  // after the check is in no archive.
  std::set<std::string> inUse;
  for (const auto& [folder, rows] : rowsOf)
    if (std::any_of(rows.begin(), rows.end(), [](const SourceDeletionReport* r) { return r->inUse; })) {
      inUse.insert(folder);
      if (stays.count(folder) == 0) staysWhole(folder);
    }
  std::map<std::string, std::vector<std::string>> holds;  // folder to what stays inside it
  size_t settled = 0;
  auto settle = [&] {
    for (; settled < staying.size(); ++settled) {
      const Staying s = staying[settled];  // the list grows meanwhile
      for (const auto& [folder, own] : entries) {
        if (folder == s.folder || stays.count(folder) != 0 || inUse.count(folder) != 0 || !meet(own, s.holding))
          continue;
        const bool first = holds.count(folder) == 0;
        std::vector<std::string>& what = holds[folder];
        if (std::find(what.begin(), what.end(), s.what) == what.end()) what.push_back(s.what);
        if (first) staysWhole(folder);
      }
    }
  };
  settle();
  auto offered = [&](const std::string& folder) {
    return rowsOf.count(folder) != 0 && stays.count(folder) == 0 && inUse.count(folder) == 0 &&
           holds.count(folder) == 0;
  };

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
  // Keeping a folder that holds another keeps that one with it.
  auto holdsAnother = [&](const std::string& folder, const std::map<std::string, int64_t>& among) {
    return std::any_of(among.begin(), among.end(), [&](const auto& other) {
      return other.first != folder && meet(entries[folder], holding[other.first]);
    });
  };
  std::set<std::string> kept;
  while (!together.empty()) {
    std::map<std::string, int64_t> atStake;
    for (const auto& [set, rows] : together)
      for (const std::string& folder : set) atStake[folder] += rows;
    const std::string* keep = nullptr;
    for (const auto& [folder, rows] : atStake) {
      if (keep == nullptr || rows > atStake.at(*keep)) {
        keep = &folder;
        continue;
      }
      if (rows < atStake.at(*keep)) continue;
      const bool holdsOne = holdsAnother(folder, atStake), keepHoldsOne = holdsAnother(*keep, atStake);
      if (holdsOne != keepHoldsOne ? holdsOne : registeredAt(folder) < registeredAt(*keep)) keep = &folder;
    }
    kept.insert(*keep);
    staysWhole(*keep);
    std::erase_if(together, [&](const auto& entry) { return entry.first.count(*keep) != 0; });
  }
  settle();

  for (const auto& [folder, rows] : rowsOf)
    for (SourceDeletionReport* r : rows) {
      if (r->verdict != DeletionVerdict::safeToDelete) continue;
      if (kept.count(folder) != 0) r->keptAsLastCopy = true;
      if (inUse.count(folder) != 0) r->inUse = true;
      if (const auto found = stays.find(folder); found != stays.end()) r->blockedBy = found->second;
      if (const auto found = holds.find(folder); found != holds.end()) r->holdsWhatStays = found->second;
    }
}

}  // namespace tessaly
