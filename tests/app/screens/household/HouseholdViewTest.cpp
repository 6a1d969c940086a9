// "Your Macs": the household view-model's texts and colours (the 7-day
// boundary, plurals, this Mac) and the screen over a seeded household:
// remove and rename reach the application model, the join and link sheets
// open from the header. Pictures: <build>/screenshots/household-*.png.
#include "app/screens/household/HouseholdView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "platform/SecretStoreInMemory.h"
#include "app/model/BackupModel.h"
#include "app/screens/household/HouseholdScreenState.h"
#include "app/screens/household/JoinArchiveView.h"
#include "app/model/JoinModel.h"
#include "app/screens/household/LinkAnotherMacView.h"
#include "app/screens/household/RenameMacView.h"
#include "app/ports/Clock.h"
#include "common/Path.h"
#include "app/support/FakeUserInfo.h"
#include "app/support/Screenshot.h"
#include "app/support/TestDestinations.h"
#include "support/TempDir.h"

// GoogleTest finds PrintTo by argument-dependent lookup, so it has to stand in QString's
// namespace, the global one, and not inside penwold. With it a failed comparison prints the text
// in quotes.
inline void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace penwold {
namespace {

using test::folderDestination;

// Seconds, like kDay. The ages in this file are counted back from this one instant, so the day
// counts in the expected texts do not shift with the real date.
constexpr double kNow = 1765432100.0;
constexpr double kDay = 86400.0;

// Gives the screen the same instant that the state test passes to make() directly, so both see the
// seeded ages alike.
class FixedClock final : public Clock {
 public:
  tessaly::TimePoint now() const override { return tessaly::TimePoint{kNow}; }
};

// The age is in seconds before kNow, not a point in time: 3600 gives a last run at 1765428500.
// Without an age lastRunAt stays unset.
tessaly::ContributingMac mac(std::string id, std::string name, std::string owner, std::optional<double> ago,
                             int64_t messages) {
  tessaly::ContributingMac m;
  m.machineID = std::move(id);
  m.displayName = std::move(name);
  m.owner = std::move(owner);
  if (ago) m.lastRunAt = tessaly::TimePoint{kNow - *ago};
  m.lastRunMessages = messages;
  return m;
}

// One household with the ages that matter around the limit: one hour, 7 days and 3 hours (615600
// seconds), 9 days (777600 seconds), and a person with no computer. Both the state test and the
// screen tests count on this order of people and Macs.
tessaly::Household seeded() {
  tessaly::Household h;
  h.name = "Your Macs";
  h.members.push_back({"alice", "Alice", tessaly::Household::Role::host,
                       {mac("THIS", "Alice's desk", "alice", 3600, 1), mac("LAPTOP", "Alice's laptop", "alice",
                                                                           7 * kDay + 3 * 3600, 12)}});
  h.members.push_back({"bob", "Bob", tessaly::Household::Role::member, {mac("BOB-1", "Bob's Mac", "bob", 9 * kDay, 0)}});
  h.members.push_back({"carol", "Carol", tessaly::Household::Role::member, {}});
  return h;
}

// Works on the state alone, without any widget: make() gets the household, the flags, this
// computer's id and the time, and returns finished texts and colours.
TEST(HouseholdScreenStateTest, TextsColoursBoundaryAndPlurals) {
  // Comparing the calls below shows what the flags do. The second one switches linkEnabled and its
  // help text; the third, when false with an empty household, brings up the connect button.
  const auto s = HouseholdScreenState::make(seeded(), false, false, true, "THIS", tessaly::TimePoint{kNow});
  EXPECT_FALSE(s.linkEnabled);
  EXPECT_EQ(s.linkHelp, "Set up shared storage on the Backup screen first. A link code has to point somewhere.");
  EXPECT_EQ(s.summarySymbol, "exclamationmark.triangle.fill");
  EXPECT_EQ(s.summaryTint, "orange");
  // The count is by person, not by computer. Alice's laptop is overdue, but her desk ran an hour
  // ago, so she is not counted; Bob at 9 days and Carol without a computer make 2 of 3.
  EXPECT_EQ(s.summary,
            "2 of 3 not archiving: Bob, Carol. Their history is being lost while their computer is not running.");
  ASSERT_EQ(s.cards.size(), 3u);
  const auto& alice = s.cards[0];
  EXPECT_EQ(alice.roleWord, "Host");
  EXPECT_FALSE(alice.silent);  // one recent Mac is enough
  EXPECT_EQ(alice.statusTint, "secondary");
  ASSERT_EQ(alice.macs.size(), 2u);
  EXPECT_EQ(alice.macs[0].symbol, "desktopcomputer");
  // True because this Mac's id equals the "THIS" passed to make().
  EXPECT_TRUE(alice.macs[0].isThisMac);
  EXPECT_EQ(alice.macs[0].status, "Archived today");
  EXPECT_EQ(alice.macs[0].statusTint, "secondary");
  EXPECT_EQ(alice.macs[0].countLine, "1 new message on its last run");
  // Seven days and some hours: still "Archived 7 days ago", already orange.
  EXPECT_EQ(alice.macs[1].symbol, "laptopcomputer");
  // 615600 seconds are 7.125 days. The text drops the fraction and says 7, while the tint on the
  // next line already treats the age as past the limit.
  EXPECT_EQ(alice.macs[1].status, "Archived 7 days ago");
  EXPECT_EQ(alice.macs[1].statusTint, "orange");
  EXPECT_EQ(alice.macs[1].countLine, "12 new messages on its last run");
  const auto& bob = s.cards[1];
  EXPECT_TRUE(bob.silent);
  EXPECT_EQ(bob.statusTint, "orange");
  // The same age gives two sentences: the person's card speaks of "their computer", the row of the
  // Mac itself of "this computer". A change to one wording does not cover the other.
  EXPECT_EQ(bob.status, "Last archived 9 days ago. Check their computer is on and awake.");
  EXPECT_EQ(bob.macs[0].status, "Last archived 9 days ago. Check this computer is on and running.");
  // A last run with zero new messages leaves the line out altogether instead of saying "0 new
  // messages".
  EXPECT_FALSE(bob.macs[0].countLine);
  EXPECT_EQ(bob.macs[0].accessibleLabel,
            "Bob's Mac: Last archived 9 days ago. Check this computer is on and running.");
  EXPECT_EQ(s.cards[2].status, "No computer set up yet");
  EXPECT_EQ(s.cards[2].removeTitle, "Remove Carol from this list?");

  const auto empty = HouseholdScreenState::make({}, false, true, false, "", tessaly::TimePoint{kNow});
  EXPECT_TRUE(empty.linkEnabled);
  EXPECT_EQ(empty.linkHelp, "Creates a code to paste on another computer.");
  EXPECT_TRUE(empty.showEmpty && empty.showConnectButton);
  EXPECT_EQ(empty.summary, "No one linked yet. Add the people whose messages should be archived.");
  // Same empty household as above with the third flag set: the connect button goes.
  EXPECT_EQ(HouseholdScreenState::make({}, false, true, true, "", tessaly::TimePoint{kNow}).showConnectButton, false);

  tessaly::Household fine;
  // Two days is well inside the limit, and one member brings out the singular "1 person" in the
  // summary.
  fine.members.push_back({"alice", "Alice", tessaly::Household::Role::host, {mac("A", "A", "alice", 2 * kDay, 2)}});
  const auto ok = HouseholdScreenState::make(fine, false, true, true, "", tessaly::TimePoint{kNow});
  EXPECT_EQ(ok.summarySymbol, "checkmark.circle.fill");
  EXPECT_EQ(ok.summaryTint, "green");
  EXPECT_EQ(ok.summary, "1 person archiving, all up to date.");
  EXPECT_EQ(ok.cards[0].status, "Archived 2 days ago");

  // A computer named for it by the program is shown as a computer; the
  // stored name stays.
  tessaly::Household unnamed;
  // The stored name is "Mac " followed by the first eight characters of the id, 0123456789abcdef.
  // Such a name is shown with "Computer" in place of "Mac", whereas the name "Bob's Mac" above
  // keeps its word.
  unnamed.members.push_back({"alice", "Alice", tessaly::Household::Role::host,
                             {mac("0123456789abcdef", "Mac 01234567", "alice", kDay, 2)}});
  const auto shown = HouseholdScreenState::make(unnamed, false, true, true, "", tessaly::TimePoint{kNow});
  EXPECT_EQ(shown.cards[0].macs[0].name, "Computer 01234567");
  EXPECT_EQ(shown.cards[0].macs[0].accessibleLabel, "Computer 01234567: Archived 1 day ago");
}

// Searches all descendants by object name and type and returns null when there is none, so it
// serves for checks of absence too. With several matches it gives one; lists go through
// findChildren.
template <typename T>
T* find(QWidget& root, const char* name) {
  return root.findChild<T*>(QString::fromUtf8(name));
}

// The application side of the screen, with plain fields in place of the model. A test sets value,
// problem and hasSources before open(), then reads the counters. The lambdas hold this, so a
// Screen must not be copied or moved.
struct Screen {
  Screen() {
    // The members declared further down are already built here, since their initializers run
    // before the constructor's body; home and secrets can be used at once.
    settings = tessaly::Path::join(home.path(), ".local/share/Tessaly");
    BackupModel::Services services;
    services.executor = std::make_shared<InlineExecutor>();
    services.secrets = secrets;
    services.clock = std::make_shared<FixedClock>();
    services.service = "org.tessaly.Penwold.test";
    // No test reaches a real store.
    services.adapter = test::bucketsIn(tessaly::Path::join(home.path(), "buckets"));
    // Built last of the services' users in the body because it needs settings and a filled
    // Services; env then takes the same executor, clock and secrets, so the view and the model
    // work on shared objects.
    backup = std::make_unique<BackupModel>(settings, "alice", services);
    env.executor = services.executor;
    env.clock = services.clock;
    env.secrets = secrets;
    env.user = std::make_shared<test::FakeUserInfo>(home.path(), "alice", std::nullopt);
    // These return the fields as they are at the time of the call, so a change made by unlink
    // below shows up at the next read.
    household.household = [this] { return value; };
    household.loadProblem = [this] { return problem; };
    household.machineID = [] { return std::string("THIS"); };
    household.hasSources = [this] { return hasSources; };
    // Removes the person from the test's own household and counts a save, which is how the test
    // sees both that the view passed the right owner and that it did so once.
    household.unlink = [this](const std::string& owner) {
      value.unlink(owner);
      ++saves;
    };
    household.renameMac = [this](const std::string& id, const std::string& name) { renames.emplace_back(id, name); };
    household.refresh = [this] { ++refreshes; };
    household.showSources = [this] { ++sourcesShown; };
    facts.currentOwner = [] { return std::string("alice"); };
  }
  // The view works through functions that hold this Screen and refers to its backup model.
  // Declared after the Screen in a test, it is destroyed first, as it must be.
  std::unique_ptr<HouseholdView> open() {
    auto view = std::make_unique<HouseholdView>(household, facts, *backup, env);
    view->resize(760, 1000);
    view->show();
    QApplication::processEvents();
    return view;
  }
  // First among the members, so it is destroyed last: the folder is still there while the backup
  // model that was given paths in it goes away.
  tessaly::test::TempDir home;
  std::string settings;
  std::shared_ptr<tessaly::SecretStoreInMemory> secrets = std::make_shared<tessaly::SecretStoreInMemory>();
  std::unique_ptr<BackupModel> backup;
  AppEnvironment env;
  HouseholdFacts household;
  BackupAppFacts facts;
  tessaly::Household value = seeded();
  std::optional<std::string> problem;
  bool hasSources = true;
  int saves = 0;
  int refreshes = 0;
  int sourcesShown = 0;
  std::vector<std::pair<std::string, std::string>> renames;
};

// Pending layout and paint events are handled first, so that the picture shows the state after the
// last click.
void snap(QWidget& w, const char* name) {
  QApplication::processEvents();
  test::saveScreenshot(w, QString::fromUtf8(name));
}

TEST(HouseholdViewTest, SeededHouseholdRemoveAndRename) {
  Screen s;
  auto view = s.open();
  EXPECT_EQ(s.refreshes, 1);  // shown: the reports are read again
  // No destination has been added to the backup model in this test, so there is nothing a link
  // code could point to.
  EXPECT_FALSE(find<QPushButton>(*view, "linkButton")->isEnabled());
  EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("memberCard")).size(), 3);
  // One label each for Bob and Carol, the same two people the summary names.
  EXPECT_EQ(view->findChildren<QLabel*>(QStringLiteral("notArchivingLabel")).size(), 2);
  EXPECT_EQ(find<QLabel>(*view, "summaryText")->text(),
            "2 of 3 not archiving: Bob, Carol. Their history is being lost while their computer is not running.");
  snap(*view, "household-seeded");

  // Remove Bob: confirmation first, then gone and saved.
  auto cards = view->findChildren<QWidget*>(QStringLiteral("memberCard"));
  // Cards stand in the order of the household, so index 1 is Bob.
  QTest::mouseClick(find<QPushButton>(*cards[1], "removeButton"), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_TRUE(find<QWidget>(*view, "removeConfirmation"));
  snap(*view, "household-remove-confirmation");
  QTest::mouseClick(find<QPushButton>(*view, "confirmRemoveButton"), Qt::LeftButton);
  QApplication::processEvents();
  // The confirming click has led to exactly one unlink. The card count below then shows that the
  // view has read the household again.
  EXPECT_EQ(s.saves, 1);
  EXPECT_EQ(view->findChildren<QWidget*>(QStringLiteral("memberCard")).size(), 2);

  // Rename the laptop: the sheet starts with its name; blanks keep Save off.
  cards = view->findChildren<QWidget*>(QStringLiteral("memberCard"));
  const auto renameButtons = cards[0]->findChildren<QPushButton*>(QStringLiteral("renameButton"));
  ASSERT_EQ(renameButtons.size(), 2);
  // Alice's Macs keep their seeded order: index 0 is the desk, index 1 the laptop.
  QTest::mouseClick(renameButtons[1], Qt::LeftButton);
  RenameMacView* sheet = view->renameSheet();
  ASSERT_TRUE(sheet);
  auto* field = find<QLineEdit>(*sheet, "nameField");
  EXPECT_EQ(field->text(), "Alice's laptop");
  field->setText("   ");
  EXPECT_FALSE(find<QPushButton>(*sheet, "saveButton")->isEnabled());
  field->setText(" Work laptop ");
  snap(*sheet, "household-rename-sheet");
  QTest::mouseClick(find<QPushButton>(*sheet, "saveButton"), Qt::LeftButton);
  QApplication::processEvents();
  ASSERT_EQ(s.renames.size(), 1u);
  // Save is off for blanks alone, but a name with spaces around it is handed on exactly as typed.
  // Whoever receives renameMac gets the spaces.
  EXPECT_EQ(s.renames[0], (std::pair<std::string, std::string>{"LAPTOP", " Work laptop "}));
  EXPECT_FALSE(view->renameSheet());
}

TEST(HouseholdViewTest, EmptyHouseholdLoadProblemAndTheSheets) {
  Screen s;
  // Set before open(), so that the first render already sees no people, no sources and a load
  // problem.
  s.value = {};
  s.hasSources = false;
  s.problem = "the file is empty";
  // One destination is enough to turn the link button on, in contrast to the seeded test, which
  // has none.
  s.backup->addDestination(folderDestination("F", DestinationConfig::Kind::localVolume, "/media/a/Drive"),
                           std::nullopt);
  auto view = s.open();
  EXPECT_TRUE(find<QWidget>(*view, "loadProblemBox"));
  ASSERT_TRUE(find<QPushButton>(*view, "connectButton"));
  QTest::mouseClick(find<QPushButton>(*view, "connectButton"), Qt::LeftButton);
  EXPECT_EQ(s.sourcesShown, 1);
  EXPECT_TRUE(find<QPushButton>(*view, "linkButton")->isEnabled());
  snap(*view, "household-empty-problem");
  QTest::mouseClick(find<QPushButton>(*view, "refreshButton"), Qt::LeftButton);
  // The first refresh came from showing the view, the second from the button.
  EXPECT_EQ(s.refreshes, 2);

  view->join().setPastedCode("left over");
  QTest::mouseClick(find<QPushButton>(*view, "joinButton"), Qt::LeftButton);
  ASSERT_TRUE(view->joinSheet());
  EXPECT_TRUE(view->join().pastedCode().isEmpty());  // reset before opening
  // The join sheet is closed and its events are handled before the link sheet is asked for, so the
  // two are not open together.
  view->joinSheet()->close();
  QApplication::processEvents();
  QTest::mouseClick(find<QPushButton>(*view, "linkButton"), Qt::LeftButton);
  ASSERT_TRUE(view->linkSheet());
  view->linkSheet()->close();
}

}  // namespace
}  // namespace penwold
