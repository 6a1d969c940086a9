// Every text of the app's and the tool's tables, as the screens and commands
// show it, holds none of the words of the words table's left column: the
// first-run screens and the access sheet, the phone import's guide and
// notices, the sidebar, the sources, household, backup, browse, search,
// coverage, health, menu bar, settings, filters and export screens in their
// main states, the engine's texts, and qxctl's help and reports.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/SecretStoreInMemory.h"
#include "app/model/BackupAppFacts.h"
#include "app/model/BackupModel.h"
#include "app/platform/EngineProbe.h"
#include "app/platform/ScheduleInstaller.h"
#include "app/screens/backup/AddDestinationView.h"
#include "app/screens/backup/BackupView.h"
#include "app/screens/backup/RestoreKeyView.h"
#include "app/screens/browse/BrowseView.h"
#include "app/screens/browse/RenameContactView.h"
#include "app/screens/coverage/CoverageView.h"
#include "app/screens/export/ExportConversationView.h"
#include "app/screens/filters/FiltersView.h"
#include "app/screens/health/HealthView.h"
#include "app/screens/household/HouseholdView.h"
#include "app/screens/household/JoinArchiveView.h"
#include "app/screens/household/LinkAnotherMacView.h"
#include "app/screens/household/RenameMacView.h"
#include "app/screens/onboarding/ArchiveChoiceStep.h"
#include "app/screens/onboarding/FullDiskAccessStep.h"
#include "app/screens/onboarding/WelcomeStep.h"
#include "app/screens/phoneimport/PhoneImportViewModel.h"
#include "app/screens/search/SearchView.h"
#include "app/screens/settings/SettingsView.h"
#include "app/screens/sources/AddSourceView.h"
#include "app/screens/sources/SourcesView.h"
#include "app/screens/status/MenuBarView.h"
#include "app/shell/FullDiskAccessView.h"
#include "app/screens/status/QuitAfterRun.h"
#include "app/shell/Sections.h"
#include "app/common/ShownText.h"
#include "app/support/AppModelFixture.h"
#include "app/support/FakeClipboard.h"
#include "app/support/FakeFileDialogs.h"
#include "app/support/FakePreferenceReader.h"
#include "app/support/FakeWorkspace.h"
#include "app/support/OnboardingFixture.h"
#include "app/support/ReadingFixture.h"
#include "app/support/TestDestinations.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using test::folderDestination;
using test::makeDestination;

// A shown text must not hold a left-hand side of the table.
void expectLinuxWords(const std::string& where, const std::string& shown) {
  for (const auto* table : {&tessaly::PlatformWords::wholeTexts(), &tessaly::PlatformWords::phrases()})
    for (const auto& [mac, unused] : *table)
      EXPECT_EQ(shown.find(mac), std::string::npos) << where << " shows \"" << shown << "\", which holds \"" << mac
                                                    << "\"";
}

// Every text a user can see under the widget: its title, and each visible
// label, button, group box title, tab, tooltip, placeholder, list choice and
// accessible name, with the entries of the menus its visible widgets open.
std::vector<std::string> widgetTexts(QWidget& root) {
  std::vector<std::string> out;
  const auto add = [&](const QString& text) {
    if (!text.isEmpty()) out.push_back(text.toStdString());
  };
  add(root.windowTitle());
  for (QWidget* w : root.findChildren<QWidget*>()) {
    // A menu only shows when opened: it counts when what opens it shows.
    if (auto* menu = qobject_cast<QMenu*>(w)) {
      QWidget* opener = menu->parentWidget();
      if (opener && (opener == &root || opener->isVisibleTo(&root)))
        for (const QAction* action : menu->actions()) {
          add(action->text());
          add(action->toolTip());
        }
      continue;
    }
    if (!w->isVisibleTo(&root)) continue;
    add(w->toolTip());
    add(w->accessibleName());
    if (auto* label = qobject_cast<QLabel*>(w)) add(label->text());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) add(button->text());
    if (auto* box = qobject_cast<QGroupBox*>(w)) add(box->title());
    if (auto* line = qobject_cast<QLineEdit*>(w)) add(line->placeholderText());
    if (auto* text = qobject_cast<QPlainTextEdit*>(w)) add(text->placeholderText());
    if (auto* text = qobject_cast<QTextEdit*>(w)) add(text->placeholderText());
    if (auto* combo = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < combo->count(); ++i) add(combo->itemText(i));
    if (auto* tabs = qobject_cast<QTabBar*>(w))
      for (int i = 0; i < tabs->count(); ++i) {
        add(tabs->tabText(i));
        add(tabs->tabToolTip(i));
      }
  }
  return out;
}

// Checks every text the screen shows now; returns how many there were.
size_t expectScreenInLinuxWords(QWidget& screen, const std::string& state) {
  QApplication::processEvents();
  test::settle();
  const std::vector<std::string> texts = widgetTexts(screen);
  for (const std::string& text : texts) expectLinuxWords(state, text);
  return texts.size();
}

TEST(ShownWordsTest, FirstRunScreens) {
  test::OnboardingHome h;
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  WelcomeStep welcome(*onboarding);
  FullDiskAccessStep access(*onboarding, h.timers, FullDiskAccessStep::programPaths(*model->environment().schedule));
  ArchiveChoiceStep choice(*onboarding, [](QWidget*) { return false; });
  // The sheet the main window shows while the Messages folder cannot be read.
  FullDiskAccessView sheet(*model, nullptr);
  size_t seen = 0;
  for (QWidget* screen : std::vector<QWidget*>{&welcome, &access, &choice, &sheet})
    seen += expectScreenInLinuxWords(*screen, screen->metaObject()->className());
  EXPECT_GT(seen, 10u);
}

// alice's backup model over the home's fakes and an in-memory keyring.
BackupModel::Services backupServices(const test::AppModelHome& h) {
  BackupModel::Services services;
  services.executor = h.executor;
  services.secrets = std::make_shared<tessaly::SecretStoreInMemory>();
  services.clock = h.clock;
  services.service = "org.tessaly.Penwold.test";
  return services;
}

// A first start with no sources, no household and no destination: the
// screens show their empty panels, which speak of this computer most.
TEST(ShownWordsTest, SourcesHouseholdAndBackupScreens) {
  test::AppModelHome h;
  auto app = h.makeModel();
  const AppEnvironment env = h.environment();
  BackupModel backup(h.settings, "alice", backupServices(h));
  SourcesView sources(*app, env);
  HouseholdView household(*app, backup, env);
  BackupView backupView(*app, backup, env);
  RenameMacView rename(
      tessaly::ContributingMac{}, [](const std::string&) {}, [] {});
  size_t seen = 0;
  for (QWidget* screen : std::vector<QWidget*>{&sources, &household, &backupView, &rename})
    seen += expectScreenInLinuxWords(*screen, screen->metaObject()->className());
  EXPECT_GT(seen, 20u);
}

// The backup screen once it has destinations of each protection and the
// household has other owners: the rows, their notes and the backup menu,
// whose other owners back up from their own computers.
TEST(ShownWordsTest, BackupScreenWithDestinationsAndOtherOwners) {
  test::AppModelHome h;
  BackupModel backup(h.settings, "alice", backupServices(h));
  backup.createKey();
  backup.confirmRecoveryKeySaved();
  using Kind = DestinationConfig::Kind;
  backup.addDestination(folderDestination("F", Kind::localVolume, tessaly::Path::join(h.home, "drive")), std::nullopt);
  backup.addDestination(folderDestination("S", Kind::dropboxFolder, tessaly::Path::join(h.home, "vault")),
                        std::nullopt);
  backup.addDestination(makeDestination("C", Kind::backblazeB2, "family-archive", "us-west-004"), std::nullopt);
  BackupAppFacts facts;
  facts.owners = [] { return std::vector<std::string>{"alice", "bob", "carol"}; };
  facts.destinationRoot = [&h] { return h.defaultRoot; };
  BackupView view(facts, backup, h.environment());
  view.resize(760, 1100);
  view.show();
  EXPECT_GT(expectScreenInLinuxWords(view, "backup with destinations"), 20u);
}

// An archive of generated messages, scanned once: the sources, reading,
// search, coverage, health, menu bar, settings, filters and export screens
// in their main states.
class ShownWordsArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    home.makeLiveMessages(60, 6);
    home.registerLiveSource("local-messages", "ann");
    test::ReadingFixture::Options reading;
    reading.longMessages = 40;
    reading.smallConversations = 5;
    test::ReadingFixture::write(home.defaultRoot, reading);
    // The settings screens read the Messages app's settings and open
    // folders and files through these.
    AppEnvironment env = home.environment();
    env.workspace = std::make_shared<test::FakeWorkspace>();
    env.fileDialogs = std::make_shared<test::FakeFileDialogs>();
    env.preferences = std::make_shared<test::FakePreferenceReader>();
    env.clipboard = std::make_shared<test::FakeClipboard>();
    app = std::make_unique<AppModel>(env, home.hooks());
    test::settle();
    app->sources().scanAll();
    test::settle();
    ASSERT_TRUE(app->report()) << app->lastError().value_or("");
  }

  test::AppModelHome home;
  std::unique_ptr<AppModel> app;
};

TEST_F(ShownWordsArchiveTest, BrowseWithAThreadAndItsMenu) {
  BrowseView view(*app, app->environment());
  view.resize(900, 600);
  view.show();
  EXPECT_GT(expectScreenInLinuxWords(view, "browse list"), 2u);
  ASSERT_TRUE(view.select(test::ReadingFixture::longKey));
  EXPECT_GT(expectScreenInLinuxWords(view, "browse thread"), 10u);
  std::unique_ptr<QMenu> menu(view.contextMenuFor(0, &view));
  ASSERT_NE(menu, nullptr);
  for (const QAction* action : menu->actions()) expectLinuxWords("browse row menu", action->text().toStdString());
  view.openRenameSheet(*view.selected());
  ASSERT_NE(view.renameSheet(), nullptr);
  EXPECT_GT(expectScreenInLinuxWords(*view.renameSheet(), "rename contact"), 2u);
}

TEST_F(ShownWordsArchiveTest, SearchIntroAndResults) {
  app->setRoute(Route::search);
  SearchView view(*app);
  view.resize(700, 600);
  view.show();
  EXPECT_GT(expectScreenInLinuxWords(view, "search intro"), 3u);
  QTest::keyClicks(view.findChild<QLineEdit*>(QStringLiteral("queryField")), "plumber");
  QTest::keyClick(view.findChild<QLineEdit*>(QStringLiteral("queryField")), Qt::Key_Return);
  EXPECT_GT(expectScreenInLinuxWords(view, "search results"), 3u);
}

// The sources screen with the Messages folder the app connects, under the
// label it stores for it.
TEST_F(ShownWordsArchiveTest, SourcesWithThisComputersMessages) {
  SourcesView view(*app, app->environment());
  view.resize(760, 700);
  view.show();
  EXPECT_GT(expectScreenInLinuxWords(view, "sources with a source"), 5u);
  QTest::mouseClick(view.findChild<QPushButton*>(QStringLiteral("addSourceButton")), Qt::LeftButton);
  ASSERT_NE(view.addSheet(), nullptr);
  EXPECT_GT(expectScreenInLinuxWords(*view.addSheet(), "add source"), 5u);
}

TEST_F(ShownWordsArchiveTest, CoverageHealthAndTheMenuBar) {
  CoverageView coverage(app->sources(), app->environment());
  coverage.resize(720, 700);
  coverage.show();
  EXPECT_GT(expectScreenInLinuxWords(coverage, "coverage"), 3u);
  HealthView health(*app);
  health.resize(720, 1000);
  health.show();
  EXPECT_GT(expectScreenInLinuxWords(health, "health"), 10u);
  QuitAfterRun quit(app->sources(), {});
  MenuBarView menuBar(*app, {}, quit);
  menuBar.show();
  EXPECT_GT(expectScreenInLinuxWords(menuBar, "menu bar"), 3u);
}

TEST_F(ShownWordsArchiveTest, EverySettingsTab) {
  SettingsView view(*app, [] {});
  view.resize(620, 700);
  for (SettingsView::Tab tab : {SettingsView::Tab::general, SettingsView::Tab::permissions,
                                SettingsView::Tab::archive, SettingsView::Tab::privacy}) {
    view.setTab(tab);
    view.show();
    EXPECT_GT(expectScreenInLinuxWords(view, "settings tab " + std::to_string(static_cast<int>(tab))), 5u);
  }
}

TEST_F(ShownWordsArchiveTest, FiltersAndExport) {
  FiltersView filters(*app);
  filters.resize(760, 700);
  filters.show();
  EXPECT_GT(expectScreenInLinuxWords(filters, "filters"), 5u);
  ExportConversationView sheet(app->proof(), app->reading(), app->environment(), "ann", {test::ReadingFixture::longKey, test::ReadingFixture::longKey, 40, {}, {}});
  sheet.show();
  EXPECT_GT(expectScreenInLinuxWords(sheet, "export"), 5u);
}

TEST(ShownWordsTest, PhoneImportTablesSectionsAndEngineTexts) {
  namespace VM = PhoneImportViewModel;
  using Kind = tessaly::DeviceBackupScanner::ScanError::Kind;
  using Presence = tessaly::DeviceBackupScanner::MessagesPresence;
  std::vector<std::string> texts;
  for (const auto& step : VM::guideSteps()) {
    texts.push_back(step.text);
    if (step.detail) texts.push_back(*step.detail);
  }
  std::vector<VM::Notice> notices{VM::noBackup(), VM::oldBackup()};
  for (Kind kind : {Kind::noBackupDirectory, Kind::needsFullDiskAccess})
    notices.push_back(VM::backupsNotListed(tessaly::DeviceBackupScanner::ScanError(
        kind, "/home/a/Library/Application Support/MobileSync/Backup")));
  for (Presence presence : {Presence::no, Presence::encrypted, Presence::unreadable}) {
    VM::Backup backup;
    backup.udid = "0123456789abcdef0123456789abcdef01234567";
    backup.messages = presence;
    notices.push_back(VM::unreadableBackup(backup));
  }
  for (const VM::Notice& n : notices) {
    texts.push_back(n.title);
    texts.push_back(n.detail);
    if (n.button) texts.push_back(*n.button);
  }
  // The phone import screen shows them through shownText.
  for (const std::string& text : texts) expectLinuxWords("phone import", shownText(text).toStdString());

  for (const auto& row : Sections::sidebar()) expectLinuxWords("sidebar", row.label.toStdString());
  for (const auto& item : Sections::menu()) expectLinuxWords("menu", item.label.toStdString());
  expectLinuxWords("schedule", ScheduleInstaller::InstallError::engineMissing().what());
  expectLinuxWords("engine probe", EngineProbe::run(std::nullopt, 1).reason);
}

TEST(ShownWordsTest, QxctlHelpAndReports) {
  tessaly::test::TempDir home;
  tessaly::test::writeFile(home.file("empty/.keep"), "");
  const std::string qxctl = std::string("env -i PATH=/usr/bin:/bin HOME='") + home.path() + "' '" QXCTL_PATH "' ";
  for (const std::string& arguments :
       {std::string(""), "backups --root '" + home.file("empty") + "'", "backups --root '" + home.file("none") + "'",
        "backups --json --root '" + home.file("none") + "'", std::string("fda-probe"), std::string("retention")}) {
    const std::string output = tessaly::test::runCommand(qxctl + arguments + " 2>&1; true");
    EXPECT_FALSE(output.empty()) << arguments;
    expectLinuxWords("qxctl " + arguments, output);
  }
}

}  // namespace
}  // namespace penwold
