#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "app/model/Timers.h"

namespace penwold {

// Follows an archiving run from the first-run wizard: checks at once, then
// after every 0.3 s sleep, whether the run still goes, and gives up after
// 12,000 sleeps (an hour of waiting, counted in sleeps, not by the clock).
// The waits belong to the wait object, so destroying it ends the loop.
class FirstScanWait : public QObject {
  Q_OBJECT

 public:
  static constexpr double interval = 0.3;
  static constexpr int pollLimit = 12000;

  // `ended` receives whether the run was still going when the wait gave up.
  FirstScanWait(std::shared_ptr<Timers> timers, std::function<bool()> isRunning, std::function<void(bool)> ended,
                QObject* parent = nullptr);

  void start();
  // The sleeps so far.
  int sleeps() const { return sleeps_; }

 private:
  void check();

  std::shared_ptr<Timers> timers_;
  std::function<bool()> isRunning_;
  std::function<void(bool)> ended_;
  int sleeps_ = 0;
};

}  // namespace penwold
