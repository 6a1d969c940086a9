#include "app/model/Timers.h"

#include <QTimer>

#include <cmath>

namespace penwold {

void SystemTimers::after(QObject* owner, double seconds, Step step) {
  if (!owner || !step) return;
  const int ms = static_cast<int>(std::lround(std::max(0.0, seconds) * 1000.0));
  // A precise timer: the 0.3 s first-scan wait would otherwise drift by the
  // coarse timer's 5% slack.
  QTimer::singleShot(ms, Qt::PreciseTimer, owner, std::move(step));
}

}  // namespace penwold
