#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/Source.h"
#include "records/SourceContent.h"
#include "records/SourceOverlap.h"
#include "store/VorpStore.h"

namespace tessaly {

// Registered sources whose databases are one and the same file: one folder
// registered under two ids, or reached through a second path (a symbolic
// link, a bind mount). Every read of such a folder names all its ids in the
// archive's source lists, so each id would look like the other's
// corroboration, and a folder whose messages exist nowhere else would pass
// as redundant. The analyses count such a group as one source.
//
// Files are compared by device and inode after links are resolved: the
// source's database file, or, when it is missing, the source's path itself.
class SameFolderSources {
 public:
  // Looks at the files of `sources` now (one stat of each).
  explicit SameFolderSources(const std::vector<Source>& sources);

  // Groups of two or more ids, each in the order the ids were registered
  // (the id first registered first), the groups in the order of their first
  // ids.
  const std::vector<std::vector<std::string>>& groups() const { return groups_; }
  bool empty() const { return groups_.empty(); }
  // The ids of the group that holds `id`: just `id` when it is registered
  // once (or not at all).
  std::vector<std::string> groupOf(const std::string& id) const;
  // The first registered id of that group: the one it is listed under.
  std::string listedAs(const std::string& id) const;

  // "the same folder is registered twice (ids a, b)"; with more ids,
  // "… registered 3 times (ids a, b, c)"; the ids in the order given.
  static std::string line(const std::vector<std::string>& ids);

  // What the archive's rows say of a group, counted as one source: rows
  // whose source list names any of `ids`, and of those the rows that name
  // no other source. `table` is "message" or "attachment". Throws
  // VorpError::sqlite when the table cannot be read.
  static VorpStore::SourcePresence presence(VorpStore& store, const char* table, const std::vector<std::string>& ids);

  // The store's sourceContents() and sourceOverlaps(), with each group
  // counted as one source under its first id. Throws as those do.
  void contentsAndOverlaps(VorpStore& store, std::vector<SourceContent>& contents,
                           std::vector<SourceOverlap>& overlaps) const;

  // The first of `sources` whose database is the same file as that of
  // `candidate` (a source about to be registered); none when there is none.
  static std::optional<Source> registeredAs(const std::vector<Source>& sources, const Source& candidate);

 private:
  std::vector<std::vector<std::string>> groups_;
  std::map<std::string, size_t> groupIndex_;  // id to its group
};

}  // namespace tessaly
