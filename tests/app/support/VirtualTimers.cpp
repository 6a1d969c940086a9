/*
 * Keeps the waits in an unsorted list and searches it for the earliest each time one is to run.
 * Waits whose owner is gone are weeded out first, through QPointer. A wait leaves the list before
 * its step runs, so a step may itself call after() while advance() is looping.
 */
#include "app/support/VirtualTimers.h"

#include <algorithm>

namespace penwold::test {

void VirtualTimers::after(QObject* owner, double seconds, Step step) {
  lastDelay_ = seconds;
  waits_.push_back({now_ + std::max(0.0, seconds), nextOrder_++, QPointer<QObject>(owner), std::move(step)});
}

bool VirtualTimers::takeNext(double limit, Wait& out) {
  std::erase_if(waits_, [](const Wait& w) { return w.owner.isNull(); });
  auto it = std::min_element(waits_.begin(), waits_.end(), [](const Wait& a, const Wait& b) {
    // Equal times run in the order they were asked for.
    return a.due != b.due ? a.due < b.due : a.order < b.order;
  });
  if (it == waits_.end() || it->due > limit) return false;
  out = std::move(*it);
  waits_.erase(it);
  return true;
}

int VirtualTimers::advance(double seconds) {
  // A small tolerance so that ten waits of 0.3 s fall due within 3 s.
  const double limit = now_ + seconds + 1e-9;
  int ran = 0;
  Wait next;
  while (takeNext(limit, next)) {
    now_ = std::max(now_, next.due);
    if (next.owner) {
      next.step();
      ++ran;
    }
  }
  // The tolerance is taken off again, so it does not add up over many calls.
  now_ = std::max(now_, limit - 1e-9);
  return ran;
}

bool VirtualTimers::fireNext() {
  Wait next;
  if (!takeNext(1e300, next)) return false;
  now_ = std::max(now_, next.due);
  if (next.owner) next.step();
  return true;
}

std::size_t VirtualTimers::pending() const {
  return static_cast<std::size_t>(
      std::count_if(waits_.begin(), waits_.end(), [](const Wait& w) { return !w.owner.isNull(); }));
}

}  // namespace penwold::test
