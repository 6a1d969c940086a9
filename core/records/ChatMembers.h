#pragma once

#include <string>
#include <vector>

namespace tessaly {

// Who is in one chat of a source, as Messages keeps it in chat_handle_join:
// a member who never wrote there is named by no message row, so the archive
// keeps the list beside its messages. Each member is named by the handle's
// address (`handle.id`), as the archive names a message's sender. The
// archive keeps each distinct list of a chat once, by owner, chat identifier
// and digest, and never replaces or removes it.
struct ChatMembers {
  std::string chatIdentifier;          // empty where the chat has none
  std::vector<std::string> addresses;  // each once, in byte order

  // The list as the archive keeps it: each address as "length:address", in
  // order, so that no two run together.
  std::string text() const;
  // The digest of text(), by which the archive is asked for the list.
  std::string digest() const;

  // `addresses` as a list holds them: each once, in byte order.
  void normalize();

  friend bool operator==(const ChatMembers&, const ChatMembers&) = default;
};

}  // namespace tessaly
