// The browse screen on the real app-wide model over a temporary home: the
// list comes from the archive under the model's root, a name given in the
// sheet lands in contacts-overrides.json in the settings folder, and "Go to
// Sources" switches the route.
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

#include "app/screens/browse/BrowseView.h"
#include "app/screens/browse/ConversationListItems.h"
#include "app/screens/browse/RenameContactView.h"
#include "app/support/AppModelFixture.h"
#include "app/support/ReadingFixture.h"
#include "contacts/ContactOverrides.h"

namespace penwold {
namespace {

TEST(BrowseAppModelTest, ReadsTheArchiveAndSavesNamesThroughTheModel) {
  test::AppModelHome home;
  home.registerLiveSource("local-messages", "ann");
  test::ReadingFixture::Options options;
  options.longMessages = 300;
  options.smallConversations = 20;
  test::ReadingFixture::write(home.defaultRoot, options);
  auto app = home.makeModel();
  ASSERT_EQ(app->owners(), std::vector<std::string>{"ann"});

  BrowseView view(*app, home.environment());
  view.resize(900, 560);
  view.show();
  QApplication::processEvents();
  test::settle();
  ASSERT_EQ(view.items().rowCount(), 21);
  EXPECT_EQ(view.items().conversation(0).key, test::ReadingFixture::longKey);

  view.openRenameSheet(view.items().conversation(0));
  ASSERT_NE(view.renameSheet(), nullptr);
  QTest::keyClicks(view.renameSheet()->nameField(), "Sam");
  QTest::mouseClick(view.renameSheet()->saveButton(), Qt::LeftButton);
  test::settle();
  const auto saved = tessaly::ContactOverrides::load(home.setting("contacts-overrides.json"));
  ASSERT_EQ(saved.entries.size(), 1u);
  EXPECT_EQ(saved.entries[0].name, "Sam");
  EXPECT_EQ(view.items().data(view.items().index(0), Qt::DisplayRole).toString(), "Sam");
  EXPECT_EQ(app->reading().overrides().entries.size(), 1u);
}

TEST(BrowseAppModelTest, GoToSourcesSwitchesTheRoute) {
  test::AppModelHome home;
  auto app = home.makeModel();
  app->setRoute(Route::browse);
  BrowseView view(*app, home.environment());
  view.show();
  QApplication::processEvents();
  EXPECT_EQ(view.findChild<QStackedWidget*>("browseState")->currentWidget()->objectName(), "noSourcesPlaceholder");
  QTest::mouseClick(view.findChild<QPushButton*>("goToSourcesButton"), Qt::LeftButton);
  EXPECT_EQ(app->route(), Route::sources);
}

}  // namespace
}  // namespace penwold
