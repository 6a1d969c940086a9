/*
 * Lays out a fixed-width column of labels and buttons once, in the constructor, and afterwards
 * only shows, hides and refills them. render() is the single place that does so: it reads the
 * health, report and sources models and the quit policy, lets MenuBarViewModel::status() turn the
 * report part into words, and copies the result into the labels. The connected change signals lead
 * straight to render(), so no slot patches a single label by itself. The buttons hand their work
 * on: a scan to the sources model, opening to the callback, quitting to the quit policy.
 */
#include "app/screens/status/MenuBarView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/widgets/HealthWidgets.h"
#include "app/screens/status/MenuBarViewModel.h"
#include "app/model/AppModel.h"
#include "app/theme/Theme.h"

namespace penwold {
namespace {

// Creates the label empty, since most texts depend on the status and are filled in by render();
// the name becomes the label's object name.
QLabel* text(QWidget* parent, Theme::TextStyle style, std::optional<Theme::Tint> tint, const QString& name) {
  return HealthWidgets::text(parent, QString(), style, tint, name);
}

using HealthWidgets::divider;

}  // namespace

// The model and the quit policy are kept as references, so both must outlive the view; the
// callback is moved in and may be empty.
MenuBarView::MenuBarView(AppModel& model, std::function<void()> showMainWindow, QuitAfterRun& quit, QWidget* parent)
    : QWidget(parent),
      model_(model),
      showMainWindow_(std::move(showMainWindow)),
      quit_(quit) {
  setObjectName(QStringLiteral("menuBarView"));
  setFixedWidth(MenuBarViewModel::width);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(12, 12, 12, 12);
  column->setSpacing(9);

  auto* title = text(this, Theme::TextStyle::headline, std::nullopt, QStringLiteral("title"));
  title->setText(QStringLiteral("Penwold"));
  column->addWidget(title);

  // This wording is fixed, so render() only switches the label's visibility.
  neverRun_ = text(this, Theme::TextStyle::caption, Theme::Tint::orange, QStringLiteral("neverRun"));
  neverRun_->setText(QStringLiteral("Never run"));
  column->addWidget(neverRun_);

  // The dot and the state text share a widget of their own, so one setVisible() call hides or
  // shows them together.
  stateRow_ = new QWidget(this);
  auto* row = new QHBoxLayout(stateRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(6);
  // The green is only a starting tint: render() sets the real one whenever the row is shown.
  dot_ = HealthWidgets::dot(stateRow_, QStringLiteral("green"), 8);
  state_ = text(stateRow_, Theme::TextStyle::body, std::nullopt, QStringLiteral("state"));
  state_->setFont(Theme::font(Theme::TextStyle::body, QFont::Bold));
  row->addWidget(dot_);
  row->addWidget(state_);
  // The stretch takes the spare width and keeps the dot and the text together at the left.
  row->addStretch(1);
  column->addWidget(stateRow_);
  archived_ = text(this, Theme::TextStyle::caption, Theme::Tint::secondary, QStringLiteral("archived"));
  column->addWidget(archived_);
  gaps_ = text(this, Theme::TextStyle::caption, Theme::Tint::orange, QStringLiteral("gaps"));
  column->addWidget(gaps_);
  ranElsewhere_ = text(this, Theme::TextStyle::caption, Theme::Tint::secondary, QStringLiteral("lastRunElsewhere"));
  // The width is fixed at 240 and the margins take 12 on each side, which leaves 216 for text; a
  // long computer name has to wrap instead of widening the view.
  ranElsewhere_->setWordWrap(true);
  column->addWidget(ranElsewhere_);

  column->addWidget(divider(this));
  scanButton_ = new QPushButton(QStringLiteral("Scan Now"), this);
  scanButton_->setObjectName(QStringLiteral("scanNowButton"));
  auto* open = new QPushButton(QStringLiteral("Open Penwold"), this);
  open->setObjectName(QStringLiteral("openButton"));
  column->addWidget(scanButton_);
  column->addWidget(open);
  column->addWidget(divider(this));
  auto* quitButton = new QPushButton(QStringLiteral("Quit"), this);
  quitButton->setObjectName(QStringLiteral("quitButton"));
  column->addWidget(quitButton);
  quitting_ = text(this, Theme::TextStyle::caption, Theme::Tint::secondary, QStringLiteral("quitting"));
  quitting_->setWordWrap(true);
  column->addWidget(quitting_);

  // Passes the same arguments as Scan All Sources in AppCommands, so both start the same kind of
  // run. A second run is held off by render(), which disables the button while one is going.
  connect(scanButton_, &QPushButton::clicked, this, [this] { model_.sources().scanAll(std::nullopt, true, false); });
  // Calling an empty std::function throws, hence the test.
  connect(open, &QPushButton::clicked, this, [this] {
    if (showMainWindow_) showMainWindow_();
  });
  // The view hosts the question; whether to ask at all is decided in request().
  connect(quitButton, &QPushButton::clicked, this, [this] { quit_.request(this); });
  // With this view as the receiver, Qt drops these connections when the view is destroyed, so
  // render() is never called on a deleted view.
  connect(&quit_, &QuitAfterRun::pendingChanged, this, &MenuBarView::render);
  connect(&model_, &AppModel::reportChanged, this, &MenuBarView::render);
  connect(&model_.health(), &HealthModel::lastRunElsewhereChanged, this, &MenuBarView::render);
  connect(&model_.health(), &HealthModel::activeAlertsChanged, this, &MenuBarView::render);
  connect(&model_.health(), &HealthModel::judged, this, &MenuBarView::render);
  connect(&model_.sources(), &SourcesModel::isRunningChanged, this, &MenuBarView::render);
  // The signals tell only of later changes; without this first call the labels would stay blank
  // until one of them fired.
  render();
}

void MenuBarView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Looked at in the morning with the app left open: a night since the last
  // look is judged before anything is said.
  model_.health().recheckOnShow();
  // Called even if the recheck has already led here through a signal, so the view is up to date
  // when the recheck finds nothing new to announce.
  render();
}

void MenuBarView::render() {
  // The counts are this computer's; while it has no report of its own, the
  // archive's last one is shown with the computer that made it.
  const HealthModel& health = model_.health();
  // One test on this value picks both the report and the computer name below, so the counts of an
  // own report are never shown under another computer's name. With neither an own report nor an
  // archive one, status() gets no report.
  const std::optional<tessaly::CoverageReport> own = health.ownReport();
  const auto status = MenuBarViewModel::status(own ? own : model_.report(), health.isStale(), health.activeAlerts(),
                                               own ? std::nullopt : health.lastRunElsewhere());
  neverRun_->setVisible(status.neverRun);
  stateRow_->setVisible(!status.neverRun);
  archived_->setVisible(!status.neverRun);
  // Needs no test of neverRun, because status() leaves the gaps unset whenever it reports that.
  gaps_->setVisible(status.gaps.has_value());
  ranElsewhere_->setVisible(!status.neverRun && status.ranElsewhere.has_value());
  // While nothing has run, the hidden labels keep their old texts; that does no harm, since all of
  // them are rewritten here before they are shown again.
  if (!status.neverRun) {
    HealthWidgets::setDotTint(dot_, status.dotTint);
    state_->setText(status.state);
    archived_->setText(status.archived);
    gaps_->setText(status.gaps.value_or(QString()));
    ranElsewhere_->setText(status.ranElsewhere.value_or(QString()));
  }
  // A pending quit blocks the button too, even if only a backup is being stopped: a scan started
  // now would make QuitAfterRun wait for that scan as well.
  scanButton_->setEnabled(MenuBarViewModel::scanEnabled(model_.sources().isRunning()) && !quit_.isPending());
  quitting_->setVisible(quit_.isPending());
  // The text depends on what the pending quit stopped, so it is read only while one is pending.
  if (quit_.isPending()) quitting_->setText(quit_.stoppingText());
  // Hidden rows take no room in the layout, so the height is fitted again after each change of
  // visibility.
  adjustSize();
}

}  // namespace penwold
