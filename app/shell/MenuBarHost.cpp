#include "app/shell/MenuBarHost.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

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
  if (tray_) {
    // Under the tray icon when the desktop tells where it is, else at the
    // pointer, kept on the screen.
    QRect anchor = tray_->geometry();
    if (!anchor.isValid()) anchor = QRect(QCursor::pos(), QSize(1, 1));
    QPoint at(anchor.center().x() - frame->width() / 2, anchor.bottom() + 4);
    if (QScreen* screen = QGuiApplication::screenAt(anchor.center())) {
      const QRect area = screen->availableGeometry();
      if (at.y() + frame->height() > area.bottom()) at.setY(anchor.top() - frame->height() - 4);
      at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() - frame->width())));
    }
    frame->move(at);
  }
  frame->show();
  frame->activateWindow();
}

QWidget* MenuBarHost::placeholder(QWidget* parent) {
  auto* view = new UnavailableView(QStringLiteral("archivebox"), QStringLiteral("Penwold"),
                                   QStringLiteral("The status view is not available yet."), parent);
  view->setObjectName(QStringLiteral("statusPlaceholder"));
  view->setFixedSize(340, 240);
  return view;
}

}  // namespace penwold
