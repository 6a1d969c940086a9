#pragma once

#include <cstdint>
#include <string>

namespace tessaly {

// Archived messages whose source list names the source, and how many of
// them name no other source.
struct SourceContent {
  std::string sourceID;
  std::string owner;
  int64_t messages = 0;
  int64_t uniqueToSource = 0;
  // Of `messages`, those with an attachment file whose bytes could not be
  // compared with the archive's (it holds no object for it); 0 where the
  // files were not looked at.
  int64_t filesNotCompared = 0;
  // Messages the source holds now that the archive holds no row of; 0 where
  // the source was not read.
  int64_t notArchived = 0;
  // Chats the source holds now whose member list the archive does not
  // keep; 0 where the source was not read.
  int64_t chatMembersNotKept = 0;

  friend bool operator==(const SourceContent&, const SourceContent&) = default;
};

}  // namespace tessaly
