#pragma once

#include <QObject>

#include <functional>

namespace penwold {

// Waits on the main thread for the first-run and phone-import polls. A wait
// belongs to an owner object: when the owner is destroyed the step never
// runs, so deleting the owner is how a poll is cancelled and no wait outlives
// the model that started it. The program's waits on Qt timers; tests move a
// virtual clock by hand, so polls are driven without sleeping.
class Timers {
 public:
  using Step = std::function<void()>;

  virtual ~Timers() = default;
  // Runs `step` on the main thread `seconds` from now while `owner` lives.
  virtual void after(QObject* owner, double seconds, Step step) = 0;
};

// Qt's single-shot timers, which are dropped with their owner.
class SystemTimers final : public Timers {
 public:
  void after(QObject* owner, double seconds, Step step) override;
};

}  // namespace penwold
