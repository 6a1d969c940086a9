// The sources screen: every dot, tag and badge with both banners and the
// footer; verdicts only for the source they were made for; the add sheet's
// checks; the which-archive panel; the first-run panel; and, on the real
// app-wide model, removing a source, an unreadable sources.json, and the
// dry-run script written through the file dialog.
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <tuple>

#include "app/screens/sources/AddSourceView.h"
#include "app/screens/sources/DeletionVerdictBadge.h"
#include "app/screens/sources/SourceRow.h"
#include "app/model/SourcesServices.h"
#include "app/screens/sources/SourcesView.h"
#include "app/screens/sources/WhichArchivePanel.h"
#include "app/support/AppModelFixture.h"
#include "app/support/FakeFileDialogs.h"
#include "app/support/FakeWorkspace.h"
#include "app/support/Screenshot.h"
#include "records/SourceFormat.h"
#include "settings/ArchiveLayout.h"
#include "store/VorpStore.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using tessaly::Source;
using tessaly::SourceFormat;
using tessaly::SourceStatus;

class FakeSourcesServices final : public SourcesServices {
 public:
  std::vector<Source> list;
  std::map<std::string, SourceStatus> statuses;
  bool running = false;
  bool analyzing = false;
  std::optional<std::string> pending;
  std::vector<std::vector<std::string>> groups;
  std::optional<tessaly::DeletionSafetyReport> report;
  std::map<std::string, tessaly::DuplicateSourceAnalyzer::Finding> findings;
  bool thisMac = false;
  bool databaseExists = true;
  std::vector<std::string> owners{"ann", "bob"};
  std::vector<std::string> confirmed;
  std::vector<std::string> removed;
  int scans = 0, deletionRuns = 0, duplicateRuns = 0, connects = 0, households = 0, statusLooks = 0;

  std::vector<Source> sources() const override { return list; }
  SourceStatus status(const Source& s) const override {
    const auto found = statuses.find(s.id);
    return found == statuses.end() ? SourceStatus::ready : found->second;
  }
  bool isRunning() const override { return running; }
  bool isAnalyzing() const override { return analyzing; }
  std::optional<std::string> pendingOwnerChoice() const override { return pending; }
  std::vector<std::vector<std::string>> identicalGroups() const override { return groups; }
  std::optional<tessaly::DeletionSafetyReport> deletion() const override { return report; }
  bool current = true;  // no run since the report
  bool deletionCurrent() const override { return report && current; }
  std::map<std::string, tessaly::DuplicateSourceAnalyzer::Finding> duplicateFindings() const override {
    return findings;
  }
  bool thisMacSource() const override { return thisMac; }
  bool messagesDatabaseExists() const override { return databaseExists; }
  std::vector<std::string> existingOwners() const override { return owners; }
  std::string accountName() const override { return "sam"; }
  tessaly::TimePoint now() const override { return tessaly::TimePoint{clock}; }
  double clock = 1.7e9;
  void connectThisMac() override { ++connects; }
  void scanAll() override { ++scans; }
  void analyzeDeletion() override { ++deletionRuns; }
  void analyzeDuplicates() override { ++duplicateRuns; }
  void removeSource(const std::string& id) override { removed.push_back(id); }
  bool exportDryRunScript(const std::string&) override { return true; }
  void confirmArchiveOwner(const std::string& name) override { confirmed.push_back(name); }
  // A look finds what status() says now; the test says when it has ended.
  void lookAtStatuses() override { ++statusLooks; }
  std::map<std::string, SourceStatus> lookedStatuses() const override { return statuses; }
  void addSource(const Source& source) override {
    tessaly::SourceRegistry registry("", list);
    registry.add(source);
    list = registry.sources;
    Q_EMIT changed();
  }
  void goToHousehold() override { ++households; }
  void reportError(const QString&) override {}

  void setRunning(bool value) {
    running = value;
    Q_EMIT isRunningChanged();
    Q_EMIT changed();
  }
};

Source source(std::string id, SourceFormat format, std::optional<std::string> label = std::nullopt,
              std::optional<double> last = std::nullopt) {
  Source s;
  s.id = id;
  s.owner = "ann";
  s.path = "/home/ann/sources/" + id;
  s.format = format;
  s.label = std::move(label);
  if (last) s.lastIngestedAt = tessaly::TimePoint{*last};
  return s;
}

tessaly::SourceDeletionReport entry(const Source& s, tessaly::DeletionVerdict verdict, int64_t unique) {
  tessaly::SourceDeletionReport r;
  r.sourceID = s.id;
  r.owner = s.owner;
  r.path = s.path;
  r.format = tessaly::SourceFormats::rawValue(s.format);
  r.verdict = verdict;
  r.messagesInSource = 1200;
  r.messagesInVorp = 1200 - unique;
  r.messagesUniqueToSource = unique;
  r.attachmentsInSource = 40;
  r.attachmentsHashVerified = 38;
  if (unique > 0) r.reasons = {std::to_string(unique) + " messages exist only in this source."};
  return r;
}

tessaly::DuplicateSourceAnalyzer::Finding finding(const Source& s, std::string relationship, std::string other) {
  tessaly::DuplicateSourceAnalyzer::Finding f;
  f.sourceID = s.id;
  f.owner = s.owner;
  f.relationship = std::move(relationship);
  f.comparedTo = std::move(other);
  f.summary = "Every message of " + s.id + " is also in " + f.comparedTo + ".";
  return f;
}

void settle() {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
}

// Lets the window's events and the background work queued on `manual` run
// in turns, so that work asked for by what answered runs too.
void drainJobs(ManualExecutor& manual) {
  for (int i = 0; i < 10; ++i) {
    test::settle();
    settle();
    manual.runAll();
  }
  test::settle();
  settle();
}

// On screen at the size every screenshot of this screen is taken at.
void present(QWidget& view) {
  view.resize(900, 900);
  view.show();
  settle();
}

class SourcesViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace_ = std::make_shared<test::FakeWorkspace>();
    dialogs_ = std::make_shared<test::FakeFileDialogs>();
    env_.executor = std::make_shared<InlineExecutor>();
    env_.workspace = workspace_;
    env_.fileDialogs = dialogs_;
  }

  // Every status, with a report, findings and two identical groups.
  void fill() {
    const double now = 1.7e9;
    services_.list = {source("local-messages", SourceFormat::liveChatDB, "This Mac: Messages", now - 3 * 3600),
                      source("old-macbook", SourceFormat::macosMessagesFolder, std::nullopt, now - 86400 * 3),
                      source("new-phone", SourceFormat::iosDeviceBackup),
                      source("broken-backup", SourceFormat::iosDeviceBackup, std::nullopt, now - 86400 * 40),
                      source("html-export", SourceFormat::htmlExport, "Exported chats")};
    services_.statuses = {{"local-messages", SourceStatus::ready},
                          {"old-macbook", SourceStatus::unreachable},
                          {"new-phone", SourceStatus::neverScanned},
                          {"broken-backup", SourceStatus::error},
                          {"html-export", SourceStatus::noMessages}};
    tessaly::DeletionSafetyReport report;
    report.sources = {entry(services_.list[0], tessaly::DeletionVerdict::notSafe, 12),
                      entry(services_.list[1], tessaly::DeletionVerdict::safeToDelete, 0),
                      entry(services_.list[3], tessaly::DeletionVerdict::unknown, 0)};
    // A verdict made for "html-export" when it named another folder.
    Source elsewhere = services_.list[4];
    elsewhere.path = "/media/ann/old-disk/export";
    report.sources.push_back(entry(elsewhere, tessaly::DeletionVerdict::safeToDelete, 0));
    services_.report = report;
    services_.findings = {{"old-macbook", finding(services_.list[1], "redundant", "local-messages")},
                          {"broken-backup", finding(services_.list[3], "identical", "new-phone")},
                          {"local-messages", finding(services_.list[0], "unique", "old-macbook")}};
    services_.groups = {{"broken-backup", "new-phone"}, {"a", "b", "c"}};
  }

  SourceRow* row(SourcesView& view, const std::string& id) {
    for (auto* r : view.findChildren<SourceRow*>())
      if (r->source().id == id) return r;
    return nullptr;
  }

  FakeSourcesServices services_;
  std::shared_ptr<test::FakeWorkspace> workspace_;
  std::shared_ptr<test::FakeFileDialogs> dialogs_;
  AppEnvironment env_;
};

TEST_F(SourcesViewTest, EveryDotTagAndBadge) {
  fill();
  SourcesView view(services_, env_);
  present(view);
  EXPECT_EQ(services_.deletionRuns, 0);  // results exist: nothing recomputed
  EXPECT_EQ(services_.duplicateRuns, 0);
  ASSERT_NE(view.findChild<QWidget*>("identicalBanner"), nullptr);
  ASSERT_NE(view.findChild<QWidget*>("readyBanner"), nullptr);
  EXPECT_EQ(view.findChild<QLabel*>("footerCount")->text(), "2 of 4 archives verified redundant");

  const std::map<std::string, QString> dots{{"local-messages", "green"}, {"old-macbook", "red"},
                                            {"new-phone", "orange"},     {"broken-backup", "red"},
                                            {"html-export", "secondary"}};
  for (const auto& [id, tint] : dots) {
    SourceRow* r = row(view, id);
    ASSERT_NE(r, nullptr) << id;
    EXPECT_EQ(r->findChild<QWidget*>("statusDot")->property("tint").toString(), tint) << id;
  }
  EXPECT_EQ(row(view, "local-messages")->findChild<QLabel*>("statusTag"), nullptr);
  EXPECT_EQ(row(view, "new-phone")->findChild<QLabel*>("statusTag")->text(), "NEVER SCANNED");
  EXPECT_EQ(row(view, "new-phone")->findChild<QLabel*>("lastScan")->text(), "never scanned");
  EXPECT_EQ(row(view, "html-export")->findChild<QLabel*>("statusTag")->text(), "NO MESSAGES");
  EXPECT_EQ(row(view, "local-messages")->findChild<QLabel*>("sourceName")->text(), "This computer: Messages");
  EXPECT_EQ(row(view, "local-messages")->accessibleName(), "This computer: Messages, owner ann");

  // Verdicts: only for entries that describe the row's source.
  ASSERT_NE(row(view, "local-messages")->badge(), nullptr);
  EXPECT_EQ(row(view, "local-messages")->badge()->findChild<QLabel*>("verdictUnique")->text(),
            "· 12 messages exist only here");
  EXPECT_NE(row(view, "old-macbook")->badge(), nullptr);
  EXPECT_EQ(row(view, "new-phone")->badge(), nullptr);
  EXPECT_EQ(row(view, "html-export")->badge(), nullptr);  // made for another folder
  // Duplicate notes: none for a unique finding.
  EXPECT_EQ(row(view, "local-messages")->findChild<QWidget*>("duplicateNote"), nullptr);
  EXPECT_NE(row(view, "old-macbook")->findChild<QWidget*>("duplicateNote"), nullptr);
  EXPECT_NE(row(view, "broken-backup")->findChild<QWidget*>("duplicateNote"), nullptr);
  test::saveScreenshot(view, "sources-every-status");

  // A badge opens its detail, and stays open over a re-render.
  DeletionVerdictBadge* badge = row(view, "local-messages")->badge();
  QTest::mouseClick(badge->button(), Qt::LeftButton);
  EXPECT_TRUE(badge->isExpanded());
  EXPECT_TRUE(badge->findChild<QWidget*>("verdictDetails")->isVisible());
  // Opened by the press, before anything else re-renders the list, the
  // header keeps its whole title and count.
  settle();
  for (const char* part : {"verdictTitle", "verdictUnique"}) {
    const auto* shown = badge->findChild<QLabel*>(part);
    ASSERT_NE(shown, nullptr) << part;
    EXPECT_GE(shown->width(), shown->sizeHint().width()) << part;
  }
  test::saveScreenshot(view, "sources-badge-opened-by-press");
  Q_EMIT services_.changed();
  settle();
  EXPECT_TRUE(row(view, "local-messages")->badge()->isExpanded());
  test::saveScreenshot(view, "sources-badge-open");

  // Open, at the smallest window too, the header keeps its whole title.
  for (const int width : {900, 690}) {
    view.resize(width, view.height());
    settle();
    for (const char* id : {"local-messages", "old-macbook", "broken-backup"}) {
      const auto* title = row(view, id)->badge()->findChild<QLabel*>("verdictTitle");
      ASSERT_NE(title, nullptr) << id;
      EXPECT_GE(title->width(), title->sizeHint().width()) << width << " " << id;
    }
  }
  test::saveScreenshot(view, "sources-badge-open-narrow");
}

// This computer's Messages folder, safe to delete by its content, is kept by
// the dry-run script: its badge says so, with the script's reason, and the
// footer does not count it.
TEST_F(SourcesViewTest, TheMessagesFolderInUseReadsDoNotDelete) {
  const double now = 1.7e9;
  services_.list = {source("local-messages", SourceFormat::liveChatDB, "This Mac: Messages", now - 3600),
                    source("old-mac", SourceFormat::macosMessagesFolder, std::nullopt, now - 3600)};
  tessaly::DeletionSafetyReport report;
  report.sources = {entry(services_.list[0], tessaly::DeletionVerdict::safeToDelete, 0),
                    entry(services_.list[1], tessaly::DeletionVerdict::safeToDelete, 0)};
  report.sources[0].inUse = true;
  services_.report = report;
  SourcesView view(services_, env_);
  view.resize(900, 600);
  view.show();
  settle();
  DeletionVerdictBadge* badge = row(view, "local-messages")->badge();
  ASSERT_NE(badge, nullptr);
  EXPECT_EQ(badge->findChild<QLabel*>("verdictTitle")->text(), "Do not delete");
  EXPECT_EQ(row(view, "old-mac")->badge()->findChild<QLabel*>("verdictTitle")->text(), "Verified redundant");
  EXPECT_EQ(view.findChild<QLabel*>("footerCount")->text(), "1 of 2 archives verified redundant");
  QTest::mouseClick(badge->button(), Qt::LeftButton);
  settle();
  QStringList shown;
  for (const QLabel* line : badge->findChild<QWidget*>("verdictDetails")->findChildren<QLabel*>()) shown << line->text();
  EXPECT_TRUE(shown.contains("• kept: no rm line for this folder: this is the Messages folder in use: what arrives "
                             "after this check is in no archive \u2014 remove older copies and backups instead"))
      << shown.join("\n").toStdString();
  test::saveScreenshot(view, "sources-folder-in-use");
}

// A row's "… ago" keeps up with the clock while the page is shown, with no
// change in the model.
TEST_F(SourcesViewTest, TheLastScanTimeKeepsUpWhileShown) {
  services_.list = {source("local-messages", SourceFormat::liveChatDB, std::nullopt, services_.clock - 120)};
  SourcesView view(services_, env_);
  view.resize(900, 600);
  view.show();
  settle();
  auto* ticker = view.findChild<QTimer*>(QStringLiteral("agoTicker"));
  ASSERT_TRUE(ticker);
  EXPECT_TRUE(ticker->isActive());
  SourceRow* r = row(view, "local-messages");
  const QString before = r->findChild<QLabel*>("lastScan")->text();
  EXPECT_TRUE(before.endsWith(" ago")) << before.toStdString();

  services_.clock += 3 * 3600;
  QMetaObject::invokeMethod(ticker, "timeout");
  const QString after = r->findChild<QLabel*>("lastScan")->text();
  EXPECT_EQ(after, "3 hours ago");
  EXPECT_NE(r->accessibleDescription().indexOf(after), -1) << r->accessibleDescription().toStdString();
  test::saveScreenshot(view, "sources-last-scan-later");

  view.hide();
  EXPECT_FALSE(ticker->isActive());
}

// A folder taken away says nothing itself: the page's tick, and the page
// shown again, look at every source's status, and the page is drawn again
// when a look finds one other than it shows, and only then.
TEST_F(SourcesViewTest, ALookThatFindsAnotherStatusRedrawsThePageAndOneThatFindsTheSameDoesNot) {
  services_.list = {source("local-messages", SourceFormat::liveChatDB, std::nullopt, services_.clock - 3600),
                    source("old-mac", SourceFormat::macosMessagesFolder, std::nullopt, services_.clock - 3600),
                    source("new-phone", SourceFormat::iosDeviceBackup)};
  services_.statuses = {{"local-messages", SourceStatus::ready},
                        {"old-mac", SourceStatus::ready},
                        {"new-phone", SourceStatus::neverScanned}};
  SourcesView view(services_, env_);
  present(view);
  const auto dot = [&](const std::string& id) {
    return row(view, id)->findChild<QWidget*>("statusDot")->property("tint").toString();
  };
  ASSERT_EQ(dot("old-mac"), "green");
  ASSERT_NE(view.findChild<QWidget*>("readyBanner"), nullptr);
  const QPointer<QWidget> drawn = view.findChild<QWidget*>("sourcesContent");
  ASSERT_FALSE(drawn.isNull());
  auto* ticker = view.findChild<QTimer*>("agoTicker");
  ASSERT_NE(ticker, nullptr);

  ASSERT_TRUE(QMetaObject::invokeMethod(ticker, "timeout"));
  EXPECT_EQ(services_.statusLooks, 1);
  Q_EMIT services_.statusesLooked();
  settle();
  EXPECT_FALSE(drawn.isNull());
  EXPECT_EQ(view.findChild<QWidget*>("sourcesContent"), drawn.data());

  // The drive taken away and the phone's first scan, seen by no event.
  services_.statuses["old-mac"] = SourceStatus::unreachable;
  services_.statuses["new-phone"] = SourceStatus::ready;
  view.hide();
  view.show();
  settle();
  EXPECT_EQ(services_.statusLooks, 2);
  EXPECT_FALSE(drawn.isNull());  // drawn again only once the look has ended
  Q_EMIT services_.statusesLooked();
  settle();
  EXPECT_TRUE(drawn.isNull());
  EXPECT_EQ(dot("old-mac"), "red");
  EXPECT_EQ(dot("local-messages"), "green");
  EXPECT_EQ(dot("new-phone"), "green");
  EXPECT_EQ(view.findChild<QWidget*>("readyBanner"), nullptr);
  test::saveScreenshot(view, "sources-folder-gone-since-drawn");
}

TEST_F(SourcesViewTest, AScanDropsTheOldVerdicts) {
  fill();
  SourcesView view(services_, env_);
  view.show();
  settle();
  ASSERT_NE(row(view, "old-macbook")->badge(), nullptr);
  services_.setRunning(true);
  settle();
  services_.setRunning(false);
  settle();
  EXPECT_EQ(row(view, "old-macbook")->badge(), nullptr);
  EXPECT_EQ(row(view, "old-macbook")->findChild<QWidget*>("duplicateNote"), nullptr);
  // The footer counts no verdict the rows no longer show.
  EXPECT_EQ(view.findChild<QLabel*>("footerCount"), nullptr);
  EXPECT_NE(view.findChild<QWidget*>("exportDryRunButton"), nullptr);
  test::saveScreenshot(view, "sources-after-scan");
  // A new analysis brings them back.
  Q_EMIT services_.deletionChanged();
  Q_EMIT services_.duplicateFindingsChanged();
  Q_EMIT services_.changed();
  settle();
  EXPECT_NE(row(view, "old-macbook")->badge(), nullptr);
  EXPECT_NE(row(view, "old-macbook")->findChild<QWidget*>("duplicateNote"), nullptr);
  ASSERT_NE(view.findChild<QLabel*>("footerCount"), nullptr);
  EXPECT_EQ(view.findChild<QLabel*>("footerCount")->text(), "2 of 4 archives verified redundant");

  // An id registered again for another folder (removed, then added)
  // drops its verdict and finding.
  Source moved = services_.list[1];
  moved.path = "/media/ann/other";
  services_.list.erase(services_.list.begin() + 1);
  services_.addSource(moved);
  settle();
  EXPECT_EQ(row(view, "old-macbook")->badge(), nullptr);
  EXPECT_EQ(row(view, "old-macbook")->findChild<QWidget*>("duplicateNote"), nullptr);
}

// A run the screen did not see (the nightly one, with the app left open)
// outdates the verdicts and their count just the same.
TEST_F(SourcesViewTest, ARunElsewhereDropsTheOldVerdictsAndTheirCount) {
  fill();
  SourcesView view(services_, env_);
  present(view);
  ASSERT_NE(view.findChild<QLabel*>("footerCount"), nullptr);
  services_.current = false;
  Q_EMIT services_.findingsDropped();
  settle();
  EXPECT_EQ(row(view, "old-macbook")->badge(), nullptr);
  EXPECT_EQ(view.findChild<QLabel*>("footerCount"), nullptr);
  // A screen made afterwards shows none either.
  SourcesView later(services_, env_);
  later.show();
  settle();
  EXPECT_EQ(row(later, "old-macbook")->badge(), nullptr);
  EXPECT_EQ(later.findChild<QLabel*>("footerCount"), nullptr);
  // A new analysis brings them back.
  services_.current = true;
  Q_EMIT services_.deletionChanged();
  Q_EMIT services_.changed();
  settle();
  EXPECT_NE(row(view, "old-macbook")->badge(), nullptr);
  EXPECT_NE(view.findChild<QLabel*>("footerCount"), nullptr);
}

// A check under way is making the verdicts again: a screen made meanwhile
// shows none of the earlier ones, nor their count, and one already open
// stops showing them when the check starts; both show the new ones.
TEST_F(SourcesViewTest, VerdictsACheckIsMakingAgainAreNotShown) {
  fill();
  SourcesView open(services_, env_);
  present(open);
  ASSERT_NE(row(open, "old-macbook")->badge(), nullptr);
  services_.analyzing = true;
  Q_EMIT services_.changed();
  settle();
  SourcesView made(services_, env_);
  present(made);
  for (SourcesView* view : {&open, &made}) {
    EXPECT_EQ(row(*view, "old-macbook")->badge(), nullptr);
    EXPECT_EQ(row(*view, "local-messages")->badge(), nullptr);
    EXPECT_EQ(view->findChild<QLabel*>("footerCount"), nullptr);
    EXPECT_NE(view->findChild<QWidget*>("exportDryRunButton"), nullptr);
  }
  test::saveScreenshot(made, "sources-made-during-a-check");
  // The check ends with verdicts equal to the earlier ones.
  services_.analyzing = false;
  Q_EMIT services_.changed();
  Q_EMIT services_.deletionChanged();
  settle();
  for (SourcesView* view : {&open, &made}) {
    EXPECT_NE(row(*view, "old-macbook")->badge(), nullptr);
    ASSERT_NE(view->findChild<QLabel*>("footerCount"), nullptr);
    EXPECT_EQ(view->findChild<QLabel*>("footerCount")->text(), "2 of 4 archives verified redundant");
  }
}

TEST_F(SourcesViewTest, AtTheSmallestWindowNoHeaderButtonIsCut) {
  services_.list = {source("a", SourceFormat::liveChatDB, std::nullopt, 1.6e9)};
  SourcesView view(services_, env_);
  // The main window's smallest width less the sidebar.
  for (const int width : {690, 1100}) {
    view.resize(width, 560);
    view.show();
    settle();
    auto* header = view.findChild<QWidget*>("sourcesHeader");
    ASSERT_NE(header, nullptr);
    for (auto* button : header->findChildren<QPushButton*>()) {
      const QRect inHeader(button->mapTo(header, QPoint(0, 0)), button->size());
      EXPECT_GE(button->width(), button->sizeHint().width()) << width << " " << button->text().toStdString();
      EXPECT_TRUE(QRect(QPoint(0, 0), header->size()).contains(inHeader))
          << width << " " << button->text().toStdString();
    }
    test::saveScreenshot(view, QStringLiteral("sources-header-%1").arg(width));
  }
}

TEST_F(SourcesViewTest, HeaderButtonsAndTheFirstDisplay) {
  services_.list = {source("a", SourceFormat::liveChatDB, std::nullopt, 1.6e9)};
  SourcesView view(services_, env_);
  view.show();
  settle();
  EXPECT_EQ(services_.deletionRuns, 1);  // no report yet
  EXPECT_EQ(services_.duplicateRuns, 1);
  ASSERT_NE(view.findChild<QPushButton*>("connectMessagesButton"), nullptr);
  QTest::mouseClick(view.findChild<QPushButton*>("scanAllButton"), Qt::LeftButton);
  EXPECT_EQ(services_.scans, 1);
  EXPECT_EQ(view.findChild<QWidget*>("readyBanner"), nullptr);
  services_.thisMac = true;
  services_.setRunning(true);
  settle();
  EXPECT_EQ(view.findChild<QPushButton*>("connectMessagesButton"), nullptr);
  EXPECT_FALSE(view.findChild<QPushButton*>("scanAllButton")->isEnabled());
  EXPECT_NE(view.findChild<QWidget*>("runProgress"), nullptr);
  QTest::mouseClick(view.findChild<QPushButton*>("checkSafetyButton"), Qt::LeftButton);
  EXPECT_EQ(services_.deletionRuns, 2);
  EXPECT_EQ(services_.duplicateRuns, 2);
  std::unique_ptr<QMenu> menu(view.contextMenuFor(services_.list[0], nullptr));
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), "Remove from registry");
  menu->actions()[0]->trigger();
  ASSERT_EQ(workspace_->openedUrls.size(), 1u);
  menu->actions()[1]->trigger();
  EXPECT_EQ(services_.removed, std::vector<std::string>{"a"});
}

TEST_F(SourcesViewTest, TheAddSheetChecksInOrderAndAReplacedIDKeepsItsPlace) {
  services_.list = {source("a", SourceFormat::liveChatDB), source("b", SourceFormat::liveChatDB)};
  tessaly::test::TempDir dir;
  // An id is registered again only for its own folder.
  services_.list[0].path = dir.path();
  SourcesView view(services_, env_);
  view.show();
  settle();
  QTest::mouseClick(view.findChild<QPushButton*>("addSourceButton"), Qt::LeftButton);
  AddSourceView* sheet = view.addSheet();
  ASSERT_NE(sheet, nullptr);
  EXPECT_FALSE(sheet->addButton()->isEnabled());
  EXPECT_FALSE(sheet->pathWarning()->isVisible());
  EXPECT_EQ(sheet->formatPicker()->count(), 3);
  QTest::keyClicks(sheet->idField(), "a");
  QTest::keyClicks(sheet->ownerField(), "..");
  QTest::keyClicks(sheet->pathField(), QString::fromStdString(dir.path() + "/missing"));
  EXPECT_FALSE(sheet->addButton()->isEnabled());
  EXPECT_TRUE(sheet->problemLabel()->isVisible());
  // Kept as typed, blanks and capitals too; not "Ann", whose key would be
  // the one of the owner "ann" of the other source.
  sheet->ownerField()->setText(" Bea ");
  EXPECT_TRUE(sheet->pathWarning()->isVisible());
  test::saveScreenshot(*sheet, "sources-add-sheet-missing-path");
  EXPECT_FALSE(sheet->addButton()->isEnabled());
  dialogs_->answers.push_back(QString::fromStdString(dir.path()));
  QTest::mouseClick(sheet->chooseButton(), Qt::LeftButton);
  EXPECT_EQ(sheet->pathField()->text().toStdString(), dir.path());
  EXPECT_FALSE(sheet->pathWarning()->isVisible());
  EXPECT_TRUE(sheet->addButton()->isEnabled());
  sheet->labelField()->setText(" ");
  sheet->formatPicker()->setCurrentIndex(2);
  QTest::mouseClick(sheet->addButton(), Qt::LeftButton);
  settle();
  ASSERT_EQ(services_.list.size(), 2u);
  EXPECT_EQ(services_.list[0].id, "a");  // replaced in place
  EXPECT_EQ(services_.list[0].owner, " Bea ");
  EXPECT_EQ(services_.list[0].label, std::optional<std::string>(" "));
  EXPECT_EQ(services_.list[0].format, SourceFormat::iosDeviceBackup);
  EXPECT_EQ(view.addSheet(), nullptr);
}

TEST_F(SourcesViewTest, WhichArchivePanelShowsTheStoredForm) {
  services_.list = {source("a", SourceFormat::liveChatDB)};
  services_.pending = "sam";
  SourcesView view(services_, env_);
  view.resize(900, 500);
  view.show();
  settle();
  auto* panel = view.findChild<WhichArchivePanel*>();
  ASSERT_NE(panel, nullptr);
  const auto adds = panel->findChildren<QPushButton*>("addToArchiveButton");
  ASSERT_EQ(adds.size(), 2);
  EXPECT_EQ(adds[0]->text(), "Add to \"ann\"");
  EXPECT_FALSE(panel->startButton()->isEnabled());
  // The whole placeholder fits the field.
  QLineEdit* field = panel->nameField();
  EXPECT_EQ(field->width(), 260);
  QStyleOptionFrame frame;
  frame.initFrom(field);
  const QRect text = field->style()->subElementRect(QStyle::SE_LineEditContents, &frame, field);
  EXPECT_LE(field->fontMetrics().horizontalAdvance(field->placeholderText()), text.width() - 4);
  test::saveScreenshot(view, "sources-which-archive-empty");
  QTest::keyClicks(panel->nameField(), "  ");
  EXPECT_FALSE(panel->startButton()->isEnabled());
  panel->nameField()->setText("..");
  EXPECT_FALSE(panel->startButton()->isEnabled());
  panel->nameField()->setText(" Home/Office");
  EXPECT_TRUE(panel->startButton()->isEnabled());
  EXPECT_EQ(panel->storedFormLabel()->text(), "Stored as \"home_office\"");
  test::saveScreenshot(view, "sources-which-archive");
  QTest::mouseClick(panel->startButton(), Qt::LeftButton);
  QTest::mouseClick(adds[1], Qt::LeftButton);
  EXPECT_EQ(services_.confirmed, (std::vector<std::string>{" Home/Office", "bob"}));
}

TEST_F(SourcesViewTest, TheEmptyState) {
  SourcesView view(services_, env_);
  view.resize(900, 700);
  view.show();
  settle();
  ASSERT_NE(view.findChild<QWidget*>("sourcesEmptyState"), nullptr);
  EXPECT_FALSE(view.findChild<QPushButton*>("scanAllButton")->isEnabled());
  EXPECT_FALSE(view.findChild<QPushButton*>("checkSafetyButton")->isEnabled());
  test::saveScreenshot(view, "sources-empty");
  QTest::mouseClick(view.findChild<QPushButton*>("emptyConnectButton"), Qt::LeftButton);
  EXPECT_EQ(services_.connects, 1);
  QTest::mouseClick(view.findChild<QPushButton*>("joinArchiveButton"), Qt::LeftButton);
  EXPECT_EQ(services_.households, 1);
  QTest::mouseClick(view.findChild<QPushButton*>("emptyAddSourceButton"), Qt::LeftButton);
  EXPECT_NE(view.addSheet(), nullptr);
  view.addSheet()->reject();
  settle();
  services_.databaseExists = false;
  Q_EMIT services_.changed();
  settle();
  EXPECT_EQ(view.findChild<QPushButton*>("emptyConnectButton"), nullptr);
  EXPECT_NE(view.findChild<QWidget*>("noMessagesDatabase"), nullptr);
  test::saveScreenshot(view, "sources-empty-no-database");
}

// On the real model over a temporary home.
TEST(SourcesAppModelTest, RemoveRewritesTheListAndAnUnreadableListStaysAsItWas) {
  test::AppModelHome home;
  home.makeLiveMessages(20);
  home.registerLiveSource("local-messages", "ann");
  auto app = home.makeModel();
  auto dialogs = std::make_shared<test::FakeFileDialogs>();
  AppEnvironment env = home.environment();
  env.fileDialogs = dialogs;
  {
    SourcesView view(*app, env);
    view.show();
    settle();
    std::unique_ptr<QMenu> menu(view.contextMenuFor(app->registry()->sources.at(0), nullptr));
    menu->actions()[1]->trigger();
    settle();
    EXPECT_TRUE(app->registry()->sources.empty());
    EXPECT_EQ(tessaly::SourceRegistry::load(home.setting("sources.json"))->sources.size(), 0u);
  }

  test::AppModelHome broken;
  broken.writeSetting("sources.json", "{ this is not json");
  const std::string before = "{ this is not json";
  auto brokenApp = broken.makeModel();
  SourcesView view(*brokenApp, broken.environment());
  view.show();
  settle();
  tessaly::Source added;
  added.id = "x";
  added.owner = "ann";
  added.path = broken.home;
  added.format = SourceFormat::macosMessagesFolder;
  brokenApp->registry()->add(added);
  brokenApp->announceRegistryChange();
  std::unique_ptr<QMenu> menu(view.contextMenuFor(added, nullptr));
  menu->actions()[1]->trigger();
  settle();
  ASSERT_TRUE(brokenApp->lastError());
  EXPECT_NE(brokenApp->lastError()->find("refusing to overwrite"), std::string::npos) << *brokenApp->lastError();
  std::ifstream in(broken.setting("sources.json"));
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_EQ(bytes.str(), before);
}

// This computer's Messages folder registered under another id (here through
// a symbolic link): the header offers no "Connect Messages", whose click
// could only be refused. Removed, the offer comes back.
TEST(SourcesAppModelTest, NoConnectOfferForAFolderRegisteredUnderAnotherId) {
  test::AppModelHome home;
  home.makeLiveMessages(3);
  std::filesystem::create_directories(home.home + "/copies");
  std::filesystem::create_symlink(home.messages, home.home + "/copies/Messages");
  tessaly::Source copied;
  copied.id = "macbook";
  copied.owner = "ann";
  copied.path = home.home + "/copies/Messages";
  copied.format = SourceFormat::macosMessagesFolder;
  std::filesystem::create_directories(home.settings);
  tessaly::SourceRegistry(home.setting("sources.json"), {copied}).save();
  auto app = home.makeModel();
  SourcesView view(*app, home.environment());
  view.resize(900, 500);
  view.show();
  settle();
  EXPECT_EQ(view.findChild<QPushButton*>("connectMessagesButton"), nullptr);
  test::saveScreenshot(view, "sources-folder-registered-under-another-id");
  app->sources().removeSource("macbook");
  settle();
  EXPECT_NE(view.findChild<QPushButton*>("connectMessagesButton"), nullptr);
}

// On the real model: a screen made while Check Safety runs (the user went
// to another screen and back) shows no badge and no count until the check
// has ended, also where the verdicts it redoes were outdated by a scan.
TEST(SourcesAppModelTest, AScreenMadeDuringACheckShowsNoVerdictsUntilItEnds) {
  test::AppModelHome home;
  home.makeLiveMessages(30);
  home.registerLiveSource("local-messages", "ann");
  auto manual = std::make_shared<ManualExecutor>();
  home.executor = manual;
  auto app = home.makeModel();
  const auto drain = [&] {
    for (int i = 0; i < 10; ++i) {
      settle();
      manual->runAll();
    }
    settle();
  };
  drain();
  app->sources().scanAll(std::nullopt, false, false);
  drain();
  app->sources().analyzeDeletion();
  drain();
  ASSERT_TRUE(app->sources().deletion());
  ASSERT_TRUE(app->sources().deletionCurrent());
  const auto shown = [](SourcesView& view) {
    SourceRow* r = view.findChild<SourceRow*>();
    return r != nullptr && r->badge() != nullptr;
  };
  for (const bool scannedBefore : {false, true}) {
    SCOPED_TRACE(scannedBefore ? "verdicts outdated by a scan" : "verdicts of the archive as it is");
    if (scannedBefore) {
      app->sources().scanAll(std::nullopt, false, false);
      drain();
      ASSERT_FALSE(app->sources().deletionCurrent());
    }
    app->sources().analyzeDeletion();
    ASSERT_TRUE(app->sources().isAnalyzing());
    EXPECT_FALSE(app->sources().deletionCurrent());
    SourcesView view(*app, home.environment());
    view.resize(900, 500);
    view.show();
    settle();
    EXPECT_FALSE(shown(view));
    EXPECT_EQ(view.findChild<QLabel*>("footerCount"), nullptr);
    test::saveScreenshot(view, scannedBefore ? "sources-during-a-check-after-a-scan" : "sources-during-a-check");
    drain();
    EXPECT_FALSE(app->sources().isAnalyzing());
    EXPECT_TRUE(app->sources().deletionCurrent());
    EXPECT_TRUE(shown(view));
    EXPECT_NE(view.findChild<QLabel*>("footerCount"), nullptr);
  }
}

// On the real model: every source scanned, then what deleting each would
// lose checked, both to their end.
void scanAndCheck(AppModel& app, bool copyAttachments = true) {
  app.sources().scanAll(std::nullopt, copyAttachments, false);
  test::settle();
  app.sources().analyzeDeletion();
  test::settle();
}

// This computer's Messages folder ("local-messages") and a copy of it
// ("old-mac"), both ann's, registered; the copy's path.
std::string registerThisMacAndItsCopy(test::AppModelHome& home) {
  const std::string copy = home.home + "/old-mac/Messages";
  std::filesystem::create_directories(copy);
  std::filesystem::copy(home.messages, copy, std::filesystem::copy_options::recursive);
  tessaly::Source live;
  live.id = "local-messages";
  live.owner = "ann";
  live.path = home.messages;
  live.format = SourceFormat::liveChatDB;
  live.label = tessaly::Source::thisMacLabel;
  tessaly::Source old;
  old.id = "old-mac";
  old.owner = "ann";
  old.path = copy;
  old.format = SourceFormat::macosMessagesFolder;
  std::filesystem::create_directories(home.settings);
  tessaly::SourceRegistry(home.setting("sources.json"), {live, old}).save();
  return copy;
}

// On the real model: this computer's Messages folder and a copy of it, both
// archived. The folder in use, safe by its content, reads "Do not delete"
// with the reason the dry-run script keeps it; the copy reads "Verified
// redundant"; the footer counts only the copy.
TEST(SourcesAppModelTest, TheFolderInUseReadsDoNotDeleteWithItsReason) {
  test::AppModelHome home;
  home.makeLiveMessages(30);
  registerThisMacAndItsCopy(home);
  auto app = home.makeModel();
  scanAndCheck(*app);
  ASSERT_TRUE(app->sources().deletion());
  SourcesView view(*app, home.environment());
  view.resize(900, 600);
  view.show();
  settle();
  const auto badgeOf = [&](const std::string& id) -> DeletionVerdictBadge* {
    for (auto* r : view.findChildren<SourceRow*>())
      if (r->source().id == id) return r->badge();
    return nullptr;
  };
  DeletionVerdictBadge* inUse = badgeOf("local-messages");
  ASSERT_NE(inUse, nullptr);
  ASSERT_NE(badgeOf("old-mac"), nullptr);
  EXPECT_EQ(inUse->findChild<QLabel*>("verdictTitle")->text(), "Do not delete");
  EXPECT_EQ(badgeOf("old-mac")->findChild<QLabel*>("verdictTitle")->text(), "Verified redundant");
  ASSERT_NE(view.findChild<QLabel*>("footerCount"), nullptr);
  EXPECT_EQ(view.findChild<QLabel*>("footerCount")->text(), "1 of 2 archives verified redundant");
  QTest::mouseClick(inUse->button(), Qt::LeftButton);
  settle();
  QStringList shown;
  for (const QLabel* line : inUse->findChild<QWidget*>("verdictDetails")->findChildren<QLabel*>()) shown << line->text();
  EXPECT_TRUE(shown.filter("this is the Messages folder in use").size() == 1) << shown.join("\n").toStdString();
  test::saveScreenshot(view, "sources-folder-in-use-real");
}

// On the real model: a copy of this computer's Messages, verified redundant
// and holding the same messages as the folder. Then its folder or the
// owner's attachment store changes with no run to write a report (a message
// appended, an archived file gone): once the screen looks again (shown
// again, restored from a minimized window, or its tick), the badge and the
// footer's count are gone, as the export would refuse the script, and so are
// the duplicate notes and the identical-content header, which the archive's
// record of the folders no longer backs; asking for the comparison again
// does not bring them back before a run does, and a run does. Looking
// without a change keeps them all. Background work answers after the step
// that asked for it has ended, as on the window's thread.
TEST(SourcesAppModelTest, VerdictsGoWhenTheFoldersTheyWereMadeFromChange) {
  std::shared_ptr<ManualExecutor> manual;
  const auto drain = [&manual] { drainJobs(*manual); };
  using Step = std::function<void(SourcesView&, const std::string& copy, const std::string& root)>;
  const Step appendMessage = [](SourcesView&, const std::string& copy, const std::string&) {
    tessaly::test::execFile(
        copy + "/chat.db",
        "INSERT INTO message (guid, text, handle_id, service, date, date_read, date_delivered, is_from_me, "
        "is_delivered, is_finished, is_read) SELECT 'ONLY-IN-COPY', 'only here', handle_id, service, "
        "date + 1000000000, date_read, 0, is_from_me, 1, 1, 1 FROM message ORDER BY ROWID DESC LIMIT 1; "
        "INSERT INTO chat_message_join (chat_id, message_id) SELECT chat_id, (SELECT MAX(ROWID) FROM message) "
        "FROM chat_message_join ORDER BY message_id DESC LIMIT 1;");
  };
  const Step removeArchivedFile = [](SourcesView&, const std::string&, const std::string& root) {
    const std::string objects =
        tessaly::ArchiveLayout::objectsFolder(tessaly::ArchiveLayout(root).attachmentsFolder("ann"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(objects))
      if (entry.is_regular_file()) {
        std::filesystem::remove(entry.path());
        return;
      }
    FAIL() << "no archived attachment under " << objects;
  };
  const Step showAgain = [](SourcesView& view, const std::string&, const std::string&) {
    view.hide();
    view.show();
  };
  // The window minimized overnight while the folder changes, and restored
  // in the morning.
  const Step minimizedWhileAppending = [&appendMessage, &drain](SourcesView& view, const std::string& copy,
                                                                const std::string& root) {
    view.showMinimized();
    drain();
    appendMessage(view, copy, root);
  };
  const Step restored = [](SourcesView& view, const std::string&, const std::string&) { view.showNormal(); };
  const Step tick = [](SourcesView& view, const std::string&, const std::string&) {
    auto* ticker = view.findChild<QTimer*>("agoTicker");
    ASSERT_NE(ticker, nullptr);
    ASSERT_TRUE(QMetaObject::invokeMethod(ticker, "timeout"));
  };
  const std::vector<std::tuple<std::string, Step, Step>> cases = {
      {"a message appended, shown again", appendMessage, showAgain},
      {"a message appended, the page's tick", appendMessage, tick},
      {"an archived attachment gone, the page's tick", removeArchivedFile, tick},
      {"a message appended while minimized, restored", minimizedWhileAppending, restored},
  };
  int n = 0;
  for (const auto& [name, change, look] : cases) {
    SCOPED_TRACE(name);
    test::AppModelHome home;
    home.makeLiveMessages(30, 3);
    const std::string copy = registerThisMacAndItsCopy(home);
    manual = std::make_shared<ManualExecutor>();
    home.executor = manual;
    auto app = home.makeModel();
    drain();
    app->sources().scanAll();
    drain();
    app->sources().analyzeDeletion();
    drain();
    ASSERT_TRUE(app->sources().deletion());
    SourcesView view(*app, home.environment());
    view.resize(900, 600);
    view.show();
    drain();
    const auto redundant = [&] {
      for (auto* r : view.findChildren<SourceRow*>())
        if (r->source().id == "old-mac" && r->badge() != nullptr)
          return r->badge()->findChild<QLabel*>("verdictTitle")->text() == "Verified redundant";
      return false;
    };
    const auto looked = [&] {
      look(view, copy, app->destinationRoot());
      drain();
    };
    const auto notes = [&] { return view.findChildren<QWidget*>("duplicateNote").size(); };
    ASSERT_TRUE(redundant());
    ASSERT_NE(view.findChild<QLabel*>("footerCount"), nullptr);
    ASSERT_GT(notes(), 0);
    ASSERT_NE(view.findChild<QWidget*>("identicalBanner"), nullptr);
    looked();
    EXPECT_TRUE(redundant());
    EXPECT_NE(view.findChild<QLabel*>("footerCount"), nullptr);
    EXPECT_GT(notes(), 0);
    EXPECT_NE(view.findChild<QWidget*>("identicalBanner"), nullptr);

    change(view, copy, app->destinationRoot());
    looked();
    EXPECT_TRUE(app->sources().deletion());
    EXPECT_FALSE(app->sources().deletionCurrent());
    EXPECT_FALSE(redundant());
    EXPECT_EQ(view.findChild<QLabel*>("footerCount"), nullptr);
    EXPECT_EQ(notes(), 0);
    EXPECT_EQ(view.findChild<QWidget*>("identicalBanner"), nullptr);
    // Made again from the same record, they would say the same.
    app->sources().analyzeDuplicates();
    drain();
    EXPECT_EQ(notes(), 0);
    EXPECT_EQ(view.findChild<QWidget*>("identicalBanner"), nullptr);
    test::saveScreenshot(view, QString("sources-verdicts-gone-after-a-change-%1").arg(++n));

    // A run writes a new record: the sources are compared again.
    app->sources().scanAll();
    drain();
    EXPECT_GT(notes(), 0);
  }
}

// On the real model: a copy of this computer's Messages, compared as
// holding the same messages as the folder, then a run (the night's, or Scan
// All) that outdates the last Check Safety without making it again, and
// compares the sources anew. The copy's folder then changes with no run (a
// message appended): once the page looks again, the duplicate notes and the
// identical-content header, which the record of the folders no longer
// backs, are gone as they are while the check is current.
TEST(SourcesAppModelTest, DuplicateNotesGoWhenTheFoldersChangeAfterARunOutdatedTheCheck) {
  std::shared_ptr<ManualExecutor> manual = std::make_shared<ManualExecutor>();
  const auto drain = [&manual] { drainJobs(*manual); };
  test::AppModelHome home;
  home.makeLiveMessages(30, 3);
  const std::string copy = registerThisMacAndItsCopy(home);
  home.executor = manual;
  auto app = home.makeModel();
  drain();
  app->sources().scanAll();
  drain();
  app->sources().analyzeDeletion();
  drain();
  ASSERT_TRUE(app->sources().deletionCurrent());
  SourcesView view(*app, home.environment());
  view.resize(900, 600);
  view.show();
  drain();
  const auto notes = [&] { return view.findChildren<QWidget*>("duplicateNote").size(); };
  ASSERT_GT(notes(), 0);

  app->sources().scanAll();
  drain();
  ASSERT_FALSE(app->sources().deletionCurrent());
  ASSERT_GT(notes(), 0);
  ASSERT_NE(view.findChild<QWidget*>("identicalBanner"), nullptr);

  tessaly::test::execFile(
      copy + "/chat.db",
      "INSERT INTO message (guid, text, handle_id, service, date, date_read, date_delivered, is_from_me, "
      "is_delivered, is_finished, is_read) SELECT 'ONLY-IN-COPY', 'only here', handle_id, service, "
      "date + 1000000000, date_read, 0, is_from_me, 1, 1, 1 FROM message ORDER BY ROWID DESC LIMIT 1; "
      "INSERT INTO chat_message_join (chat_id, message_id) SELECT chat_id, (SELECT MAX(ROWID) FROM message) "
      "FROM chat_message_join ORDER BY message_id DESC LIMIT 1;");
  auto* ticker = view.findChild<QTimer*>("agoTicker");
  ASSERT_NE(ticker, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(ticker, "timeout"));
  drain();
  view.hide();
  view.show();
  drain();
  EXPECT_EQ(notes(), 0);
  EXPECT_EQ(view.findChild<QWidget*>("identicalBanner"), nullptr);
  test::saveScreenshot(view, "sources-notes-gone-after-a-run-and-a-change");
}

// On the real model, the page left open: a copy of this computer's Messages
// on a drive, read "Ready", then a run (the night's) and the drive taken
// away (its folder gone). Once the page looks again (its tick, the window
// restored) the copy's dot no longer says "Ready".
TEST(SourcesAppModelTest, AFolderGoneSinceTheLastLookIsNotShownReady) {
  std::shared_ptr<ManualExecutor> manual = std::make_shared<ManualExecutor>();
  const auto drain = [&manual] { drainJobs(*manual); };
  test::AppModelHome home;
  home.makeLiveMessages(30, 3);
  const std::string copy = registerThisMacAndItsCopy(home);
  home.executor = manual;
  auto app = home.makeModel();
  drain();
  app->sources().scanAll();
  drain();
  SourcesView view(*app, home.environment());
  view.resize(900, 600);
  view.show();
  drain();
  const auto dotOf = [&](const std::string& id) -> std::string {
    for (auto* r : view.findChildren<SourceRow*>())
      if (r->source().id == id) return r->findChild<QWidget*>("statusDot")->property("tint").toString().toStdString();
    return "no row";
  };
  ASSERT_EQ(dotOf("old-mac"), "green");
  app->sources().scanAll();
  drain();
  ASSERT_EQ(dotOf("old-mac"), "green");

  std::filesystem::rename(home.home + "/old-mac", home.home + "/drive-taken-away");
  auto* ticker = view.findChild<QTimer*>("agoTicker");
  ASSERT_NE(ticker, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(ticker, "timeout"));
  drain();
  view.showMinimized();
  drain();
  view.showNormal();
  drain();
  EXPECT_NE(dotOf("old-mac"), "green");
  test::saveScreenshot(view, "sources-folder-gone-after-a-run");
}

// On the real model, after a run outdated the last Check Safety and the
// sources were compared anew: while their folders hold what they held when
// compared, the page's looks (its tick, shown again, restored) keep the
// duplicate notes and the identical-content header, and draw nothing again.
TEST(SourcesAppModelTest, DuplicateNotesOfARunStayOverLooksWhileTheirFoldersDoNotChange) {
  std::shared_ptr<ManualExecutor> manual = std::make_shared<ManualExecutor>();
  const auto drain = [&manual] { drainJobs(*manual); };
  test::AppModelHome home;
  home.makeLiveMessages(30, 3);
  registerThisMacAndItsCopy(home);
  home.executor = manual;
  auto app = home.makeModel();
  drain();
  app->sources().scanAll();
  drain();
  app->sources().analyzeDeletion();
  drain();
  SourcesView view(*app, home.environment());
  view.resize(900, 600);
  view.show();
  drain();
  app->sources().scanAll();
  drain();
  ASSERT_FALSE(app->sources().deletionCurrent());
  const auto notes = [&] { return view.findChildren<QWidget*>("duplicateNote").size(); };
  ASSERT_GT(notes(), 0);
  ASSERT_NE(view.findChild<QWidget*>("identicalBanner"), nullptr);
  const QPointer<QWidget> drawn = view.findChild<QWidget*>("sourcesContent");

  auto* ticker = view.findChild<QTimer*>("agoTicker");
  ASSERT_NE(ticker, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(ticker, "timeout"));
  drain();
  view.hide();
  view.show();
  drain();
  view.showMinimized();
  drain();
  view.showNormal();
  drain();
  EXPECT_GT(notes(), 0);
  EXPECT_NE(view.findChild<QWidget*>("identicalBanner"), nullptr);
  EXPECT_FALSE(drawn.isNull());
  test::saveScreenshot(view, "sources-notes-kept-after-a-run");
}

// The owner's archive put back, behind the app, to an older state that
// holds none of the copy's messages (the store file alone restored, as a
// file restore or a synced folder does it; STATUS.json left as it was):
// the badge must not go on calling the copy redundant once the screen looks
// again, since a check made now says it is not.
TEST(SourcesAppModelTest, VerdictsGoWhenTheArchiveIsPutBackToAnOlderState) {
  test::AppModelHome home;
  home.makeLiveMessages(30, 3);
  registerThisMacAndItsCopy(home);
  auto app = home.makeModel();
  const std::string store = tessaly::ArchiveLayout(app->destinationRoot()).storePath("ann");
  // The archive as it was before its first run, kept aside.
  const std::string older = home.home + "/older-vorp.db";
  { tessaly::VorpStore empty(older); }
  scanAndCheck(*app);
  ASSERT_TRUE(app->sources().deletion());
  SourcesView view(*app, home.environment());
  view.resize(900, 600);
  view.show();
  test::settle();
  settle();
  const auto redundant = [&] {
    for (auto* r : view.findChildren<SourceRow*>())
      if (r->source().id == "old-mac" && r->badge() != nullptr)
        return r->badge()->findChild<QLabel*>("verdictTitle")->text() == "Verified redundant";
    return false;
  };
  ASSERT_TRUE(redundant());

  for (const char* suffix : {"-wal", "-shm", "-journal"}) std::filesystem::remove(store + suffix);
  std::filesystem::rename(older, store);
  auto* ticker = view.findChild<QTimer*>("agoTicker");
  ASSERT_NE(ticker, nullptr);
  ASSERT_TRUE(QMetaObject::invokeMethod(ticker, "timeout"));
  test::settle();
  settle();
  EXPECT_FALSE(app->sources().deletionCurrent());
  EXPECT_FALSE(redundant());
  // What holds now: a check made again no longer calls the copy redundant.
  app->sources().analyzeDeletion();
  test::settle();
  settle();
  EXPECT_FALSE(redundant()) << "a fresh check still calls it redundant: the setup shows nothing";
}

TEST(SourcesAppModelTest, TheDryRunScriptIsWrittenThroughTheFileDialog) {
  test::AppModelHome home;
  home.makeLiveMessages(30);
  home.registerLiveSource("local-messages", "ann");
  auto app = home.makeModel();
  scanAndCheck(*app, false);
  ASSERT_TRUE(app->sources().deletion());
  auto dialogs = std::make_shared<test::FakeFileDialogs>();
  AppEnvironment env = home.environment();
  env.fileDialogs = dialogs;
  SourcesView view(*app, env);
  view.resize(900, 500);
  view.show();
  settle();
  test::saveScreenshot(view, "sources-with-report");
  const std::string script = home.home + "/tessaly-dry-run.sh";
  dialogs->answers.push_back(std::nullopt);  // cancelled: nothing written, nothing said
  QTest::mouseClick(view.findChild<QPushButton*>("exportDryRunButton"), Qt::LeftButton);
  EXPECT_FALSE(app->lastError());
  dialogs->answers.push_back(QString::fromStdString(script));
  QTest::mouseClick(view.findChild<QPushButton*>("exportDryRunButton"), Qt::LeftButton);
  ASSERT_EQ(dialogs->requests.size(), 2u);
  EXPECT_EQ(dialogs->requests[1].path, "tessaly-dry-run.sh");
  EXPECT_EQ(dialogs->requests[1].title, "");
  EXPECT_EQ(dialogs->requests[1].message, "This script deletes nothing as written — every line is commented out.");
  std::ifstream in(script);
  ASSERT_TRUE(in.good());
  std::string line;
  int lines = 0;
  while (std::getline(in, line)) {
    ++lines;
    const auto first = line.find_first_not_of(" \t");
    if (first == std::string::npos || line[first] == '#') continue;
    for (const char* destructive : {"rm ", "rm\t", "rmdir", "mv ", "unlink", "shred", "trash"})
      EXPECT_EQ(line.find(destructive), std::string::npos) << line;
  }
  EXPECT_GT(lines, 0);
  EXPECT_EQ(std::system(("bash -n '" + script + "'").c_str()), 0);
  EXPECT_EQ(dialogs->saved, std::vector<QString>{QString::fromStdString(script)});

  // Pointed into the archive's folder: refused, and the next dialog does not
  // start there.
  const std::string inside = app->destinationRoot() + "/ann/tessaly-dry-run.sh";
  dialogs->answers.push_back(QString::fromStdString(inside));
  QTest::mouseClick(view.findChild<QPushButton*>("exportDryRunButton"), Qt::LeftButton);
  ASSERT_TRUE(app->lastError());
  EXPECT_EQ(app->lastError()->rfind("refusing to write " + inside, 0), 0u) << *app->lastError();
  EXPECT_FALSE(std::filesystem::exists(inside));
  EXPECT_EQ(dialogs->saved.size(), 1u);
}

}  // namespace
}  // namespace penwold
