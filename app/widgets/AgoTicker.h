#pragma once

#include <QTimer>

#include <QString>

#include <chrono>
#include <functional>

namespace penwold {

// Keeps a page's "… ago" texts up with the clock: while the page is shown,
// `refresh` runs every 30 seconds; while it is hidden nothing ticks (the
// page redraws when it is shown again, and `refresh` runs at once when it
// comes back: a window restored in the morning). Named "agoTicker". A page that must
// look again at something outside it while left open gives its own period
// and name.
class AgoTicker final : public QTimer {
  Q_OBJECT

 public:
  AgoTicker(QWidget& page, std::function<void()> refresh, std::chrono::milliseconds every = std::chrono::seconds(30),
            const QString& name = QStringLiteral("agoTicker"));

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> refresh_;
  // Hidden after having been shown: the next show refreshes at once.
  bool away_ = false;
};

}  // namespace penwold
