// Filter rules as the archiving run applies them, set against what the
// filter preview says of the same rules: a group chat "Family" (Ada, Tom and
// the owner) beside a one-to-one chat with Ada, another person and a short
// code. The run decides every message by its sender's handle; the preview
// must count the same messages. Attachments go with their messages, and a
// rule set that keeps out a whole source says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "analysis/CoverageAnalyzer.h"
#include "analysis/ReportFormatter.h"
#include "ingest/FilterAnalyzer.h"
#include "ingest/HeldConversations.h"
#include "ingest/IngesterRegistry.h"
#include "ingest/KeptOutMessages.h"
#include "ingest/SourceGuidReader.h"
#include "run/VorpEngine.h"
#include "store/VorpStore.h"
#include "support/ArchiveRunTest.h"
#include "support/DealsFolder.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using Kind = FilterRule::Kind;
using Effect = FilterRule::Effect;
using Reason = FilterDecision::Reason;

// Ada's handle sorts after Tom's, so the group's smallest handle is Tom's.
const std::string kAda = "+15550199";
const std::string kTom = "+15550100";
const std::string kZed = "zed@example.com";
const std::string kShortCode = "12345";

FilterRule rule(const std::string& id, Kind kind, const std::string& value, Effect effect = Effect::exclude) {
  return FilterRule{id, kind, value, effect, std::nullopt, true};
}

// A Messages folder (chat.db and Attachments) of 29 messages in 4 chats:
//   Family (chat100)  Ada 5, Tom 6, the owner 4 (no handle, as Messages
//                     keeps a group's sent messages)
//   Ada (1:1)         Ada 4, the owner 3 (carrying Ada's handle)
//   Zed (1:1)         3 from Zed
//   12345             4 from the short code
// Attachments: Ada's photo (on one of her 1:1 messages), the short code's
// image (on a short-code message only) and a shared file linked to both a
// short-code message and one of Zed's.
void writeMessagesFolder(const std::string& folder) {
  fs::create_directories(folder + "/Attachments");
  fixture::MessagesDatabase db(folder + "/chat.db");
  const int64_t ada = db.addHandle(kAda);
  const int64_t tom = db.addHandle(kTom);
  const int64_t zed = db.addHandle(kZed);
  const int64_t code = db.addHandle(kShortCode, "SMS");
  int64_t n = 0;
  auto chatOf = [&](const std::string& identifier, std::optional<std::string> name, std::vector<int64_t> members) {
    const int64_t chat = db.addChat(identifier, std::move(name));
    for (int64_t member : members) db.linkChatHandle(chat, member);
    return chat;
  };
  std::vector<int64_t> rows;
  auto say = [&](int64_t chat, int64_t handle, bool fromMe, int count) {
    for (int i = 0; i < count; ++i) {
      ++n;
      fixture::MessagesDatabase::Message m;
      m.guid = "M-" + std::to_string(n);
      m.text = "message " + std::to_string(n);
      m.date = fixture::rawDate(700000000 + n * 60, fixture::DateUnit::nanoseconds);
      m.isFromMe = fromMe;
      m.handleRowID = handle;
      const int64_t row = db.addMessage(m);
      db.linkChatMessage(chat, row);
      rows.push_back(row);
    }
    return rows.back();
  };
  const int64_t family = chatOf("chat100", std::string("Family"), {ada, tom});
  say(family, ada, false, 5);
  say(family, tom, false, 6);
  say(family, 0, true, 4);
  const int64_t adaChat = chatOf(kAda, std::nullopt, {ada});
  const int64_t adaMessage = say(adaChat, ada, false, 4);
  say(adaChat, ada, true, 3);
  const int64_t zedMessage = say(chatOf(kZed, std::nullopt, {zed}), zed, false, 3);
  const int64_t codeChat = chatOf(kShortCode, std::nullopt, {code});
  const int64_t codeMessage = say(codeChat, code, false, 3);
  const int64_t otherCodeMessage = say(codeChat, code, false, 1);

  auto attach = [&](const std::string& guid, const std::string& name, std::vector<int64_t> messages) {
    const std::string relative = "aa/" + guid + "/" + name;
    fs::create_directories(folder + "/Attachments/aa/" + guid);
    test::writeFile(folder + "/Attachments/" + relative, fixture::attachmentContent(guid, 2048));
    const int64_t row =
        db.addAttachment({guid, "~/Library/Messages/Attachments/" + relative, "image/jpeg", 2048, name});
    for (int64_t message : messages) db.linkAttachment(message, row);
  };
  attach("A-ada", "photo.jpg", {adaMessage});
  attach("A-code", "offer.jpg", {codeMessage});
  attach("A-shared", "ticket.jpg", {otherCodeMessage, zedMessage});
  db.close();
}

// A saved source list of one Messages folder, "mac" of owner "me", at
// sources/mac.
std::shared_ptr<SourceRegistry> registryOfMac(const test::TempDir& dir) {
  auto registry = std::make_shared<SourceRegistry>(dir.file("settings/sources.json"), std::vector<Source>{});
  registry->add(test::makeSource("mac", "me", dir.file("sources/mac"), SourceFormat::macosMessagesFolder));
  registry->save();
  return registry;
}

class FilteredRunTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string dest = dir.file("archive");
  std::shared_ptr<SourceRegistry> registry;

  void SetUp() override {
    writeMessagesFolder(dir.file("sources/mac"));
    registry = registryOfMac(dir);
  }

  // A trial run reads the whole source whatever an earlier run stored.
  CoverageReport run(const FilterSet& rules, bool persist, bool copyAttachments = false, bool fullRescan = false) {
    VorpEngine engine(registry, dest, IngesterRegistry::standard(), nullptr, rules);
    VorpEngine::RunOptions options;
    options.fullRescan = fullRescan || !persist;
    options.copyAttachments = copyAttachments;
    options.persist = persist;  // a full verification: no sample limit
    return engine.run(options);
  }

  // The first column of every row, NULL as "NULL".
  std::vector<std::string> column(const std::string& sql) {
    std::vector<std::string> out;
    for (const test::SqlRow& row : test::queryFile(dest + "/me/vorp.db", sql))
      out.push_back(row.at(0).value_or("NULL"));
    return out;
  }

  std::vector<VorpStore::ConversationProfile> profiles() {
    VorpStore store(dest + "/me/vorp.db", VorpStore::OpenMode::inspect);
    return store.conversationProfiles("me");
  }
};

// The preview of an archive counts, per conversation, exactly the messages a
// run of the same rules skips (the figures of each case in the comment are
// what a preview by each conversation's one handle said).
TEST_F(FilteredRunTest, ThePreviewCountsWhatTheRunSkips) {
  ASSERT_EQ(run(FilterSet{}, true).totalUniqueMessages, 29);
  const auto conversations = profiles();
  ASSERT_EQ(conversations.size(), 4u);

  struct Case {
    const char* label;
    FilterSet rules;
    int64_t skipped;
  };
  const Case cases[] = {
      {"exclude Ada", {{rule("ada", Kind::handle, kAda)}, {}}, 12},                        // was 7
      {"exclude Tom", {{rule("tom", Kind::handle, kTom)}, {}}, 6},                         // was 15
      {"include only Ada", {{rule("ada", Kind::handle, kAda, Effect::include)}, {}}, 17},  // was 22
      {"pattern .", {{rule("any", Kind::pattern, ".")}, {}}, 25},                          // was 29
  };
  for (const Case& c : cases) {
    const FilterPreview preview = FilterAnalyzer().preview(c.rules, conversations, std::nullopt);
    EXPECT_EQ(preview.excludedMessages(), c.skipped) << c.label;
    EXPECT_EQ(run(c.rules, false).filteredOut, c.skipped) << c.label;
  }

  // Excluding Ada ends her own chat, and in the group only her messages.
  const FilterRule ada = rule("ada", Kind::handle, kAda);
  const FilterPreview preview = FilterAnalyzer().preview(FilterSet{{ada}, {}}, conversations, std::nullopt);
  const auto& family = preview.impacts[0];
  ASSERT_EQ(family.conversationKey, "Family");
  EXPECT_TRUE(family.decision.archived);
  EXPECT_EQ(family.stopped,
            (std::vector<FilterPreview::StoppedSender>{{kAda, 5, false, {false, ada, Reason::excludedByRule}}}));
  EXPECT_EQ(family.explanation(),
            "Not archiving new messages from +15550199 \u2014 excluded by handle \"+15550199\". Messages from the "
            "others go on being archived. Anything already archived is still here.");
  EXPECT_EQ(preview.impacts[1].conversationKey, kAda);
  EXPECT_FALSE(preview.impacts[1].decision.archived);
  EXPECT_EQ(preview.summary(),
            "This rule set would stop archiving 1 conversation and some members' messages in 1 more (12 messages "
            "already archived stay in the vorp). 3 conversations continue to archive.");

  // On an include-only list, the owner's own group messages stop too.
  const FilterPreview only = FilterAnalyzer().preview(cases[2].rules, conversations, std::nullopt);
  EXPECT_EQ(only.impacts[0].explanation(),
            "Not archiving new messages from +15550100 and you \u2014 not on your include list. Messages from the "
            "others go on being archived. Anything already archived is still here.");
}

// Over an archive that rules kept the short code out of, the preview still
// counts every message a run of the rules would keep out of the source, those
// never archived included, and says how many of them the archive holds.
TEST_F(FilteredRunTest, ThePreviewCountsWhatTheSourcesHold) {
  ASSERT_EQ(run(FilterSet{{rule("codes", Kind::shortcode, "")}, {}}, true).totalUniqueMessages, 25);
  const Source gone = test::makeSource("gone", "me", dir.file("sources/gone"), SourceFormat::macosMessagesFolder);
  const HeldConversations held =
      HeldConversations::read("me", dest + "/me/vorp.db", {registry->sources[0], gone}, IngesterRegistry::standard());
  EXPECT_EQ(held.unread, std::vector<std::string>{"gone"});
  ASSERT_EQ(held.archived.size(), 3u);
  ASSERT_EQ(held.held.size(), 4u);

  struct Case {
    const char* label;
    FilterSet rules;
    int64_t conversations;  // stopped as a whole
    int64_t skipped;
    int64_t archived;  // of those, already in the archive
  };
  const Case cases[] = {
      {"the short code's rule", {{rule("codes", Kind::shortcode, "")}, {}}, 1, 4, 0},
      {"exclude Ada", {{rule("ada", Kind::handle, kAda)}, {}}, 1, 12, 12},
      {"pattern .", {{rule("any", Kind::pattern, ".")}, {}}, 3, 25, 21},
      {"no rules", {}, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const FilterPreview preview = held.preview(c.rules);
    EXPECT_EQ(preview.excludedConversations(), c.conversations) << c.label;
    EXPECT_EQ(preview.excludedMessages(), c.skipped) << c.label;
    EXPECT_EQ(run(c.rules, false).filteredOut, c.skipped) << c.label;
    EXPECT_EQ(preview.alreadyArchived, c.archived) << c.label;
  }
  // Each conversation's count of what the archive keeps is the archive's:
  // the short code's 4 messages in the source were never archived.
  std::map<std::string, int64_t> inArchive;
  for (const VorpStore::ConversationProfile& p : held.archived) inArchive[p.key] += p.messageCount;
  for (const FilterPreview::ConversationImpact& impact : held.preview(cases[2].rules).impacts) {
    SCOPED_TRACE(impact.conversationKey);
    EXPECT_EQ(impact.archivedMessages, inArchive.count(impact.conversationKey) ? inArchive[impact.conversationKey] : 0);
  }
  for (const FilterPreview::ConversationImpact& impact : held.preview(cases[0].rules).impacts)
    if (!impact.decision.archived) {
      EXPECT_EQ(impact.messageCount, 4);
      EXPECT_EQ(impact.archivedMessages, 0);
    }
  EXPECT_EQ(held.preview(cases[0].rules).summary(),
            "This rule set would stop archiving 1 conversation (0 messages already archived stay in the vorp). 3 "
            "conversations continue to archive.");
}

// An attachment is archived only when an archived message refers to it:
// not its row, its object, its manifest entry nor a verification of it.
TEST_F(FilteredRunTest, AttachmentsOfKeptOutMessagesAreNotArchived) {
  const CoverageReport report = run(FilterSet{{rule("codes", Kind::shortcode, "")}, {}}, true, true);
  EXPECT_EQ(report.filteredOut, 4);
  EXPECT_EQ(report.attachmentsTotal, 2);
  EXPECT_EQ(report.attachmentsVerified, 2);
  EXPECT_EQ(report.attachmentsMissing, 0);

  EXPECT_EQ(column("SELECT guid FROM attachment ORDER BY guid"), (std::vector<std::string>{"A-ada", "A-shared"}));
  // The shared file is linked to Zed's message alone: the short code's is not archived.
  EXPECT_EQ(column("SELECT attachment_guid || ' ' || message_guid FROM message_attachment ORDER BY attachment_guid"),
            (std::vector<std::string>{"A-ada M-19", "A-shared M-25"}));
  std::ifstream in(dest + "/me/attachments/attachments-manifest.json");
  const std::string manifest((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(manifest.find("A-code"), std::string::npos);
  EXPECT_NE(manifest.find("A-shared"), std::string::npos);
  int objects = 0;
  for (const auto& entry : fs::recursive_directory_iterator(dest + "/me/attachments/objects"))
    if (entry.is_regular_file()) ++objects;
  EXPECT_EQ(objects, 2);
}

// Rules that keep out every message of a source store nothing of it: the run
// says so, naming the source and the rules, in its report and its status.
TEST_F(FilteredRunTest, RulesThatKeepOutAWholeSourceAreWarnedAbout) {
  const FilterSet nobody{{rule("who", Kind::handle, "+15559999999", Effect::include)}, {}};
  const CoverageReport report = run(nobody, true);
  EXPECT_EQ(report.filteredOut, 29);
  const std::string warning =
      "your filter rules kept out all 29 messages read from source mac (not on your include list), so the archive "
      "holds nothing of it";
  EXPECT_EQ(report.filterWarnings, std::vector<std::string>{warning});
  EXPECT_NE(ReportFormatter::text(report).find("\n  WARNING: " + warning + "\n"), std::string::npos);
  const auto status = VorpEngine::readStatus(dest + "/STATUS.json");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->filterWarnings, report.filterWarnings);

  // Two exclusions that between them take every message, each named once.
  const FilterSet both{{rule("any", Kind::pattern, "."), rule("mine", Kind::contains, "Family")}, {}};
  EXPECT_EQ(run(both, false).filterWarnings,
            std::vector<std::string>{"your filter rules kept out all 29 messages read from source mac (excluded by "
                                     "pattern \".\"; excluded by contains \"Family\"), so the archive holds nothing "
                                     "of it"});

  // Rules that leave some messages, or an archive that already holds the
  // source's messages, give no warning.
  EXPECT_TRUE(run(FilterSet{{rule("any", Kind::pattern, ".")}, {}}, false).filterWarnings.empty());
  // (The first run moved the watermark past what it kept out: read again.)
  ASSERT_EQ(run(FilterSet{}, true, false, true).filteredOut, 0);
  const CoverageReport again = run(nobody, true, false, true);
  EXPECT_EQ(again.filteredOut, 29);
  EXPECT_TRUE(again.filterWarnings.empty());
}

// The source's message guids that `rules` archive, decided as the run
// decides them: by the sender's handle and the chat's name.
std::set<std::string> archivedBy(const FilterSet& rules, const std::string& chatDB) {
  std::set<std::string> out;
  for (const test::SqlRow& row : test::queryFile(
           chatDB,
           "SELECT m.guid, h.id, c.display_name FROM message m LEFT JOIN handle h ON h.ROWID = m.handle_id "
           "LEFT JOIN chat_message_join j ON j.message_id = m.ROWID LEFT JOIN chat c ON c.ROWID = j.chat_id"))
    if (rules.decide(row.at(1), row.at(2), std::string("mac")).archived) out.insert(*row.at(0));
  return out;
}

// Rules that are eased between two runs let in what they kept out: the
// second run reads the source from the start once, says why, and the
// archive then holds every message the rules now archive. Rules that keep
// out at least as much read on from where the first run stopped.
TEST_F(FilteredRunTest, EasedRulesLetInWhatTheyKeptOut) {
  const std::string eased = "the filter rules changed since its last read and may now archive messages they kept out";
  const std::string unrecorded = "the archive did not record which filter rules its last read of this source went by";
  FilterRule codes = rule("codes", Kind::shortcode, "");
  const FilterRule zed = rule("zed", Kind::handle, "ZED@Example.com");
  FilterRule codesOff = codes;
  codesOff.enabled = false;
  FilterRule renoted = codes;
  renoted.id = "other";
  renoted.note = "texts from shops";
  struct Case {
    const char* label;
    FilterSet first;
    FilterSet second;
    bool forgetRules;  // the archive's record names no rules (made before it did)
    std::optional<std::string> readWhole;
  };
  const Case cases[] = {
      {"rules lifted", {{codes, zed}, {}}, {}, false, eased},
      {"a rule disabled", {{codes, zed}, {}}, {{codesOff, zed}, {}}, false, eased},
      {"narrowed to another handle",
       {{rule("both", Kind::contains, "+1555")}, {}},
       {{rule("ada", Kind::handle, kAda)}, {}},
       false,
       eased},
      {"a source's include list removed",
       {{}, {{"mac", {rule("z", Kind::handle, kZed, Effect::include)}}}},
       {},
       false,
       eased},
      {"an include list widened",
       {{rule("z", Kind::handle, kZed, Effect::include)}, {}},
       {{rule("z", Kind::handle, kZed, Effect::include), rule("t", Kind::handle, kTom, Effect::include)}, {}},
       false,
       eased},
      {"no rules recorded", {{codes}, {}}, {{codes}, {}}, true, unrecorded},
      // Rules that keep out no less: read on.
      {"a rule added", {{codes}, {}}, {{codes, zed}, {}}, false, std::nullopt},
      {"a rule's id and note changed", {{codes}, {}}, {{renoted}, {}}, false, std::nullopt},
      {"an include list narrowed",
       {{rule("z", Kind::handle, kZed, Effect::include), rule("t", Kind::handle, kTom, Effect::include)}, {}},
       {{rule("t", Kind::handle, kTom, Effect::include)}, {}},
       false,
       std::nullopt},
      {"unchanged", {{codes, zed}, {}}, {{codes, zed}, {}}, false, std::nullopt},
  };
  const std::string chatDB = dir.file("sources/mac/chat.db");
  int n = 0;
  for (const Case& c : cases) {
    dest = dir.file("archive-" + std::to_string(++n));
    const CoverageReport first = run(c.first, true);
    ASSERT_GT(*first.filteredOut, 0) << c.label;
    if (c.forgetRules) test::execFile(dest + "/me/vorp.db", "UPDATE machine_source_progress SET filter_rules = NULL;");
    const CoverageReport second = run(c.second, true);
    ASSERT_EQ(second.sources.size(), 1u);
    EXPECT_EQ(second.sources[0].readWhole, c.readWhole) << c.label;
    EXPECT_EQ(second.sources[0].messagesIngested, c.readWhole ? 29 : 0) << c.label;
    const std::vector<std::string> held = column("SELECT guid FROM message ORDER BY guid");
    std::set<std::string> expected = archivedBy(c.second, chatDB);
    if (!c.readWhole) {
      // Read on: what the first rules archived stays, nothing else comes in.
      expected = archivedBy(c.first, chatDB);
    }
    EXPECT_EQ(std::set<std::string>(held.begin(), held.end()), expected) << c.label;
    EXPECT_EQ(second.newThisRun, static_cast<int64_t>(expected.size()) - first.totalUniqueMessages) << c.label;
    if (c.readWhole) {
      // Once: the next run reads on, the rules now recorded.
      const CoverageReport third = run(c.second, true);
      EXPECT_EQ(third.sources[0].readWhole, std::nullopt) << c.label;
      EXPECT_EQ(third.sources[0].messagesIngested, 0) << c.label;
    }
  }
  EXPECT_NE(ReportFormatter::text(run(FilterSet{}, true)).find("\n        read whole: " + eased + "\n"),
            std::string::npos);
}

const std::string& kShop = test::kDealsShop;
using test::writeDealsFolder;

// Ann writes once more: a row above every read position.
void annWritesAgain(const std::string& chatDB) {
  test::execFile(chatDB,
                 "INSERT INTO message (guid, text, date, is_from_me, handle_id, service) SELECT 'D-new', 'later', "
                 "MAX(date) + 60000000000, 0, (SELECT ROWID FROM handle WHERE id = 'ann@example.com'), 'iMessage' "
                 "FROM message; INSERT INTO chat_message_join (chat_id, message_id) SELECT (SELECT ROWID FROM chat "
                 "WHERE chat_identifier = 'ann@example.com'), MAX(ROWID) FROM message;");
}

// Guid and text of every message, in the source as it is now and in the
// archive.
std::map<std::string, std::string> sourceMessages(const Source& source) {
  const SourceGuidReader::Contents held = SourceGuidReader::read(source);
  std::map<std::string, std::string> out;
  for (size_t i = 0; i < held.messageGUIDs.size(); ++i) out[held.messageGUIDs[i]] = held.messageTexts[i];
  return out;
}

std::map<std::string, std::string> archivedMessages(const std::string& vorp) {
  std::map<std::string, std::string> out;
  for (const test::SqlRow& row : test::queryFile(vorp, "SELECT guid, text FROM message"))
    out[row.at(0).value_or("")] = row.at(1).value_or("");
  return out;
}

class KeptOutRedecided : public ::testing::Test {
 protected:
  test::TempDir dir;
  std::string root;  // of this case's folders, inside dir
  std::shared_ptr<SourceRegistry> registry;
  std::string vorp;

  void SetUp() override { startAt(""); }
  void startAt(const std::string& folder) {
    root = folder;
    registry = std::make_shared<SourceRegistry>(dir.file(root + "settings/sources.json"), std::vector<Source>{});
    vorp = dir.file(root + "archive/me/vorp.db");
  }
  void addFolder(const std::string& id) {
    writeDealsFolder(dir.file(root + "sources/" + id));
    registry->add(test::makeSource(id, "me", dir.file(root + "sources/" + id), SourceFormat::macosMessagesFolder));
    registry->save();
  }
  std::string chatDB(const std::string& id) { return dir.file(root + "sources/" + id + "/chat.db"); }

  CoverageReport run(const FilterSet& rules) {
    VorpEngine engine(registry, dir.file(root + "archive"), IngesterRegistry::standard(), nullptr, rules);
    VorpEngine::RunOptions options;
    options.persist = true;
    return engine.run(options);
  }
};

// What a rule kept out is decided again when what it matches changes, the
// rules unchanged: a group renamed away from a "contains" rule, a handle row
// pointed away from a handle rule. The next run brings the 8 messages in and
// says so; afterwards the archive holds what the source holds, text for
// text, and later runs read on.
TEST_F(KeptOutRedecided, MessagesWhoseConversationChangedComeIn) {
  struct Case {
    const char* label;
    FilterRule rule;
    const char* change;  // on chat.db; empty: nothing changes
  };
  const Case cases[] = {
      {"a group renamed", rule("deals", Kind::contains, "deals"),
       "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';"},
      {"a handle row re-pointed", rule("shop", Kind::handle, kShop),
       "UPDATE handle SET id = '+15550777' WHERE id = '+15550123';"},
      {"nothing changed", rule("deals", Kind::contains, "deals"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAt(std::string(c.label) + "/");
    addFolder("m1");
    const FilterSet rules{{c.rule}, {}};
    const CoverageReport first = run(rules);
    ASSERT_EQ(first.filteredOut, 8);
    ASSERT_EQ(first.totalUniqueMessages, 3);

    if (*c.change != '\0') test::execFile(chatDB("m1"), c.change);
    annWritesAgain(chatDB("m1"));
    const CoverageReport second = run(rules);
    ASSERT_EQ(second.sources.size(), 1u);
    if (*c.change == '\0') {
      EXPECT_EQ(second.sources[0].readWhole, std::nullopt);
      EXPECT_EQ(second.sources[0].messagesIngested, 1);
      EXPECT_EQ(second.newThisRun, 1);
      EXPECT_EQ(archivedMessages(vorp).size(), 4u);
      continue;
    }
    EXPECT_EQ(second.sources[0].readWhole,
              "8 messages that the filter rules kept out of its earlier reads now pass them (a conversation's name "
              "or a sender's handle changed); 8 came in");
    EXPECT_EQ(second.newThisRun, 9);
    EXPECT_EQ(archivedMessages(vorp), sourceMessages(registry->sources[0]));
    EXPECT_NE(ReportFormatter::text(second).find("read whole: 8 messages that the filter rules kept out"),
              std::string::npos);
    // Nothing is left kept out: the next run reads on.
    const CoverageReport third = run(rules);
    EXPECT_EQ(third.sources[0].readWhole, std::nullopt);
    EXPECT_EQ(third.sources[0].messagesIngested, 0);
  }
}

// The messages of the group "Deals Club" the rules keep out, and one of
// them (the first, or the last).
const std::string kDeals = "(SELECT ROWID FROM chat WHERE chat_identifier = 'chat200')";
const std::string kFirstDeal = "(SELECT MIN(message_id) FROM chat_message_join WHERE chat_id = " + kDeals + ")";
const std::string kLastDeal = "(SELECT MAX(message_id) FROM chat_message_join WHERE chat_id = " + kDeals + ")";
const std::string kShopHandle = "(SELECT ROWID FROM handle WHERE id = '" + kShop + "')";

// Messages deleted as Messages deletes them: their rows and their links.
std::string deleted(const std::string& rowIDs) {
  return "CREATE TEMP TABLE gone AS SELECT ROWID AS id FROM message WHERE ROWID IN (" + rowIDs +
         "); DELETE FROM chat_message_join WHERE message_id IN (SELECT id FROM gone); DELETE FROM message WHERE "
         "ROWID IN (SELECT id FROM gone);";
}

// What cannot alter a kept-out decision looks none of the kept-out messages
// up again: a deleted one is forgotten (its row gone, whether or not its
// links stay), and rows, handles, chats and members that came or went
// elsewhere reach none of them. New rows are read on. Where no row or link
// up to the read position changed, not even the records are opened.
TEST_F(KeptOutRedecided, ChangesThatCannotAlterAKeptOutDecisionLookNothingUp) {
  struct Case {
    const char* label;
    std::string change;  // on chat.db
    int64_t newThisRun;
    const char* keptOut;  // remembered afterwards
    int64_t compared;     // records opened and compared: those of the rows that changed
    int64_t keptOutRead = 0;  // rows the night read and kept out: none of those kept out before
  };
  const Case cases[] = {
      {"nothing", "", 0, "8", 0},
      {"a kept-out message deleted", deleted(kFirstDeal), 0, "7", 1},
      {"a kept-out message's row deleted, its links left", "DELETE FROM message WHERE ROWID = " + kLastDeal + ";", 0,
       "7", 1},
      {"a message from a new sender in a new chat",
       "INSERT INTO handle (id, service) VALUES ('+15550999', 'SMS'); INSERT INTO chat (guid, chat_identifier) "
       "VALUES ('SMS;-;+15550999', '+15550999'); INSERT INTO chat_handle_join (chat_id, handle_id) VALUES "
       "((SELECT MAX(ROWID) FROM chat), (SELECT MAX(ROWID) FROM handle)); INSERT INTO message (guid, text, date, "
       "is_from_me, handle_id, service) SELECT 'D-code', 'your code', MAX(date) + 60000000000, 0, (SELECT "
       "MAX(ROWID) FROM handle), 'SMS' FROM message; INSERT INTO chat_message_join (chat_id, message_id) VALUES "
       "((SELECT MAX(ROWID) FROM chat), (SELECT MAX(ROWID) FROM message));",
       1, "8", 0},
      {"the four oldest messages trimmed", deleted("SELECT ROWID FROM message ORDER BY date LIMIT 4"), 0, "6", 2},
      {"a message outside the kept-out group deleted", deleted("1"), 0, "8", 0},
      {"a member joins the kept-out group",
       "INSERT INTO handle (id, service) VALUES ('+15550888', 'iMessage'); INSERT INTO chat_handle_join (chat_id, "
       "handle_id) VALUES (" +
           kDeals + ", (SELECT MAX(ROWID) FROM handle));",
       0, "8", 0},
      {"one new message in an existing chat", "", 1, "8", 0},
      {"one new message in the kept-out group",
       "INSERT INTO message (guid, text, date, is_from_me, handle_id, service) SELECT 'D-more', 'more deals', "
       "MAX(date) + 60000000000, 0, " +
           kShopHandle +
           ", 'iMessage' FROM message; INSERT INTO chat_message_join "
           "(chat_id, message_id) VALUES (" +
           kDeals + ", (SELECT MAX(ROWID) FROM message));",
       0, "9", 0, 1},
  };
  const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAt(std::string(c.label) + "/");
    addFolder("m1");
    ASSERT_EQ(run(rules).filteredOut, 8);
    if (!c.change.empty()) test::execFile(chatDB("m1"), c.change);
    if (std::string(c.label) == "one new message in an existing chat") annWritesAgain(chatDB("m1"));

    const int64_t lookUps = KeptOutMessages::lookUpsMade();
    const int64_t compared = KeptOutMessages::recordsCompared();
    const CoverageReport night = run(rules);
    EXPECT_EQ(KeptOutMessages::lookUpsMade(), lookUps);
    EXPECT_EQ(KeptOutMessages::recordsCompared() - compared, c.compared);
    EXPECT_EQ(night.sources[0].readWhole, std::nullopt);
    EXPECT_EQ(night.newThisRun, c.newThisRun);
    // Beside a deletion, the kept-out messages left where they were decided
    // are not read again.
    EXPECT_EQ(night.filteredOut.value_or(0), c.keptOutRead);
    EXPECT_EQ(test::queryFile(vorp, "SELECT COUNT(*) FROM machine_source_kept_out")[0].at(0), c.keptOut);
    // And the night after still looks nothing up, nor opens a record.
    const int64_t settled = KeptOutMessages::recordsCompared();
    EXPECT_EQ(run(rules).newThisRun, 0);
    EXPECT_EQ(KeptOutMessages::lookUpsMade(), lookUps);
    EXPECT_EQ(KeptOutMessages::recordsCompared(), settled);
  }
}

// While the rules keep nothing out, a night whose source changed walks
// nothing to tell what decides kept-out messages; once one is kept out,
// it is remembered with what decided it, and a rename still brings it in.
TEST_F(KeptOutRedecided, NothingKeptOutWalksNothing) {
  addFolder("m1");
  const FilterSet rules{{rule("quiet", Kind::contains, "quiet")}, {}};
  ASSERT_EQ(run(rules).filteredOut, 0);
  const int64_t walked = KeptOutMessages::gatesWalked();
  test::execFile(chatDB("m1"), deleted(kFirstDeal));
  EXPECT_EQ(run(rules).sources[0].readWhole, std::nullopt);
  test::execFile(chatDB("m1"), "UPDATE chat SET display_name = 'Deals' WHERE chat_identifier = 'chat200';");
  EXPECT_EQ(run(rules).sources[0].readWhole, std::nullopt);
  EXPECT_EQ(KeptOutMessages::gatesWalked(), walked);

  // Ann's next message is kept out ("quiet" is in her chat's name now).
  test::execFile(chatDB("m1"), "UPDATE chat SET display_name = 'Ann quiet' WHERE chat_identifier = 'ann@example.com';");
  annWritesAgain(chatDB("m1"));
  const CoverageReport keptOut = run(rules);
  EXPECT_EQ(keptOut.filteredOut, 1);
  EXPECT_EQ(archivedMessages(vorp).count("D-new"), 0u);
  test::execFile(chatDB("m1"), "UPDATE chat SET display_name = 'Ann' WHERE chat_identifier = 'ann@example.com';");
  const CoverageReport renamed = run(rules);
  EXPECT_EQ(renamed.newThisRun, 1);
  EXPECT_EQ(archivedMessages(vorp).count("D-new"), 1u);
}

// What can alter a kept-out decision has the messages it reaches looked up
// again, and no others, and those that now pass come in that night: the
// archive then holds what the source holds, guid for guid. A rule edited to
// let them in reads the source whole.
TEST_F(KeptOutRedecided, ChangesThatCanAlterAKeptOutDecisionBringTheirMessagesIn) {
  const FilterSet dealsOut{{rule("deals", Kind::contains, "deals")}, {}};
  const FilterSet shopOut{{rule("shop", Kind::handle, kShop)}, {}};
  struct Case {
    const char* label;
    FilterSet before;
    FilterSet after;
    std::string change;  // on chat.db
    int64_t lookUps;
    const char* cameIn;  // the guid, or empty: all 8
    int64_t compared;    // records compared: those the change reaches
  };
  const std::string toAnn = "UPDATE chat_message_join SET chat_id = (SELECT ROWID FROM chat WHERE chat_identifier = "
                            "'ann@example.com') WHERE message_id = ";
  const Case cases[] = {
      {"a group renamed", dealsOut, dealsOut,
       "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';", 8, "", 8},
      {"a message moved out of the kept-out chat", dealsOut, dealsOut, toAnn + kLastDeal + ";", 1, "D-10", 1},
      {"a message taken out of every chat", dealsOut, dealsOut,
       "DELETE FROM chat_message_join WHERE message_id = " + kFirstDeal + ";", 1, "D-3", 1},
      {"a message linked to a chat of a smaller ROWID too", dealsOut, dealsOut,
       "INSERT INTO chat_message_join (chat_id, message_id) SELECT ROWID, " + kLastDeal +
           " FROM chat WHERE chat_identifier = 'ann@example.com';",
       1, "D-10", 1},
      {"a handle row made again under another id", shopOut, shopOut,
       "CREATE TEMP TABLE old AS SELECT " + kShopHandle +
           " AS id; DELETE FROM handle WHERE ROWID = (SELECT id FROM "
           "old); INSERT INTO handle (ROWID, id, service) SELECT id, '+15550999', 'iMessage' FROM old;",
       8, "", 8},
      {"a message given another sender", shopOut, shopOut,
       "UPDATE message SET handle_id = (SELECT ROWID FROM handle WHERE id = 'ann@example.com') WHERE ROWID = " +
           kLastDeal + ";",
       1, "D-10", 1},
      // (A handle ROWID far above the others: the handles are walked in
      // stretches of them.)
      {"a message given a handle made since", shopOut, shopOut,
       "INSERT INTO handle (ROWID, id, service) VALUES (5000, '+15550999', 'iMessage'); UPDATE message SET "
       "handle_id = 5000 WHERE ROWID = " +
           kLastDeal + ";",
       1, "D-10", 1},
      {"a rule edited", dealsOut, FilterSet{{rule("deals", Kind::contains, "coupons")}, {}}, "", 0, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAt(std::string(c.label) + "/");
    addFolder("m1");
    ASSERT_EQ(run(c.before).filteredOut, 8);
    ASSERT_EQ(run(c.before).newThisRun, 0);
    if (!c.change.empty()) test::execFile(chatDB("m1"), c.change);

    const int64_t lookUps = KeptOutMessages::lookUpsMade();
    const int64_t compared = KeptOutMessages::recordsCompared();
    const CoverageReport night = run(c.after);
    EXPECT_EQ(KeptOutMessages::lookUpsMade() - lookUps, c.lookUps);
    EXPECT_EQ(KeptOutMessages::recordsCompared() - compared, c.compared);
    EXPECT_TRUE(night.sources[0].readWhole);
    // The others of the group (D-3 to D-10) stay out.
    std::map<std::string, std::string> expected = sourceMessages(registry->sources[0]);
    if (*c.cameIn != '\0')
      std::erase_if(expected, [&](const auto& m) { return m.first != c.cameIn && m.second.starts_with("deal text") &&
                                                          std::stoi(m.first.substr(2)) >= 3 &&
                                                          std::stoi(m.first.substr(2)) <= 10; });
    EXPECT_EQ(night.newThisRun, *c.cameIn != '\0' ? 1 : 8);
    EXPECT_EQ(archivedMessages(vorp), expected);
    // What still stays out is not looked up again the night after.
    const int64_t settled = KeptOutMessages::lookUpsMade();
    const CoverageReport after = run(c.after);
    EXPECT_EQ(after.sources[0].readWhole, std::nullopt);
    EXPECT_EQ(after.newThisRun, 0);
    EXPECT_EQ(KeptOutMessages::lookUpsMade(), settled);
  }
}

// A kept-out message that came in at a freed ROWID beside a deletion, now in
// a conversation the rules let through (a rebuilt database: D-2 deleted,
// D-10 of the kept-out group moved to ROWID 2 in Ann's chat). Its stretch
// lost a row, so its rows are asked about; D-10's guid is one the archive
// "knows was kept out", so it is not read, and the same night forgets it as
// gone, since its recorded ROWID is empty. The source holds D-10 in a chat
// no rule excludes; the archive must come to hold it.
TEST_F(KeptOutRedecided, AKeptOutMessageAtAFreedRowIDBesideADeletionComesIn) {
  const FilterSet dealsOut{{rule("deals", Kind::contains, "deals")}, {}};
  addFolder("m1");
  ASSERT_EQ(run(dealsOut).filteredOut, 8);
  ASSERT_EQ(run(dealsOut).newThisRun, 0);
  test::execFile(chatDB("m1"),
                 deleted("(SELECT ROWID FROM message WHERE guid = 'D-2')") +
                     "UPDATE message SET ROWID = 2 WHERE guid = 'D-10';"
                     "UPDATE chat_message_join SET message_id = 2, chat_id = (SELECT ROWID FROM chat WHERE "
                     "chat_identifier = 'ann@example.com') WHERE message_id = 10;");
  // The source now decides D-10 as archived: it sits in Ann's chat.
  const std::map<std::string, bool> decided = KeptOutMessages::between(
      registry->sources[0], dealsOut, TimePoint::fromSeconds(0), TimePoint::fromSeconds(4e9));
  ASSERT_EQ(decided.count("D-10"), 1u);
  ASSERT_FALSE(decided.at("D-10"));
  const CoverageReport night = run(dealsOut);
  ASSERT_EQ(night.sources.size(), 1u);
  EXPECT_FALSE(night.sources[0].error.has_value()) << night.sources[0].error.value_or("");
  const CoverageReport after = run(dealsOut);
  EXPECT_EQ(archivedMessages(vorp).count("D-10"), 1u)
      << "night: readWhole=" << night.sources[0].readWhole.value_or("-") << " new=" << night.newThisRun
      << "; kept out remembered: "
      << test::queryFile(vorp, "SELECT COUNT(*) FROM machine_source_kept_out")[0].at(0).value_or("?")
      << "; after: new=" << after.newThisRun;
}

// A message the rules kept out by its sender is given another sender in the
// message table, while the file's handle index still holds the old one (the
// index left out of the schema while the row changed: an index that
// disagrees with its table passes the quick check). The night reads the
// senders from the table, decides the message again, and it comes in.
TEST_F(KeptOutRedecided, AStaleHandleIndexDoesNotHideANewSender) {
  const FilterSet shopOut{{rule("shop", Kind::handle, kShop)}, {}};
  addFolder("m1");
  ASSERT_EQ(run(shopOut).filteredOut, 8);
  ASSERT_EQ(run(shopOut).newThisRun, 0);
  const std::string db = chatDB("m1");
  const auto root = test::queryFile(db, "SELECT rootpage FROM sqlite_master WHERE name = 'message_idx_handle'");
  ASSERT_EQ(root.size(), 1u);
  const std::string rootPage = root[0].at(0).value_or("0");
  // The index left out of the schema while the row changes, then put back.
  test::execFile(db, "PRAGMA writable_schema = ON; DELETE FROM sqlite_master WHERE name = 'message_idx_handle';"
                     "PRAGMA writable_schema = OFF;");
  test::execFile(db, "UPDATE message SET handle_id = (SELECT ROWID FROM handle WHERE id = 'ann@example.com') "
                     "WHERE guid = 'D-10';");
  test::execFile(db, "PRAGMA writable_schema = ON; INSERT INTO sqlite_master (type, name, tbl_name, rootpage, sql) "
                     "VALUES ('index', 'message_idx_handle', 'message', " + rootPage +
                     ", 'CREATE INDEX message_idx_handle ON message(handle_id)'); PRAGMA writable_schema = OFF;");
  ASSERT_EQ(test::queryFile(db, "PRAGMA quick_check")[0].at(0), "ok");
  const std::map<std::string, bool> decided = KeptOutMessages::between(
      registry->sources[0], shopOut, TimePoint::fromSeconds(0), TimePoint::fromSeconds(4e9));
  ASSERT_FALSE(decided.at("D-10"));  // the source, read through its table, lets D-10 in
  annWritesAgain(db);
  const CoverageReport night = run(shopOut);
  ASSERT_EQ(night.sources.size(), 1u);
  EXPECT_FALSE(night.sources[0].error.has_value()) << night.sources[0].error.value_or("");
  EXPECT_EQ(archivedMessages(vorp).count("D-10"), 1u)
      << "night: readWhole=" << night.sources[0].readWhole.value_or("-") << " new=" << night.newThisRun
      << " damage=" << night.sources[0].error.value_or("-");
}

// A rule added that keeps out more reaches none of the kept-out messages:
// they stay out, none is looked up and the source is not read whole. Their
// records still stand: a rename afterwards looks the group's messages up,
// and the rule added keeps them out.
TEST_F(KeptOutRedecided, ARuleThatKeepsOutMoreLooksNothingUp) {
  addFolder("m1");
  const FilterSet dealsOut{{rule("deals", Kind::contains, "deals")}, {}};
  const FilterSet both{{rule("deals", Kind::contains, "deals"), rule("shop", Kind::handle, kShop)}, {}};
  ASSERT_EQ(run(dealsOut).filteredOut, 8);
  annWritesAgain(chatDB("m1"));
  const int64_t lookUps = KeptOutMessages::lookUpsMade();
  const CoverageReport tightened = run(both);
  EXPECT_EQ(KeptOutMessages::lookUpsMade(), lookUps);
  EXPECT_EQ(tightened.sources[0].readWhole, std::nullopt);
  EXPECT_EQ(tightened.newThisRun, 1);
  EXPECT_EQ(test::queryFile(vorp, "SELECT COUNT(*) FROM machine_source_kept_out")[0].at(0), "8");

  test::execFile(chatDB("m1"), "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';");
  const CoverageReport renamed = run(both);
  EXPECT_EQ(KeptOutMessages::lookUpsMade() - lookUps, 8);
  EXPECT_EQ(renamed.newThisRun, 0);
  EXPECT_EQ(renamed.sources[0].readWhole, std::nullopt);
  EXPECT_EQ(archivedMessages(vorp).size(), 4u);
}

// Two messages moved between the same two chats, each into the other's
// (or two chats' messages moved into a third) leave the number of links and
// the chats they name as they were: a kept-out message moved into a chat
// the rules pass is still decided again, and comes in.
TEST_F(KeptOutRedecided, MessagesThatTradeChatsAreDecidedAgain) {
  addFolder("m1");
  const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
  ASSERT_EQ(run(rules).filteredOut, 8);
  const std::string moveTo = "UPDATE chat_message_join SET chat_id = (SELECT ROWID FROM chat WHERE chat_identifier = ";
  test::execFile(chatDB("m1"),
                 moveTo + "'chat200') WHERE message_id = (SELECT ROWID FROM message WHERE guid = 'D-1'); " + moveTo +
                     "'ann@example.com') WHERE message_id = (SELECT ROWID FROM message WHERE guid = 'D-3');");
  const CoverageReport traded = run(rules);
  EXPECT_EQ(traded.newThisRun, 1);
  EXPECT_EQ(traded.sources[0].readWhole,
            "1 message that the filter rules kept out of its earlier reads now passes them (a conversation's name or "
            "a sender's handle changed); 1 came in");
  EXPECT_EQ(archivedMessages(vorp).count("D-3"), 1u);
}

// A kept-out message in Recently Deleted is decided by the chat only
// chat_recoverable_message_join names. When that link alone changes (it
// names another chat, or it is gone and the row left), the message passes
// the rules: the next night brings it in, as a whole read would.
TEST_F(KeptOutRedecided, AKeptOutMessageWhoseRecentlyDeletedChatChangedComesIn) {
  const struct Case {
    const char* label;
    std::string change;
  } cases[] = {
      {"its Recently Deleted link names Ann's chat",
       "UPDATE chat_recoverable_message_join SET chat_id = (SELECT ROWID FROM chat WHERE chat_identifier = "
       "'ann@example.com');"},
      {"its Recently Deleted link gone, the row left", "DELETE FROM chat_recoverable_message_join;"},
  };
  const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAt(std::string(c.label) + "/");
    addFolder("m1");
    const std::string guid = test::queryFile(chatDB("m1"), "SELECT guid FROM message WHERE ROWID = " + kFirstDeal)[0]
                                 .at(0)
                                 .value_or("");
    ASSERT_FALSE(guid.empty());
    // Deleted in Messages: its link moves to Recently Deleted, same chat.
    test::execFile(chatDB("m1"),
                   "CREATE TABLE IF NOT EXISTS chat_recoverable_message_join (chat_id INTEGER, message_id INTEGER, "
                   "delete_date INTEGER); INSERT INTO chat_recoverable_message_join SELECT chat_id, message_id, 1 FROM "
                   "chat_message_join WHERE message_id = " + kFirstDeal + "; DELETE FROM chat_message_join WHERE "
                   "message_id = (SELECT message_id FROM chat_recoverable_message_join);");
    ASSERT_EQ(run(rules).filteredOut, 8);
    ASSERT_EQ(archivedMessages(vorp).count(guid), 0u);

    test::execFile(chatDB("m1"), c.change);
    const CoverageReport night = run(rules);
    EXPECT_TRUE(night.verificationErrors.empty());
    EXPECT_EQ(archivedMessages(vorp).count(guid), 1u) << "the night said nothing, the source holds it, it passes";

    // What a whole read takes: the message is archived.
    VorpEngine engine(registry, dir.file(root + "archive"), IngesterRegistry::standard(), nullptr, rules);
    VorpEngine::RunOptions full;
    full.persist = true;
    full.fullRescan = true;
    engine.run(full);
    EXPECT_EQ(archivedMessages(vorp).count(guid), 1u);
  }
}

// A links table whose row ids run far apart is walked in stretches of them
// at once: a nothing-new night still looks nothing up, and a kept-out
// message moved out of its chat comes in, whether its link lies in the first
// stretch or the last.
TEST_F(KeptOutRedecided, ALongLinksTableIsWalkedWhole) {
  addFolder("m1");
  // The kept-out chat's first link made the table's first, its last the
  // table's last.
  const std::string deals = "(SELECT ROWID FROM chat WHERE chat_identifier = 'chat200')";
  test::execFile(chatDB("m1"),
                 "UPDATE chat_message_join SET ROWID = ROWID * 10000; "
                 "UPDATE chat_message_join SET ROWID = 1 WHERE ROWID = (SELECT MIN(ROWID) FROM chat_message_join "
                 "WHERE chat_id = " + deals + "); "
                 "UPDATE chat_message_join SET ROWID = (SELECT MAX(ROWID) + 10000 FROM chat_message_join) WHERE "
                 "ROWID = (SELECT MAX(ROWID) FROM chat_message_join WHERE chat_id = " + deals + ");");
  const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
  ASSERT_EQ(run(rules).filteredOut, 8);
  const int64_t lookUps = KeptOutMessages::lookUpsMade();
  EXPECT_EQ(run(rules).newThisRun, 0);
  EXPECT_EQ(KeptOutMessages::lookUpsMade(), lookUps);

  for (const char* end : {"MAX", "MIN"}) {
    SCOPED_TRACE(end);
    test::execFile(chatDB("m1"), "UPDATE chat_message_join SET chat_id = (SELECT ROWID FROM chat WHERE "
                                 "chat_identifier = 'ann@example.com') WHERE ROWID = (SELECT " +
                                     std::string(end) + "(ROWID) FROM chat_message_join WHERE chat_id = " + deals +
                                     ");");
    EXPECT_EQ(run(rules).newThisRun, 1);
  }
  EXPECT_EQ(archivedMessages(vorp).size(), 5u);  // the 3 passing, and the 2 moved
}

// A generated column named rowid takes the row ids' name: a walk in
// stretches of it would miss the links where it is NULL, so the links are
// walked whole, and a kept-out message moved from such a link comes in.
TEST_F(KeptOutRedecided, ALinksColumnNamedRowidDoesNotHideALink) {
  addFolder("m1");
  const std::string moved = *test::queryFile(chatDB("m1"), "SELECT ROWID FROM message WHERE guid = 'D-3'")[0].at(0);
  test::execFile(chatDB("m1"), "ALTER TABLE chat_message_join ADD COLUMN rowid INTEGER AS (CASE WHEN message_id = " +
                                   moved + " THEN NULL ELSE message_id * 10000 END);");
  const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
  ASSERT_EQ(run(rules).filteredOut, 8);
  EXPECT_EQ(run(rules).newThisRun, 0);
  test::execFile(chatDB("m1"), "UPDATE chat_message_join SET chat_id = (SELECT ROWID FROM chat WHERE chat_identifier = "
                               "'ann@example.com') WHERE message_id = " + moved + ";");
  EXPECT_EQ(run(rules).newThisRun, 1);
  EXPECT_EQ(archivedMessages(vorp).count("D-3"), 1u);
}

// Two sources holding the same rows: each source's rows are decided with
// that source's own conversation. Renamed in one copy, the messages come in
// from it; the other still keeps them out until it is renamed there too.
TEST_F(KeptOutRedecided, EachSourceDecidesItsOwnCopy) {
  addFolder("m1");
  addFolder("m2");
  const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
  ASSERT_EQ(run(rules).filteredOut, 16);
  test::execFile(chatDB("m2"), "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';");
  const CoverageReport second = run(rules);
  EXPECT_EQ(second.sources[0].readWhole, std::nullopt);
  ASSERT_TRUE(second.sources[1].readWhole);
  EXPECT_NE(second.sources[1].readWhole->find("; 8 came in"), std::string::npos);
  EXPECT_EQ(second.newThisRun, 8);
  EXPECT_EQ(archivedMessages(vorp), sourceMessages(registry->sources[1]));
  EXPECT_EQ(test::queryFile(vorp, "SELECT COUNT(*) FROM message WHERE seen_in = 'm2'")[0].at(0), "8");

  test::execFile(chatDB("m1"), "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';");
  const CoverageReport third = run(rules);
  ASSERT_TRUE(third.sources[0].readWhole);
  EXPECT_NE(third.sources[0].readWhole->find("; 8 came in"), std::string::npos);
  EXPECT_EQ(third.newThisRun, 0);
  EXPECT_EQ(test::queryFile(vorp, "SELECT COUNT(*) FROM message WHERE seen_in = 'm2,m1'")[0].at(0), "8");
}

// The memory of what was kept out goes in with the read position or not at
// all: when it cannot be written, the position stays where it was, and a
// later run still brings the renamed group in.
TEST_F(KeptOutRedecided, WhatWasKeptOutIsRecordedWithTheReadPosition) {
  addFolder("m1");
  const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
  ASSERT_EQ(run(rules).filteredOut, 8);
  const auto position = [&] {
    return test::queryFile(vorp, "SELECT rowid_watermark || ' ' || date_watermark FROM machine_source_progress")[0].at(
        0);
  };
  const auto before = position();
  test::execFile(vorp,
                 "CREATE TRIGGER no_memory BEFORE INSERT ON machine_source_kept_out BEGIN SELECT RAISE(ABORT, 'disk "
                 "trouble'); END;");
  annWritesAgain(chatDB("m1"));
  const CoverageReport refused = run(FilterSet{{rule("deals", Kind::contains, "deals"),
                                                rule("later", Kind::contains, "ann@")}, {}});
  EXPECT_EQ(refused.filteredOut, 1);
  EXPECT_EQ(position(), before);
  EXPECT_EQ(test::queryFile(vorp, "SELECT COUNT(*) FROM machine_source_kept_out")[0].at(0), "8");

  test::execFile(vorp, "DROP TRIGGER no_memory;");
  test::execFile(chatDB("m1"), "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';");
  run(rules);
  EXPECT_EQ(archivedMessages(vorp), sourceMessages(registry->sources[0]));
}

// An archive an older build made remembers nothing of what its rules kept
// out: a look-only open still reads its records, and the first run of this
// build reads each source its rules applied to whole once, to learn it.
TEST_F(KeptOutRedecided, AnOlderArchiveLearnsWhatItsRulesKeptOutOnce) {
  addFolder("m1");
  const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
  ASSERT_EQ(run(rules).filteredOut, 8);
  test::execFile(vorp,
                 "UPDATE machine_source_progress SET kept_out_recorded = NULL; DELETE FROM machine_source_kept_out;");
  {
    VorpStore looked(vorp, VorpStore::OpenMode::inspect);
    const auto every = looked.everySourceProgress();
    ASSERT_EQ(every.size(), 1u);  // this computer's
    EXPECT_TRUE(every.begin()->second.at("m1").keptOutUnknown);
    EXPECT_TRUE(looked.keptOutOf(every.begin()->first, "m1").empty());
  }
  const CoverageReport upgraded = run(rules);
  EXPECT_EQ(upgraded.sources[0].readWhole,
            "the archive did not record which messages the filter rules kept out of its last read of this source");
  EXPECT_EQ(run(rules).sources[0].readWhole, std::nullopt);

  test::execFile(chatDB("m1"), "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';");
  EXPECT_EQ(run(rules).newThisRun, 8);
  EXPECT_EQ(archivedMessages(vorp), sourceMessages(registry->sources[0]));
}

// A basis an earlier build kept (its gate alone, without the stretches)
// still stands while its gate holds; once the gate differs, every record is
// compared that night, and the basis kept then names the stretches: the
// next change compares only what it reaches.
TEST_F(KeptOutRedecided, AnEarlierBasisHasItsRecordsComparedOnce) {
  addFolder("m1");
  const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
  ASSERT_EQ(run(rules).filteredOut, 8);
  const auto basis = [&] {
    return test::queryFile(vorp, "SELECT kept_out_basis FROM machine_source_progress")[0].at(0).value_or("");
  };
  ASSERT_NE(basis().find("; buckets "), std::string::npos);
  // The earlier form: the gate alone.
  test::execFile(vorp,
                 "UPDATE machine_source_progress SET kept_out_basis = substr(kept_out_basis, 1, "
                 "instr(kept_out_basis, '; buckets ') - 1);");
  annWritesAgain(chatDB("m1"));
  int64_t compared = KeptOutMessages::recordsCompared();
  EXPECT_EQ(run(rules).newThisRun, 1);
  EXPECT_EQ(KeptOutMessages::recordsCompared() - compared, 0);

  test::execFile(vorp,
                 "UPDATE machine_source_progress SET kept_out_basis = substr(kept_out_basis, 1, "
                 "instr(kept_out_basis, '; buckets ') - 1);");
  test::execFile(chatDB("m1"), deleted(kFirstDeal));
  compared = KeptOutMessages::recordsCompared();
  const int64_t lookUps = KeptOutMessages::lookUpsMade();
  EXPECT_EQ(run(rules).sources[0].readWhole, std::nullopt);
  EXPECT_EQ(KeptOutMessages::recordsCompared() - compared, 8);
  EXPECT_NE(basis().find("; buckets "), std::string::npos);

  test::execFile(chatDB("m1"), deleted(kLastDeal));
  compared = KeptOutMessages::recordsCompared();
  EXPECT_EQ(run(rules).sources[0].readWhole, std::nullopt);
  EXPECT_EQ(KeptOutMessages::recordsCompared() - compared, 1);
  EXPECT_EQ(KeptOutMessages::lookUpsMade(), lookUps);
  EXPECT_EQ(test::queryFile(vorp, "SELECT COUNT(*) FROM machine_source_kept_out")[0].at(0), "6");

  // And the group renamed still brings the six in.
  test::execFile(chatDB("m1"), "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';");
  EXPECT_EQ(run(rules).newThisRun, 6);
  EXPECT_EQ(archivedMessages(vorp), sourceMessages(registry->sources[0]));
}

// Over a longer history the stretches hold many rows each: a change
// compares the kept-out messages of its own stretch, not the others, and a
// renamed group still brings every one of its messages in, whichever
// stretch it lies in.
TEST_F(KeptOutRedecided, AChangeComparesOnlyTheKeptOutMessagesOfItsStretch) {
  addFolder("m1");
  // 3,000 more rows: every sixth in the kept-out group, the rest Ann's.
  test::execFile(
      chatDB("m1"),
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000) INSERT INTO message "
      "(guid, text, date, is_from_me, handle_id, service) SELECT 'L-' || i, 'long ' || i, 800000000000000000 "
      "+ i * 1000000000, 0, CASE WHEN i % 6 = 0 THEN " +
          kShopHandle +
          " ELSE (SELECT ROWID FROM handle "
          "WHERE id = 'ann@example.com') END, 'iMessage' FROM n; INSERT INTO chat_message_join (chat_id, "
          "message_id) SELECT CASE WHEN text LIKE 'long %' AND CAST(substr(guid, 3) AS INTEGER) % 6 = 0 THEN " +
          kDeals +
          " ELSE (SELECT ROWID FROM chat WHERE chat_identifier = 'ann@example.com') END, ROWID FROM "
          "message WHERE guid LIKE 'L-%';");
  const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
  ASSERT_EQ(run(rules).filteredOut, 508);
  struct Step {
    const char* label;
    std::string change;
    int64_t most;  // records compared at most
  };
  const Step steps[] = {
      {"a kept-out message deleted", deleted(kFirstDeal), 16},
      {"the 300 oldest trimmed", deleted("SELECT ROWID FROM message ORDER BY ROWID LIMIT 300"), 80},
      {"a message deleted among the newest", deleted("(SELECT MAX(ROWID) FROM message)"), 16},
  };
  const int64_t lookUps = KeptOutMessages::lookUpsMade();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    test::execFile(chatDB("m1"), step.change);
    const int64_t compared = KeptOutMessages::recordsCompared();
    EXPECT_EQ(run(rules).sources[0].readWhole, std::nullopt);
    EXPECT_GT(KeptOutMessages::recordsCompared() - compared, 0);
    EXPECT_LE(KeptOutMessages::recordsCompared() - compared, step.most);
  }
  EXPECT_EQ(KeptOutMessages::lookUpsMade(), lookUps);
  test::execFile(chatDB("m1"), "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';");
  const int64_t kept =
      std::stoll(test::queryFile(vorp, "SELECT COUNT(*) FROM machine_source_kept_out")[0].at(0).value_or("0"));
  EXPECT_EQ(run(rules).newThisRun, kept);
  // (The archive keeps what the source since deleted.)
  const std::map<std::string, std::string> archived = archivedMessages(vorp);
  for (const auto& [guid, text] : sourceMessages(registry->sources[0])) {
    const auto it = archived.find(guid);
    EXPECT_TRUE(it != archived.end() && it->second == text) << guid;
  }
}

// The standard reader of each format, but each read first runs `before`
// (once): a source written between the look at what decides its kept-out
// messages and the read itself.
class WrittenBeforeRead final : public Ingester {
 public:
  WrittenBeforeRead(std::shared_ptr<const Ingester> inner, std::function<void()> before)
      : inner_(std::move(inner)), before_(std::move(before)) {}
  SourceFormat format() const override { return inner_->format(); }
  IngestStats ingestStreaming(const Source& source, const ReadFrom& from, std::optional<int64_t> limit,
                              const MessageCallback& onMessage, const AttachmentCallback& onAttachment) const override {
    if (before_) std::exchange(before_, nullptr)();
    return inner_->ingestStreaming(source, from, limit, onMessage, onAttachment);
  }

 private:
  std::shared_ptr<const Ingester> inner_;
  mutable std::function<void()> before_;
};

// A group renamed away from a rule just as a night reads the source, with a
// new message: that night judged the kept-out messages by the name it saw
// first (whether what decides them had changed or not), and the next night
// still decides them again, so they come in.
TEST_F(KeptOutRedecided, ASourceWrittenAsItIsReadHasItsKeptOutMessagesDecidedAgain) {
  struct Case {
    const char* label;
    const char* before;  // on chat.db before that night; empty: nothing
  };
  const Case cases[] = {
      {"the decision stood", ""},
      {"decided again", "DELETE FROM message WHERE guid = 'D-3';"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    startAt(std::string(c.label) + "/");
    addFolder("m1");
    const FilterSet rules{{rule("deals", Kind::contains, "deals")}, {}};
    ASSERT_EQ(run(rules).filteredOut, 8);
    ASSERT_EQ(run(rules).newThisRun, 0);
    if (*c.before != '\0') test::execFile(chatDB("m1"), c.before);

    std::vector<std::shared_ptr<const Ingester>> readers;
    for (const auto& [format, reader] : IngesterRegistry::standard().ingesters)
      readers.push_back(std::make_shared<WrittenBeforeRead>(reader, [&] {
        test::execFile(chatDB("m1"), "UPDATE chat SET display_name = 'Family' WHERE chat_identifier = 'chat200';");
        annWritesAgain(chatDB("m1"));
      }));
    VorpEngine engine(registry, dir.file(root + "archive"), IngesterRegistry(readers), nullptr, rules);
    VorpEngine::RunOptions options;
    options.persist = true;
    EXPECT_GE(engine.run(options).newThisRun, 1);

    run(rules);
    EXPECT_EQ(archivedMessages(vorp), sourceMessages(registry->sources[0]));
  }
}

// Ann writes on 10 January and 10 June 2024 (from 09:00), a short code
// five times on 10 March; the database dates them in `unit`.
void writeWindowFolder(const std::string& folder, fixture::DateUnit unit) {
  fs::create_directories(folder);
  fixture::MessagesDatabase db(folder + "/chat.db");
  const int64_t ann = db.addHandle("ann@example.com");
  const int64_t code = db.addHandle(kShortCode, "SMS");
  const int64_t annChat = db.addChat("ann@example.com", std::nullopt);
  const int64_t codeChat = db.addChat(kShortCode, std::nullopt);
  db.linkChatHandle(annChat, ann);
  db.linkChatHandle(codeChat, code);
  int n = 0;
  auto say = [&](int64_t chat, int64_t handle, int64_t unixDay, int count) {
    for (int i = 0; i < count; ++i) {
      fixture::MessagesDatabase::Message m;
      m.guid = "W-" + std::to_string(++n);
      m.text = "message " + std::to_string(n);
      m.date = fixture::rawDate(unixDay + 9 * 3600 + i * 60 - 978307200, unit);
      m.handleRowID = handle;
      db.linkChatMessage(chat, db.addMessage(m));
    }
  };
  say(annChat, ann, 1704844800, 3);    // 2024-01-10
  say(codeChat, code, 1710028800, 5);  // 2024-03-10
  say(annChat, ann, 1717977600, 3);    // 2024-06-10
  db.close();
}

// A silence in which a source holds messages that the rules keep out says
// how many, in the run's report and in the coverage the gaps command and the
// app read, whatever unit the database dates in; once the rule is lifted
// the messages come in and no such window is left. A window the rules keep
// nothing out of stays quiet.
TEST(KeptOutWindows, AWindowWhoseMessagesTheRulesKeepOutSaysSo) {
  for (const fixture::DateUnit unit : {fixture::DateUnit::nanoseconds, fixture::DateUnit::seconds}) {
    SCOPED_TRACE(unit == fixture::DateUnit::seconds ? "seconds" : "nanoseconds");
    test::TempDir dir;
    writeWindowFolder(dir.file("sources/mac"), unit);
    const auto registry = registryOfMac(dir);
    const TimePoint jan10{1704844800};
    const TimePoint jun10{1717977600};
    const auto runWith = [&](const FilterSet& rules) {
      VorpEngine engine(registry, dir.file("archive"), IngesterRegistry::standard(), nullptr, rules);
      VorpEngine::RunOptions options;
      options.persist = true;
      const CoverageReport report = engine.run(options);
      return std::make_pair(report, engine.coverage(TimePoint::now()));
    };
    const auto innerGaps = [](const std::vector<CoverageGap>& gaps) {
      std::vector<CoverageGap> inner;
      for (const CoverageGap& g : gaps)
        if (g.kind != GapKind::trailing) inner.push_back(g);
      return inner;
    };

    const FilterSet codes{{rule("codes", Kind::shortcode, "")}, {}};
    for (int pass = 0; pass < 2; ++pass) {  // the first run, and a later one that reads nothing new
      const auto [report, coverage] = runWith(codes);
      ASSERT_EQ(coverage.size(), 1u);
      for (const std::vector<CoverageGap>& gaps : {report.gaps, coverage[0].gaps}) {
        const std::vector<CoverageGap> inner = innerGaps(gaps);
        ASSERT_EQ(inner.size(), 1u) << pass;
        EXPECT_EQ(inner[0].start, jan10);
        EXPECT_EQ(inner[0].end, jun10);
        EXPECT_EQ(inner[0].keptOut, 5) << pass;
        EXPECT_EQ(inner[0].note,
                  "A source holds 5 messages in this window that your filter rules keep out of the "
                  "vorp \u2014 not a quiet period.");
      }
      EXPECT_NE(ReportFormatter::coverageText(coverage).find("    [KEPT OUT] 2024-01-10 \u2192 2024-06-10"),
                std::string::npos);
    }

    // Lifted: the short code's messages come in, and each silence left is
    // quiet, with other rules on too.
    for (const FilterSet& rules : {FilterSet{}, FilterSet{{rule("zed", Kind::handle, kZed)}, {}}}) {
      const auto [report, coverage] = runWith(rules);
      for (const std::vector<CoverageGap>& gaps : {report.gaps, coverage[0].gaps}) {
        const std::vector<CoverageGap> inner = innerGaps(gaps);
        ASSERT_EQ(inner.size(), 2u);
        for (const CoverageGap& g : inner) {
          EXPECT_EQ(g.kind, GapKind::quiet);
          EXPECT_EQ(g.keptOut, std::nullopt);
          EXPECT_EQ(g.note, std::string(CoverageAnalyzer::quietNote));
        }
      }
    }
  }
}

// A window in which the source holds messages the archive lacks is never
// called quiet, whatever the rules: a row that came in below the read
// position, and a rule lifted, with no run since, each say how many are not
// archived and that an ingest brings them.
TEST(KeptOutWindows, AWindowWhoseMessagesTheArchiveLacksIsNotQuiet) {
  const TimePoint mar10{1710028800};
  const TimePoint jun10{1717977600};
  const std::string note =
      "in this window that the vorp does not hold \u2014 not archived: run an ingest. Not a quiet period.";
  const auto windowOf = [&](const std::vector<CoverageGap>& gaps, TimePoint start) {
    for (const CoverageGap& g : gaps)
      if (g.start == start && g.kind != GapKind::trailing) return g;
    ADD_FAILURE() << "no window from " << start.secondsSince1970;
    return CoverageGap{};
  };
  const FilterSet codes{{rule("codes", Kind::shortcode, "")}, {}};
  for (const bool ruleLifted : {false, true}) {
    SCOPED_TRACE(ruleLifted ? "a rule lifted" : "a row below the read position");
    test::TempDir dir;
    writeWindowFolder(dir.file("sources/mac"), fixture::DateUnit::nanoseconds);
    const auto registry = registryOfMac(dir);
    const auto engine = [&](const FilterSet& rules) {
      return VorpEngine(registry, dir.file("archive"), IngesterRegistry::standard(), nullptr, rules);
    };
    VorpEngine::RunOptions options;
    options.persist = true;
    engine(ruleLifted ? codes : FilterSet{}).run(options);
    TimePoint start = mar10;
    int64_t absent = 1;
    if (ruleLifted) {
      start = TimePoint{1704844800};
      absent = 5;
    } else {
      // A message dated 20 April comes in at ROWID 0: below both read
      // positions.
      test::execFile(dir.file("sources/mac/chat.db"),
                     "INSERT INTO message (ROWID, guid, text, date, is_from_me, handle_id, service) VALUES (0, "
                     "'W-late', 'late', " +
                         std::to_string(fixture::rawDate(1713603600 - 978307200, fixture::DateUnit::nanoseconds)) +
                         ", 0, 1, 'iMessage'); INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 0);");
    }
    const std::vector<OwnerCoverage> coverage = engine(FilterSet{}).coverage(TimePoint::now());
    ASSERT_EQ(coverage.size(), 1u);
    const CoverageGap window = windowOf(coverage[0].gaps, start);
    EXPECT_EQ(window.end, jun10);
    EXPECT_FALSE(window.isQuietPeriod());
    EXPECT_EQ(window.notArchived, absent);
    EXPECT_EQ(window.keptOut, std::nullopt);
    EXPECT_EQ(window.note, "A source holds " + std::to_string(absent) + (absent == 1 ? " message " : " messages ") + note);
    EXPECT_NE(ReportFormatter::coverageText(coverage).find("    [ABSENT  ] "), std::string::npos);

    // A whole read brings them in; the silences left are quiet.
    options.fullRescan = true;
    engine(FilterSet{}).run(options);
    const std::vector<OwnerCoverage> after = engine(FilterSet{}).coverage(TimePoint::now());
    for (const CoverageGap& g : after[0].gaps)
      if (g.kind != GapKind::trailing) EXPECT_TRUE(g.isQuietPeriod()) << g.note.value_or("");
  }
}


// A Messages folder of one chat with Ann holding, on each of `days` (unix
// midnights), one message at 09:00, with guids `prefix`1, 2, ...
void writeDaysFolder(const std::string& folder, const std::string& prefix, const std::vector<int64_t>& days) {
  fs::create_directories(folder);
  fixture::MessagesDatabase db(folder + "/chat.db");
  const int64_t ann = db.addHandle("ann@example.com");
  const int64_t chat = db.addChat("ann@example.com", std::nullopt);
  db.linkChatHandle(chat, ann);
  int n = 0;
  for (const int64_t day : days) {
    fixture::MessagesDatabase::Message m;
    m.guid = prefix + std::to_string(++n);
    m.text = "message " + std::to_string(n);
    m.date = fixture::rawDate(day + 9 * 3600 - 978307200, fixture::DateUnit::nanoseconds);
    m.handleRowID = ann;
    db.linkChatMessage(chat, db.addMessage(m));
  }
  db.close();
}

// A source of the owner registered after the last run, whose messages lie
// inside a silence that another source spans, makes that silence not quiet:
// the coverage asks every registered source, not only those the last run
// read or that span it. Once a run brings them in, the silences left are
// quiet.
TEST(KeptOutWindows, ASourceTheLastRunDidNotReadKeepsItsWindowFromBeingQuiet) {
  constexpr int64_t kDay = 86400;
  const TimePoint jan1{1672531200};  // 2023-01-01
  const TimePoint dec1{1701388800};  // 2023-12-01
  const int64_t jun15 = 1686787200;
  test::TempDir dir;
  writeDaysFolder(dir.file("sources/mac"), "A-", {static_cast<int64_t>(jan1.secondsSince1970),
                                                  static_cast<int64_t>(dec1.secondsSince1970)});
  const auto registry = registryOfMac(dir);
  VorpEngine::RunOptions options;
  options.persist = true;
  VorpEngine(registry, dir.file("archive"), IngesterRegistry::standard(), nullptr, FilterSet{}).run(options);

  writeDaysFolder(dir.file("sources/phone"), "B-", {jun15, jun15 + kDay, jun15 + 2 * kDay, jun15 + 3 * kDay,
                                                    jun15 + 4 * kDay});
  registry->add(test::makeSource("phone", "me", dir.file("sources/phone"), SourceFormat::macosMessagesFolder));
  registry->save();

  VorpEngine engine(registry, dir.file("archive"), IngesterRegistry::standard(), nullptr, FilterSet{});
  const std::vector<OwnerCoverage> coverage = engine.coverage(TimePoint::now());
  ASSERT_EQ(coverage.size(), 1u);
  std::vector<CoverageGap> inner;
  for (const CoverageGap& g : coverage[0].gaps)
    if (g.kind != GapKind::trailing) inner.push_back(g);
  ASSERT_EQ(inner.size(), 1u);
  EXPECT_EQ(inner[0].start, jan1);
  EXPECT_EQ(inner[0].end, dec1);
  EXPECT_FALSE(inner[0].isQuietPeriod());
  EXPECT_EQ(inner[0].notArchived, 5);
  EXPECT_EQ(inner[0].note, CoverageAnalyzer::notArchivedNote(5));
  EXPECT_NE(ReportFormatter::coverageText(coverage).find("    [ABSENT  ] "), std::string::npos);

  engine.run(options);
  const std::vector<OwnerCoverage> after = engine.coverage(TimePoint::now());
  ASSERT_EQ(after.size(), 1u);
  for (const CoverageGap& g : after[0].gaps) {
    if (g.kind != GapKind::trailing) EXPECT_TRUE(g.isQuietPeriod()) << g.note.value_or("");
  }
}

}  // namespace
}  // namespace tessaly
