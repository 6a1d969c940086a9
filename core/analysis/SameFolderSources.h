#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/Source.h"
#include "records/SourceContent.h"
#include "records/SourceOverlap.h"
#include "ingest/SourceGuidReader.h"
#include "store/VorpStore.h"

namespace tessaly {

// Registered sources of one owner whose databases are one and the same
// file: one folder registered under two ids, or reached through a second
// path (a symbolic link, a bind mount, a mirror that shows another device),
// or two folders that share one hard-linked database. Every read of such a
// database names all its ids in the archive's source lists, so each id
// would look like the other's corroboration, and a folder whose messages
// exist nowhere else would pass as redundant. The analyses count such a
// group as one source. Two owners' registrations are two archives' sources
// and never one group.
//
// Files are compared after links are resolved: the Messages database the
// source is read from (a phone backup's is the file its index names, so a
// Messages folder whose chat.db is that file is one database with the
// backup), else the source's database file, or, when that is missing too,
// the source's path itself. One device and inode is one file. A mirror of
// a folder (a FUSE mirror, a network mount) shows another device number for
// the same file, so files on different devices whose inode number, size and
// modification time (to the nanosecond) all agree are one file too unless
// their bytes differ: the rare true copy that agrees in all three is then
// counted once, which errs on the safe side.
class SameFolderSources {
 public:
  // What identifies a file, as stat() tells it.
  struct FileFacts {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t size = 0;
    int64_t modifiedNs = 0;  // nanoseconds since 1970
    bool regular = false;
    bool folder = false;
  };
  // Looks at a path, links followed; none when nothing is there.
  using Examine = std::function<std::optional<FileFacts>(const std::string& path)>;
  static std::optional<FileFacts> statFile(const std::string& path);

  // A group of ids that share one database, in the order the ids were
  // registered (the id first registered first).
  struct Group {
    std::vector<std::string> ids;
    // The registered paths of those ids that are other folders than the
    // first id's (folders that share a hard-linked database), each once;
    // empty when the group is one folder.
    std::vector<std::string> otherPaths;
    bool oneFolder() const { return otherPaths.empty(); }
  };

  // Looks at the files of `sources` now (one look at each database and its
  // folder; bytes are read only for files that agree across devices).
  explicit SameFolderSources(const std::vector<Source>& sources, const Examine& examine = statFile);

  // Groups of two or more ids, in the order of their first ids.
  const std::vector<Group>& groups() const { return groups_; }
  bool empty() const { return groups_.empty(); }
  // The ids of the group that holds `id`: just `id` when it is registered
  // once (or not at all).
  std::vector<std::string> groupOf(const std::string& id) const;
  // The first registered id of that group: the one it is listed under.
  std::string listedAs(const std::string& id) const;
  // The first registered id, of any owner, whose database is the same file
  // as `id`'s by the rule above, or whose path is the same text: one name
  // for one folder to delete, whoever registered it and through whichever
  // path. Just `id` when it is registered once (or not at all).
  std::string folderOf(const std::string& id) const;

  // "the same folder is registered twice (ids a, b)"; with more ids,
  // "… registered 3 times (ids a, b, c)"; the ids in the order given. For
  // folders that only share their database file, "the same database file
  // is registered twice (ids a, b)".
  static std::string line(const std::vector<std::string>& ids, bool oneFolder = true);
  // The line of the group that holds `id`; empty when it is registered once.
  std::string lineOf(const std::string& id) const;

  // What the archive's rows say of a group, counted as one source: rows
  // whose source list names any of `ids`, and of those the rows that name
  // no other source. `table` is "message" or "attachment". Throws
  // VorpError::sqlite when the table cannot be read.
  static VorpStore::SourcePresence presence(VorpStore& store, const char* table, const std::vector<std::string>& ids);

  // What each source holds now, as read; throws when it cannot be read in
  // full (SourceGuidReader::read).
  using ReadSource = std::function<SourceGuidReader::Contents(const Source& source)>;
  static SourceGuidReader::Contents readNow(const Source& source) { return SourceGuidReader::read(source); }

  // The store's sourceContents() and sourceOverlaps() for `owner`'s archive,
  // with each group counted as one source under its first id, and compared
  // by content: a source counts as holding an archived message only when it
  // holds it now with the archive's content
  // (ContentComparison::heldAsArchived). A source that cannot be read now
  // is counted by the archive's own record of it. Throws as those do.
  void contentsAndOverlaps(VorpStore& store, const std::string& owner, std::vector<SourceContent>& contents,
                           std::vector<SourceOverlap>& overlaps, const ReadSource& read = readNow) const;

  // The first of `sources` whose database is the same file as that of
  // `candidate` (a source about to be registered), by the rule above, a
  // mirror included; none when there is none. Like the constructor it may
  // read both files' bytes: never on a thread that must stay responsive.
  static std::optional<Source> registeredAs(const std::vector<Source>& sources, const Source& candidate,
                                            const Examine& examine = statFile);

 private:
  std::vector<Group> groups_;
  std::map<std::string, size_t> groupIndex_;  // id to its group
  std::map<std::string, std::string> folderOf_;  // id to the first id of its folder, when that is another
  std::vector<Source> sources_;
};

}  // namespace tessaly
