// Every text of the app's and the tool's tables, as the screens and commands
// show it, holds none of the words of the words table's left column: the
// first-run screens (every label, button and tooltip), the phone import's
// guide and notices, the sidebar, the sources, household and backup screens,
// the engine's texts, and qxctl's help and reports.
#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SecretStoreInMemory.h"
#include "app/model/BackupModel.h"
#include "app/platform/EngineProbe.h"
#include "app/platform/ScheduleInstaller.h"
#include "app/screens/backup/AddDestinationView.h"
#include "app/screens/backup/BackupView.h"
#include "app/screens/backup/RestoreKeyView.h"
#include "app/screens/household/HouseholdView.h"
#include "app/screens/household/JoinArchiveView.h"
#include "app/screens/household/LinkAnotherMacView.h"
#include "app/screens/household/RenameMacView.h"
#include "app/screens/onboarding/FullDiskAccessStep.h"
#include "app/screens/onboarding/WelcomeStep.h"
#include "app/screens/phoneimport/PhoneImportViewModel.h"
#include "app/screens/sources/SourcesView.h"
#include "app/shell/Sections.h"
#include "app/shell/ShownText.h"
#include "app/support/AppModelFixture.h"
#include "app/support/OnboardingFixture.h"
#include "common/PlatformWords.h"
#include "support/TempDir.h"

namespace penwold {
namespace {

// A shown text must not hold a left-hand side of the table.
void expectLinuxWords(const std::string& where, const std::string& shown) {
  for (const auto* table : {&tessaly::PlatformWords::wholeTexts(), &tessaly::PlatformWords::phrases()})
    for (const auto& [mac, unused] : *table)
      EXPECT_EQ(shown.find(mac), std::string::npos) << where << " shows \"" << shown << "\", which holds \"" << mac
                                                    << "\"";
}

// Every label, button, group box title and tooltip a user can see under the
// widget.
std::vector<std::string> widgetTexts(QWidget& root) {
  std::vector<std::string> out;
  for (QWidget* w : root.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&root)) continue;
    if (!w->toolTip().isEmpty()) out.push_back(w->toolTip().toStdString());
    if (auto* label = qobject_cast<QLabel*>(w)) out.push_back(label->text().toStdString());
    if (auto* button = qobject_cast<QAbstractButton*>(w)) out.push_back(button->text().toStdString());
    if (auto* box = qobject_cast<QGroupBox*>(w)) out.push_back(box->title().toStdString());
  }
  return out;
}

TEST(ShownWordsTest, FirstRunScreens) {
  test::OnboardingHome h;
  auto model = h.makeModel();
  auto onboarding = h.makeOnboarding(*model);
  WelcomeStep welcome(*onboarding);
  FullDiskAccessStep access(*onboarding, h.timers, FullDiskAccessStep::programPaths());
  size_t seen = 0;
  for (QWidget* screen : std::vector<QWidget*>{&welcome, &access}) {
    for (const std::string& text : widgetTexts(*screen)) {
      expectLinuxWords(screen->metaObject()->className(), text);
      ++seen;
    }
  }
  EXPECT_GT(seen, 10u);
}

// A first start with no sources, no household and no destination: the
// screens show their empty panels, which speak of this computer most.
TEST(ShownWordsTest, SourcesHouseholdAndBackupScreens) {
  test::AppModelHome h;
  auto app = h.makeModel();
  const AppEnvironment env = h.environment();
  BackupModel::Services services;
  services.executor = h.executor;
  services.secrets = std::make_shared<tessaly::SecretStoreInMemory>();
  services.clock = h.clock;
  services.service = "org.tessaly.Penwold.test";
  BackupModel backup(h.settings, "alice", services);
  SourcesView sources(*app, env);
  HouseholdView household(*app, backup, env);
  BackupView backupView(*app, backup, env);
  RenameMacView rename(
      tessaly::ContributingMac{}, [](const std::string&) {}, [] {});
  size_t seen = 0;
  for (QWidget* screen : std::vector<QWidget*>{&sources, &household, &backupView, &rename}) {
    for (const std::string& text : widgetTexts(*screen)) {
      expectLinuxWords(screen->metaObject()->className(), text);
      ++seen;
    }
  }
  EXPECT_GT(seen, 20u);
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
