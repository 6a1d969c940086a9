/*
 * Runs a callback on a timer that an event filter on the page starts at Show and stops at Hide.
 */
#include "app/widgets/AgoTicker.h"

#include <QEvent>
#include <QWidget>

#include <chrono>

namespace penwold {

AgoTicker::AgoTicker(QWidget& page, std::function<void()> refresh, std::chrono::milliseconds every, const QString& name)
    : QTimer(&page), refresh_(std::move(refresh)) {
  setObjectName(name);
  setInterval(every);
  connect(this, &QTimer::timeout, this, [this] { refresh_(); });
  page.installEventFilter(this);
  // A page already on screen had its Show event before the filter existed, so the timer starts
  // here.
  if (page.isVisible()) start();
}

bool AgoTicker::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parent()) {
    if (event->type() == QEvent::Show) {
      start();
      if (away_) {
        away_ = false;
        refresh_();
      }
    }
    if (event->type() == QEvent::Hide) {
      stop();
      away_ = true;
    }
  }
  return QTimer::eventFilter(watched, event);
}

}  // namespace penwold
