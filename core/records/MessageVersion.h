#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace tessaly {

// One version of what a source holds of a message beyond the columns the
// archive's message row keeps: its app data, edit history and recently
// deleted parts together (`content`), a formatted body whose words are not
// its text column's or that does not decode (`body`), a subject line
// (`subject`), a text that is not the archived one or not UTF-8 (`text`),
// or what the row says of its message beyond its text: a group's new name,
// the message a reply or tapback is on, the member added or removed, the
// send effect, the kind of event and group action (`details`, detailsOf()),
// or every chat a message is linked to where that is more than the one chat
// its row keeps (`chats`: a second chat, or a chat only Recently Deleted
// names), as the bytes the source holds. The archive keeps each distinct one once,
// by guid and digest, and never replaces or removes it: a folder that
// changes by itself (Messages trims, the next phone backup rewrites) need not
// be kept for it.
struct MessageVersion {
  enum class Kind : uint8_t { content, body, subject, text, details, chats };
  // How many kinds this build knows: an archive that was last made to read
  // its sources whole for fewer reads them whole again for the new ones.
  static constexpr int kindCount = 6;

  Kind kind = Kind::content;
  std::string digest;  // digestOf() of the kind and the parts below
  // `content`: the message's payload_data, message_summary_info and its
  // recently deleted parts (each part's columns quoted, in one order);
  // the other kinds hold their bytes in `bytes`.
  std::optional<std::string> payloadData;
  std::optional<std::string> summaryInfo;
  std::optional<std::string> deletedParts;
  std::optional<std::string> bytes;

  static std::string_view name(Kind kind);
  static std::optional<Kind> kindNamed(std::string_view name);

  // The digest of a version: its kind and each part with its length first,
  // so that no two versions' parts run together into one digest.
  static std::string digestOf(Kind kind, std::string_view payloadData, std::string_view summaryInfo,
                              std::string_view deletedParts);
  static std::string digestOf(Kind kind, std::string_view bytes);

  // A version of those parts, its digest made.
  static MessageVersion ofContent(std::string_view payloadData, std::string_view summaryInfo,
                                  std::string_view deletedParts);
  static MessageVersion ofBytes(Kind kind, std::string_view bytes);

  // The `details` bytes of a row's values: each (column name, value) whose
  // value is not empty, in the order given, as "name:length:value" so that
  // no two values run together. Empty when every value is.
  static std::string detailsOf(std::initializer_list<std::pair<std::string_view, std::string_view>> values);

  friend bool operator==(const MessageVersion&, const MessageVersion&) = default;
};

}  // namespace tessaly
