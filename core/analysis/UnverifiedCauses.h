#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// Why archived attachments of a source lack verified bytes, as far as the
// archive knows: what the advice names.
struct UnverifiedCauses {
  int64_t unmended = 0;      // damaged objects no source could mend
  int64_t notWritten = 0;    // damaged objects whose repair could not be written
  int64_t awaited = 0;       // files not on disk yet when their rows were read
  int64_t beingWritten = 0;  // files still being written when they were read
  int64_t refused = 0;       // files at recorded paths outside their source
  int64_t keptOut = 0;       // files of messages the filter rules keep out, which no ingest stores
  int64_t noFile = 0;        // attachments for which no source recorded a file, which no ingest finds
  // Objects recorded but not readable now because the archive's attachment
  // folder is not there (its drive unplugged during the check), and that
  // folder.
  int64_t unreachable = 0;
  std::string unreachableFolder;
  // The source is a phone's backup: a file it lacks comes to it only from
  // the phone.
  bool phoneBackup = false;

  int64_t total() const {
    return unmended + notWritten + awaited + beingWritten + refused + keptOut + noFile + unreachable;
  }

  // What helps `unverified` attachments whose bytes the archive lacks.
  std::string advice(int64_t unverified) const;

  // What brings in `files` attachment files that are not on the disk and
  // that the archive has no copy of: the one remedy the reports give, as
  // nothing brings them by itself. Messages downloads a file it keeps in the
  // cloud when it is opened, and a phone's backup holds it once the phone
  // has it and is backed up again; a file gone for good comes only from
  // another device that still holds it, and the words promise no download.
  static std::string downloadRemedy(int64_t files, bool phoneBackup);
  // What alone brings in `files` attachment files that no source of this
  // archive can give any more.
  static std::string fromAnotherSource(int64_t files);
};

}  // namespace tessaly
