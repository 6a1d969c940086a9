#pragma once

#include <optional>
#include <string>

#include "common/SqliteStatement.h"
#include "store/VorpStore.h"

namespace tessaly {

// Looks single messages and attachments up in an owner's archive by guid,
// on the store's open connection, so that what a source holds now can be
// compared with the archive one guid at a time (an index lookup each, no
// list of the archive in memory). Lives no longer than the store; one thread.
// A failing lookup throws VorpError::sqlite, since verdicts rest on them.
class ArchiveLookup {
 public:
  struct ArchivedMessage {
    std::optional<std::string> seenIn;  // the comma-separated source list
  };
  struct ArchivedAttachment {
    std::optional<std::string> contentHash;
  };

  explicit ArchiveLookup(VorpStore& store);

  std::optional<ArchivedMessage> message(const std::string& guid);
  std::optional<ArchivedAttachment> attachment(const std::string& guid);

  // Whether a source list names a source other than `sourceID`.
  static bool namesAnotherSource(const std::optional<std::string>& seenIn, const std::string& sourceID);
  // Whether a source list names `sourceID` as one of its elements.
  static bool namesSource(const std::optional<std::string>& seenIn, const std::string& sourceID);

 private:
  VorpStore& store_;
  SqliteStatement message_;
  SqliteStatement attachment_;
};

}  // namespace tessaly
