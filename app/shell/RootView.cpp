#include "app/shell/RootView.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QListWidget>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/shell/ErrorBanner.h"
#include "app/screens/onboarding/FirstRun.h"
#include "app/shell/FullDiskAccessView.h"
#include "app/shell/RootScreens.h"
#include "app/shell/ScreenHost.h"
#include "app/shell/Sections.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"

namespace penwold {
namespace {

// Set on a sheet the root view closes because its condition turned false,
// so that its close is not recorded as the user's.
constexpr const char* kClosedByCondition = "penwoldClosedByCondition";

std::optional<QString> errorText(const AppModel& model) {
  if (!model.lastError()) return std::nullopt;
  return QString::fromStdString(*model.lastError());
}

}  // namespace

RootView::RootView(AppModel& model, const AppEnvironment& environment, FirstRun& firstRun, BackupModel* backup,
                   QWidget* parent)
    : QWidget(parent),
      model_(model),
      environment_(environment),
      backup_(backup),
      firstRun_(firstRun),
      sidebar_(new QListWidget(this)),
      banner_(new ErrorBanner(this)),
      host_(new ScreenHost(this)) {
  setObjectName(QStringLiteral("rootView"));
  auto* columns = new QHBoxLayout(this);
  columns->setContentsMargins(0, 0, 0, 0);
  columns->setSpacing(0);

  sidebar_->setObjectName(QStringLiteral("sidebar"));
  sidebar_->setFixedWidth(Theme::sidebarWidth);
  sidebar_->setSelectionMode(QAbstractItemView::SingleSelection);
  sidebar_->setIconSize(QSize(Theme::symbolSize, Theme::symbolSize));
  sidebar_->setFrameShape(QFrame::NoFrame);
  sidebar_->setSpacing(1);
  sidebar_->setAccessibleName(QStringLiteral("Sections"));
  // The sidebar sits on the window's colour, not on the white of a list.
  sidebar_->viewport()->setBackgroundRole(QPalette::Window);
  sidebar_->setContentsMargins(8, 10, 8, 10);
  for (const Sections::Row& row : Sections::sidebar()) {
    // The symbol turns light on the selected row's accent, drawn at the
    // size it is shown (a pixmap added to the icon would be ignored by the
    // symbol's own drawing).
    const QIcon icon = Symbols::icon(row.symbol, Theme::Tint::accent, Theme::Tint::onAccent);
    auto* item = new QListWidgetItem(icon, row.label, sidebar_);
    item->setData(Qt::UserRole, QVariant::fromValue(row.route));
    item->setData(Qt::AccessibleTextRole, row.label);
    item->setSizeHint(QSize(0, 28));
  }
  columns->addWidget(sidebar_);

  auto* detail = new QVBoxLayout;
  detail->setContentsMargins(0, 0, 0, 0);
  detail->setSpacing(0);
  detail->addWidget(banner_);
  detail->addWidget(host_, 1);
  columns->addLayout(detail, 1);

  connect(sidebar_, &QListWidget::itemSelectionChanged, this, [this] {
    if (updatingSelection_) return;
    const QList<QListWidgetItem*> selected = sidebar_->selectedItems();
    // Choosing nothing (a click in the empty part of the list, a
    // Ctrl-click on the highlighted row) keeps the section and its row.
    if (selected.isEmpty()) {
      selectRow(model_.route());
      return;
    }
    model_.setRoute(selected.first()->data(Qt::UserRole).value<Route>());
  });

  connect(&model_, &AppModel::routeChanged, this, &RootView::showRoute);
  connect(&model_, &AppModel::lastErrorChanged, this, [this] { banner_->setError(errorText(model_)); });
  connect(banner_, &ErrorBanner::dismissed, this, [this] { model_.setLastError(std::nullopt); });
  connect(&model_.health(), &HealthModel::hasFullDiskAccessChanged, this, &RootView::updateSheets);
  connect(&model_.health(), &HealthModel::dismissedFullDiskAccessPromptChanged, this, &RootView::updateSheets);
  connect(&firstRun_, &FirstRun::shouldPresentChanged, this, &RootView::updateSheets);

  banner_->setError(errorText(model_));
  showRoute();
}

void RootView::selectRow(Route route) {
  updatingSelection_ = true;
  sidebar_->setCurrentRow(Sections::sidebarIndex(route), QItemSelectionModel::ClearAndSelect);
  updatingSelection_ = false;
}

void RootView::showRoute() {
  const Route route = model_.route();
  selectRow(route);
  // Built afresh: a section shown again starts from its initial state.
  QWidget* screen = RootScreens::make(route, ScreenContext{model_, environment_, backup_}, host_);
  screen->setObjectName(Sections::key(route) + QStringLiteral("Screen"));
  if (screen->accessibleName().isEmpty()) screen->setAccessibleName(Sections::label(route));
  host_->setScreen(screen);
  Q_EMIT sectionChanged(Sections::label(route));
}

void RootView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later, once the window is on screen and the shell has raised it: a
  // sheet opened now would end up behind its own window, which then
  // ignores every click while the sheet waits unseen.
  QMetaObject::invokeMethod(this, &RootView::updateSheets, Qt::QueuedConnection);
}

QDialog* RootView::openSheet(QWidget* content, const QString& objectName) {
  auto* sheet = new QDialog(window());
  sheet->setObjectName(objectName);
  sheet->setWindowModality(Qt::WindowModal);
  sheet->setAttribute(Qt::WA_DeleteOnClose);
  sheet->setWindowTitle(QStringLiteral("Penwold"));
  auto* layout = new QVBoxLayout(sheet);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  content->setParent(sheet);
  layout->addWidget(content);
  return sheet;
}

void RootView::closeByCondition(QPointer<QDialog>& sheet) {
  if (!sheet) return;
  QDialog* closing = sheet;
  sheet = nullptr;
  closing->setProperty(kClosedByCondition, true);
  closing->done(QDialog::Accepted);
}

void RootView::updateSheets() {
  // A hidden main window shows no sheet; showing it runs this again.
  if (!window()->isVisible()) return;
  // The first-run rule decides only whether the sheet opens. A sheet that is
  // showing stays until setup is finished or put off: its first archive
  // registers a source, which turns the rule false, and the user has yet to
  // see the run's outcome, the schedule offer and Done.
  if (firstRunSheet_ && firstRun_.isFinished()) closeByCondition(firstRunSheet_);
  const bool firstRunShown = firstRunSheet_ != nullptr;
  const bool wantFirstRun = !firstRunShown && firstRun_.shouldPresent();
  // The prompt is about a database that is there but cannot be read: a
  // computer without one (most Linux desktops) has nothing to grant.
  const bool wantAccess = !firstRunShown && !wantFirstRun && !model_.health().hasFullDiskAccess() &&
                          !model_.health().dismissedFullDiskAccessPrompt() && model_.sources().messagesDatabaseExists();
  if (!wantAccess) closeByCondition(fullDiskAccessSheet_);

  if (wantFirstRun) {
    QDialog* sheet = openSheet(firstRun_.makeSheet(nullptr), QStringLiteral("firstRunSheet"));
    firstRunSheet_ = sheet;
    connect(&firstRun_, &FirstRun::closeRequested, sheet, &QDialog::reject);
    connect(sheet, &QDialog::finished, this, [this, sheet] {
      if (sheet->property(kClosedByCondition).toBool()) return;
      if (firstRunSheet_ == sheet) firstRunSheet_ = nullptr;
      firstRun_.recordSheetClosed();
      updateSheets();
    });
    sheet->open();
    raiseSheet(sheet);
  }
  if (wantAccess && !fullDiskAccessSheet_) {
    QDialog* sheet =
        openSheet(new FullDiskAccessView(model_, environment_.workspace), QStringLiteral("fullDiskAccessSheet"));
    fullDiskAccessSheet_ = sheet;
    connect(sheet, &QDialog::finished, this, [this, sheet] {
      if (sheet->property(kClosedByCondition).toBool()) return;
      if (fullDiskAccessSheet_ == sheet) fullDiskAccessSheet_ = nullptr;
      model_.health().setDismissedFullDiskAccessPrompt(true);
    });
    sheet->open();
    raiseSheet(sheet);
  }
}

void RootView::raiseSheet(QDialog* sheet) {
  sheet->raise();
  sheet->activateWindow();
}

void RootView::raiseSheets() {
  for (QDialog* sheet : {firstRunSheet_.data(), fullDiskAccessSheet_.data()})
    if (sheet && sheet->isVisible()) raiseSheet(sheet);
}

}  // namespace penwold
