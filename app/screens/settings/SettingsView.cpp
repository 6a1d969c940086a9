/*
 * Builds the fixed-width settings page from four tab widgets that are created up front and share
 * one AppModel. Callers then read or switch the page through tab() and setTab(), which convert
 * between the Tab enum and the tab index.
 */
#include "app/screens/settings/SettingsView.h"

#include <QTabWidget>
#include <QVBoxLayout>

#include "app/screens/settings/ArchiveSettingsTab.h"
#include "app/screens/settings/GeneralSettingsTab.h"
#include "app/screens/settings/PermissionsSettingsTab.h"
#include "app/screens/settings/PrivacySettingsTab.h"
#include "app/theme/Symbols.h"

namespace penwold {

SettingsView::SettingsView(AppModel& model, std::function<void()> showMainWindow, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("settingsView"));
  setWindowTitle(QStringLiteral("Settings"));
  setFixedWidth(620);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  tabs_ = new QTabWidget(this);
  tabs_->setObjectName(QStringLiteral("settingsTabs"));
  // The tabs are added in the order of the Tab enum, because tab() and setTab() cast between the
  // two: Permissions goes in second, so it is index 1 and Tab::permissions. Adding a tab here
  // without the matching change in the enum would make both select the wrong page.
  tabs_->addTab(new GeneralSettingsTab(model, showMainWindow, tabs_), Symbols::icon(QStringLiteral("gearshape")),
                QStringLiteral("General"));
  tabs_->addTab(new PermissionsSettingsTab(model, tabs_), Symbols::icon(QStringLiteral("lock.shield")),
                QStringLiteral("Permissions"));
  tabs_->addTab(new ArchiveSettingsTab(model, showMainWindow, tabs_), Symbols::icon(QStringLiteral("archivebox")),
                QStringLiteral("Archive"));
  tabs_->addTab(new PrivacySettingsTab(model, tabs_), Symbols::icon(QStringLiteral("hand.raised")),
                QStringLiteral("Privacy"));
  tabs_->setCurrentIndex(0);
  layout->addWidget(tabs_);
}

SettingsView::Tab SettingsView::tab() const { return static_cast<Tab>(tabs_->currentIndex()); }

void SettingsView::setTab(Tab tab) { tabs_->setCurrentIndex(static_cast<int>(tab)); }

}  // namespace penwold
