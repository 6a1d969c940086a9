// qxctl search --dest <dir> --owner <name> --query <text> [--limit N]
//
// Full-text search in one owner's archive, newest first. Looks only: an owner
// without an archive is an error, never a reason to create an empty one.

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "common/UnicodeText.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"
#include "tool/Command.h"
#include "tool/FrameHelpers.h"

namespace tessaly::qxctl {
namespace {

constexpr int64_t kDefaultLimit = 20;
// User-perceived characters of a hit's text shown on its line.
constexpr size_t kTextWidth = 160;

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += separator;
    out += parts[i];
  }
  return out;
}

// One line of at most kTextWidth characters: line feeds become blanks first,
// then the text is cut between characters, never inside an emoji or a
// combining sequence.
std::string oneLine(const std::optional<std::string>& text) {
  if (!text) return "";
  std::string flat = *text;
  for (char& c : flat)
    if (c == '\n') c = ' ';
  return UnicodeText::graphemePrefix(flat, kTextWidth);
}

// The chat's name as the conversation key picks it: a display name, else
// the chat's identifier, each only when not empty, else the handle. An empty
// display name (most one-to-one chats) must not print as a blank.
const std::string& conversationName(const VorpStore::SearchHit& hit) {
  static const std::string unknown = "unknown";
  if (hit.chatDisplayName && !hit.chatDisplayName->empty()) return *hit.chatDisplayName;
  if (hit.chatIdentifier && !hit.chatIdentifier->empty()) return *hit.chatIdentifier;
  if (hit.handle) return *hit.handle;
  return unknown;
}

class SearchCommand final : public Command {
 public:
  std::string_view name() const override { return "search"; }

  int execute(Invocation& run) override {
    const std::string root = run.requiredOption("--dest");
    const std::string owner = run.requiredOption("--owner");
    const std::string query = run.requiredOption("--query");

    const std::string path = ArchiveLayout(root).storePath(owner);
    if (!FileSystem::exists(path)) {
      run.printError(noArchiveDescription(owner, path));
      return 1;
    }
    // Looking only: an empty or damaged file is reported, never given a
    // fresh schema.
    VorpStore store(path, VorpStore::OpenMode::inspect);
    const int64_t limit = run.intOptionValue("--limit").value_or(kDefaultLimit);
    // One more than shown tells whether the limit cut the list short (a
    // negative limit shows every hit).
    std::vector<VorpStore::SearchHit> hits =
        store.search(query, owner, std::nullopt, std::nullopt, std::nullopt, limit > 0 ? limit + 1 : limit);
    bool cut = limit > 0 && static_cast<int64_t>(hits.size()) > limit;
    // A limit of 0 shows none of the messages that match, which is said with
    // their count rather than as no match at all.
    if (limit == 0) cut = store.searchCount(query, owner) >= 1;
    if (cut) hits.resize(static_cast<size_t>(limit));

    std::string report = std::to_string(hits.size()) + " hit(s) for \"" + query + "\" in " + owner + "'s vorp";
    if (cut) {
      const std::string total = std::to_string(std::max(store.searchCount(query, owner), limit + 1));
      report += "\n  (the newest " + std::to_string(limit) + " of " + total +
                " matching messages; pass --limit " + total + " to see them all)";
    }
    const DateFormatter dates = DateFormatter::withPattern("yyyy-MM-dd HH:mm");
    for (const VorpStore::SearchHit& hit : hits) {
      const std::string& who = conversationName(hit);
      report += "\n  " + formattedDate(hit.date, dates).value_or("undated") + "  " + who +
                "  [seen in: " + joined(hit.seenIn, "+") + "]";
      report += "\n    " + oneLine(hit.text);
    }
    run.print(report);
    return 0;
  }
};

}  // namespace

std::unique_ptr<Command> makeSearchCommand() {
  return std::make_unique<SearchCommand>();
}

}  // namespace tessaly::qxctl
