// Filter rules: matching per kind, short codes, the decision over a rule set
// with its explanation, and filters.json.
#include "ingest/FilterSet.h"

#include "ingest/FilterRun.h"

#include <gtest/gtest.h>

#include "platform/FileSystem.h"
#include "records/VorpError.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Kind = FilterRule::Kind;
using Effect = FilterRule::Effect;
using Reason = FilterDecision::Reason;
using Text = std::optional<std::string>;

// Builds filter rules and checks what they decide at three levels: one rule against a handle and
// display name, a whole set deciding for a source, and a run that repeats such decisions. The
// rules come from one small factory whose defaults are exclude and enabled. A set holds global
// rules plus lists keyed by source id, and its decision carries the verdict, the rule behind it
// and a reason. The file tests save and load such sets, and check that an unusable file yields the
// empty set and blocks a later save.
FilterRule rule(const std::string& id, Kind kind, const std::string& value, Effect effect = Effect::exclude,
                bool enabled = true) {
  return FilterRule{id, kind, value, effect, std::nullopt, enabled};
}

TEST(FilterRule, Matching) {
  struct Case {
    FilterRule rule;
    Text handle;
    Text displayName;
    bool matches;
  };
  // Handles are compared in a normalised form: "+1 (415) 555-0100" and "4155550100" are one
  // number, and letter case in addresses is ignored. A blank value, or an absent or empty handle,
  // gives a handle rule no match. A contains rule looks in the handle and the display name, and a
  // hit in either is enough.
  const Case cases[] = {
      {rule("h", Kind::handle, "+1 (415) 555-0100"), "4155550100", std::nullopt, true},
      {rule("h", Kind::handle, "  \t"), "4155550100", std::nullopt, false},  // blank value
      {rule("h", Kind::handle, "4155550100"), std::nullopt, std::nullopt, false},
      {rule("h", Kind::handle, "4155550100"), "", std::nullopt, false},
      {rule("h", Kind::handle, "BANK@example.com"), "bank@EXAMPLE.com", std::nullopt, true},
      {rule("h", Kind::handle, "4155550100", Effect::exclude, false), "4155550100", std::nullopt, false},
      {rule("c", Kind::contains, "BANK"), "mybank", std::nullopt, true},
      {rule("c", Kind::contains, "BANK"), "+15550100", "My Bank Alerts", true},
      {rule("c", Kind::contains, "BANK"), std::nullopt, "My Bank Alerts", true},
      {rule("c", Kind::contains, "BANK"), "+15550100", "Family", false},
      {rule("c", Kind::contains, ""), "anything", "anything", false},
      {rule("c", Kind::contains, "\xc3\x84RZTE"), "praxis", "Die \xc3\xa4rzte", true},  // Unicode case mapping
      {rule("s", Kind::shortcode, "ignored"), "73981", std::nullopt, true},
      {rule("s", Kind::shortcode, ""), "7398123", std::nullopt, false},
      {rule("p", Kind::pattern, "^[0-9]{5}$"), "12345", std::nullopt, true},
      {rule("p", Kind::pattern, "^[0-9]{5}$"), "123456", std::nullopt, false},
      {rule("p", Kind::pattern, "bank"), "info@MyBANK.example", std::nullopt, true},  // case-insensitive search
      {rule("p", Kind::pattern, "bank"), "+1555", "Bank", false},          // the display name is never consulted
      {rule("p", Kind::pattern, "("), "(", std::nullopt, false},           // does not compile: never matches
      {rule("p", Kind::pattern, "^$"), std::nullopt, std::nullopt, true},  // absent handle is ""
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.rule.matches(c.handle, c.displayName), c.matches)
        << FilterRule::kindRawValue(c.rule.kind) << " \"" << c.rule.value << "\" on " << c.handle.value_or("<none>")
        << " / " << c.displayName.value_or("<none>");
  }
}

// A short code has five or six digits. Letters and dashes are skipped in the count, so "12-345"
// and "ab12345" both come to five; the entry written in escaped bytes holds no ASCII digit, so the
// count is not limited to those.
TEST(FilterRule, ShortCodes) {
  for (const char* yes : {"12345", "123456", "12-345", "ab12345", "\xd9\xa1\xd9\xa2\xd9\xa3\xd9\xa4\xd9\xa5"})
    EXPECT_TRUE(FilterRule::isShortcode(yes)) << yes;
  // Four and seven digits fall just outside the range. A plus sign, leading or in the middle, or
  // an at sign rules the text out even when it has five digits.
  for (const char* no : {"1234", "1234567", "+12345", "123+45", "12345@x", ""})
    EXPECT_FALSE(FilterRule::isShortcode(no)) << no;
}

// Order of precedence in this table: a matching exclude wins, then a matching include; failing
// both, an enabled include rule that applies to the source turns the conversation away, and
// without one it is archived. The expected value names the rule and reason too, so a right verdict
// for the wrong cause fails.
TEST(FilterSet, DecisionTable) {
  const FilterRule excludeBank = rule("x-bank", Kind::contains, "bank");
  const FilterRule includeMom = rule("i-mom", Kind::handle, "+1 415 555 0100", Effect::include);
  const FilterRule includeA = rule("i-a", Kind::handle, "+1 202 555 0123", Effect::include);
  const FilterRule disabledExclude = rule("x-off", Kind::handle, "+1 415 555 0100", Effect::exclude, false);
  const FilterRule disabledInclude = rule("i-off", Kind::shortcode, "", Effect::include, false);
  // A lone bracket does not compile, so this rule can match nothing. Being enabled, it still makes
  // an include list, and its row expects a refusal.
  const FilterRule badPattern = rule("i-bad", Kind::pattern, "(", Effect::include);
  const FilterRule excludeCodes = rule("x-codes", Kind::shortcode, "");

  struct Case {
    const char* name;
    FilterSet set;
    Text handle, displayName, source;
    FilterDecision expected;
  };
  // Some rows fit two rules on purpose. In "exclude beats an earlier include" the handle fits
  // i-mom and the name "Bank of Mom" fits x-bank; the exclude wins though it is listed second. In
  // the tie row i-mom and i-a2 both fit, and the global one is reported. For "73981" from source A
  // the reason is excludedByRule, not notOnIncludeList, so an exclusion takes precedence over a
  // missing include.
  const Case cases[] = {
      {"empty set", {}, "4155550100", std::nullopt, "s1", {true, std::nullopt, Reason::noRuleApplied}},
      {"disabled exclude ignored",
       {{disabledExclude}, {}},
       "4155550100",
       std::nullopt,
       "s1",
       {true, std::nullopt, Reason::noRuleApplied}},
      {"disabled include makes no include list",
       {{disabledInclude}, {}},
       "4155550100",
       std::nullopt,
       "s1",
       {true, std::nullopt, Reason::noRuleApplied}},
      {"exclude matches",
       {{excludeBank}, {}},
       "mybank",
       std::nullopt,
       "s1",
       {false, excludeBank, Reason::excludedByRule}},
      {"exclude beats an earlier include",
       {{includeMom, excludeBank}, {}},
       "4155550100",
       "Bank of Mom",
       "s1",
       {false, excludeBank, Reason::excludedByRule}},
      {"include matches",
       {{includeMom, excludeBank}, {}},
       "(415) 555-0100",
       std::nullopt,
       "s1",
       {true, includeMom, Reason::includedByRule}},
      {"not on the include list",
       {{includeMom}, {}},
       "+1 202 555 0123",
       std::nullopt,
       "s1",
       {false, std::nullopt, Reason::notOnIncludeList}},
      {"per-source include does not touch another source",
       {{}, {{"A", {includeA}}}},
       "4155550100",
       std::nullopt,
       "B",
       {true, std::nullopt, Reason::noRuleApplied}},
      {"per-source include list",
       {{}, {{"A", {includeA}}}},
       "4155550100",
       std::nullopt,
       "A",
       {false, std::nullopt, Reason::notOnIncludeList}},
      {"per-source include without a source id",
       {{}, {{"A", {includeA}}}},
       "4155550100",
       std::nullopt,
       std::nullopt,
       {true, std::nullopt, Reason::noRuleApplied}},
      {"global include reaches every source",
       {{includeA}, {}},
       "2025550123",
       std::nullopt,
       "B",
       {true, includeA, Reason::includedByRule}},
      {"global exclusion wins over a source's include",
       {{excludeCodes}, {{"A", {includeA}}}},
       "73981",
       std::nullopt,
       "A",
       {false, excludeCodes, Reason::excludedByRule}},
      {"global rules come first in ties",
       {{includeMom}, {{"A", {rule("i-a2", Kind::contains, "415", Effect::include)}}}},
       "+1 415 555 0100",
       std::nullopt,
       "A",
       {true, includeMom, Reason::includedByRule}},
      {"include list of uncompilable patterns",
       {{badPattern}, {}},
       "12345",
       std::nullopt,
       "s1",
       {false, std::nullopt, Reason::notOnIncludeList}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.set.decide(c.handle, c.displayName, c.source), c.expected);
  }
}

// Global rules come before the source's own, the same order in which the decision table settles
// ties. A source without an entry, or no source id, gets the global rules alone.
TEST(FilterSet, RulesForSource) {
  const FilterRule g = rule("g", Kind::contains, "x");
  const FilterRule a = rule("a", Kind::contains, "y", Effect::include, false);
  const FilterSet set{{g}, {{"A", {a}}}};
  EXPECT_EQ(set.rules("A"), (std::vector<FilterRule>{g, a}));  // disabled rules included
  EXPECT_EQ(set.rules("B"), (std::vector<FilterRule>{g}));
  EXPECT_EQ(set.rules(std::nullopt), (std::vector<FilterRule>{g}));
}

TEST(FilterDecision, Explanations) {
  const std::string kept = " Anything already archived is still here.";
  EXPECT_EQ((FilterDecision{true, std::nullopt, Reason::noRuleApplied}).explanation(), "Archiving (no filter applies)");
  EXPECT_EQ((FilterDecision{true, std::nullopt, Reason::includedByRule}).explanation(),
            "Archiving (on your include list)");
  EXPECT_EQ(
      (FilterDecision{false, std::nullopt, Reason::notOnIncludeList}).explanation(),
      "Not archiving new messages \u2014 you have an include-only list and this conversation is not on it." + kept);
  // An exclusion quotes the kind and value of its rule, so the user can tell which one it was;
  // without a rule the text falls back to "a rule".
  EXPECT_EQ((FilterDecision{false, rule("r", Kind::pattern, "^[0-9]{5}$"), Reason::excludedByRule}).explanation(),
            "Not archiving new messages \u2014 excluded by pattern \"^[0-9]{5}$\"." + kept);
  EXPECT_EQ((FilterDecision{false, std::nullopt, Reason::excludedByRule}).explanation(),
            "Not archiving new messages \u2014 excluded by a rule." + kept);
  for (Reason r : {Reason::noRuleApplied, Reason::excludedByRule, Reason::includedByRule, Reason::notOnIncludeList})
    EXPECT_EQ(FilterDecision::reasonFromRawValue(FilterDecision::reasonRawValue(r)), r);
}

// These spellings also stand in filters.json, so renaming one would make files already saved
// unreadable, as the unknown kind "regex" does in a later test. Lookup is case-sensitive and has
// no default.
TEST(FilterSet, EnumerationTexts) {
  std::vector<std::string> kinds;
  for (Kind k : FilterRule::allKinds) kinds.push_back(FilterRule::kindRawValue(k));
  EXPECT_EQ(kinds, (std::vector<std::string>{"handle", "contains", "shortcode", "pattern"}));
  EXPECT_FALSE(FilterRule::kindFromRawValue("Handle"));
  EXPECT_EQ(FilterRule::effectFromRawValue("include"), Effect::include);
  EXPECT_FALSE(FilterRule::effectFromRawValue("allow"));
}

// Covers several forms a saved file can take: a rule with a note and one without, and a source
// with rules beside one whose list is empty but must survive the round trip.
FilterSet sampleSet() {
  FilterRule noted = rule("r2", Kind::pattern, "^\\d{5}$", Effect::include);
  noted.note = "codes / OTP";
  return FilterSet{{rule("r1", Kind::contains, "bank")}, {{"live", {noted}}, {"ios-1", {}}}};
}

TEST(FilterSet, FileRoundTripAndForm) {
  test::TempDir dir;
  const std::string path = dir.file("cfg/filters.json");
  sampleSet().save(path, /*blocked=*/false);
  // The bytes are compared exactly: keys are sorted ("ios-1" precedes "live" though sampleSet
  // lists it second), a slash is written with a backslash, a missing note leaves its key out, an
  // empty list stays as [], and no newline ends the file.
  EXPECT_EQ(FileSystem::readFile(path),
            "{\n"
            "  \"global\" : [\n"
            "    {\n"
            "      \"effect\" : \"exclude\",\n"
            "      \"enabled\" : true,\n"
            "      \"id\" : \"r1\",\n"
            "      \"kind\" : \"contains\",\n"
            "      \"value\" : \"bank\"\n"
            "    }\n"
            "  ],\n"
            "  \"perSource\" : {\n"
            "    \"ios-1\" : [],\n"
            "    \"live\" : [\n"
            "      {\n"
            "        \"effect\" : \"include\",\n"
            "        \"enabled\" : true,\n"
            "        \"id\" : \"r2\",\n"
            "        \"kind\" : \"pattern\",\n"
            "        \"note\" : \"codes \\/ OTP\",\n"
            "        \"value\" : \"^\\\\d{5}$\"\n"
            "      }\n"
            "    ]\n"
            "  }\n"
            "}");
  EXPECT_EQ(FilterSet::load(path), sampleSet());
  EXPECT_TRUE(FilterSet::loadReporting(path).isLoaded());
}

TEST(FilterSet, UnusableFilesGiveTheEmptySetAndStayUntouched) {
  // One defect each: no bytes at all, both lists absent, perSource absent, a rule without enabled,
  // an unknown kind, and an object where a source's list belongs. One bad rule is enough to make
  // the whole file unreadable; it is not skipped on its own.
  const char* cases[] = {
      "",
      "{}",
      "{\"global\":[]}",
      "{\"global\":[{\"id\":\"r\",\"kind\":\"handle\",\"value\":\"x\",\"effect\":\"exclude\"}],\"perSource\":{}}",
      "{\"global\":[{\"id\":\"r\",\"kind\":\"regex\",\"value\":\"x\",\"effect\":\"exclude\",\"enabled\":true}],"
      "\"perSource\":{}}",
      "{\"global\":[],\"perSource\":{\"a\":{}}}",
  };
  for (const char* bytes : cases) {
    SCOPED_TRACE(bytes);
    test::TempDir dir;
    const std::string path = dir.file("filters.json");
    test::writeFile(path, bytes);
    EXPECT_EQ(FilterSet::load(path), FilterSet{});  // archiving goes on, keeping everything
    // load gives the same empty set for a damaged file as for a missing one. This call tells them
    // apart, and its outcome is what a later save must be given.
    const auto outcome = FilterSet::loadReporting(path);
    ASSERT_TRUE(outcome.isUnreadable());
    EXPECT_FALSE(outcome.reason()->empty());
    // The user's file is never replaced by a save after such a load.
    EXPECT_THROW(sampleSet().save(path, outcome.blocksWriting()), VorpError);
    EXPECT_EQ(FileSystem::readFile(path), bytes);
  }
  test::TempDir dir;
  EXPECT_EQ(FilterSet::load(dir.file("missing.json")), FilterSet{});
  EXPECT_TRUE(FilterSet::loadReporting(dir.file("missing.json")).isAbsent());
  EXPECT_EQ(FilterSet::load(dir.path()), FilterSet{});  // a folder at the path
  EXPECT_EQ(FilterSet::load(dir.path() + "/missing/deeper.json"), FilterSet{});
}

}  // namespace
}  // namespace tessaly

namespace tessaly {
namespace {

// A sender chooses the handle: nested repetition must not let one row take
// exponential time. The search gives up, counts as no match, and the message
// is kept.
TEST(FilterRule, APatternSearchThatRunsOutIsNoMatchAndKeepsTheMessage) {
  // The dot is optional, so a run of 64 letters can be cut into repeats of the group in 2^63 ways.
  // The exclamation mark in the handle below fits neither the group nor the @ that must follow, so
  // none of them succeeds and plain backtracking would try them all.
  const FilterRule nested = rule("nested", Kind::pattern, R"(^([a-z0-9]+\.?)+@bank\.example$)");
  const Text longHandle = std::string(64, 'a') + "!@bank.example";
  // evaluate keeps running out apart from a plain miss; matches folds both into false.
  EXPECT_EQ(nested.evaluate(longHandle, std::nullopt), FilterRule::MatchResult::limitReached);
  EXPECT_FALSE(nested.matches(longHandle, std::nullopt));
  // Well-behaved handles still match and miss as before.
  EXPECT_EQ(nested.evaluate("alerts.team@bank.example", std::nullopt), FilterRule::MatchResult::match);
  EXPECT_EQ(nested.evaluate("alerts@other.example", std::nullopt), FilterRule::MatchResult::noMatch);

  FilterSet set;
  set.global.push_back(nested);
  std::vector<std::string> ranOut;
  const FilterDecision kept =
      set.decide(longHandle, std::nullopt, std::nullopt, [&](const FilterRule& r) { ranOut.push_back(r.id); });
  EXPECT_EQ(kept, (FilterDecision{true, std::nullopt, Reason::noRuleApplied}));
  EXPECT_EQ(ranOut, std::vector<std::string>{"nested"});

  // As an include rule it cannot tell whether the conversation is on the
  // list: the message is kept rather than dropped on a guess.
  FilterSet includeOnly;
  includeOnly.global.push_back(rule("nested", Kind::pattern, nested.value, Effect::include));
  // The same include rule gives two answers: running out keeps the message, while a plain miss
  // still refuses it. Treating both as no match here would drop messages.
  EXPECT_TRUE(includeOnly.decide(longHandle, std::nullopt, std::nullopt).archived);
  EXPECT_FALSE(includeOnly.decide("someone@else.example", std::nullopt, std::nullopt).archived);
}

// An empty regular expression is found in any text, so a blank exclude pattern would otherwise
// drop every conversation. It matches nothing instead, though as an enabled include rule it still
// forms a list, and this conversation is not on it.
TEST(FilterRule, AnEmptyPatternNeverMatches) {
  EXPECT_FALSE(rule("e", Kind::pattern, "").matches("+15551234567", "Anyone"));
  FilterSet includeOnly;
  includeOnly.global.push_back(rule("e", Kind::pattern, "", Effect::include));
  EXPECT_EQ(includeOnly.decide("+15551234567", std::nullopt, std::nullopt).reason, Reason::notOnIncludeList);
}

// Precomposed and decomposed spellings of one name or address are one text.
TEST(FilterRule, TextsAreComparedInOneUnicodeForm) {
  // This spelling ends in one code point, the next in a plain e plus a combining accent: five and
  // six bytes in UTF-8, so a byte comparison would call them different.
  const std::string composed = "Jos\u00e9";
  const std::string decomposed = "Jose\u0301";
  // Contains and pattern are tried with the rule in either spelling, so converting just the rule
  // or just the text to one form would fail a row.
  struct Case {
    FilterRule rule;
    Text handle;
    Text displayName;
  } cases[] = {
      {rule("c", Kind::contains, decomposed), "+15551234567", "Chat with " + composed},
      {rule("c", Kind::contains, composed), decomposed + "@mail.example", std::nullopt},
      {rule("h", Kind::handle, composed + "@mail.example"), decomposed + "@mail.example", std::nullopt},
      {rule("p", Kind::pattern, "^" + composed + "@"), decomposed + "@mail.example", std::nullopt},
      {rule("p", Kind::pattern, "^" + decomposed + "@"), composed + "@mail.example", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_TRUE(c.rule.matches(c.handle, c.displayName)) << c.rule.id << " " << c.rule.value;
}

TEST(FilterRun, DecidesAsTheSetAndReportsARuleThatRanOutOnce) {
  FilterSet set;
  set.global.push_back(rule("nested", Kind::pattern, R"(^([a-z0-9]+\.?)+@bank\.example$)"));
  set.global.push_back(rule("short", Kind::shortcode, ""));
  set.perSource["phone"] = {rule("only", Kind::contains, "family", Effect::include)};
  FilterRun run(set);
  const Text slow = std::string(64, 'b') + "!@bank.example";
  const Text slower = std::string(70, 'c') + "!@bank.example";
  // Each question is asked three times, so a repeated answer must equal the first. That makes 3 x
  // 2 x 5 x 2 = 60 decisions, 24 of them with one of the two handles that exhaust the nested rule,
  // yet a single warning is expected: one per rule, not per handle or decision.
  for (int i = 0; i < 3; ++i) {
    for (const Text& source : {Text{}, Text{"phone"}}) {
      for (const Text& handle : {slow, slower, Text{"73981"}, Text{"+15551234567"}, Text{}}) {
        for (const Text& name : {Text{}, Text{"Family"}}) {
          // Decisions over a run equal the set's own; only the report of the
          // limits differs (the set does not keep one).
          const FilterDecision expected = set.decide(handle, name, source);
          EXPECT_EQ(run.decide(handle, name, source), expected);
        }
      }
    }
  }
  EXPECT_EQ(run.limitWarnings(),
            std::vector<std::string>{"filter rule nested (pattern \"^([a-z0-9]+\\.?)+@bank\\.example$\") took too long "
                                     "to match some handles; it was taken as not matching them and their messages "
                                     "were kept"});
}

}  // namespace
}  // namespace tessaly
