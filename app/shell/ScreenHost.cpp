/*
 * Swaps the one visible child widget: the old screen leaves the layout and is hidden at once, the
 * new one fills the host, and screenChanged goes out last.
 */
#include "app/shell/ScreenHost.h"

#include <QVBoxLayout>

namespace penwold {

ScreenHost::ScreenHost(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
  setObjectName(QStringLiteral("screenHost"));
  layout_->setContentsMargins(0, 0, 0, 0);
  layout_->setSpacing(0);
}

void ScreenHost::setScreen(QWidget* screen) {
  // Without this, setting the current screen again would schedule the very widget being shown for
  // deletion.
  if (screen == screen_) return;
  if (QWidget* old = screen_.data()) {
    layout_->removeWidget(old);
    old->hide();
    old->deleteLater();
  }
  screen_ = screen;
  if (screen) {
    screen->setParent(this);
    layout_->addWidget(screen, 1);
    screen->show();
  }
  Q_EMIT screenChanged(screen);
}

}  // namespace penwold
