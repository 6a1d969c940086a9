// Who is in each chat of a Messages database, as the archive keeps it.
#include "ingest/ChatMembersReader.h"

#include <gtest/gtest.h>

#include "records/ChatMembers.h"
#include "store/ReadOnlyDatabase.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

std::vector<ChatMembersReader::Chat> readAt(const std::string& path) {
  ReadOnlyDatabase db(path);
  return ChatMembersReader::read(db);
}

// A group's member who never wrote there is named by no message: the list
// names every member by the handle's address, each address once (an
// iMessage and an SMS handle of one number are one member), a member whose
// handle row is gone by its row number; a chat without members has no list.
TEST(ChatMembersReader, EveryChatsMembersByAddress) {
  tessaly::test::TempDir dir;
  const std::string path = dir.file("chat.db");
  {
    fixture::MessagesDatabase db(path);
    const int64_t ann = db.addHandle("+15550001");
    const int64_t annSms = db.addHandle("+15550001", "SMS");
    const int64_t bob = db.addHandle("bob@example.com");
    const int64_t silent = db.addHandle("+15550999");
    const int64_t group = db.addChat("chat100", std::string("Walks"));
    const int64_t alone = db.addChat("+15550001");
    db.addChat("empty");
    db.linkChatHandle(group, bob);
    db.linkChatHandle(group, silent);
    db.linkChatHandle(group, ann);
    db.linkChatHandle(group, annSms);
    db.linkChatHandle(alone, ann);
    db.linkChatHandle(alone, 77);  // a handle row deleted since
    db.addMessage({.guid = std::string("g1"), .text = std::string("hi"), .date = 1, .handleRowID = bob});
  }
  const std::vector<ChatMembersReader::Chat> chats = readAt(path);
  ASSERT_EQ(chats.size(), 2u);
  EXPECT_EQ(chats[0].members.chatIdentifier, "chat100");
  EXPECT_EQ(chats[0].displayName, std::optional<std::string>("Walks"));
  EXPECT_EQ(chats[0].members.addresses, (std::vector<std::string>{"+15550001", "+15550999", "bob@example.com"}));
  EXPECT_EQ(chats[0].members.text(), "9:+155500019:+1555099915:bob@example.com");
  EXPECT_EQ(chats[1].members.chatIdentifier, "+15550001");
  EXPECT_EQ(chats[1].members.addresses, (std::vector<std::string>{"+15550001", "77"}));
}

// Databases that keep no members give none, and an older chat table
// without its identifier names the chat by none.
TEST(ChatMembersReader, ADatabaseWithoutMembersGivesNone) {
  tessaly::test::TempDir dir;
  { fixture::MessagesDatabase db(dir.file("none.db"), fixture::MessagesSchema::withoutHandleAndChatTables()); }
  EXPECT_TRUE(readAt(dir.file("none.db")).empty());
  {
    fixture::MessagesDatabase db(dir.file("old.db"));
    db.exec(
        "ALTER TABLE chat DROP COLUMN chat_identifier; ALTER TABLE chat DROP COLUMN display_name;"
        "DROP TABLE handle;");
    db.exec("INSERT INTO chat (guid) VALUES ('c1'); INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 4);");
  }
  const std::vector<ChatMembersReader::Chat> chats = readAt(dir.file("old.db"));
  ASSERT_EQ(chats.size(), 1u);
  EXPECT_EQ(chats[0].members.chatIdentifier, "");
  EXPECT_EQ(chats[0].members.addresses, std::vector<std::string>{"4"});
}

// Two lists differ by digest whenever their members do, however the
// addresses would run together.
TEST(ChatMembers, ListsOfOtherMembersHaveOtherDigests) {
  const auto digestOf = [](std::vector<std::string> addresses) {
    ChatMembers m{"chat1", std::move(addresses)};
    m.normalize();
    return m.digest();
  };
  EXPECT_EQ(digestOf({"b", "a", "a"}), digestOf({"a", "b"}));
  EXPECT_NE(digestOf({"ab", "c"}), digestOf({"a", "bc"}));
  EXPECT_NE(digestOf({"a"}), digestOf({"a", "b"}));
  EXPECT_NE(digestOf({}), digestOf({""}));
}

}  // namespace
}  // namespace tessaly
