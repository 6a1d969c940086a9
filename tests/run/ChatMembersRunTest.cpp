// Who is in each chat is kept by the archive, read by a night only where
// the source's files may have changed since: a member who never wrote in a
// group is named by no message the read passes.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ingest/ChatMembersReader.h"
#include "ingest/IngesterRegistry.h"
#include "ingest/SourceGuidReader.h"
#include "run/VorpEngine.h"
#include "store/VorpStore.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"

namespace tessaly {
namespace {

class ChatMembersRun : public test::ArchiveRunTest {
 protected:
  void SetUp() override {
    fixture::MessagesDatabase db(folder + "/chat.db");
    const int64_t ann = db.addHandle("+15550001");
    const int64_t silent = db.addHandle("+15550999");
    const int64_t bob = db.addHandle("bob@example.com");
    const int64_t group = db.addChat("chat100", std::string("Walks"));
    const int64_t annChat = db.addChat("+15550001");
    for (const int64_t member : {ann, silent, bob}) db.linkChatHandle(group, member);
    db.linkChatHandle(annChat, ann);
    fixture::MessagesDatabase::Message m;
    m.guid = "G1";
    m.text = "shall we?";
    m.date = fixture::rawDate(700000000, fixture::DateUnit::nanoseconds);
    m.handleRowID = ann;
    db.linkChatMessage(group, db.addMessage(m));
    m.guid = "A1";
    m.text = "hello";
    db.linkChatMessage(annChat, db.addMessage(m));
  }

  CoverageReport night(bool full = false, const FilterSet& rules = {}) {
    VorpEngine engine(registry, dest, IngesterRegistry::standard(), nullptr, rules);
    VorpEngine::RunOptions options;
    options.persist = true;
    options.fullRescan = full;
    return engine.run(options);
  }
  std::vector<std::string> kept(const std::string& chat) {
    VorpStore store(dest + "/me/vorp.db");
    return store.chatMembersOf("me", chat);
  }

  std::string folder = dir.file("mac");
  std::shared_ptr<SourceRegistry> registry =
      registryWith({test::makeSource("mac", "me", folder, SourceFormat::macosMessagesFolder)});
};

TEST_F(ChatMembersRun, ANightKeepsEachListOnceAndReadsThemOnlyWhenTheFilesChanged) {
  const std::string walks = "9:+155500019:+1555099915:bob@example.com";
  int64_t reads = ChatMembersReader::readsMade();
  night();
  EXPECT_EQ(ChatMembersReader::readsMade(), reads + 1);
  EXPECT_EQ(kept("chat100"), std::vector<std::string>{walks});
  EXPECT_EQ(kept("+15550001"), std::vector<std::string>{"9:+15550001"});

  // Nothing new, the very same files: no read.
  reads = ChatMembersReader::readsMade();
  night();
  EXPECT_EQ(ChatMembersReader::readsMade(), reads);

  // The silent member leaves, and nothing else changes: the new list is
  // kept beside the old one, which stays.
  test::execFile(folder + "/chat.db", "DELETE FROM chat_handle_join WHERE handle_id = 2;");
  const CoverageReport left = night();
  EXPECT_EQ(left.newThisRun, 0);
  EXPECT_EQ(ChatMembersReader::readsMade(), reads + 1);
  EXPECT_EQ(kept("chat100"), (std::vector<std::string>{walks, "9:+1555000115:bob@example.com"}));

  // A whole read reads them over the same files too.
  reads = ChatMembersReader::readsMade();
  night(true);
  EXPECT_EQ(ChatMembersReader::readsMade(), reads + 1);
  EXPECT_EQ(kept("chat100").size(), 2u);
}

// A chat whose messages the rules may keep out, by its name or a member's
// handle, keeps its list out of the archive too.
TEST_F(ChatMembersRun, AChatTheRulesKeepOutKeepsItsListOut) {
  const FilterSet rules{
      {FilterRule{"r", FilterRule::Kind::handle, "+15550999", FilterRule::Effect::exclude, std::nullopt, true}}, {}};
  night(false, rules);
  EXPECT_TRUE(kept("chat100").empty());
  EXPECT_EQ(kept("+15550001"), std::vector<std::string>{"9:+15550001"});
}

// An archive made before it kept member lists (an earlier build's, which
// has neither table) gains them on its next night, without a whole read.
TEST_F(ChatMembersRun, AnArchiveMadeBeforeGainsTheListsOnItsNextNight) {
  night();
  test::execFile(dest + "/me/vorp.db", "DROP TABLE chat_member_version; DROP TABLE machine_source_chat_members;");
  EXPECT_TRUE(kept("chat100").empty());
  const CoverageReport next = night();
  ASSERT_EQ(next.sources.size(), 1u);
  EXPECT_EQ(next.sources[0].readWhole, std::nullopt);
  EXPECT_EQ(kept("chat100").size(), 1u);
}

// A phone's backup keeps its members in the same tables of its sms.db: a
// night keeps every list the verdict then asks the archive for.
TEST_F(ChatMembersRun, APhoneBackupsListsAreKeptAsTheVerdictReadsThem) {
  fixture::BackupOptions options;
  options.messages.messageCount = 20;
  options.messages.conversationCount = 4;
  const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(dir.file("backups"), options);
  const Source phone = test::makeSource("phone", "me", backup.folder, SourceFormat::iosDeviceBackup);
  registry = registryWith({phone});
  night();
  const SourceGuidReader::Contents contents = SourceGuidReader::read(phone);
  ASSERT_EQ(contents.chatMembers.size(), 4u);
  std::vector<std::pair<std::string_view, std::string_view>> keys;
  for (const auto& [chat, digest] : contents.chatMembers) keys.emplace_back(chat, digest);
  VorpStore store(dest + "/me/vorp.db");
  EXPECT_EQ(store.holdsChatMembers("me", keys), std::vector<bool>(4, true));
  EXPECT_EQ(store.chatMembersOf("me", "+15551000000"), std::vector<std::string>{"12:+15551000000"});
}

}  // namespace
}  // namespace tessaly
