#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "contacts/ResolvedName.h"
#include "proof/ConversationExporter.h"
#include "proof/ExportFormat.h"
#include "proof/SealFile.h"

namespace penwold {

// The export sheet's texts and rules: the format descriptions, the proposed
// file name, and the lines that report a finished export and its seal.
namespace ExportSheetViewModel {

// "1 message", "0 messages", "2 messages".
QString messageCountText(int64_t count);

// The caption under the format picker.
QString formatDescription(tessaly::ExportFormat format);

// The handle line under the name: only for a name that was resolved.
std::optional<QString> handleLine(const tessaly::ResolvedName& name);

// The resolved name with "/" and then ":" made "-", then "." and the
// format's extension; nothing else changes.
QString proposedFileName(const QString& display, tessaly::ExportFormat format);

// The save dialog's filter for that extension, and its message.
QString saveFilter(tessaly::ExportFormat format);
inline constexpr const char* saveMessage = "A seal file (.qxseal.json) is written beside the export.";

// The line under the sheet while an export runs: "12,000 of 199,801
// messages read", then "… laid out in pages" (PDF), then "… written". While
// reading, the whole is the conversation's own count.
QString progressText(const tessaly::ConversationExporter::Progress& progress, int64_t messageCount);

// How the seal's anchor is reported.
struct AnchorLine {
  enum class Kind {
    anchored,     // a receipt that checked out against the server's key
    unverified,   // a receipt is there but did not check out
    notAnchored,  // no receipt yet: the anchor waits in the queue
  };
  Kind kind = Kind::notAnchored;
  QString label;
  QString symbol;
  QString tint;    // "" (default), "orange"
  QString detail;  // the caption under the label; empty when none
};

AnchorLine anchorLine(const tessaly::SealFile& seal, const std::optional<std::string>& anchorProblem,
                      bool sealServerNamed = true);

// The line that says why the seal names no manifest head although the
// owner has a manifest; none when it names one or there is no manifest.
std::optional<QString> manifestHeadLine(const std::optional<std::string>& withheld);

// The three selectable lines of the result block.
struct ResultLines {
  QString exportPath;
  QString sealPath;  // "Seal: <path>.qxseal.json"
  QString sha256;    // "sha256 <64 hex digits>"
};

ResultLines resultLines(const std::string& exportPath, const tessaly::SealFile& seal);

// "Chats under this key: chat1 (103 messages), chat2 (84 messages)" for an
// export that holds more than one chat; none otherwise.
std::optional<QString> chatsLine(const std::vector<tessaly::ExportedChat>& chats);

// "Other keys of the same chat: Group 0 (89 messages)" for an export whose
// chats have messages under other keys (a renamed group), which can be
// exported too; none otherwise.
std::optional<QString> otherKeysLine(const std::vector<tessaly::OtherConversationKey>& otherKeys);

}  // namespace ExportSheetViewModel
}  // namespace penwold
