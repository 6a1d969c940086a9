// The scheduled-archiving panel in all five verdicts, with the Linux remedy
// (the Messages folder's permissions) and a picture of each:
// <build>/screenshots/scheduled-access-*.png.
#include "app/screens/health/ScheduledAccessPanel.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <filesystem>

#include <gtest/gtest.h>

#include "app/screens/health/ScheduledAccessState.h"
#include "common/Path.h"
#include "common/PlatformWords.h"
#include "app/support/FakeClipboard.h"
#include "app/support/FakeUserInfo.h"
#include "app/support/FakeWorkspace.h"
#include "app/support/Screenshot.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

using Verdict = tessaly::FullDiskAccessProbe::Verdict;

// One row per verdict. The first two strings and semibold describe how the panel must look;
// detail, instructions and open say whether the widget with that object name exists at all, since
// the test compares the lookup with null and does not ask about visibility.
struct VerdictCase {
  const char* name;
  Verdict verdict;
  std::string symbol;
  std::string tint;
  bool semibold;
  bool detail;
  bool instructions;
  bool open;
};

TEST(ScheduledAccessPanelTest, EveryVerdict) {
  tessaly::test::TempDir home;
  // The folder is made but no chat.db is put in it, and the panel is still expected to offer both
  // paths further down.
  std::filesystem::create_directories(tessaly::Path::join(home.path(), "Library/Messages"));
  // The test keeps its own pointers to these two fakes, so it can read back what the panel copied
  // and opened through env.
  auto clipboard = std::make_shared<test::FakeClipboard>();
  auto workspace = std::make_shared<test::FakeWorkspace>();
  AppEnvironment env;
  env.clipboard = clipboard;
  env.workspace = workspace;
  env.user = std::make_shared<test::FakeUserInfo>(home.path(), "alice", std::nullopt);
  const std::string folder = tessaly::Path::join(home.path(), "Library/Messages");

  // The three columns do not move together: not-checked has instructions and the open button but
  // no detail line, while the two blocked verdicts have all three.
  const std::vector<VerdictCase> cases = {
      {"both-can-read", Verdict::bothCanRead(120, 118), "checkmark.seal.fill", "green", false, false, false, false},
      {"scheduled-blocked", Verdict::scheduledBlocked(120, "The scheduled job could not open the database (EACCES)."),
       "exclamationmark.octagon.fill", "red", true, true, true, true},
      {"both-blocked", Verdict::bothBlocked("No readable Messages database in either context."), "lock.slash.fill",
       "orange", true, true, true, true},
      {"not-checked", Verdict::notChecked("not run yet"), "questionmark.circle", "secondary", true, false, true, true},
      {"no-database", Verdict::noMessagesDatabase(), "minus.circle", "secondary", false, false, false, false},
  };
  for (const VerdictCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Both are declared inside the loop, so each verdict starts from zero probes, and before the
    // panel, which goes on calling lambdas that hold references to them.
    int probes = 0;
    bool probing = false;
    // The panel gets functions, not values. That is what lets the test flip probing later and see
    // it at the next render without building a new panel.
    ScheduledAccessPanel::Facts facts{[&] { return c.verdict; }, [&] { return probing; }, [&] { ++probes; },
                                      [] { return std::string(); }};
    ScheduledAccessPanel panel(facts, env);
    panel.resize(560, panel.sizeHint().height());
    panel.show();
    QApplication::processEvents();
    auto* symbol = panel.findChild<QLabel*>(QStringLiteral("verdictSymbol"));
    // The icon is checked through the names the panel leaves as properties on the label, so no
    // pixels have to be compared.
    EXPECT_EQ(symbol->property("symbolName").toString().toStdString(), c.symbol);
    EXPECT_EQ(symbol->property("symbolTint").toString().toStdString(), c.tint);
    auto* headline = panel.findChild<QLabel*>(QStringLiteral("headline"));
    // The expected headline goes through PlatformWords as well; the verdict's own text need not
    // match what is shown on this platform.
    EXPECT_EQ(headline->text().toStdString(), tessaly::PlatformWords::text(c.verdict.headline()));
    EXPECT_EQ(headline->font().weight() == QFont::DemiBold, c.semibold);
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("detail")) != nullptr, c.detail);
    auto* instructions = panel.findChild<QLabel*>(QStringLiteral("instructions"));
    EXPECT_EQ(instructions != nullptr, c.instructions);
    EXPECT_EQ(panel.findChild<QPushButton*>(QStringLiteral("openButton")) != nullptr, c.open);
    if (instructions) {
      // The Linux remedy: no System Settings, no app bundle.
      EXPECT_EQ(instructions->text().indexOf("System Settings"), -1);
      // The checks rely on the order of the children: the folder first, the database second. The
      // copy buttons follow the same order, so index 1 copies the chat.db path. The size is
      // asserted before anything is indexed.
      const auto paths = panel.findChildren<QLabel*>(QStringLiteral("pathLabel"));
      ASSERT_EQ(paths.size(), 2);
      EXPECT_EQ(paths[0]->text().toStdString(), folder);
      EXPECT_EQ(paths[1]->text().toStdString(), folder + "/chat.db");
      QTest::mouseClick(panel.findChildren<QToolButton*>(QStringLiteral("copyPathButton"))[1], Qt::LeftButton);
      EXPECT_EQ(clipboard->text().toStdString(), folder + "/chat.db");
      QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("openButton")), Qt::LeftButton);
      ASSERT_FALSE(workspace->openedUrls.empty());
      // The fake workspace is shared by the whole loop, so the last entry is read rather than a
      // count. Opening leads to the folder, not to the database file inside it.
      EXPECT_EQ(workspace->openedUrls.back().toLocalFile().toStdString(), folder);
    }
    // Taken before the check button is used, so the picture shows the verdict at rest, for example
    // scheduled-access-both-can-read.
    test::saveScreenshot(panel, QStringLiteral("scheduled-access-") + c.name);
    QTest::mouseClick(panel.findChild<QPushButton*>(QStringLiteral("checkButton")), Qt::LeftButton);
    EXPECT_EQ(probes, 1);
    // The click above merely counted, as the test's probe function does no work. The running state
    // is therefore set by hand, and render() makes the panel ask its facts again.
    probing = true;
    panel.render();
    // The button is looked up anew after the render, so the check holds whether or not render()
    // keeps the old widget.
    EXPECT_EQ(panel.findChild<QPushButton*>(QStringLiteral("checkButton"))->text(), "Checking…");
    EXPECT_FALSE(panel.findChild<QPushButton*>(QStringLiteral("checkButton"))->isEnabled());
  }
}

// With no nightly run installed, a job that could read the messages
// archives nothing: where the tick would stand, the panel says the run is
// off; installed, the tick stays.
TEST(ScheduledAccessPanelTest, NoTickWhileTheNightlyRunIsOff) {
  tessaly::test::TempDir home;
  AppEnvironment env;
  env.clipboard = std::make_shared<test::FakeClipboard>();
  env.workspace = std::make_shared<test::FakeWorkspace>();
  env.user = std::make_shared<test::FakeUserInfo>(home.path(), "alice", std::nullopt);
  // Both cases share this one verdict, so any difference between them comes from the installed
  // flag alone.
  const Verdict canRead = Verdict::bothCanRead(120, 118);
  const struct {
    const char* name;
    bool installed;
    std::string symbol;
    std::string headline;
    bool detail;
  } cases[] = {
      {"schedule-off", false, "minus.circle",
       "Automatic archiving is off: no nightly run is installed, so nothing is archived unless you scan. Switch it "
       "on in Settings.",
       true},
      {"schedule-on", true, "checkmark.seal.fill", tessaly::PlatformWords::text(canRead.headline()), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The fifth function tells whether a nightly run is installed. EveryVerdict leaves it out and
    // still expects the green seal for this verdict, so an absent function must count as
    // installed.
    ScheduledAccessPanel::Facts facts{[&] { return canRead; }, [] { return false; }, [] {},
                                      [] { return std::string(); }, [&] { return c.installed; }};
    ScheduledAccessPanel panel(facts, env);
    panel.resize(560, panel.sizeHint().height());
    panel.show();
    QApplication::processEvents();
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("verdictSymbol"))->property("symbolName").toString().toStdString(),
              c.symbol);
    EXPECT_EQ(panel.findChild<QLabel*>(QStringLiteral("headline"))->text().toStdString(), c.headline);
    auto* detail = panel.findChild<QLabel*>(QStringLiteral("detail"));
    ASSERT_EQ(detail != nullptr, c.detail);
    // With the run off, the verdict is not lost: its headline moves down to the detail line. It is
    // compared here as the verdict words it, without PlatformWords.
    if (detail) EXPECT_EQ(detail->text().toStdString(), canRead.headline());
    test::saveScreenshot(panel, QStringLiteral("scheduled-access-") + c.name);
  }
}

}  // namespace
}  // namespace penwold
