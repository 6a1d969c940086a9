#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/ChatMembers.h"
#include "store/ReadOnlyDatabase.h"

namespace tessaly {

// Reads who is in each chat of a Messages database (chat_handle_join, as a
// Mac's chat.db and a phone's sms.db both keep it): the archiving read keeps
// the lists, the deletion verdict asks the archive for them. A small read:
// the chats times their members.
class ChatMembersReader {
 public:
  struct Chat {
    ChatMembers members;
    std::optional<std::string> displayName;  // the chat's name, as the filter rules read it
  };

  // Every chat with at least one member, in the order of the chat table,
  // each member named by its handle's address (by its row number where the
  // handle table lacks the row). None where the database keeps no members.
  // Throws what the read throws.
  static std::vector<Chat> read(ReadOnlyDatabase& db);

  // How many reads this process has made (for tests and benchmarks).
  static int64_t readsMade();
};

}  // namespace tessaly
