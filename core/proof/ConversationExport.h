#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/TimePoint.h"

namespace tessaly {

// One attachment of an exported message.
struct ExportedAttachment {
  std::optional<std::string> filename;
  // SHA-256 of the stored object, lower-case hex; absent when the archive
  // holds no bytes for it or the object cannot be read.
  std::optional<std::string> sha256;

  friend bool operator==(const ExportedAttachment&, const ExportedAttachment&) = default;
};

// One message of an export.
struct ExportedMessage {
  std::string guid;
  std::optional<TimePoint> date;
  std::string senderName;    // "Me" for the owner's own messages
  std::string senderHandle;  // the owner's name for the owner's own messages
  bool isFromMe = false;
  std::optional<std::string> text;
  std::vector<ExportedAttachment> attachments;
  std::vector<std::string> sources;  // ascending
  // The chat that holds the message: its chat identifier, else the
  // conversation key. Two chats of one name (two groups called "Family", a
  // group named after a contact's number) share a key.
  std::string chat;

  friend bool operator==(const ExportedMessage&, const ExportedMessage&) = default;
};

// One chat of an export and how many of its messages it holds.
struct ExportedChat {
  std::string identifier;
  int64_t messageCount = 0;

  friend bool operator==(const ExportedChat&, const ExportedChat&) = default;
};

// Messages of a chat of an export that are under another conversation key:
// a group renamed after some of its messages were archived has those under
// its old name.
struct OtherConversationKey {
  std::string chat;  // the chat's identifier
  std::string key;
  int64_t messageCount = 0;

  friend bool operator==(const OtherConversationKey&, const OtherConversationKey&) = default;
};

// A person in the conversation other than the owner.
struct ExportParticipant {
  std::string name;
  std::string handle;

  friend bool operator==(const ExportParticipant&, const ExportParticipant&) = default;
};

// One conversation as gathered for export, in export order.
struct ConversationExport {
  std::string owner;
  std::string conversationKey;
  std::string title;
  std::vector<ExportParticipant> participants;  // by handle
  std::vector<ExportedMessage> messages;
  // By chat, then key; empty when the export's chats have no message under
  // another key, and an export says nothing of them then.
  std::vector<OtherConversationKey> otherKeys;

  // The earliest and latest message date; absent when no message has one.
  std::optional<TimePoint> from() const;
  std::optional<TimePoint> to() const;
  // Every chat the messages come from, by identifier (byte order). An
  // export says which they are only when there is more than one.
  std::vector<ExportedChat> chats() const;

  friend bool operator==(const ConversationExport&, const ConversationExport&) = default;
};

// What names the chats of an export that holds more than one.
inline constexpr std::string_view kChatsLabel = "Chats under this key: ";

// What names the other keys an export's chats have messages under.
inline constexpr std::string_view kOtherKeysLabel = "Other keys of the same chat: ";

// "Group 0 (89 messages), Family trip (3 messages)": each key once, with
// its messages of every chat of the export, as `shown` gives it.
std::string otherKeysText(const std::vector<OtherConversationKey>& otherKeys,
                          const std::function<std::string(std::string_view)>& shown);

// Each key once with its messages of every chat, by key.
std::vector<ExportedChat> otherKeyCounts(const std::vector<OtherConversationKey>& otherKeys);

// "1 message", "103 messages".
std::string exportedMessageCountText(int64_t count);

// "chat1 (103 messages), chat2 (84 messages)": each identifier as `shown`
// gives it (a terminal or a window shows text from others as data).
std::string exportedChatsText(const std::vector<ExportedChat>& chats,
                              const std::function<std::string(std::string_view)>& shown);

}  // namespace tessaly
