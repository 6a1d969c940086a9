// The filter preview over an owner's archived conversations, its counts and
// summary sentence, and the suggested rules for automated-looking senders.
#include "ingest/FilterAnalyzer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

#include "support/StoreFixtures.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Kind = FilterRule::Kind;
using Effect = FilterRule::Effect;
using Reason = FilterDecision::Reason;
using Profile = VorpStore::ConversationProfile;
using Impact = FilterPreview::ConversationImpact;
using Text = std::optional<std::string>;

FilterRule rule(const std::string& id, Kind kind, const std::string& value, Effect effect = Effect::exclude) {
  return FilterRule{id, kind, value, effect, std::nullopt, true};
}

// A random UUID in its standard text form: 8-4-4-4-12 upper-case hex digits.
bool isUuidText(const std::string& text) {
  if (text.size() != 36) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    const char c = text[i];
    if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  }
  return text[14] == '4';
}

const std::string shortcodeRationale =
    "12345 is a 5-or-6 digit shortcode. These are almost always automated (verification codes, delivery alerts, "
    "marketing).";
const std::string highVolumeRationale =
    "20 messages received and none sent. That usually means an automated sender \u2014 but check it: a one-sided "
    "conversation can also be someone you deliberately never answered.";

// One owner's archive with conversations of distinct sizes, so the profiles
// come back in a fixed order (largest first):
//   +15550100        20 messages, none sent     (high volume, never replied)
//   +15550199        19 messages, none sent     (one short of it)
//   Family            4 messages from +1 and +2, two sent by the owner
//   12345             3 messages, one sent      (a short code the owner answered)
//   chat-BankAlerts   2 messages with no handle (keyed by chat identifier)
//   +12345            1 message                 (a "+" makes it no short code)
class FilterAnalyzerStore : public ::testing::Test {
 protected:
  test::TempDir tmp;
  std::shared_ptr<VorpStore> store = std::make_shared<VorpStore>(tmp.file("vorp.db"));
  std::vector<VorpMessage> batch;

  void add(const std::string& prefix, int count, int sentByMe, Text handle, Text displayName = std::nullopt,
           Text identifier = std::nullopt) {
    for (int i = 0; i < count; ++i) {
      VorpMessage m = test::message(prefix + std::to_string(i), "alice", {"src"}, "hello", 1700000000.0 + i);
      m.handle = handle;
      m.chatDisplayName = displayName;
      m.chatIdentifier = identifier;
      m.isFromMe = i < sentByMe;
      batch.push_back(std::move(m));
    }
  }

  // Merges the fixture once and reads alice's profiles.
  std::vector<Profile> profiles() {
    add("hv", 20, 0, "+15550100");
    add("lv", 19, 0, "+15550199");
    add("fa", 2, 2, "+1", "Family", "chat-fam");
    add("fb", 2, 0, "+2", "Family", "chat-fam");
    add("sc", 3, 1, "12345");
    add("bk", 2, 0, std::nullopt, std::nullopt, "chat-BankAlerts");
    add("pl", 1, 0, "+12345");
    // Another owner's messages never reach alice's profiles.
    VorpMessage other = test::message("bob1", "bob", {"src"}, "hi", 1700000000.0);
    other.handle = "+15550100";
    batch.push_back(other);
    store->mergeBatch(batch);
    return store->conversationProfiles("alice");
  }
};

TEST_F(FilterAnalyzerStore, FixtureProfiles) {
  using Sender = VorpStore::ConversationSender;
  EXPECT_EQ(profiles(),
            (std::vector<Profile>{
                {"+15550100", "+15550100", "+15550100", 20, 0, {{"+15550100", std::nullopt, 20, 0}}, false},
                {"+15550199", "+15550199", "+15550199", 19, 0, {{"+15550199", std::nullopt, 19, 0}}, false},
                {"Family", "Family", "+1", 4, 2, {Sender{"+1", "Family", 2, 2}, Sender{"+2", "Family", 2, 0}}, true},
                {"12345", "12345", "12345", 3, 1, {{"12345", std::nullopt, 3, 1}}, false},
                {"chat-BankAlerts", "chat-BankAlerts", std::nullopt, 2, 0, {{std::nullopt, std::nullopt, 2, 0}}, false},
                {"+12345", "+12345", "+12345", 1, 0, {{"+12345", std::nullopt, 1, 0}}, false},
            }));
}

TEST_F(FilterAnalyzerStore, EmptyRuleSetKeepsEverything) {
  const FilterPreview preview = FilterAnalyzer().preview(FilterSet{}, profiles(), std::nullopt);
  ASSERT_EQ(preview.impacts.size(), 6u);
  for (const Impact& impact : preview.impacts) {
    EXPECT_EQ(impact.decision, (FilterDecision{true, std::nullopt, Reason::noRuleApplied})) << impact.conversationKey;
  }
  EXPECT_EQ(preview.excludedConversations(), 0);
  EXPECT_EQ(preview.excludedMessages(), 0);
  EXPECT_EQ(preview.keptConversations(), 6);
  EXPECT_EQ(preview.keptMessages(), 49);
  EXPECT_EQ(preview.summary(),
            "This rule set would stop archiving 0 conversations (0 messages already archived stay in the vorp). "
            "6 conversations continue to archive.");
}

TEST_F(FilterAnalyzerStore, PreviewDecidesEachConversationInOrder) {
  // The pattern rule reads only the handle, so it can match the bank chat
  // only through its conversation key standing in for the missing handle.
  const FilterRule bank = rule("bank", Kind::pattern, "^chat-bank");
  const FilterRule shortcodes = rule("short", Kind::shortcode, "");
  const FilterRule onlyThis = rule("only", Kind::handle, "+1 555 0100", Effect::include);
  const FilterSet rules{{bank, shortcodes}, {{"A", {onlyThis}}}};
  // Profiles that do not say who sent what: each conversation is judged as a
  // whole.
  auto conversations = profiles();
  for (Profile& p : conversations) p.senders.clear();
  const FilterAnalyzer analyzer;

  const FilterDecision kept{true, std::nullopt, Reason::noRuleApplied};
  const FilterDecision bankOut{false, bank, Reason::excludedByRule};
  const FilterDecision shortOut{false, shortcodes, Reason::excludedByRule};

  // No source id: only the global rules take part; a source without its own
  // list decides the same way.
  const std::vector<Impact> globalOnly{
      {"+15550100", "+15550100", "+15550100", 20, kept, {}},
      {"+15550199", "+15550199", "+15550199", 19, kept, {}},
      {"Family", "Family", "+1", 4, kept, {}},
      {"12345", "12345", "12345", 3, shortOut, {}},
      {"chat-BankAlerts", "chat-BankAlerts", std::nullopt, 2, bankOut, {}},
      {"+12345", "+12345", "+12345", 1, kept, {}},
  };
  for (const Text& source : {Text(), Text("B")}) {
    const FilterPreview preview = analyzer.preview(rules, conversations, source);
    EXPECT_EQ(preview.impacts, globalOnly) << source.value_or("(none)");
    EXPECT_EQ(preview.excludedConversations(), 2);
    EXPECT_EQ(preview.excludedMessages(), 5);
    EXPECT_EQ(preview.keptConversations(), 4);
    EXPECT_EQ(preview.keptMessages(), 44);
    EXPECT_EQ(preview.summary(),
              "This rule set would stop archiving 2 conversations (5 messages already archived stay in the vorp). "
              "4 conversations continue to archive.");
  }

  // Source A's include rule makes an include-only list; the exclusions still win.
  const FilterDecision off{false, std::nullopt, Reason::notOnIncludeList};
  const FilterPreview a = analyzer.preview(rules, conversations, "A");
  EXPECT_EQ(a.impacts, (std::vector<Impact>{
                           {"+15550100", "+15550100", "+15550100", 20, {true, onlyThis, Reason::includedByRule}, {}},
                           {"+15550199", "+15550199", "+15550199", 19, off, {}},
                           {"Family", "Family", "+1", 4, off, {}},
                           {"12345", "12345", "12345", 3, shortOut, {}},
                           {"chat-BankAlerts", "chat-BankAlerts", std::nullopt, 2, bankOut, {}},
                           {"+12345", "+12345", "+12345", 1, off, {}},
                       }));
  EXPECT_EQ(a.summary(),
            "This rule set would stop archiving 5 conversations (29 messages already archived stay in the vorp). "
            "1 conversations continue to archive.");
}

TEST_F(FilterAnalyzerStore, SuggestsShortCodesAndUnansweredHighVolume) {
  const auto suggestions = FilterAnalyzer().suggestions(profiles());
  ASSERT_EQ(suggestions.size(), 2u);

  const FilterSuggestion& highVolume = suggestions[0];
  EXPECT_EQ(highVolume.conversationKey, "+15550100");
  EXPECT_EQ(highVolume.messageCount, 20);
  EXPECT_EQ(highVolume.rationale, highVolumeRationale);
  EXPECT_EQ(highVolume.rule, (FilterRule{highVolume.rule.id, Kind::handle, "+15550100", Effect::exclude,
                                         "High volume, never replied", true}));

  const FilterSuggestion& shortcode = suggestions[1];
  EXPECT_EQ(shortcode.conversationKey, "12345");
  EXPECT_EQ(shortcode.messageCount, 3);
  EXPECT_EQ(shortcode.rationale, shortcodeRationale);
  EXPECT_EQ(shortcode.rule,
            (FilterRule{shortcode.rule.id, Kind::handle, "12345", Effect::exclude, "Shortcode sender", true}));

  // A suggested rule, once adopted, excludes the conversation that prompted it.
  for (const FilterSuggestion& s : suggestions) {
    const Profile prompting{s.conversationKey, s.conversationKey, s.rule.value, s.messageCount, 0, {}, false};
    const FilterPreview preview = FilterAnalyzer().preview(FilterSet{{s.rule}, {}}, {prompting}, std::nullopt);
    EXPECT_EQ(preview.impacts[0].decision, (FilterDecision{false, s.rule, Reason::excludedByRule})) << s.rule.value;
  }
}

// Store profiles say who sent what, so each sender's messages are decided as
// the archiving run decides them: by the sender's handle and the chat name,
// never the conversation key.
TEST_F(FilterAnalyzerStore, StoreProfilesAreDecidedPerSenderAsTheRunDecides) {
  const FilterRule bank = rule("bank", Kind::pattern, "^chat-bank");
  const FilterRule two = rule("two", Kind::handle, "+2");
  const FilterRule onlyOne = rule("only", Kind::handle, "+1", Effect::include);
  const FilterAnalyzer analyzer;
  const auto conversations = profiles();

  // The bank chat's messages carry no handle and no chat name: no rule on
  // its identifier reaches them in a run, so none does here.
  const FilterPreview byKey = analyzer.preview(FilterSet{{bank}, {}}, conversations, std::nullopt);
  EXPECT_EQ(byKey.impacts[4].decision, (FilterDecision{true, std::nullopt, Reason::noRuleApplied}));
  EXPECT_EQ(byKey.excludedMessages(), 0);

  // One member of a group: the group goes on, without that member's messages.
  const FilterPreview member = analyzer.preview(FilterSet{{two}, {}}, conversations, std::nullopt);
  const Impact& family = member.impacts[2];
  EXPECT_EQ(family.decision, (FilterDecision{true, std::nullopt, Reason::noRuleApplied}));
  EXPECT_EQ(family.stopped,
            (std::vector<FilterPreview::StoppedSender>{{"+2", 2, false, {false, two, Reason::excludedByRule}}}));
  EXPECT_TRUE(family.partlyExcluded());
  EXPECT_EQ(family.excludedMessages(), 2);
  EXPECT_EQ(family.explanation(),
            "Not archiving new messages from +2 \u2014 excluded by handle \"+2\". Messages from the others go on "
            "being archived. Anything already archived is still here.");
  EXPECT_EQ(member.excludedConversations(), 0);
  EXPECT_EQ(member.partlyExcludedConversations(), 1);
  EXPECT_EQ(member.excludedMessages(), 2);
  EXPECT_EQ(member.keptMessages(), 47);
  EXPECT_EQ(member.summary(),
            "This rule set would stop archiving 0 conversations and some members' messages in 1 more (2 messages "
            "already archived stay in the vorp). 6 conversations continue to archive.");

  // An include-only list: the members not on it, and every chat without one.
  const FilterPreview only = analyzer.preview(FilterSet{{onlyOne}, {}}, conversations, std::nullopt);
  EXPECT_EQ(only.impacts[2].explanation(),
            "Not archiving new messages from +2 \u2014 not on your include list. Messages from the others go on "
            "being archived. Anything already archived is still here.");
  EXPECT_EQ(only.excludedConversations(), 5);
  EXPECT_EQ(only.excludedMessages(), 47);
  EXPECT_EQ(only.summary(),
            "This rule set would stop archiving 5 conversations and some members' messages in 1 more (47 messages "
            "already archived stay in the vorp). 1 conversations continue to archive.");
}

// A group never yields a rule on one member's handle: it would stop archiving
// that person everywhere, their own chats included. A group is one by its
// chat (a group chat's identifier or a chat name), however few of its
// members write; every suggestion names the conversation it comes from.
TEST(FilterAnalyzer, AGroupGetsNoHandleSuggestion) {
  test::TempDir tmp;
  VorpStore store(tmp.file("vorp.db"));
  std::vector<VorpMessage> batch;
  auto add = [&](const std::string& prefix, int count, const std::string& handle, Text displayName, Text identifier,
                 int sentByMe = 0) {
    for (int i = 0; i < count; ++i) {
      VorpMessage m = test::message(prefix + std::to_string(i), "alice", {"src"}, "hi", 1700000000.0 + i);
      m.handle = handle;
      m.chatDisplayName = displayName;
      m.chatIdentifier = identifier;
      m.isFromMe = i < sentByMe;
      batch.push_back(std::move(m));
    }
  };
  add("ga", 12, "+15550101", "Neighbours", "chat77");  // never answered, two members write
  add("gb", 13, "+15550102", "Neighbours", "chat77");
  add("gc", 30, "+15550103", std::nullopt, "chat78");  // a group known by identifier
  add("gd", 2, "+15550104", std::nullopt, "chat78");
  add("club", 24, "+15550105", "Club news", "chat846201337");  // Tom, Sam and Lena: only Tom writes
  add("quiet", 21, "+15550106", std::nullopt, "chat5501");     // an unnamed group, one writer
  add("tom", 8, "+15550105", std::nullopt, "+15550105", 4);    // Tom's own chat, answered
  add("one", 25, "+15550109", std::nullopt, "+15550109");      // a one-to-one chat, never answered
  add("mail", 20, "chatty@example.com", std::nullopt, "chatty@example.com");  // no group chat's identifier
  store.mergeBatch(batch);

  const auto profiles = store.conversationProfiles("alice");
  std::map<std::string, bool> group;
  for (const Profile& p : profiles) group[p.key] = p.groupChat;
  EXPECT_EQ(group, (std::map<std::string, bool>{{"Neighbours", true},
                                                {"chat78", true},
                                                {"Club news", true},
                                                {"chat5501", true},
                                                {"+15550105", false},
                                                {"+15550109", false},
                                                {"chatty@example.com", false}}));

  const auto suggestions = FilterAnalyzer().suggestions(profiles);
  ASSERT_EQ(suggestions.size(), 2u);
  EXPECT_EQ(suggestions[0].conversationKey, "+15550109");
  EXPECT_EQ(suggestions[0].rule.value, "+15550109");
  EXPECT_EQ(suggestions[1].conversationKey, "chatty@example.com");
  EXPECT_EQ(suggestions[1].rule.value, "chatty@example.com");
}

// A rule on a handle reaches every conversation the handle writes in, so a
// one-to-one chat the owner never answered gets no high-volume suggestion
// when its sender also writes elsewhere: accepting it would stop archiving
// that person's messages there too.
TEST(FilterAnalyzer, NoHighVolumeSuggestionForAHandleThatWritesElsewhere) {
  test::TempDir tmp;
  VorpStore store(tmp.file("vorp.db"));
  std::vector<VorpMessage> batch;
  int serial = 0;
  auto add = [&](int count, Text handle, Text displayName, Text identifier, bool fromMe = false) {
    for (int i = 0; i < count; ++i) {
      ++serial;
      VorpMessage m = test::message("m" + std::to_string(serial), "alice", {"src"}, "hi", 1700000000.0 + serial);
      m.handle = handle;
      m.chatDisplayName = displayName;
      m.chatIdentifier = identifier;
      m.isFromMe = fromMe;
      batch.push_back(std::move(m));
    }
  };
  add(25, "+13105550177", std::nullopt, "+13105550177");  // Priya, never answered
  add(6, "+13105550177", "Family 2", "chat4417");         // ... and in a family group
  add(4, "+13105550150", "Family 2", "chat4417");
  add(3, std::nullopt, "Family 2", "chat4417", true);
  add(22, "+13105550190", std::nullopt, "+13105550190");  // writes nowhere else
  store.mergeBatch(batch);
  const auto profiles = store.conversationProfiles("alice");

  const auto suggestions = FilterAnalyzer().suggestions(profiles);
  ASSERT_EQ(suggestions.size(), 1u);
  EXPECT_EQ(suggestions[0].conversationKey, "+13105550190");
  EXPECT_EQ(suggestions[0].rule.value, "+13105550190");

  // What the withheld rule would have done: the group loses Priya's six.
  const FilterRule priya = rule("p", Kind::handle, "+13105550177");
  const FilterPreview preview = FilterAnalyzer().preview(FilterSet{{priya}, {}}, profiles, std::nullopt);
  EXPECT_EQ(preview.partlyExcludedConversations(), 1);
  EXPECT_EQ(preview.excludedMessages(), 31);
}

// The same judgement over profiles of every shape: another conversation is
// reached through any of its senders, through another spelling of the same
// number, or, for a profile that does not list its senders, through its
// handle.
TEST(FilterAnalyzer, HighVolumeSuggestionOnlyWhenTheRuleReachesNoOtherConversation) {
  using Sender = VorpStore::ConversationSender;
  const Profile priya{"+13105550177", "+13105550177", "+13105550177", 25, 0, {{"+13105550177", std::nullopt, 25, 0}},
                      false};
  struct Case {
    std::string label;
    Profile other;
    bool suggested;
  };
  const Case cases[] = {
      {"a group she writes in",
       {"Family 2",
        "Family 2",
        "+13105550150",
        13,
        3,
        {Sender{"+13105550150", "Family 2", 4, 0}, Sender{"+13105550177", "Family 2", 6, 0},
         Sender{std::nullopt, "Family 2", 3, 3}},
        true},
       false},
      {"another spelling of her number",
       {"Family 2", "Family 2", "+1 (310) 555-0177", 6, 0, {Sender{"+1 (310) 555-0177", "Family 2", 6, 0}}, true},
       false},
      {"a profile without senders, by its handle", {"chat9", "chat9", "+13105550177", 6, 0, {}, true}, false},
      {"her own other chat, answered",
       {"13105550177", "13105550177", "13105550177", 4, 2, {{"13105550177", std::nullopt, 4, 2}}, false},
       false},
      {"a group she is in but never writes in",
       {"Family 2",
        "Family 2",
        "+13105550150",
        7,
        3,
        {Sender{"+13105550150", "Family 2", 4, 0}, Sender{std::nullopt, "Family 2", 3, 3}},
        true},
       true},
      {"someone else's chat",
       {"+13105550150", "+13105550150", "+13105550150", 9, 1, {{"+13105550150", std::nullopt, 9, 1}}, false},
       true},
  };
  for (const Case& c : cases) {
    for (const auto& profiles : {std::vector<Profile>{priya, c.other}, std::vector<Profile>{c.other, priya}}) {
      const auto got = FilterAnalyzer().suggestions(profiles);
      EXPECT_EQ(got.size(), c.suggested ? 1u : 0u) << c.label;
      if (!got.empty()) {
        EXPECT_EQ(got[0].conversationKey, "+13105550177") << c.label;
      }
    }
  }
}

// Every form of the summary sentence: singular and plural, zero, the kept
// count that stays plural for one, and counts with no grouping separators.
TEST(FilterPreview, SummarySentences) {
  struct Case {
    std::vector<int64_t> excluded;  // message counts of excluded conversations
    std::vector<int64_t> kept;      // message counts of kept conversations
    int64_t excludedMessages;
    int64_t keptMessages;
    std::string summary;
  };
  const Case cases[] = {
      {{},
       {},
       0,
       0,
       "This rule set would stop archiving 0 conversations (0 messages already archived stay in the vorp). "
       "0 conversations continue to archive."},
      {{1},
       {7},
       1,
       7,
       "This rule set would stop archiving 1 conversation (1 message already archived stay in the vorp). "
       "1 conversations continue to archive."},
      {{1, 0},
       std::vector<int64_t>(40, 1),
       1,
       40,
       "This rule set would stop archiving 2 conversations (1 message already archived stay in the vorp). "
       "40 conversations continue to archive."},
      {{5},
       {},
       5,
       0,
       "This rule set would stop archiving 1 conversation (5 messages already archived stay in the vorp). "
       "0 conversations continue to archive."},
      {{0},
       {2, 3},
       0,
       5,
       "This rule set would stop archiving 1 conversation (0 messages already archived stay in the vorp). "
       "2 conversations continue to archive."},
      {{1000000, 234567},
       {1},
       1234567,
       1,
       "This rule set would stop archiving 2 conversations (1234567 messages already archived stay in the vorp). "
       "1 conversations continue to archive."},
  };
  for (const Case& c : cases) {
    FilterPreview preview;
    // Excluded and kept conversations interleaved, so the counts must sort
    // them by decision rather than by position.
    for (size_t i = 0; i < std::max(c.excluded.size(), c.kept.size()); ++i) {
      if (i < c.excluded.size())
        preview.impacts.push_back({"x" + std::to_string(i),
                                   std::nullopt,
                                   std::nullopt,
                                   c.excluded[i],
                                   {false, std::nullopt, Reason::notOnIncludeList},
                                   {}});
      if (i < c.kept.size())
        preview.impacts.push_back({"k" + std::to_string(i), std::nullopt, std::nullopt, c.kept[i], {}, {}});
    }
    EXPECT_EQ(preview.excludedConversations(), static_cast<int64_t>(c.excluded.size())) << c.summary;
    EXPECT_EQ(preview.excludedMessages(), c.excludedMessages) << c.summary;
    EXPECT_EQ(preview.keptConversations(), static_cast<int64_t>(c.kept.size())) << c.summary;
    EXPECT_EQ(preview.keptMessages(), c.keptMessages) << c.summary;
    EXPECT_EQ(preview.summary(), c.summary);
  }
}

// Which profiles get a suggestion, and which kind.
TEST(FilterAnalyzer, SuggestionRules) {
  struct Case {
    Profile profile;
    Text note;  // absent: no suggestion
  };
  const Text shortcode = "Shortcode sender";
  const Text highVolume = "High volume, never replied";
  const Case cases[] = {
      {{"a", "a", "+15550100", 19, 0, {}, false}, std::nullopt},
      {{"a", "a", "+15550100", 20, 0, {}, false}, highVolume},
      {{"a", "a", "+15550100", 500, 1, {}, false}, std::nullopt},
      {{"a", "a", "73981", 2, 2, {}, false}, shortcode},  // answered, still a short code
      {{"a", "a", "12-345", 1, 0, {}, false}, shortcode},
      {{"a", "a", "123456", 25, 0, {}, false}, shortcode},  // a short code wins over high volume
      {{"a", "a", "1234567", 2, 0, {}, false}, std::nullopt},
      {{"a", "a", "+12345", 30, 1, {}, false}, std::nullopt},              // a "+" is never a short code
      {{"a", "a", "+12345", 30, 0, {}, false}, highVolume},                // ... but may be high volume
      {{"a", "a", "", 50, 0, {}, false}, std::nullopt},                    // empty handle
      {{"12345", "12345", std::nullopt, 50, 0, {}, false}, std::nullopt},  // no handle
      {{"Club news", "Club news", "+15550105", 40, 0, {}, true}, std::nullopt},  // a group by its chat
      {{"chat9", "chat9", "12345", 3, 0, {}, true}, std::nullopt},               // ... short code or not
  };
  for (const Case& c : cases) {
    const auto got = FilterAnalyzer().suggestions({c.profile});
    const std::string label = c.profile.handle.value_or("(none)") + " " + std::to_string(c.profile.messageCount);
    if (!c.note) {
      EXPECT_TRUE(got.empty()) << label;
      continue;
    }
    ASSERT_EQ(got.size(), 1u) << label;
    EXPECT_EQ(got[0].rule.note, c.note) << label;
    EXPECT_EQ(got[0].rule.value, *c.profile.handle) << label;
    if (c.note == highVolume) {
      EXPECT_EQ(got[0].rationale.substr(0, got[0].rationale.find(' ')), std::to_string(c.profile.messageCount));
    } else {
      EXPECT_EQ(got[0].rationale.substr(0, got[0].rationale.find(' ')), *c.profile.handle);
    }
  }
}

TEST(FilterAnalyzer, SuggestionsLargestFirstTiesInInputOrderFreshIds) {
  const std::vector<Profile> profiles{
      {"a", "a", "+15550001", 30, 0, {}}, {"b", "b", "+15550002", 120, 0, {}}, {"c", "c", "55501", 30, 4, {}},
      {"d", "d", "+15550004", 30, 0, {}}, {"e", "e", "+15550005", 20, 0, {}},  {"f", "f", "+15550006", 30, 0, {}},
  };
  const FilterAnalyzer analyzer;
  const auto first = analyzer.suggestions(profiles);
  const auto second = analyzer.suggestions(profiles);

  std::vector<std::string> keys;
  for (const auto& s : first) keys.push_back(s.conversationKey);
  EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c", "d", "f", "e"}));

  std::set<std::string> ids;
  for (const auto* list : {&first, &second}) {
    for (const auto& s : *list) {
      EXPECT_TRUE(isUuidText(s.rule.id)) << s.rule.id;
      EXPECT_EQ(s.id(), s.rule.id);
      ids.insert(s.rule.id);
    }
  }
  EXPECT_EQ(ids.size(), first.size() + second.size());
}

}  // namespace
}  // namespace tessaly
