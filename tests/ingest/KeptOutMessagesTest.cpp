// What the rules keep out of a source, decided from each message's chat as
// the archiving read joins it (of the chats linked to a message, the one with
// the smallest ROWID), whatever shape the source's link table has.
#include "ingest/KeptOutMessages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// Chats "Deals Club" (ROWID 1) and "Family" (2); messages:
//   K-1 linked to Family and Deals Club: the smaller ROWID, Deals Club, decides
//   K-2 linked to Family only
//   K-3 linked to a chat that does not exist, and by a link whose chat is NULL
//   K-4 linked to Deals Club, by a link written with `linkText`
void writeSource(const std::string& folder, const std::string& joinTable, const std::string& linkText) {
  fs::create_directories(folder);
  fixture::MessagesDatabase db(folder + "/chat.db");
  const int64_t shop = db.addHandle("+15550123");
  db.addChat("chat200", std::string("Deals Club"));
  db.addChat("chat300", std::string("Family"));
  for (int n = 1; n <= 4; ++n) {
    fixture::MessagesDatabase::Message m;
    m.guid = "K-" + std::to_string(n);
    m.text = "text " + std::to_string(n);
    m.date = fixture::rawDate(700000000 + n * 60, fixture::DateUnit::nanoseconds);
    m.handleRowID = shop;
    db.addMessage(m);
  }
  db.exec("DROP TABLE chat_message_join;" + joinTable +
          "INSERT INTO chat_message_join (chat_id, message_id) VALUES (2, 1), (1, 1), (2, 2), (999, 3), (NULL, 3), "
          "(1, " + linkText + ");");
  db.close();
}

TEST(KeptOutMessages, EachMessageIsDecidedByTheChatTheArchivingReadGivesIt) {
  struct Case {
    const char* label;
    const char* joinTable;
    const char* linkText;  // K-4's message id as written
  };
  const Case cases[] = {
      {"typed and indexed",
       "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
       "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);",
       "4"},
      {"without an index", "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);", "4"},
      // SQLite compares the text with the message's ROWID as a number, so the
      // link holds; the lookup cannot read it as an integer and the statement
      // decides instead.
      {"untyped, a message id written as text", "CREATE TABLE chat_message_join (chat_id, message_id);", "'4'"},
  };
  const FilterSet rules{{FilterRule{"deals", FilterRule::Kind::contains, "deals", FilterRule::Effect::exclude,
                                    std::nullopt, true}},
                        {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    writeSource(dir.file("m1"), c.joinTable, c.linkText);
    const Source source = test::makeSource("m1", "me", dir.file("m1"), SourceFormat::macosMessagesFolder);

    const KeptOutMessages::Redecided again =
        KeptOutMessages::redecide(source, rules, {"K-1", "K-2", "K-3", "K-4", "K-absent"});
    EXPECT_EQ(again.stillKeptOut, (std::vector<std::string>{"K-1", "K-4"}));
    EXPECT_EQ(again.nowPassing, (std::vector<std::string>{"K-2", "K-3"}));

    const std::map<std::string, bool> held =
        KeptOutMessages::between(source, rules, TimePoint{0}, TimePoint{4000000000.0});
    EXPECT_EQ(held, (std::map<std::string, bool>{{"K-1", true}, {"K-2", false}, {"K-3", false}, {"K-4", true}}));
  }
}

}  // namespace
}  // namespace tessaly
