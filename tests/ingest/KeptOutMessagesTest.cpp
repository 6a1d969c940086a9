// What the rules keep out of a source, decided from each message's chat as
// the archiving read joins it (of the chats linked to a message, the one with
// the smallest ROWID), whatever shape the source's link table has.
#include "ingest/KeptOutMessages.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ingest/ChatDBReader.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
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

// Reads and checks the database as an archiving run does; the verdict.
std::optional<ChatDBReader::DeferredChecks::Verdict> checkAsARunDoes(const std::string& chatDB) {
  ChatDBReader::DeferredChecks checks;
  ChatDBReader{}.readStreaming(
      DatabaseFiles{chatDB}, "m1", "me", ReadFrom(), std::nullopt, [](VorpMessage) {}, [](VorpAttachment) {});
  return checks.verdict("m1");
}

// Each case is decided alike before the source is checked and after (when a
// link index the check found whole is searched along).
TEST(KeptOutMessages, EachMessageIsDecidedByTheChatTheArchivingReadGivesIt) {
  struct Case {
    const char* label;
    const char* joinTable;
    const char* linkText;  // K-4's message id as written
    const char* after = "";  // run on the source once written
  };
  // An index of the links that lacks K-1's two links, and says it holds all.
  const std::string lacking =
      "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
      "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id) WHERE message_id != 1;"
      "PRAGMA writable_schema = ON;"
      "UPDATE sqlite_master SET sql = 'CREATE INDEX chat_message_join_idx_message_id_only ON "
      "chat_message_join(message_id)' WHERE name = 'chat_message_join_idx_message_id_only';";
  const Case cases[] = {
      {"typed and indexed",
       "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
       "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);",
       "4"},
      {"an index that lacks links", lacking.c_str(), "4"},
      // Its entries name other chats than the table: K-1's, Family alone.
      {"an index of the links holding other chats",
       "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER, shadow INTEGER);"
       "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id, shadow);",
       "4",
       "UPDATE chat_message_join SET shadow = chat_id; UPDATE chat_message_join SET shadow = 2 WHERE message_id = 1;"
       "PRAGMA writable_schema = ON;"
       "UPDATE sqlite_master SET sql = 'CREATE INDEX chat_message_join_idx_message_id_only ON "
       "chat_message_join(message_id, chat_id)' WHERE name = 'chat_message_join_idx_message_id_only';"},
      {"a guid stored as a blob",
       "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);"
       "CREATE INDEX chat_message_join_idx_message_id_only ON chat_message_join(message_id);",
       "4", "UPDATE message SET guid = CAST(guid AS BLOB) WHERE guid = 'K-4';"},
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
    test::TempDir dir;
    writeSource(dir.file("m1"), c.joinTable, c.linkText);
    if (*c.after != '\0') test::execFile(dir.file("m1/chat.db"), c.after);
    const Source source = test::makeSource("m1", "me", dir.file("m1"), SourceFormat::macosMessagesFolder);
    for (const bool checked : {false, true}) {
      SCOPED_TRACE(std::string(c.label) + (checked ? ", checked" : ""));
      if (checked) ASSERT_TRUE(checkAsARunDoes(dir.file("m1/chat.db")).has_value());

      const KeptOutMessages::Redecided again =
          KeptOutMessages::redecide(source, rules, {"K-1", "K-2", "K-3", "K-4", "K-absent"});
      EXPECT_EQ(again.stillKeptOut, (std::vector<std::string>{"K-1", "K-4"}));
      EXPECT_EQ(again.nowPassing, (std::vector<std::string>{"K-2", "K-3"}));
      // What decided those still kept out is read back alike from the
      // tables; links SQLite joins only by converting them are left to it.
      std::vector<KeptOutMessages::Remembered> remembered;
      for (const auto& [guid, record] : again.records) remembered.push_back({guid, record});
      ASSERT_EQ(remembered.size(), 2u);
      const KeptOutMessages::Changed unchanged = KeptOutMessages::changedSince(source, remembered);
      const std::vector<std::string> lookedUp =
          std::string(c.linkText) == "4" ? std::vector<std::string>() : std::vector<std::string>{"K-1", "K-4"};
      EXPECT_EQ(unchanged.toDecide, lookedUp);
      EXPECT_TRUE(unchanged.gone.empty());

      const std::map<std::string, bool> held =
          KeptOutMessages::between(source, rules, TimePoint{0}, TimePoint{4000000000.0});
      EXPECT_EQ(held, (std::map<std::string, bool>{{"K-1", true}, {"K-2", false}, {"K-3", false}, {"K-4", true}}));
    }
  }
}

// W-1 to W-8, around the windows of manyWindows().
void writeWindowedSource(const std::string& folder) {
  fs::create_directories(folder);
  {
    fixture::MessagesDatabase db(folder + "/chat.db");
    const int64_t shop = db.addHandle("+15550123");
    const int64_t ann = db.addHandle("ann@example.com");
    const int64_t deals = db.addChat("chat200", std::string("Deals Club"));
    const int64_t family = db.addChat("chat300", std::string("Family"));
    int n = 0;
    const auto say = [&](int64_t appleSecond, fixture::DateUnit unit, int64_t handle, int64_t chat) {
      fixture::MessagesDatabase::Message m;
      m.guid = "W-" + std::to_string(++n);
      m.text = "text " + std::to_string(n);
      m.date = fixture::rawDate(appleSecond, unit);
      m.handleRowID = handle;
      db.linkChatMessage(chat, db.addMessage(m));
    };
    using fixture::DateUnit;
    say(700000000, DateUnit::nanoseconds, shop, deals);    // W-1: first second of window 0
    say(700000999, DateUnit::seconds, ann, family);        // W-2: in window 0
    say(700001000, DateUnit::nanoseconds, ann, family);    // W-3: the end of window 0, outside
    say(700500000, DateUnit::seconds, shop, deals);        // W-4: in no window
    say(701000500, DateUnit::seconds, shop, deals);        // W-5: in window 2
    say(701000501, DateUnit::nanoseconds, ann, family);    // W-6: in window 2
    say(701000999, DateUnit::nanoseconds, shop, deals);    // W-7: last second of window 2
    say(701000700, DateUnit::nanoseconds, ann, family);    // W-8: in window 2, its date stored as text
    db.exec("UPDATE message SET date = CAST(date AS TEXT) || 'x' WHERE guid = 'W-8';");
    db.close();
  }
}

const FilterSet kDealsOut{
    {FilterRule{"deals", FilterRule::Kind::contains, "deals", FilterRule::Effect::exclude, std::nullopt, true}}, {}};

std::vector<KeptOutMessages::Window> manyWindows() {
  const auto at = [](int64_t appleSecond) { return TimePoint{static_cast<double>(appleSecond) + 978307200.0}; };
  return {{at(700000000), at(700001000)},
          {at(700600000), at(700700000)},
          {at(701000500), at(701001000)},
          {at(702000000), at(702000000)}};
}

// What the windows hold of writeWindowedSource()'s messages.
void expectWindowsHeld(const std::vector<std::map<std::string, bool>>& all) {
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0], (std::map<std::string, bool>{{"W-1", true}, {"W-2", false}}));
  EXPECT_TRUE(all[1].empty());
  EXPECT_EQ(all[2], (std::map<std::string, bool>{{"W-5", true}, {"W-6", false}, {"W-7", true}, {"W-8", false}}));
  EXPECT_TRUE(all[3].empty());
}

// Every window of a coverage check is answered at once, each exactly as
// between() answers it alone: a row on a window's first second is in it, one
// on its end is not, whichever unit the row is dated in, and a window that
// holds nothing gives nothing.
// Of the kept-out messages remembered, a change of the source reaches only
// those whose handle or chat it changes; a message deleted with its links is
// gone; a record that does not read is decided again.
TEST(KeptOutMessages, OnlyTheMessagesAChangeReachesAreDecidedAgain) {
  struct Case {
    const char* label;
    const char* change;
    std::set<std::string> toDecide;
    std::vector<std::string> gone;
    int64_t compared = -1;  // the records the basis lets be compared; -1: those decided again or gone
  };
  const Case cases[] = {
      {"nothing", "", {"K-old"}, {}},
      {"another chat renamed", "UPDATE chat SET display_name = 'Friends' WHERE ROWID = 2;", {"K-old"}, {}},
      {"their chat renamed", "UPDATE chat SET display_name = 'Club' WHERE ROWID = 1;", {"K-1", "K-4", "K-old"}, {}},
      {"a link to their chat removed", "DELETE FROM chat_message_join WHERE chat_id = 1 AND message_id = 1;",
       {"K-1", "K-old"}, {}},
      {"one deleted with its links",
       "DELETE FROM chat_message_join WHERE message_id = 4; DELETE FROM message WHERE ROWID = 4;", {"K-old"}, {"K-4"}},
      {"their handle changed", "UPDATE handle SET id = '+15550999';", {"K-1", "K-4", "K-old"}, {}},
      // Deleted in Messages: the chat Recently Deleted names is the one it
      // was decided in, as the archiving read gives it.
      {"one moved to Recently Deleted",
       "DELETE FROM chat_message_join WHERE message_id = 4;"
       "CREATE TABLE chat_recoverable_message_join (chat_id INTEGER, message_id INTEGER, delete_date INTEGER);"
       "INSERT INTO chat_recoverable_message_join VALUES (1, 4, 1);",
       {"K-old"}, {}, 1},
      {"a new handle joins their chat",
       "INSERT INTO handle (id, service) VALUES ('+15550888', 'SMS'); INSERT INTO chat_handle_join (chat_id, "
       "handle_id) VALUES (1, 2);",
       {"K-old"}, {}},
  };
  const FilterSet rules{{FilterRule{"deals", FilterRule::Kind::contains, "deals", FilterRule::Effect::exclude,
                                    std::nullopt, true}},
                        {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    writeSource(dir.file("m1"), "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);", "4");
    const Source source = test::makeSource("m1", "me", dir.file("m1"), SourceFormat::macosMessagesFolder);
    const KeptOutMessages::Redecided decided = KeptOutMessages::redecide(source, rules, {"K-1", "K-4"});
    std::vector<KeptOutMessages::Remembered> remembered{{"K-old", "not a record"}};
    for (const auto& [guid, record] : decided.records) remembered.push_back({guid, record});
    ASSERT_EQ(remembered.size(), 3u);
    const std::string applied = rules.appliedRules("m1");
    const std::optional<KeptOutMessages::Gate> before = KeptOutMessages::gate(source, 4);
    ASSERT_TRUE(before);
    const std::string basis = KeptOutMessages::basis(applied, *before, std::nullopt);
    if (*c.change != '\0') test::execFile(dir.file("m1/chat.db"), c.change);

    const KeptOutMessages::Changed changed = KeptOutMessages::changedSince(source, remembered);
    EXPECT_EQ(std::set<std::string>(changed.toDecide.begin(), changed.toDecide.end()), c.toDecide);
    EXPECT_EQ(changed.gone, c.gone);
    // The same against the gate's walk, whether the basis tells what
    // changed (then only that is compared) or cannot (a basis of an earlier
    // form, or one taken under other rules: every record is).
    KeptOutMessages::Walk walk;
    const std::optional<KeptOutMessages::Gate> now = KeptOutMessages::gate(source, 4, &walk);
    ASSERT_TRUE(now);
    const std::string earlierForm = basis.substr(0, basis.find("; buckets "));
    for (const auto& [recorded, under] :
         {std::pair{basis, applied}, std::pair{earlierForm, applied}, std::pair{basis, std::string("other rules")}}) {
      const std::optional<KeptOutMessages::Reach> reach = KeptOutMessages::reach(recorded, under, *now);
      EXPECT_EQ(reach.has_value(), recorded == basis && under == applied);
      const int64_t compared = KeptOutMessages::recordsCompared();
      const KeptOutMessages::Changed walked = KeptOutMessages::changedSince(source, remembered, walk, reach);
      EXPECT_EQ(std::set<std::string>(walked.toDecide.begin(), walked.toDecide.end()), c.toDecide);
      EXPECT_EQ(walked.gone, c.gone);
      // Where the basis tells, nothing is compared but what changed.
      if (reach)
        EXPECT_EQ(KeptOutMessages::recordsCompared() - compared,
                  c.compared >= 0 ? c.compared : static_cast<int64_t>(c.toDecide.size() - 1 + c.gone.size()));
      else
        EXPECT_EQ(KeptOutMessages::recordsCompared() - compared, 2);
    }
  }
}

// A gate carried below its position (the newest rows deleted, or a read
// position that went down) gives what a gate walked there gives: the rows
// and links between taken out, or, where they named the highest handle or
// chat, everything walked anew.
TEST(KeptOutMessages, AGateCarriedBelowItsPositionIsTheGateThere) {
  const struct Case {
    const char* label;
    const char* change;
  } cases[] = {
      {"the newest deleted with its links",
       "DELETE FROM chat_message_join WHERE message_id = 4; DELETE FROM message WHERE ROWID = 4;"},
      {"the newest row's handle NULL, its link left", "UPDATE message SET handle_id = NULL WHERE ROWID = 4;"},
      {"the newest row naming the highest handle", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    writeSource(dir.file("m1"), "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);", "4");
    const Source source = test::makeSource("m1", "me", dir.file("m1"), SourceFormat::macosMessagesFolder);
    if (*c.change != '\0') test::execFile(dir.file("m1/chat.db"), c.change);
    const std::optional<KeptOutMessages::Gate> at4 = KeptOutMessages::gate(source, 4);
    ASSERT_TRUE(at4);
    const std::optional<KeptOutMessages::Gate> carried = KeptOutMessages::extended(source, *at4, 3);
    const std::optional<KeptOutMessages::Gate> walked = KeptOutMessages::gate(source, 3);
    ASSERT_TRUE(carried && walked);
    EXPECT_EQ(KeptOutMessages::basis("rules", *carried, std::nullopt),
              KeptOutMessages::basis("rules", *walked, std::nullopt));
    EXPECT_TRUE(KeptOutMessages::holds(KeptOutMessages::basis("rules", *carried, std::nullopt), "rules", *walked));
  }
}

// Only the records a reach can compare need be loaded: where only stretches
// of messages changed, those in them (or above the position, or that do not
// read, which are decided again); where a handle or chat changed, all.
TEST(KeptOutMessages, OnlyTheRecordsAReachCanCompareAreLoaded) {
  KeptOutMessages::Reach messages;
  messages.upTo = 100;
  messages.messageBits = 2;
  messages.messages = {1};  // ROWIDs 4 to 7
  KeptOutMessages::Reach handles = messages;
  handles.handles = {0};
  const std::string digest = " 00000000000000ff";
  const struct Case {
    std::optional<std::string> record;
    bool onlyMessages;
  } cases[] = {
      {"5 1" + digest, true},  {"9 1" + digest, false}, {"3 -" + digest, false}, {"200 1" + digest, true},
      {"-1 1" + digest, true}, {"not a record", true},  {"5 1 ff", true},        {std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record.value_or("(none)"));
    const std::optional<std::string_view> record = c.record ? std::optional<std::string_view>(*c.record) : std::nullopt;
    EXPECT_EQ(KeptOutMessages::mayReach(messages, record), c.onlyMessages);
    EXPECT_TRUE(KeptOutMessages::mayReach(handles, record));
  }
}

// A basis whose stretches do not read as this build writes them tells
// nothing of what changed: every record is compared.
TEST(KeptOutMessages, AStretchListThatDoesNotReadReachesEveryRecord) {
  test::TempDir dir;
  writeSource(dir.file("m1"), "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);", "4");
  const Source source = test::makeSource("m1", "me", dir.file("m1"), SourceFormat::macosMessagesFolder);
  const std::optional<KeptOutMessages::Gate> gate = KeptOutMessages::gate(source, 4);
  ASSERT_TRUE(gate);
  const std::string basis = KeptOutMessages::basis("rules", *gate, std::string("files"));
  ASSERT_TRUE(KeptOutMessages::reach(basis, "rules", *gate));
  EXPECT_TRUE(KeptOutMessages::reach(basis, "rules", *gate)->messages.empty());
  const size_t at = basis.find("; buckets ");
  ASSERT_NE(at, std::string::npos);
  const size_t files = basis.find("; files ");
  const std::string head = basis.substr(0, at + 10 + 16);
  const std::string tail = basis.substr(files);
  const std::string broken[] = {
      basis.substr(0, at),                           // none
      head + tail,                                   // no lists
      head + " m0 h0" + tail,                        // one list missing
      head + " m99 h0 c0" + tail,                    // too wide
      head + " m0,x:00000000000000ff h0 c0" + tail,  // a key that is no number
      head + " m0,1:zz h0 c0" + tail,                // a sum that is no number
      head + " m0,1 h0 c0" + tail,                   // a key without its sum
      head + " c0 h0 m0" + tail,                     // out of order
  };
  for (const std::string& text : broken) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(KeptOutMessages::reach(text, "rules", *gate));
    // The gate part still holds as it is.
    EXPECT_TRUE(KeptOutMessages::holds(text, "rules", *gate));
  }
}

TEST(KeptOutMessages, ManyWindowsAreAnsweredAsEachAlone) {
  test::TempDir dir;
  const std::string folder = dir.file("m1");
  writeWindowedSource(folder);
  const Source source = test::makeSource("m1", "me", folder, SourceFormat::macosMessagesFolder);
  const std::vector<KeptOutMessages::Window> windows = manyWindows();
  const std::vector<std::map<std::string, bool>> all = KeptOutMessages::within(source, kDealsOut, windows);
  expectWindowsHeld(all);
  for (size_t w = 0; w < windows.size(); ++w)
    EXPECT_EQ(all[w], KeptOutMessages::between(source, kDealsOut, windows[w].from, windows[w].before)) << w;
}

// Once a check has found the file sound, the windows are searched along its
// date index, which must then answer as the table does: an index Messages
// keeps, one in the other order and one whose name needs quoting are
// searched; a partial index never is, nor an index that lacks a row or
// holds one under another date (the check finds it so, and the file is not
// taken as checked).
TEST(KeptOutMessages, WindowsAlongTheDateIndexAnswerAsTheTableDoes) {
  // A date index whose entry for W-5 holds `key` instead of its date, made
  // over another column and then declared over the date.
  const auto shadowIndex = [](const std::string& key) {
    return "UPDATE message SET date_delivered = date; UPDATE message SET date_delivered = " + key +
           " WHERE guid = 'W-5';"
           "DROP INDEX message_idx_date; CREATE INDEX message_idx_date ON message(date_delivered);"
           "PRAGMA writable_schema = ON;"
           "UPDATE sqlite_master SET sql = 'CREATE INDEX message_idx_date ON message(date)' "
           "WHERE name = 'message_idx_date';";
  };
  const std::string otherDate = shadowIndex("0");
  const std::string primeApart = shadowIndex("date + 1000000007");
  const std::string asText = shadowIndex("CAST(date AS TEXT) || 'x'");
  struct Case {
    const char* label;
    const char* sql;        // run on the source before it is checked
    const char* lacking;    // a guid to take out of the date index, or null
    bool checkedWhole;
  };
  const Case cases[] = {
      {"the index Messages keeps", "", nullptr, true},
      {"in the other order", "DROP INDEX message_idx_date; CREATE INDEX message_idx_date ON message(date DESC);",
       nullptr, true},
      {"a name that needs quoting",
       "DROP INDEX message_idx_date; CREATE INDEX \"by \"\"date\"\" ]\" ON message(date, guid);", nullptr, true},
      {"only a partial index",
       "DROP INDEX message_idx_date; CREATE INDEX message_idx_date ON message(date) WHERE guid != 'W-5';", nullptr,
       true},
      {"an index lacking a row in a window", "", "W-5", false},
      // As many rows as the table, but W-5 under another key: another date,
      // one a large prime apart, the same date as text.
      {"an index holding a row under another date", otherDate.c_str(), nullptr, false},
      {"an index holding a row a prime apart", primeApart.c_str(), nullptr, false},
      {"an index holding a row's date as text", asText.c_str(), nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    const std::string folder = dir.file("m1");
    writeWindowedSource(folder);
    const std::string chatDB = folder + "/chat.db";
    if (*c.sql != '\0') test::execFile(chatDB, c.sql);
    if (c.lacking != nullptr) fixture::dropFromDateIndex(chatDB, c.lacking);
    const std::optional<ChatDBReader::DeferredChecks::Verdict> verdict = checkAsARunDoes(chatDB);
    ASSERT_TRUE(verdict.has_value());
    EXPECT_EQ(verdict->damage, std::nullopt);
    EXPECT_EQ(verdict->checkedSound.has_value(), c.checkedWhole);
    EXPECT_EQ(ChatDBReader::DeferredChecks::checkedWhole(chatDB, *ChatDBReader::DeferredChecks::identityOf(chatDB)),
              c.checkedWhole);

    const Source source = test::makeSource("m1", "me", folder, SourceFormat::macosMessagesFolder);
    expectWindowsHeld(KeptOutMessages::within(source, kDealsOut, manyWindows()));
  }
}

// A kept-out message that only Recently Deleted links to a chat is decided
// by that chat (as the archiving read gives it). When that link changes and
// nothing else does, the decision changes: the gate must not hold over it.
TEST(KeptOutMessages, ARecentlyDeletedLinkThatChangesIsNotHeldByTheGate) {
  const struct Case {
    const char* label;
    const char* change;
  } cases[] = {
      {"its Recently Deleted link now names another chat",
       "UPDATE chat_recoverable_message_join SET chat_id = 2 WHERE message_id = 4;"},
      {"its Recently Deleted link gone, the row left", "DELETE FROM chat_recoverable_message_join WHERE message_id = 4;"},
  };
  const FilterSet rules{{FilterRule{"deals", FilterRule::Kind::contains, "deals", FilterRule::Effect::exclude,
                                    std::nullopt, true}},
                        {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    test::TempDir dir;
    writeSource(dir.file("m1"), "CREATE TABLE chat_message_join (chat_id INTEGER, message_id INTEGER);", "4");
    // K-4 is in Recently Deleted: only the recoverable link names its chat
    // (Deals Club), which the rules keep out.
    test::execFile(dir.file("m1/chat.db"),
                   "DELETE FROM chat_message_join WHERE message_id = 4;"
                   "CREATE TABLE chat_recoverable_message_join (chat_id INTEGER, message_id INTEGER, delete_date "
                   "INTEGER);"
                   "INSERT INTO chat_recoverable_message_join VALUES (1, 4, 1);");
    const Source source = test::makeSource("m1", "me", dir.file("m1"), SourceFormat::macosMessagesFolder);
    const KeptOutMessages::Redecided first = KeptOutMessages::redecide(source, rules, {"K-4"});
    ASSERT_EQ(first.stillKeptOut, std::vector<std::string>{"K-4"});
    const std::string applied = rules.appliedRules("m1");
    const std::optional<KeptOutMessages::Gate> before = KeptOutMessages::gate(source, 4);
    ASSERT_TRUE(before);
    const std::string basis = KeptOutMessages::basis(applied, *before, std::nullopt);

    test::execFile(dir.file("m1/chat.db"), c.change);

    // The rules now let it in ...
    const KeptOutMessages::Redecided again = KeptOutMessages::redecide(source, rules, {"K-4"});
    ASSERT_EQ(again.nowPassing, std::vector<std::string>{"K-4"});
    // ... so the gate a night compares before opening any record must not
    // say that nothing a decision reads changed.
    const std::optional<KeptOutMessages::Gate> now = KeptOutMessages::gate(source, 4);
    ASSERT_TRUE(now);
    EXPECT_FALSE(KeptOutMessages::holds(basis, applied, *now));
  }
}

}  // namespace
}  // namespace tessaly
