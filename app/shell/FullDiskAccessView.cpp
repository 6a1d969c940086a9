/*
 * Builds a fixed-width panel that explains the missing permission and offers to open the system
 * settings, check again or go on without it. The buttons for checking and continuing, and a
 * repeating timer, call the health object of the app model. The view keeps no result of a check
 * and does not close itself. The timer is started when the view is shown and stopped when it is
 * hidden.
 */
#include "app/shell/FullDiskAccessView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/common/PlatformWords.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/ports/Workspace.h"

namespace penwold {

// Keeps a reference to the model, which must outlive the view, and a share in the workspace. The
// timer is set up here but not started.
FullDiskAccessView::FullDiskAccessView(AppModel& model, std::shared_ptr<Workspace> workspace, QWidget* parent)
    : QWidget(parent), model_(model), workspace_(std::move(workspace)), timer_(new QTimer(this)) {
  setObjectName(QStringLiteral("fullDiskAccessView"));
  setFixedWidth(520);

  auto* column = new QVBoxLayout(this);
  // With 28 on each side, the fixed width of 520 leaves 464 for the text, which is why the long
  // labels wrap.
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(16);

  auto* titleRow = new QHBoxLayout;
  titleRow->setSpacing(8);
  auto* symbol = new QLabel(this);
  symbol->setPixmap(Symbols::pixmap(QStringLiteral("lock.shield"), Theme::Tint::primary, 22, devicePixelRatioF()));
  titleRow->addWidget(symbol);
  auto* title = new QLabel(PlatformWords::text(QStringLiteral("Full Disk Access is required")), this);
  title->setObjectName(QStringLiteral("fullDiskAccessTitle"));
  title->setFont(Theme::font(Theme::TextStyle::title2, QFont::Bold));
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);

  auto* explanation = new QLabel(
      PlatformWords::text(QStringLiteral("Your message history lives in a protected folder that macOS hides from apps "
                                         "by default. Penwold needs Full Disk Access to read it.")) +
          QStringLiteral("\n\n") +
          QStringLiteral("Penwold only ever READS your message databases. It never modifies, moves, or deletes "
                         "anything in them."),
      this);
  explanation->setObjectName(QStringLiteral("fullDiskAccessExplanation"));
  explanation->setWordWrap(true);
  explanation->setFont(Theme::font(Theme::TextStyle::body));
  column->addWidget(explanation);

  auto* steps = new QVBoxLayout;
  steps->setSpacing(6);
  // Each entry gets a wrapped label of its own. The numbers are part of the texts, so adding or
  // moving a step means renumbering them by hand.
  for (const QString& step : {PlatformWords::text(QStringLiteral("1. Click the button below to open System Settings.")),
                              PlatformWords::text(QStringLiteral("2. Turn on the switch next to Penwold.")),
                              QStringLiteral("3. Come back here — this window closes automatically.")}) {
    auto* line = new QLabel(step, this);
    line->setWordWrap(true);
    Theme::style(*line, Theme::TextStyle::callout, Theme::Tint::secondary);
    steps->addWidget(line);
  }
  column->addLayout(steps);

  auto* buttons = new QHBoxLayout;
  auto* open = new QPushButton(PlatformWords::text(QStringLiteral("Open System Settings")), this);
  open->setObjectName(QStringLiteral("openSystemSettings"));
  Theme::prominent(*open);
  buttons->addWidget(open);
  auto* again = new QPushButton(QStringLiteral("Check Again"), this);
  again->setObjectName(QStringLiteral("checkAgain"));
  // In a dialog, push buttons are auto-default and take over the Enter key when focused. Turning
  // that off here and on the last button keeps both from becoming the default that way.
  again->setAutoDefault(false);
  buttons->addWidget(again);
  buttons->addStretch(1);
  auto* later = new QPushButton(QStringLiteral("Continue without it"), this);
  later->setObjectName(QStringLiteral("continueWithoutAccess"));
  later->setAutoDefault(false);
  later->setToolTip(PlatformWords::text(QStringLiteral(
      "Browse an existing archive. New scans of this Mac's Messages will not work until access is granted.")));
  buttons->addWidget(later);
  column->addLayout(buttons);

  connect(open, &QPushButton::clicked, this, [this] {
    // Whether the desktop could open it is not examined: the user can still
    // change the permissions by hand and press Check Again.
    workspace_->openUrl(
        PlatformWords::link(QString::fromLatin1(settingsLink), model_.homeFolder(), model_.configDir()));
  });
  // The same check as the timer's, without waiting for its next tick.
  connect(again, &QPushButton::clicked, this, [this] { model_.health().checkFullDiskAccess(); });
  // Only sets a flag in the model; hiding the view is left to whoever shows it.
  connect(later, &QPushButton::clicked, this, [this] { model_.health().setDismissedFullDiskAccessPrompt(true); });

  timer_->setObjectName(QStringLiteral("fullDiskAccessRecheck"));
  // The permission is granted outside this app, so the state is asked for again at each interval.
  timer_->setInterval(recheckMilliseconds);
  connect(timer_, &QTimer::timeout, this, [this] { model_.health().checkFullDiskAccess(); });
}

void FullDiskAccessView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The first automatic check comes one full interval after showing, not at once.
  timer_->start();
}

void FullDiskAccessView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Without this the checks would go on behind a hidden view.
  timer_->stop();
}

}  // namespace penwold
