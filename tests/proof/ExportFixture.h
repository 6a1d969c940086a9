#pragma once

// A small archive for the proof tests: one owner, one conversation that
// holds what exports must carry exactly (emoji, U+FFFC, control characters,
// quotes and commas, undated messages, equal dates, attachments whose bytes
// are present, missing or never copied), plus a second conversation.

#include <memory>
#include <string>
#include <vector>

#include "common/Digest.h"
#include "common/Path.h"
#include "ingest/AttachmentStore.h"
#include "store/VorpStore.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly::test {

inline constexpr const char* kFixtureOwner = "alice";
inline constexpr const char* kFixtureKey = "+15550001111";
inline constexpr const char* kPhotoBytes = "photo bytes\n";
// An object name whose file is present (its bytes' MD5, as every object is
// named), and one whose file is not.
inline constexpr const char* kPhotoHash = "e5725d0fbd3e7dbb3baafdf0f1c56235";
inline constexpr const char* kMissingHash = "fedcba9876543210fedcba9876543210";

class ProofArchive {
 public:
  ProofArchive() { store = std::make_shared<VorpStore>(storePath()); }

  TempDir root;
  std::shared_ptr<VorpStore> store;

  std::string folder() const { return Path::join(root.path(), kFixtureOwner); }
  std::string storePath() const { return Path::join(folder(), "vorp.db"); }
  std::string attachmentsRoot() const { return Path::join(folder(), "attachments"); }

  static VorpMessage msg(const std::string& guid, std::optional<std::string> text, std::optional<double> date,
                         std::optional<std::string> handle, bool fromMe = false,
                         std::vector<std::string> seenIn = {"src-a"}) {
    VorpMessage m = message(guid, kFixtureOwner, std::move(seenIn), std::move(text), date);
    m.handle = std::move(handle);
    m.chatIdentifier = kFixtureKey;
    m.isFromMe = fromMe;
    m.rawDate = date ? static_cast<int64_t>(*date) * 1000 : 0;
    return m;
  }

  void addFixtureConversation() {
    store->mergeBatch(std::vector<VorpMessage>{
        msg("A-001", "Hello \xF0\x9F\x91\x8B \"quoted\", with comma", 1700000000, "+15550001111", false,
            {"src-b", "src-a"}),
        msg("A-002", "Line one\nLine two\ttab\x01" "ctl\\", 1700000060, "+15550001111", true),
        msg("A-003", "\xEF\xBF\xBC", std::nullopt, "+15550002222"),
        msg("A-000", std::nullopt, std::nullopt, "+15550001111"),
        msg("A-004", "<span>&amp;</span>", 1700000000, "+15550002222"),
    });
    VorpAttachment photo = attachment("ATT-1", kFixtureOwner, {"src-a"}, "A-003");
    photo.originalFilename = "photo.jpg";
    VorpAttachment gone = attachment("ATT-2", kFixtureOwner, {"src-a"}, "A-003");
    gone.originalFilename = "b.png";
    VorpAttachment never = attachment("ATT-3", kFixtureOwner, {"src-a"}, "A-003");
    store->mergeBatch(std::vector<VorpAttachment>{photo, gone, never});
    store->setAttachmentHash("ATT-1", kPhotoHash);
    store->setAttachmentHash("ATT-2", kMissingHash);
    writeFile(AttachmentStore(attachmentsRoot()).objectPath(kPhotoHash), kPhotoBytes);

    // Another conversation of the same owner, never part of the export.
    VorpMessage other = msg("B-001", "elsewhere", 1700000100, "+15550009999");
    other.chatIdentifier = "+15550009999";
    store->mergeBatch(std::vector<VorpMessage>{other});
  }

  // Two group chats both named `name`: one key, three messages (two in
  // "chat111", one in "chat222").
  void addTwoGroupsNamed(const std::string& name) {
    std::vector<VorpMessage> messages{msg("F-1", "one", 1700000200, "+15550003333"),
                                      msg("F-2", "two", 1700000300, "+15550004444"),
                                      msg("F-3", "three", 1700000250, "+15550003333")};
    for (VorpMessage& m : messages) {
      m.chatDisplayName = name;
      m.chatIdentifier = m.guid == "F-3" ? "chat222" : "chat111";
    }
    store->mergeBatch(messages);
  }

  // One group chat ("chat444") renamed between two runs: three messages
  // archived while it was called `before`, two since it is `after`.
  void addRenamedGroup(const std::string& before = "Group 0 \xF0\x9F\x8E\x89", const std::string& after = "Family") {
    std::vector<VorpMessage> messages{msg("G-1", "one", 1700000200, "+15550003333"),
                                      msg("G-2", "two", 1700000300, "+15550004444"),
                                      msg("G-3", "three", 1700000400, "+15550003333"),
                                      msg("G-4", "four", 1700000500, "+15550004444"),
                                      msg("G-5", "five", 1700000600, "+15550003333")};
    for (VorpMessage& m : messages) {
      m.chatIdentifier = "chat444";
      m.chatDisplayName = m.guid < "G-4" ? before : after;
    }
    store->mergeBatch(messages);
  }

  static std::string photoSha256() { return Digest::hex(Digest::Algorithm::sha256, kPhotoBytes); }
};

}  // namespace tessaly::test
