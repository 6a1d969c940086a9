#pragma once

#include <QPointer>

#include <cstdint>
#include <vector>

#include "app/model/Timers.h"

namespace penwold::test {

// Waits on a virtual clock: nothing runs until the test advances it. Steps
// whose owner is gone are dropped, as with Qt's timers.
class VirtualTimers final : public Timers {
 public:
  void after(QObject* owner, double seconds, Step step) override;

  // Moves the clock forward, running every step that falls due on the way
  // (in time order; steps scheduled meanwhile run too when they fall due).
  // Returns how many ran.
  int advance(double seconds);
  // Runs the next due step whatever its time; false when none waits.
  bool fireNext();
  // Waits whose owner still lives.
  std::size_t pending() const;
  // The virtual time, seconds since the start.
  double now() const { return now_; }
  // The delay asked for by the latest wait.
  double lastDelay() const { return lastDelay_; }

 private:
  struct Wait {
    double due;
    uint64_t order;
    QPointer<QObject> owner;
    Step step;
  };
  std::vector<Wait> waits_;
  double now_ = 0;
  double lastDelay_ = 0;
  uint64_t nextOrder_ = 0;
  bool takeNext(double limit, Wait& out);
};

}  // namespace penwold::test
