/*
 * Decides whether the first-run sheet is wanted and builds a plain sheet with one Close button.
 * The answer comes from two flags held in memory, the source registry and two stored settings.
 * Changes to the flags go through update(), which signals only when the answer flips. The button
 * merely asks for a close; recordSheetClosed() is what stores the skip.
 */
#include "app/screens/onboarding/FirstRun.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/model/AppModel.h"
#include "app/theme/Symbols.h"
#include "app/theme/Theme.h"
#include "app/ports/UserDefaults.h"

namespace penwold {

PlaceholderFirstRun::PlaceholderFirstRun(AppModel& model, UserDefaults& defaults, QObject* parent)
    : FirstRun(parent), model_(model), defaults_(defaults) {
  // Sets the baseline for update(), so the first registry change signals only if it alters the
  // answer given at construction.
  lastShouldPresent_ = shouldPresent();
  // A source added elsewhere (the sources screen) ends the want for setup.
  connect(&model_, &AppModel::registryChanged, this, [this] { update(isFinished_, explicitlyOpened_); });
}

bool PlaceholderFirstRun::shouldPresent() const {
  if (isFinished_) return false;
  if (explicitlyOpened_) return true;
  // A registry that is not there counts as having no sources.
  const bool noSources = !model_.registry() || model_.registry()->sources.empty();
  return noSources && !defaults_.value(QStringLiteral("onboardingCompleted")).toBool() &&
         !defaults_.value(QStringLiteral("onboardingSkipped")).toBool();
}

void PlaceholderFirstRun::update(bool finished, bool opened) {
  isFinished_ = finished;
  explicitlyOpened_ = opened;
  // With no sources and nothing stored the last answer is true; registering a source makes it
  // false and one signal goes out. The new answer is kept before emitting, so a slot that calls
  // back in compares against it.
  const bool now = shouldPresent();
  if (now != lastShouldPresent_) {
    lastShouldPresent_ = now;
    Q_EMIT shouldPresentChanged();
  }
}

void PlaceholderFirstRun::recordSheetClosed() {
  if (isFinished_) return;
  defaults_.setValue(QStringLiteral("onboardingSkipped"), true);
  // The skip is stored before this: otherwise, with no sources, clearing the reopened mark could
  // leave the answer true until the second update.
  update(isFinished_, false);
  update(true, false);
}

void PlaceholderFirstRun::reopen() {
  update(false, true);
}

QWidget* PlaceholderFirstRun::makeSheet(QWidget* parent) {
  auto* sheet = new QWidget(parent);
  sheet->setObjectName(QStringLiteral("firstRunSheet"));
  sheet->setFixedWidth(560);
  auto* column = new QVBoxLayout(sheet);
  column->setContentsMargins(28, 28, 28, 28);
  column->setSpacing(14);

  auto* titleRow = new QHBoxLayout;
  auto* symbol = new QLabel(sheet);
  symbol->setPixmap(Symbols::pixmap(QStringLiteral("archivebox"), Theme::Tint::accent, 28, sheet->devicePixelRatioF()));
  titleRow->addWidget(symbol);
  auto* title = new QLabel(QStringLiteral("Set Up Penwold"), sheet);
  title->setFont(Theme::font(Theme::TextStyle::title2, QFont::Bold));
  titleRow->addWidget(title, 1);
  column->addLayout(titleRow);

  auto* text = new QLabel(QStringLiteral("First-run setup is not available in this build yet. Close this sheet and "
                                         "add your sources from the Sources section."),
                          sheet);
  text->setWordWrap(true);
  Theme::style(*text, Theme::TextStyle::body, Theme::Tint::secondary);
  column->addWidget(text);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  auto* close = new QPushButton(QStringLiteral("Close"), sheet);
  close->setObjectName(QStringLiteral("closeFirstRun"));
  close->setAutoDefault(false);
  buttons->addWidget(close);
  column->addLayout(buttons);
  connect(close, &QPushButton::clicked, this, &FirstRun::closeRequested);
  return sheet;
}

}  // namespace penwold
