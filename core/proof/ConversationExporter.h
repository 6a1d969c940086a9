#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/TimePoint.h"
#include "contacts/ContactResolver.h"
#include "proof/ConversationExport.h"
#include "proof/ExportFormat.h"
#include "proof/ExportTimeZone.h"
#include "store/VorpStore.h"

namespace tessaly {

// Turns one conversation of an owner's archive into an export file: canonical
// JSON, CSV or PDF. The same archive content, resolver and time zone always
// give the same bytes, which is what lets a seal bind to them.
//
// A value record; copies share the store. One thread uses an exporter (and
// its store) at a time.
class ConversationExporter {
 public:
  // What write() produced: the gathered conversation and the exact bytes
  // written, which the sealer hashes.
  struct Written {
    ConversationExport exported;
    std::string bytes;
  };

  ConversationExporter(std::shared_ptr<VorpStore> store, std::string owner, std::optional<std::string> attachmentRoot,
                       std::shared_ptr<const ContactResolver> resolver, ExportTimeZone timeZone);

  std::shared_ptr<VorpStore> store;
  std::string owner;  // also the sender handle of the owner's own messages
  // The folder of the owner's attachment store (the one holding "objects");
  // without it no attachment digest is computed.
  std::optional<std::string> attachmentRoot;
  // Names handles and the conversation key; without it handles stand for names.
  std::shared_ptr<const ContactResolver> resolver;
  ExportTimeZone timeZone;
  // Messages read per store query; 1 or more.
  int64_t pageSize = 2000;

  // How far write() has come through the conversation's messages: while
  // reading them from the archive (the total is not known yet: 0), while
  // laying out the PDF's pages, and while writing them into the file.
  struct Progress {
    enum class Stage { reading, layingOut, writing };
    Stage stage = Stage::reading;
    int64_t messages = 0;
    int64_t total = 0;
  };
  // Optional. Called on the thread that runs write(), as often as every
  // message: it must be quick (a caller that shows it thins it out).
  std::function<void(const Progress&)> progress;

  // Reads and assembles the conversation. Throws ExportError
  // noSuchConversation when it has no message; store errors pass through.
  ConversationExport gather(const std::string& conversationKey) const;

  // One line of canonical JSON, UTF-8, no whitespace, no final line end.
  std::string json(const ConversationExport& conversation) const;
  // CSV with CRLF line ends, header first, one line per message. The JSON
  // and CSV of an export that holds more than one chat name its chats, and
  // those of one whose chats have messages under other keys name the keys.
  std::string csv(const ConversationExport& conversation) const;
  // A US Letter PDF; throws ExportError pdfFailed.
  std::string pdf(const ConversationExport& conversation, TimePoint exportedAt, const std::string& appVersion) const;

  // Gathers, renders and writes the file atomically (an existing file stays as
  // it was on any failure). Before the file is replaced, the seal of an
  // earlier export there is removed (Sealer::prepareExport), so the caller
  // seals the new bytes next. `exportedAt` and `appVersion` are used by the
  // PDF only.
  Written write(const std::string& conversationKey, ExportFormat format, const std::string& to, TimePoint exportedAt,
                const std::string& appVersion) const;

  static constexpr std::array<std::string_view, 10> csvHeader{
      "guid", "date_utc", "local_time", "sender_name", "sender_handle", "is_from_me", "text", "attachments",
      "attachment_sha256", "sources"};
  // The column after those of an export that holds more than one chat:
  // the chat of each message (ExportedMessage::chat).
  static constexpr std::string_view csvChatColumn = "chat";
  // The last column of an export whose chats have messages under other
  // keys: those of each message's chat, "Group 0 (89 messages)", joined by
  // " | " (OtherConversationKey).
  static constexpr std::string_view csvOtherKeysColumn = "other_keys";

  // Quoted, with inner quotes doubled, when the field holds a comma, a double
  // quote, a line feed or a carriage return; unchanged otherwise. A field
  // that begins with "=", "+", "-", "@", a tab or a carriage return first
  // gets a leading "'", so that no spreadsheet runs it as a formula.
  static std::string csvField(std::string_view field);

  // The timestamp text of exports and seals: floored to the whole second,
  // "YYYY-MM-DDTHH:MM:SSZ" in UTC.
  static std::string iso(TimePoint t);

  // Lower-case hex SHA-256 of bytes, and of a regular file's content read in
  // 1 MiB chunks (none when it cannot be opened, is not a regular file, or a
  // read fails).
  static std::string sha256Hex(std::string_view data);
  static std::optional<std::string> sha256HexOfFile(const std::string& path);
  // An archived object's SHA-256, only while its bytes still hash to its
  // name (`hash`, their MD5): a damaged or replaced object's digest would
  // stand for the attachment's own.
  static std::optional<std::string> objectSha256(const std::string& objectPath, const std::string& hash);
  // The same for the file open at `fd`, read from its current offset; the
  // descriptor stays open.
  static std::optional<std::string> sha256HexOfOpenFile(int fd);
};

}  // namespace tessaly
