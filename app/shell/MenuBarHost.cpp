/*
 * Shows the status content in one window at a time, made on demand and destroyed when closed. A
 * tray icon, if one could be made, calls the same open() as other callers; whether it exists also
 * decides between a popup beside the icon and an ordinary window in mid-screen. The factory runs
 * again for each new window, so content starts afresh after a close.
 */
#include "app/shell/MenuBarHost.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include <algorithm>

#include "app/theme/Symbols.h"
#include "app/widgets/UnavailableView.h"

namespace penwold {

MenuBarHost::MenuBarHost(ContentFactory content, bool useTray, QObject* parent)
    : QObject(parent), content_(std::move(content)) {
  if (useTray && QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = new QSystemTrayIcon(Symbols::icon(QStringLiteral("archivebox")), this);
    tray_->setToolTip(QStringLiteral("Penwold"));
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
      if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) open();
    });
    tray_->show();
  }
}

// The window has no parent that would delete it; the guarded pointer is null if it has already
// gone, and deleting null does nothing.
MenuBarHost::~MenuBarHost() {
  delete window_.data();
}

void MenuBarHost::open() {
  if (window_) {
    window_->show();
    window_->raise();
    window_->activateWindow();
    return;
  }
  auto* frame = new QWidget(nullptr, tray_ ? Qt::Popup : Qt::Window);
  frame->setObjectName(QStringLiteral("statusWindow"));
  frame->setWindowTitle(QStringLiteral("Penwold"));
  frame->setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(frame);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_ ? content_(frame) : placeholder(frame));
  window_ = frame;
  frame->adjustSize();
  // Under the tray icon when the desktop tells where it is; without a tray
  // (the Window menu) in the middle of the screen under the pointer. Either
  // way wholly on that screen.
  QRect anchor;
  if (tray_) {
    anchor = tray_->geometry();
    if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
  }
  QScreen* screen = QGuiApplication::screenAt(anchor.isValid() ? anchor.center() : QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (screen) {
    const QRect area = screen->availableGeometry();
    // Shrink before placing: placement() works from the final size.
    frame->resize(frame->size().boundedTo(area.size()));
    frame->move(placement(anchor, frame->size(), area));
  }
  frame->show();
  frame->activateWindow();
}

QPoint MenuBarHost::placement(const QRect& anchor, const QSize& size, const QRect& area) {
  // With an icon at y 1050 to 1073, a 240 high window and an area ending at 1079, y starts as
  // 1077, would reach 1316, and so flips to 1050 - 240 - 4 = 806.
  QPoint at = anchor.isValid() ? QPoint(anchor.center().x() - size.width() / 2, anchor.bottom() + 4)
                               : QPoint(area.center().x() - size.width() / 2, area.center().y() - size.height() / 2);
  // No room below the icon: above it.
  if (anchor.isValid() && at.y() + size.height() - 1 > area.bottom()) at.setY(anchor.top() - size.height() - 4);
  // QRect::right() is left + width - 1, hence the + 1. The inner max keeps the upper bound from
  // falling below the lower one, which std::clamp forbids, so an oversized window starts at the
  // area's left edge.
  at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())));
  at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
  return at;
}

QWidget* MenuBarHost::placeholder(QWidget* parent) {
  auto* view = new UnavailableView(QStringLiteral("archivebox"), QStringLiteral("Penwold"),
                                   QStringLiteral("The status view is not available yet."), parent);
  view->setObjectName(QStringLiteral("statusPlaceholder"));
  view->setFixedSize(340, 240);
  return view;
}

}  // namespace penwold
