#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "records/Source.h"

namespace tessaly {

// What a check of which sources are safe to delete was made from: the
// source list, the archive's status, each owner's archive store and
// attachment store and what
// each registered folder holds, taken as the files' metadata (no content is
// read). A dry-run script
// stands for the check it was made from, so it is written only while the
// basis of that check is still the one now.
struct DeletionCheckBasis {
  // One line per registered source: id, owner, format and path.
  std::vector<std::string> sources;
  // The archive's STATUS.json, which every run writes at its end.
  std::string archive;
  // By source path: a digest of what lies at and under it.
  std::map<std::string, std::string> folders;
  // By owner: which archive store file lies at the owner's path (device and
  // inode) and what it holds (its identity, its last ingest run, its highest
  // message row), so that the store put back to an older copy is a change
  // while the check's own read of it, which may move its log into it, is
  // not.
  std::map<std::string, std::string> stores;
  // By owner: a digest of the archive's attachment store, whose objects a
  // folder called safe leans on (an object written over since the check
  // would leave its only good bytes in that folder).
  std::map<std::string, std::string> objects;

  // The basis now, for these sources and this archive root.
  static DeletionCheckBasis take(const std::vector<Source>& sources, const std::string& destinationRoot);

  // What changed between `then` and `now`, named for a sentence ("the
  // source list", "the archive's status", "the archive of <owner>", "the
  // archived attachments of <owner>", "the folder <path>"); none when
  // nothing did. An owner that `then` has no entry for is a change.
  static std::optional<std::string> change(const DeletionCheckBasis& then, const DeletionCheckBasis& now);

  bool operator==(const DeletionCheckBasis&) const = default;
};

}  // namespace tessaly
