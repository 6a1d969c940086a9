#include "analysis/SameFolderSources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>
#include <unordered_set>
#include <utility>

#include "analysis/ArchiveLookup.h"
#include "analysis/ContentComparison.h"
#include "common/Path.h"
#include "common/SqliteStatement.h"
#include "ingest/SourceKind.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStoreRows.h"

namespace tessaly {
namespace {

// Where a source's database lies: the file looked at, and the folder that
// holds it.
struct Place {
  std::string file;
  SameFolderSources::FileFacts facts;
  std::optional<SameFolderSources::FileFacts> folder;
};

// The Messages database a source is read from, as its kind locates it: a
// phone backup's is the file its index names, not the index at its database
// path, so a folder whose chat.db is that file is the backup's database too.
// None for a kind without one, or when it cannot be located; the database
// path then stands.
std::optional<std::string> messagesFileOf(const Source& source) {
  try {
    if (const std::optional<DatabaseFiles> database = SourceKinds::of(source.format).messagesDatabase(source))
      return database->database;
  } catch (const std::exception&) {
    // An index that cannot be read names no file.
  }
  return std::nullopt;
}

std::optional<Place> placeOf(const Source& source, const SameFolderSources::Examine& examine) {
  Place place;
  // The source's folder holds its database, wherever inside it the kind
  // keeps it (a kind whose database is its database path goes on below).
  if (const std::optional<std::string> file = messagesFileOf(source); file && *file != source.databasePath()) {
    if (const std::optional<SameFolderSources::FileFacts> facts = examine(*file)) {
      place.file = *file;
      place.facts = *facts;
      place.folder = examine(source.path);
      return place;
    }
  }
  for (const std::string& file : {source.databasePath(), source.path}) {
    const std::optional<SameFolderSources::FileFacts> facts = examine(file);
    if (!facts) continue;
    place.file = file;
    place.facts = *facts;
    place.folder = facts->folder ? facts : examine(Path::parent(file));
    return place;
  }
  return std::nullopt;
}

// Whether two files hold different bytes. A read that fails shows no
// difference: the files then stay one, the safe side.
bool bytesDiffer(const std::string& a, const std::string& b) {
  std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
  if (!fa || !fb) return false;
  std::vector<char> bufferA(1 << 20), bufferB(1 << 20);
  for (;;) {
    fa.read(bufferA.data(), static_cast<std::streamsize>(bufferA.size()));
    fb.read(bufferB.data(), static_cast<std::streamsize>(bufferB.size()));
    if (fa.bad() || fb.bad()) return false;
    const std::streamsize na = fa.gcount(), nb = fb.gcount();
    if (na != nb || std::memcmp(bufferA.data(), bufferB.data(), static_cast<size_t>(na)) != 0) return true;
    if (na == 0) return false;
  }
}

// One file seen through two paths. On one device the inode decides; across
// devices (a mirror) inode number, size and modification time must all
// agree, and then only bytes that differ make two files. Only this last
// case reads the files.
bool sameFile(const Place& a, const Place& b) {
  if (a.facts.device == b.facts.device) return a.facts.inode == b.facts.inode;
  if (!a.facts.regular || !b.facts.regular || a.facts.inode != b.facts.inode || a.facts.size != b.facts.size ||
      a.facts.modifiedNs != b.facts.modifiedNs)
    return false;
  return !bytesDiffer(a.file, b.file);
}

// Whether the folders that hold one database are one folder too (not two
// folders sharing a hard-linked file).
bool sameFolder(const Place& a, const Place& b) {
  if (!a.folder || !b.folder) return false;
  if (a.folder->device == b.folder->device) return a.folder->inode == b.folder->inode;
  return a.folder->inode == b.folder->inode && a.folder->modifiedNs == b.folder->modifiedNs;
}

}  // namespace

std::optional<SameFolderSources::FileFacts> SameFolderSources::statFile(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  FileFacts facts;
  facts.device = static_cast<uint64_t>(st.st_dev);
  facts.inode = static_cast<uint64_t>(st.st_ino);
  facts.size = static_cast<int64_t>(st.st_size);
  facts.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  facts.regular = S_ISREG(st.st_mode);
  facts.folder = S_ISDIR(st.st_mode);
  return facts;
}

SameFolderSources::SameFolderSources(const std::vector<Source>& sources, const Examine& examine)
    : sources_(sources) {
  // Each database's ids in the order they were registered, the databases in
  // the order of their first registration: a folder is listed under the id
  // it was first registered as, whatever was added later.
  struct Candidate {
    const Source* first;
    Place place;
    Group group;
  };
  std::vector<std::optional<Place>> places;
  places.reserve(sources.size());
  for (const Source& source : sources) places.push_back(placeOf(source, examine));
  std::vector<Candidate> all;
  for (size_t at = 0; at < sources.size(); ++at) {
    const Source& source = sources[at];
    const std::optional<Place>& place = places[at];
    if (!place) continue;
    const auto found = std::find_if(all.begin(), all.end(), [&](const Candidate& c) {
      return c.first->owner == source.owner && sameFile(c.place, *place);
    });
    if (found == all.end()) {
      all.push_back(Candidate{&source, *place, Group{{source.id}, {}}});
      continue;
    }
    Group& group = found->group;
    if (std::find(group.ids.begin(), group.ids.end(), source.id) != group.ids.end()) continue;
    group.ids.push_back(source.id);
    // A folder of its own that shares the file keeps its path in view.
    if (source.path != found->first->path && !sameFolder(found->place, *place) &&
        std::find(group.otherPaths.begin(), group.otherPaths.end(), source.path) == group.otherPaths.end())
      group.otherPaths.push_back(source.path);
  }
  for (Candidate& c : all)
    if (c.group.ids.size() >= 2) groups_.push_back(std::move(c.group));
  for (size_t i = 0; i < groups_.size(); ++i)
    for (const std::string& id : groups_[i].ids) groupIndex_.emplace(id, i);

  // The same rule without the owner: every registration that is the same
  // file as another, or names the same path, joins that one's folder, which
  // keeps the number of its first registration.
  std::vector<size_t> first(sources.size());
  auto folderNumber = [&](size_t i) {
    while (first[i] != i) i = first[i] = first[first[i]];
    return i;
  };
  for (size_t i = 0; i < sources.size(); ++i) {
    first[i] = i;
    for (size_t j = 0; j < i; ++j) {
      if (folderNumber(j) == folderNumber(i)) continue;
      if (sources[j].path != sources[i].path && !(places[i] && places[j] && sameFile(*places[j], *places[i]))) continue;
      const size_t a = folderNumber(i), b = folderNumber(j);
      first[std::max(a, b)] = std::min(a, b);
    }
  }
  for (size_t i = 0; i < sources.size(); ++i)
    if (folderNumber(i) != i) folderOf_.emplace(sources[i].id, sources[folderNumber(i)].id);
}

std::vector<std::string> SameFolderSources::groupOf(const std::string& id) const {
  const auto found = groupIndex_.find(id);
  if (found == groupIndex_.end()) return {id};
  return groups_[found->second].ids;
}

std::string SameFolderSources::listedAs(const std::string& id) const {
  const auto found = groupIndex_.find(id);
  return found == groupIndex_.end() ? id : groups_[found->second].ids.front();
}

std::string SameFolderSources::folderOf(const std::string& id) const {
  const auto found = folderOf_.find(id);
  return found == folderOf_.end() ? id : found->second;
}

std::string SameFolderSources::line(const std::vector<std::string>& ids, bool oneFolder) {
  std::string joined;
  for (const std::string& id : ids) joined += (joined.empty() ? "" : ", ") + id;
  const std::string times = ids.size() == 2 ? "twice" : std::to_string(ids.size()) + " times";
  return std::string(oneFolder ? "the same folder" : "the same database file") + " is registered " + times + " (ids " +
         joined + ")";
}

std::string SameFolderSources::lineOf(const std::string& id) const {
  const auto found = groupIndex_.find(id);
  if (found == groupIndex_.end()) return "";
  const Group& group = groups_[found->second];
  return line(group.ids, group.oneFolder());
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

void SameFolderSources::contentsAndOverlaps(VorpStore& store, const std::string& owner,
                                            std::vector<SourceContent>& contents, std::vector<SourceOverlap>& overlaps,
                                            const ReadSource& read) const {
  // What each of the owner's sources holds now with the archive's content,
  // by the id it is listed under (one read per database).
  std::map<std::string, ContentComparison::Held> heldNow;
  {
    ArchiveLookup lookup(store);
    const AttachmentStore objects(
        Path::join(Path::parent(store.path()), std::string(ArchiveLayout::attachmentsFolderName)));
    for (const Source& source : sources_) {
      if (source.owner != owner || !SourceKinds::of(source.format).yieldsMessages()) continue;
      const std::string id = listedAs(source.id);
      if (heldNow.count(id) != 0) continue;
      std::optional<SourceGuidReader::Contents> now;
      try {
        now = read(source);
      } catch (const std::exception&) {
        // Not readable now: the archive's record of it is all there is.
        continue;
      }
      heldNow.emplace(id, ContentComparison::heldAsArchived(lookup, objects, source, *now));
    }
  }
  if (groups_.empty() && heldNow.empty()) {
    const std::vector<SourceContent> c = store.sourceContents();
    const std::vector<SourceOverlap> o = store.sourceOverlaps();
    contents.insert(contents.end(), c.begin(), c.end());
    overlaps.insert(overlaps.end(), o.begin(), o.end());
    return;
  }
  // A source the archive has read but that holds a message with other
  // content is not in that message's list (the merge lists only sources
  // that hold the text it keeps): its own version is still counted, once
  // the archive has read it at all.
  std::set<std::string> readByArchive;
  for (const std::string& id : store.sourcesRecorded()) readByArchive.insert(listedAs(id));
  // The store's own counting, over lists in which every id of a group
  // stands as its first, and a source that holds the message with other
  // content does not stand at all.
  SqliteStatement s(store.db(),
                    "SELECT owner, seen_in, guid FROM message WHERE seen_in IS NOT NULL AND seen_in != '';");
  if (!s.ok()) throw VorpStoreRows::failure("sourceContents prepare: ", store.db());
  std::map<std::string, SourceContent> bySource;
  std::map<std::pair<std::string, std::string>, int64_t> shared;
  // Its own version of a message, which no other source holds.
  const auto ownVersion = [&bySource](const std::string& as, const std::string& rowOwner) {
    SourceContent& c = bySource[as];
    c.sourceID = as;
    c.owner = rowOwner;
    ++c.messages;
    ++c.uniqueToSource;
  };
  int rc;
  while ((rc = s.step()) == SQLITE_ROW) {
    const std::string rowOwner = s.columnText(0);
    const std::string guid = s.columnText(2);
    std::set<std::string> listed;
    std::set<std::string> appeared;
    std::set<std::string> withoutFiles;
    for (const std::string& id : VorpStoreRows::splitSourceList(s.columnText(1))) {
      const std::string as = listedAs(id);
      appeared.insert(as);
      const auto now = heldNow.find(as);
      if (now == heldNow.end() || now->second.asArchived.count(guid) != 0) {
        listed.insert(as);
      } else if (now->second.otherwise.count(guid) != 0) {
        ownVersion(as, rowOwner);
      } else if (now->second.withoutFiles.count(guid) != 0) {
        withoutFiles.insert(as);
      }
    }
    // A folder that holds the message without its attachment files holds
    // less than one that holds them too, so it counts as holding it only
    // where no folder holds the files: a copy made without them is never
    // the same as the original.
    if (listed.empty()) listed = std::move(withoutFiles);
    for (const auto& [as, now] : heldNow) {
      if (readByArchive.count(as) == 0 || now.otherwise.count(guid) == 0) continue;
      if (appeared.count(as) == 0) ownVersion(as, rowOwner);
    }
    // What the archive does not keep of the message (app data, a link
    // preview, an edit history) is compared between the folders that hold
    // it: those that hold it alike share it, and one alone in its version
    // holds what no other does.
    std::map<std::string, std::string> versionOf;
    std::map<std::string, int> holdingVersion;
    for (const std::string& id : listed) {
      const auto now = heldNow.find(id);
      std::string version;
      if (now != heldNow.end())
        if (const auto found = now->second.notKept.find(guid); found != now->second.notKept.end())
          version = found->second;
      ++holdingVersion[version];
      versionOf.emplace(id, std::move(version));
    }
    for (const std::string& id : listed) {
      SourceContent& c = bySource[id];
      c.sourceID = id;
      c.owner = rowOwner;
      ++c.messages;
      // Without such content it holds nothing another holder lacks.
      const std::string& version = versionOf[id];
      if (listed.size() == 1 || (!version.empty() && holdingVersion[version] == 1)) ++c.uniqueToSource;
      if (const auto now = heldNow.find(id); now != heldNow.end() && now->second.filesNotCompared.count(guid) != 0)
        ++c.filesNotCompared;
    }
    for (auto i = listed.begin(); i != listed.end(); ++i)
      for (auto j = std::next(i); j != listed.end(); ++j)
        if (versionOf[*i] == versionOf[*j]) ++shared[{*i, *j}];
  }
  if (rc != SQLITE_DONE) throw VorpStoreRows::failure("sourceContents step: ", store.db());
  // What a source holds that the archive never took is held by it alone as
  // far as anything here knows. (A source of which the archive holds no
  // message yet is still one to scan first.)
  for (const auto& [as, now] : heldNow)
    if (const auto found = bySource.find(as); found != bySource.end()) {
      found->second.notArchived = now.notArchived;
      found->second.chatMembersNotKept = now.chatMembersNotKept;
    }
  for (auto& [id, content] : bySource) contents.push_back(std::move(content));
  for (const auto& [pair, count] : shared) overlaps.push_back({pair.first, pair.second, count});
}

std::optional<Source> SameFolderSources::registeredAs(const std::vector<Source>& sources, const Source& candidate,
                                                     const Examine& examine) {
  const std::optional<Place> wanted = placeOf(candidate, examine);
  if (!wanted) return std::nullopt;
  for (const Source& source : sources) {
    const std::optional<Place> place = placeOf(source, examine);
    if (place && sameFile(*wanted, *place)) return source;
  }
  return std::nullopt;
}

}  // namespace tessaly
