// The filter-rules screen: rules added, removed and taken from suggestions
// persist (through the settings file) with the per-source rules untouched,
// a blank value is refused, the preview shows at most 50 skipped
// conversations and 20 suggestions. Pictures: <build>/screenshots/filters-*.png.
#include "app/screens/filters/FiltersView.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "app/screens/filters/FiltersScreenState.h"
#include "common/Path.h"
#include "app/support/Screenshot.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using tessaly::FilterRule;
using tessaly::FilterSet;

// Only id, kind, value and note are set; effect and enabled keep the defaults of FilterRule. Tests
// that need a rule switched off change enabled afterwards.
FilterRule rule(std::string id, FilterRule::Kind kind, std::string value, std::optional<std::string> note = {}) {
  FilterRule r;
  r.id = std::move(id);
  r.kind = kind;
  r.value = std::move(value);
  r.note = std::move(note);
  return r;
}

// The impacts come out as the skipped conversations first, then the kept ones. Skipped row i has
// the handle 26290 + i and 100 - i messages, so preview(51, 0) runs from 26290 with 100 messages
// down to 26340 with 50.
tessaly::FilterPreview preview(int skipped, int kept) {
  tessaly::FilterPreview p;
  for (int i = 0; i < skipped; ++i) {
    tessaly::FilterPreview::ConversationImpact impact;
    impact.conversationKey = "s" + std::to_string(i);
    impact.handle = std::to_string(26290 + i);
    // Counts fall as i rises, so the order of insertion is also the order by size. They stay above
    // zero for up to 100 skipped rows.
    impact.messageCount = 100 - i;
    impact.decision.archived = false;
    impact.decision.matchedRule = rule("R", FilterRule::Kind::shortcode, "");
    impact.decision.reason = tessaly::FilterDecision::Reason::excludedByRule;
    p.impacts.push_back(impact);
  }
  // The kept conversations leave their decision at its default, and the screen state must not list
  // them as skipped.
  for (int i = 0; i < kept; ++i) {
    tessaly::FilterPreview::ConversationImpact impact;
    impact.conversationKey = "k" + std::to_string(i);
    impact.displayName = "Friend " + std::to_string(i);
    impact.messageCount = 10;
    p.impacts.push_back(impact);
  }
  return p;
}

TEST(FiltersScreenStateTest, RuleTextsBlankValuesAndCaps) {
  EXPECT_EQ(FiltersScreenState::ruleText(rule("1", FilterRule::Kind::shortcode, "x")), "All shortcode senders");
  EXPECT_EQ(FiltersScreenState::ruleText(rule("1", FilterRule::Kind::pattern, "^ab")), "pattern: ^ab");
  EXPECT_EQ(FiltersScreenState::ruleText(rule("1", FilterRule::Kind::contains, "no-reply")), "contains: no-reply");
  EXPECT_FALSE(FiltersScreenState::canAdd(FilterRule::Kind::contains, ""));
  EXPECT_FALSE(FiltersScreenState::canAdd(FilterRule::Kind::contains, " \t "));
  EXPECT_FALSE(FiltersScreenState::canAdd(FilterRule::Kind::handle, "\n"));
  // Spaces around real text do not make a value blank; a value is refused when nothing but
  // whitespace is in it.
  EXPECT_TRUE(FiltersScreenState::canAdd(FilterRule::Kind::handle, " 26290 "));
  // A shortcode rule matches by kind, so it may be added with no value.
  EXPECT_TRUE(FiltersScreenState::canAdd(FilterRule::Kind::shortcode, ""));

  // Exactly 50 skipped rows still fit, so no "more" line appears, and the 2 kept conversations do
  // not push it over. The next case, 51, is the first that overflows: 50 rows and "and 1 more".
  const auto fifty = FiltersScreenState::make({}, preview(50, 2), {}, {});
  EXPECT_EQ(fifty.skipped.size(), 50u);
  EXPECT_FALSE(fifty.moreLine);
  const auto more = FiltersScreenState::make({}, preview(51, 0), {}, {});
  EXPECT_EQ(more.skipped.size(), 50u);
  EXPECT_EQ(more.moreLine, "and 1 more");
  EXPECT_EQ(more.skipped[0].name, "26290");
  // preview() sets no archivedMessages, and the row then shows the full messageCount.
  EXPECT_EQ(more.skipped[0].count, "100 kept");
  std::vector<tessaly::FilterSuggestion> suggestions(25);
  EXPECT_EQ(FiltersScreenState::make({}, std::nullopt, suggestions, {}).suggestions.size(), 20u);
  // Without a preview there is no summary at all, rather than one that speaks of zero messages.
  EXPECT_FALSE(FiltersScreenState::make({}, std::nullopt, {}, {}).summary);
}

// A group that goes on being archived without one member's messages.
tessaly::FilterPreview::ConversationImpact partlySkippedGroup() {
  // The group's own decision stays at its default, so the conversation as a whole is not skipped.
  // The entry in stopped is the one sign that a member's messages are left out, and it must be
  // enough to earn the group a row.
  tessaly::FilterPreview::ConversationImpact family;
  family.conversationKey = "Family";
  family.displayName = "Family";
  family.handle = "+15550100";
  family.messageCount = 15;
  tessaly::FilterDecision out{false, rule("ada", FilterRule::Kind::handle, "+15550199"),
                              tessaly::FilterDecision::Reason::excludedByRule};
  family.stopped.push_back({"+15550199", 5, false, out});
  return family;
}

// A conversation whose sources hold 8 messages, 2 of which a rule kept out
// of the archive: its row counts the 6 the archive keeps.
TEST(FiltersScreenStateTest, ASkippedRowCountsWhatTheArchiveKeeps) {
  tessaly::FilterPreview p = preview(1, 0);
  p.impacts[0].messageCount = 8;
  p.impacts[0].archivedMessages = 6;
  // The total behind the summary line is a field of its own, so it is set to agree with the 6
  // archived messages of the one conversation.
  p.alreadyArchived = 6;
  const auto s = FiltersScreenState::make({}, p, {}, {});
  ASSERT_EQ(s.skipped.size(), 1u);
  EXPECT_EQ(s.skipped[0].count, "6 kept");
  EXPECT_NE(s.summary->find("(6 messages already archived"), std::string::npos) << *s.summary;
}

TEST(FiltersScreenStateTest, GroupsThatLoseSomeMembersAndRulesOfOneSource) {
  tessaly::FilterPreview p = preview(1, 1);
  // The order becomes s0, Family, k0. The group therefore has to be the second skipped row, and k0
  // must make none.
  p.impacts.insert(p.impacts.begin() + 1, partlySkippedGroup());
  FilterSet set;
  FilterRule off = rule("P2", FilterRule::Kind::contains, "OTP");
  off.enabled = false;  // never applied, so not counted
  // Of the two rules for "iphone" only P1 is enabled; with P3 for "mac" that gives the 2 rules the
  // line reports.
  set.perSource["iphone"] = {rule("P1", FilterRule::Kind::contains, "OTP"), off};
  set.perSource["mac"] = {rule("P3", FilterRule::Kind::shortcode, "")};

  const std::set<std::string> registered{"iphone", "mac"};
  const auto s = FiltersScreenState::make(set, p, {}, registered);
  ASSERT_EQ(s.skipped.size(), 2u);
  EXPECT_EQ(s.skipped[1].name, "Family");
  EXPECT_EQ(s.skipped[1].explanation,
            "Not archiving new messages from +15550199 \u2014 excluded by handle \"+15550199\". Messages from the "
            "others go on being archived. Anything already archived is still here.");
  EXPECT_EQ(s.skipped[1].count, "15 kept");
  EXPECT_EQ(s.perSourceLine, "Not part of this preview: 2 rules that apply to one source only. Scans apply them too.");
  // The rules file keeps the rules of a source removed from the list; they
  // apply to nothing, so they are not counted.
  EXPECT_EQ(FiltersScreenState::make(set, p, {}, {"iphone"}).perSourceLine,
            "Not part of this preview: 1 rule that applies to one source only. Scans apply it too.");
  // Two more enabled rules, but for a source that is not in registered: the count stays at 2
  // instead of rising to 4.
  set.perSource["old-phone"] = {rule("P4", FilterRule::Kind::contains, "code"),
                                rule("P5", FilterRule::Kind::contains, "pin")};
  EXPECT_EQ(FiltersScreenState::make(set, p, {}, registered).perSourceLine,
            "Not part of this preview: 2 rules that apply to one source only. Scans apply them too.");
  // With no registered source none of the stored rules counts, and the line is left out rather
  // than saying 0 rules.
  EXPECT_FALSE(FiltersScreenState::make(set, p, {}, {}).perSourceLine);
  set.perSource.erase("old-phone");
  set.perSource.erase("mac");
  EXPECT_EQ(FiltersScreenState::make(set, p, {}, registered).perSourceLine,
            "Not part of this preview: 1 rule that applies to one source only. Scans apply it too.");
  // The last source left has just a disabled rule, which again means no line.
  set.perSource["iphone"] = {off};
  EXPECT_FALSE(FiltersScreenState::make(set, p, {}, registered).perSourceLine);
  EXPECT_FALSE(FiltersScreenState::make(FilterSet{{}, {{"mac", {rule("P3", FilterRule::Kind::shortcode, "")}}}},
                                        std::nullopt, {}, registered)
                   .perSourceLine);  // no preview, nothing to qualify
}

// Stands in for the app behind the view: an in-memory rule set, a settings file in a temporary
// home and a log of the previews asked for. The callbacks in facts capture this, so a Screen must
// stay where it was built and outlive its view; the tests declare it before the view for that
// reason.
struct Screen {
  Screen() {
    path = tessaly::Path::join(home.path(), "filters.json");
    set.global = {rule("G1", FilterRule::Kind::pattern, "^promo"), rule("G2", FilterRule::Kind::handle, "26290")};
    set.perSource["iphone"] = {rule("P1", FilterRule::Kind::contains, "OTP")};
    set.save(path, false);
    facts.owners = [this] { return owners; };
    facts.filters = [this] { return set; };
    // This changes memory alone, and saveFilters writes the file. A test that loads the file
    // therefore sees a change only if the view called both, in that order.
    facts.setFilters = [this](FilterSet s) { set = std::move(s); };
    facts.saveFilters = [this] { set.save(path, false); };
    // The preview is ready as soon as this returns, and facts.preview hands it out. For alice the
    // impacts are s0, Family, s1, s2, k0, k1, which makes four skipped rows; another owner gets s0
    // and Family. An empty owner clears the preview.
    facts.previewFilters = [this](const std::string& owner) {
      previews.push_back(owner);
      current = owner.empty() ? std::nullopt : std::optional(preview(owner == "alice" ? 3 : 1, 2));
      // Inserting at position 1 needs at least one impact, and both previews start with a skipped
      // one.
      if (current) current->impacts.insert(current->impacts.begin() + 1, partlySkippedGroup());
    };
    facts.preview = [this] { return current; };
    facts.sourceIDs = [this] { return sourceIDs; };
    // The same single suggestion is offered whenever a preview exists, even after its rule was
    // added. Its note travels with the rule, so the test can find it in the saved file.
    facts.suggestions = [this] {
      std::vector<tessaly::FilterSuggestion> list;
      if (!current) return list;
      tessaly::FilterSuggestion s;
      s.rule = rule("S1", FilterRule::Kind::handle, "88888", "Shortcode sender");
      s.rationale = "A shortcode sender: 40 messages, never replied to.";
      s.conversationKey = "88888";
      s.messageCount = 40;
      list.push_back(s);
      return list;
    };
  }
  tessaly::test::TempDir home;
  std::string path;
  FilterSet set;
  std::vector<std::string> owners{"alice", "bob"};
  std::vector<std::string> sourceIDs{"iphone", "mac"};
  std::optional<tessaly::FilterPreview> current;
  std::vector<std::string> previews;
  FiltersView::Facts facts;
};

// Looks through all descendants for the object name and gives null when there is none.
template <typename T>
T* find(QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromUtf8(name));
}

// The screen counts the rules of the sources registered now only: those of
// a removed source ("iphone" here) make no note.
TEST(FiltersViewTest, RulesOfASourceNoLongerRegisteredMakeNoNote) {
  Screen s;
  // The rule P1 for "iphone" stays in the set, while "mac", the one source left, has no rules.
  s.sourceIDs = {"mac"};
  FiltersView view(s.facts);
  view.resize(720, 1000);
  view.show();
  QApplication::processEvents();
  auto* perSource = find<QLabel>(view, "perSourceRulesLine");
  // Both a missing label and a hidden one pass. The message reads the label only when the check
  // fails, which cannot happen with a null pointer.
  EXPECT_TRUE(perSource == nullptr || !perSource->isVisible()) << perSource->text().toStdString();
}

TEST(FiltersViewTest, RulesPersistWithPerSourceRulesUntouched) {
  Screen s;
  FiltersView view(s.facts);
  view.resize(720, 1000);
  view.show();
  QApplication::processEvents();
  EXPECT_EQ(view.selectedOwner(), "alice");
  EXPECT_EQ(s.previews, std::vector<std::string>{"alice"});
  // G1 and G2 get rows; the per-source rule P1 does not.
  EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("ruleRow")).size(), 2);
  // Three skipped conversations and the group that loses one member's messages.
  EXPECT_EQ(view.findChildren<QWidget*>(QStringLiteral("skippedRow")).size(), 4);
  auto* perSource = find<QLabel>(view, "perSourceRulesLine");
  ASSERT_NE(perSource, nullptr);
  EXPECT_EQ(perSource->text(), "Not part of this preview: 1 rule that applies to one source only. Scans apply it too.");
  // A suggestion names the conversation it comes from.
  auto* from = find<QLabel>(view, "suggestionConversation");
  ASSERT_NE(from, nullptr);
  EXPECT_EQ(from->text(), "From the conversation 88888");
  test::saveScreenshot(view, QStringLiteral("filters-preview"));

  auto* value = find<QLineEdit>(view, "ruleValueField");
  auto* add = find<QPushButton>(view, "addRuleButton");
  EXPECT_FALSE(add->isEnabled());
  QTest::keyClicks(value, "   ");
  EXPECT_FALSE(add->isEnabled());  // a blank rule would stop archiving most messages
  // Typing adds to what is in the field, so the three blanks go first and the value is exactly
  // "no-reply".
  value->clear();
  find<QComboBox>(view, "ruleKindPicker")->setCurrentIndex(1);
  QTest::keyClicks(value, "no-reply");
  ASSERT_TRUE(add->isEnabled());
  QTest::mouseClick(add, Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_TRUE(value->text().isEmpty());
  find<QComboBox>(view, "ruleKindPicker")->setCurrentIndex(2);  // all shortcodes: no text needed
  EXPECT_FALSE(value->isVisible());
  EXPECT_TRUE(find<QPushButton>(view, "addRuleButton")->isEnabled());
  QTest::mouseClick(find<QPushButton>(view, "addRuleButton"), Qt::LeftButton);
  QApplication::processEvents();
  QTest::mouseClick(find<QPushButton>(view, "addSuggestionButton"), Qt::LeftButton);
  QApplication::processEvents();
  // The rows are now G1, G2, "no-reply", all shortcodes and the suggestion, so index 1 removes G2.
  // Four rules stay, and "no-reply" moves up to index 1.
  QTest::mouseClick(view.findChildren<QPushButton*>(QStringLiteral("removeRuleButton"))[1], Qt::LeftButton);
  QApplication::processEvents();

  const FilterSet saved = FilterSet::load(s.path);
  ASSERT_EQ(saved.global.size(), 4u);
  EXPECT_EQ(saved.global[0].id, "G1");
  EXPECT_EQ(saved.global[1].kind, FilterRule::Kind::contains);
  EXPECT_EQ(saved.global[1].value, "no-reply");
  EXPECT_EQ(saved.global[1].effect, FilterRule::Effect::exclude);
  EXPECT_FALSE(saved.global[1].note);
  // The test gives this rule no id; the view has to make one.
  EXPECT_EQ(saved.global[1].id.size(), 36u);
  EXPECT_EQ(saved.global[2].kind, FilterRule::Kind::shortcode);
  EXPECT_EQ(saved.global[3].note, "Shortcode sender");
  EXPECT_EQ(saved.perSource, s.set.perSource);
  // The view writes into s.set too, so the comparison above would also hold if both sides had lost
  // the rule. This check rules that out.
  ASSERT_EQ(saved.perSource.at("iphone").size(), 1u);
  const auto texts = view.findChildren<QLabel*>(QStringLiteral("ruleText"));
  ASSERT_EQ(texts.size(), 4);
  EXPECT_EQ(texts[0]->text(), "pattern: ^promo");
  EXPECT_EQ(texts[2]->text(), "All shortcode senders");
  EXPECT_EQ(texts[3]->text(), "handle: 88888");
  EXPECT_EQ(s.previews.size(), 5u);  // on show, then after each of the four changes
  test::saveScreenshot(view, QStringLiteral("filters-rules-changed"));

  // Another owner: the preview is asked for that owner only.
  QTest::mouseClick(view.findChildren<QPushButton*>(QStringLiteral("ownerSegment"))[1], Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(s.previews.back(), "bob");
  EXPECT_EQ(view.selectedOwner(), "bob");
}

TEST(FiltersViewTest, NoArchivesYet) {
  Screen s;
  // The owners are cleared before the view is built, so it never sees alice or bob.
  s.owners.clear();
  FiltersView view(s.facts);
  view.resize(720, 400);
  view.show();
  QApplication::processEvents();
  EXPECT_TRUE(find<QLabel>(view, "noArchivesLabel")->isVisible());
  EXPECT_FALSE(find<QPushButton>(view, "addRuleButton")->isVisible());
  // With no owner to select, the view still asks once, with an empty name, and gets no preview
  // back.
  EXPECT_EQ(s.previews, std::vector<std::string>{""});
  test::saveScreenshot(view, QStringLiteral("filters-no-archives"));
}

}  // namespace
}  // namespace penwold
