#pragma once

#include <string>
#include <vector>

#include "common/Json.h"
#include "ingest/ChatDBReader.h"

namespace tessaly {

// The source database files whose integrity check found them sound, each
// with its identity then, kept in a small JSON file beside the source list,
// so that a later run's read that selects no row of an unchanged file need
// not check it again (ChatDBReader::DeferredChecks). Only a cache of this
// computer's files: a file that is missing, unreadable or does not decode
// holds none, and losing it costs one check.
class CheckedSourceFiles {
 public:
  using SoundFile = ChatDBReader::DeferredChecks::SoundFile;

  // The body of the file: {"files": [{"identity": ..., "path": ...}, ...]}.
  struct Record {
    std::vector<SoundFile> files;

    friend bool operator==(const Record&, const Record&) = default;
  };

  // Loads the file at `path`.
  explicit CheckedSourceFiles(std::string path);

  const std::vector<SoundFile>& files() const { return files_; }
  // Replaces the entry of the same database path, or adds one.
  void record(const SoundFile& file);
  // Writes the file (atomically, private) when an entry changed. Never
  // fails: a file that cannot be written only costs the next run a check.
  void saveIfChanged();

 private:
  std::string path_;
  std::vector<SoundFile> files_;
  bool changed_ = false;
};

template <>
struct JsonCodec<CheckedSourceFiles::Record> {
  static Json encode(const CheckedSourceFiles::Record& r, DateForm form);
  static CheckedSourceFiles::Record decode(const Json& j, DateForm form);
};

}  // namespace tessaly
