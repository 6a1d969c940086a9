#pragma once

#include <optional>
#include <string>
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

  friend bool operator==(const ExportedMessage&, const ExportedMessage&) = default;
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

  // The earliest and latest message date; absent when no message has one.
  std::optional<TimePoint> from() const;
  std::optional<TimePoint> to() const;

  friend bool operator==(const ConversationExport&, const ConversationExport&) = default;
};

}  // namespace tessaly
