// The browse screen over the generated archive: busiest first, the filter on
// resolved names, naming a contact and removing the name, copying a handle,
// the placeholders, the owner picker and results for an owner no longer
// chosen.
#include <QApplication>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/screens/browse/BrowseView.h"
#include "app/screens/browse/ConversationListItems.h"
#include "app/model/ConversationListModel.h"
#include "app/screens/browse/RenameContactView.h"
#include "app/model/ThreadModel.h"
#include "app/screens/browse/ThreadView.h"
#include "app/support/ReadingFakes.h"
#include "app/support/ReadingFixture.h"
#include "app/support/Screenshot.h"
#include "contacts/ContactOverrides.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using test::ReadingFixture;

QStringList menuTexts(QMenu& menu) {
  QStringList out;
  for (QAction* a : menu.actions()) out << (a->isSeparator() ? QString("---") : a->text());
  return out;
}

QAction* action(QMenu& menu, const QString& text) {
  for (QAction* a : menu.actions())
    if (a->text() == text) return a;
  return nullptr;
}

class BrowseViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tessaly::test::TempDir();
    ReadingFixture::write(dir_->path());
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    overridesPath_ = settings_.file("contacts-overrides.json");
    services_ = std::make_unique<test::FakeReadingServices>(
        dir_->path(), overridesPath_,
        tessaly::ContactDirectory({{"+1 (555) 000-2001", "Adaline Byron"}, {"+15553001008", "Bea Rowe"}}));
    services_->ownerList = {"ann"};
    workspace_ = std::make_shared<test::RecordingWorkspace>();
    clipboard_ = std::make_shared<test::RecordingClipboard>();
    executor_ = std::make_shared<InlineExecutor>();
    env_ = test::readingEnvironment(executor_, workspace_, clipboard_);
  }

  std::unique_ptr<BrowseView> show() {
    auto view = std::make_unique<BrowseView>(*services_, env_);
    view->resize(980, 600);
    view->show();
    QApplication::processEvents();
    return view;
  }

  static QString stateName(BrowseView& view) {
    return view.findChild<QStackedWidget*>("browseState")->currentWidget()->objectName();
  }

  int rowOf(BrowseView& view, const std::string& key) { return view.items().rowOf(key); }
  QString rowTitle(BrowseView& view, const std::string& key) {
    return view.items().data(view.items().index(rowOf(view, key)), Qt::DisplayRole).toString();
  }

  static tessaly::test::TempDir* dir_;
  tessaly::test::TempDir settings_;
  std::string overridesPath_;
  std::unique_ptr<test::FakeReadingServices> services_;
  std::shared_ptr<test::RecordingWorkspace> workspace_;
  std::shared_ptr<test::RecordingClipboard> clipboard_;
  std::shared_ptr<Executor> executor_;
  AppEnvironment env_;
};
tessaly::test::TempDir* BrowseViewTest::dir_ = nullptr;

TEST_F(BrowseViewTest, ListsBusiestFirstAndFiltersOnResolvedNames) {
  auto view = show();
  EXPECT_EQ(view->listModel().owner(), "ann");
  EXPECT_FALSE(view->findChild<QWidget*>("ownerPicker")->isVisible());  // one owner: no picker
  ASSERT_EQ(view->items().rowCount(), 5001);
  EXPECT_EQ(view->items().conversation(0).key, ReadingFixture::longKey);
  EXPECT_EQ(view->items().data(view->items().index(0), ConversationListItems::captionRole).toString(),
            "10,000 messages · Feb 21, 2024");
  EXPECT_EQ(rowTitle(*view, ReadingFixture::contactKey), "Adaline Byron");
  EXPECT_EQ(stateName(*view), "");  // the list page
  EXPECT_TRUE(view->findChild<QWidget*>("selectPlaceholder")->isVisible());
  test::saveScreenshot(*view, "browse-list");

  auto* filter = view->findChild<QLineEdit*>("filterField");
  ASSERT_NE(filter, nullptr);
  EXPECT_EQ(filter->placeholderText(), "Filter conversations");
  // A screen reader names both, not only by a placeholder that goes away.
  for (const auto& [name, expected] : {std::pair{"filterField", "Filter conversations"},
                                       std::pair{"conversationList", "Conversations"}})
    EXPECT_EQ(view->findChild<QWidget*>(name)->accessibleName(), expected) << name;
  QTest::keyClicks(filter, "ada");
  ASSERT_EQ(view->items().rowCount(), 2);
  // One by the contact's name, one by the chat's name; equal counts keep
  // whatever order the store gave.
  EXPECT_GE(view->items().rowOf(ReadingFixture::contactKey), 0);
  EXPECT_GE(view->items().rowOf(ReadingFixture::groupKey), 0);
  test::saveScreenshot(*view, "browse-filtered");
  QTest::keyClicks(filter, "zzz");
  EXPECT_EQ(view->items().rowCount(), 0);
  EXPECT_EQ(stateName(*view), "");  // an empty list, no placeholder
  filter->clear();
  EXPECT_EQ(view->items().rowCount(), 5001);
}

TEST_F(BrowseViewTest, SelectingAConversationShowsItsThread) {
  auto view = show();
  ASSERT_TRUE(view->select(ReadingFixture::contactKey));
  ASSERT_NE(view->threadView(), nullptr);
  EXPECT_EQ(view->threadView()->windowTitle(), "Adaline Byron");
  EXPECT_EQ(view->threadView()->model().messages().size(), 41u);
  test::saveScreenshot(*view, "browse-thread");
  ThreadView* first = view->threadView();
  ASSERT_TRUE(view->select(ReadingFixture::groupKey));
  EXPECT_NE(view->threadView(), first);
  EXPECT_EQ(view->threadView()->model().conversation().key, ReadingFixture::groupKey);
  // The filter keeps the selection while the row stays listed.
  QTest::keyClicks(view->findChild<QLineEdit*>("filterField"), "hikers");
  ASSERT_TRUE(view->selected());
  EXPECT_EQ(view->selected()->key, ReadingFixture::groupKey);
}

TEST_F(BrowseViewTest, NamingAContactWritesTheOverridesAndRelabelsTheRow) {
  auto view = show();
  std::unique_ptr<QMenu> menu(view->contextMenuFor(rowOf(*view, ReadingFixture::contactKey), nullptr));
  EXPECT_EQ(menuTexts(*menu), (QStringList{"Name this contact…", "---", "Copy handle"}));
  action(*menu, "Name this contact…")->trigger();
  RenameContactView* sheet = view->renameSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_EQ(sheet->nameField()->text(), "Adaline Byron");  // the name shown now
  test::saveScreenshot(*sheet, "browse-rename-sheet");

  // Only spaces: Save is disabled and Return stores nothing.
  sheet->nameField()->setText("   ");
  EXPECT_FALSE(sheet->saveButton()->isEnabled());
  QTest::keyClick(sheet->nameField(), Qt::Key_Return);
  EXPECT_EQ(view->renameSheet(), sheet);
  EXPECT_TRUE(services_->overrides().entries.empty());

  sheet->nameField()->setText("  Ada B ");
  EXPECT_TRUE(sheet->saveButton()->isEnabled());
  QTest::mouseClick(sheet->saveButton(), Qt::LeftButton);
  QApplication::processEvents();
  EXPECT_EQ(view->renameSheet(), nullptr);
  const auto saved = tessaly::ContactOverrides::load(overridesPath_);
  ASSERT_EQ(saved.entries.size(), 1u);
  EXPECT_EQ(saved.entries[0].handle, ReadingFixture::contactKey);
  EXPECT_EQ(saved.entries[0].name, "Ada B");
  EXPECT_EQ(rowTitle(*view, ReadingFixture::contactKey), "Ada B");
  test::saveScreenshot(*view, "browse-renamed");

  menu.reset(view->contextMenuFor(rowOf(*view, ReadingFixture::contactKey), nullptr));
  EXPECT_EQ(menuTexts(*menu), (QStringList{"Edit name…", "Remove my name", "---", "Copy handle"}));
  action(*menu, "Remove my name")->trigger();
  EXPECT_EQ(rowTitle(*view, ReadingFixture::contactKey), "Adaline Byron");  // the address book's again
  EXPECT_TRUE(tessaly::ContactOverrides::load(overridesPath_).entries.empty());

  // A key without a contact falls back to itself.
  view->openRenameSheet(view->items().conversation(rowOf(*view, ReadingFixture::longKey)));
  ASSERT_NE(view->renameSheet(), nullptr);
  EXPECT_EQ(view->renameSheet()->nameField()->text(), "");
  EXPECT_FALSE(view->renameSheet()->saveButton()->isEnabled());
  QTest::keyClicks(view->renameSheet()->nameField(), "Sam");
  QTest::keyClick(view->renameSheet()->nameField(), Qt::Key_Return);
  EXPECT_EQ(rowTitle(*view, ReadingFixture::longKey), "Sam");
  services_->removeOwnName(ReadingFixture::longKey);
  EXPECT_EQ(rowTitle(*view, ReadingFixture::longKey), ReadingFixture::longKey);
}

TEST_F(BrowseViewTest, CopyHandlePutsTheKeyOnTheClipboard) {
  auto view = show();
  std::unique_ptr<QMenu> menu(view->contextMenuFor(rowOf(*view, ReadingFixture::contactKey), nullptr));
  action(*menu, "Copy handle")->trigger();
  EXPECT_EQ(clipboard_->last, ReadingFixture::contactKey);
  EXPECT_FALSE(clipboard_->lastSecret);
}

TEST_F(BrowseViewTest, Placeholders) {
  services_->sources = false;
  services_->ownerList = {};
  auto view = show();
  EXPECT_EQ(stateName(*view), "noSourcesPlaceholder");
  test::saveScreenshot(*view, "browse-no-sources");
  QTest::mouseClick(view->findChild<QPushButton*>("goToSourcesButton"), Qt::LeftButton);
  EXPECT_EQ(services_->goToSourcesCalls, 1);

  services_->sources = true;
  services_->ownerList = {"bob"};  // nothing archived for bob
  auto second = show();
  EXPECT_EQ(stateName(*second), "nothingArchivedPlaceholder");
  auto* scan = second->findChild<QPushButton*>("scanNowButton");
  services_->setRunning(true);
  EXPECT_FALSE(scan->isEnabled());
  test::saveScreenshot(*second, "browse-nothing-archived");
  services_->setRunning(false);
  QTest::mouseClick(scan, Qt::LeftButton);
  EXPECT_EQ(services_->goToSourcesCalls, 2);
  EXPECT_EQ(services_->scanAllCalls, 1);
}

TEST_F(BrowseViewTest, SwitchingOwnersDropsTheEarlierResult) {
  auto manual = std::make_shared<ManualExecutor>();
  env_.executor = manual;
  services_->ownerList = {"ann", "bob"};
  auto view = show();
  auto* picker = view->findChild<QWidget*>("ownerPicker");
  EXPECT_TRUE(picker->isVisible());
  const auto segments = picker->findChildren<QPushButton*>("ownerSegment");
  ASSERT_EQ(segments.size(), 2);
  EXPECT_EQ(segments[0]->text(), "ann");
  EXPECT_TRUE(segments[0]->isChecked());
  EXPECT_EQ(stateName(*view), "browseLoading");
  test::saveScreenshot(*view, "browse-loading");
  manual->runAll();
  ASSERT_TRUE(view->select(ReadingFixture::contactKey));
  manual->runAll();

  QTest::mouseClick(segments[1], Qt::LeftButton);  // bob, while nothing is in flight
  EXPECT_FALSE(view->selected());
  EXPECT_TRUE(view->findChild<QWidget*>("selectPlaceholder")->isVisible());
  QTest::mouseClick(segments[0], Qt::LeftButton);  // back to ann: her load starts
  QTest::mouseClick(segments[1], Qt::LeftButton);  // and bob before it lands
  manual->runAll();
  EXPECT_EQ(view->listModel().owner(), "bob");
  EXPECT_EQ(view->items().rowCount(), 0);
  EXPECT_EQ(stateName(*view), "nothingArchivedPlaceholder");
  test::saveScreenshot(*view, "browse-two-owners");
}

// Browse shown again lists what it showed before at once, with the small
// indicator, while the list is read again; the fresh list then replaces it.
// Another owner's list is never shown under this one.
TEST_F(BrowseViewTest, ShownAgainKeepsTheListWhileItRefreshes) {
  auto manual = std::make_shared<ManualExecutor>();
  env_.executor = manual;
  services_->ownerList = {"ann", "bob"};
  {
    auto first = show();
    EXPECT_EQ(stateName(*first), "browseLoading");  // nothing read yet
    manual->runAll();
    ASSERT_EQ(first->items().rowCount(), 5001);
    EXPECT_FALSE(first->findChild<QWidget*>("browseRefreshing")->isVisible());
  }

  auto again = show();
  EXPECT_TRUE(again->listModel().isLoading());
  EXPECT_EQ(manual->pending(), 2u);  // the list read again, the names of the list kept
  EXPECT_EQ(stateName(*again), "");  // the list page, not the busy bar
  EXPECT_EQ(again->items().rowCount(), 5001);
  EXPECT_EQ(again->items().conversation(0).key, ReadingFixture::longKey);
  EXPECT_TRUE(again->findChild<QWidget*>("browseRefreshing")->isVisible());
  EXPECT_FALSE(again->selected());  // a screen shown again starts unselected
  // The list can be used meanwhile.
  ASSERT_TRUE(again->select(ReadingFixture::contactKey));
  test::saveScreenshot(*again, "browse-refreshing");
  manual->runAll();
  EXPECT_FALSE(again->listModel().isLoading());
  EXPECT_FALSE(again->findChild<QWidget*>("browseRefreshing")->isVisible());
  EXPECT_EQ(again->items().rowCount(), 5001);
  ASSERT_TRUE(again->selected());
  EXPECT_EQ(again->selected()->key, ReadingFixture::contactKey);

  // bob has nothing kept: the busy indicator alone, never ann's rows.
  auto segments = again->findChild<QWidget*>("ownerPicker")->findChildren<QPushButton*>("ownerSegment");
  ASSERT_EQ(segments.size(), 2);
  QTest::mouseClick(segments[1], Qt::LeftButton);
  EXPECT_EQ(again->items().rowCount(), 0);
  EXPECT_EQ(stateName(*again), "browseLoading");
  manual->runAll();
  EXPECT_EQ(stateName(*again), "nothingArchivedPlaceholder");
}

// A list read is held once: the rows, the list model and the list kept for
// the next visit are the same list, so tens of thousands of conversations
// are not copied on the window's thread when they arrive or come back.
TEST_F(BrowseViewTest, TheListReadIsHeldOnceNotCopied) {
  auto view = show();
  ASSERT_EQ(view->items().rowCount(), 5001);
  const auto* held = &view->listModel().conversations();
  EXPECT_EQ(&view->items().conversation(0), &held->front());
  EXPECT_EQ(services_->recentConversations().find(services_->archiveRoot(), "ann").get(), held);

  view.reset();
  auto again = show();  // read again, unchanged
  EXPECT_FALSE(again->listModel().isLoading());
  EXPECT_EQ(&again->listModel().conversations(), held);
  EXPECT_EQ(&again->items().conversation(0), &held->front());
}

// The names of a whole list are resolved off the window's thread: the list
// shows before they arrive, a row in view showing its own name at once; the
// filter finds conversations by name once the names are in, and keeps the
// selection when they change its rows.
TEST_F(BrowseViewTest, NamesArriveForTheListAfterItShows) {
  auto manual = std::make_shared<ManualExecutor>();
  env_.executor = manual;
  auto view = show();
  ASSERT_TRUE(manual->runOne());  // the list read
  ASSERT_EQ(view->items().rowCount(), 5001);
  EXPECT_EQ(stateName(*view), "");  // the list page
  EXPECT_TRUE(view->items().resolvingNames());
  EXPECT_EQ(manual->pending(), 1u);  // the names, not yet in
  EXPECT_EQ(rowTitle(*view, ReadingFixture::contactKey), "Adaline Byron");

  ASSERT_TRUE(view->select(ReadingFixture::groupKey));
  QTest::keyClicks(view->findChild<QLineEdit*>("filterField"), "ada");
  // Only the group's own chat name matches until the names are in.
  EXPECT_EQ(view->items().rowCount(), 1);
  EXPECT_EQ(view->items().rowOf(ReadingFixture::contactKey), -1);
  manual->runAll();
  EXPECT_FALSE(view->items().resolvingNames());
  ASSERT_EQ(view->items().rowCount(), 2);
  EXPECT_GE(view->items().rowOf(ReadingFixture::contactKey), 0);
  ASSERT_TRUE(view->selected());
  EXPECT_EQ(view->selected()->key, ReadingFixture::groupKey);
  const QModelIndex current = view->findChild<QListView*>("conversationList")->selectionModel()->currentIndex();
  EXPECT_EQ(current.row(), view->items().rowOf(ReadingFixture::groupKey));
}

// Names resolved for a list that was replaced, or before names changed, are
// dropped: they would be put on the wrong rows or show an old name.
TEST_F(BrowseViewTest, NamesOvertakenByANewerListOrNewNamesAreDropped) {
  auto manual = std::make_shared<ManualExecutor>();
  ConversationListItems items(*services_, manual);
  tessaly::VorpStore::ConversationSummary contact{ReadingFixture::contactKey, ReadingFixture::contactKey, 41, {}, {}};
  tessaly::VorpStore::ConversationSummary other{ReadingFixture::longKey, ReadingFixture::longKey, 10000, {}, {}};
  items.setConversations({contact, other});
  items.setConversations({other, contact});  // the same keys, the other way round
  ASSERT_EQ(manual->pending(), 2u);
  ASSERT_TRUE(manual->runOne());  // the first list's names
  EXPECT_TRUE(items.resolvingNames());
  items.setFilter("adaline");
  EXPECT_EQ(items.rowCount(), 0);  // not matched by the first list's names
  ASSERT_TRUE(manual->runOne());
  EXPECT_FALSE(items.resolvingNames());
  ASSERT_EQ(items.rowCount(), 1);
  EXPECT_EQ(items.conversation(0).key, ReadingFixture::contactKey);
  items.setFilter("");
  EXPECT_EQ(items.data(items.index(0), Qt::DisplayRole).toString(), QString::fromStdString(ReadingFixture::longKey));
  EXPECT_EQ(items.data(items.index(1), Qt::DisplayRole).toString(), "Adaline Byron");

  // Names change twice while the list's names are being resolved: a row in
  // view shows the new name at once, and only the answer to the last change
  // counts (the earlier one is dropped even though it read the same names).
  items.setFilter("ada");
  items.refreshNames();
  services_->setOwnName(ReadingFixture::contactKey, "Zed");
  items.refreshNames();
  ASSERT_EQ(items.rowCount(), 1);
  EXPECT_EQ(items.data(items.index(0), Qt::DisplayRole).toString(), "Zed");
  ASSERT_EQ(manual->pending(), 2u);
  ASSERT_TRUE(manual->runOne());
  EXPECT_TRUE(items.resolvingNames());
  EXPECT_EQ(items.rowCount(), 1);  // the filter still goes by the names it had
  manual->runAll();
  EXPECT_EQ(items.rowCount(), 0);  // "ada" no longer names the contact
  items.setFilter("zed");
  ASSERT_EQ(items.rowCount(), 1);
  EXPECT_EQ(items.data(items.index(0), Qt::DisplayRole).toString(), "Zed");
}

}  // namespace
}  // namespace penwold
