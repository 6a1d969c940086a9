#pragma once

#include <condition_variable>
#include <mutex>

namespace penwold::test {

// A gate that background jobs wait at until the test opens it, so a test can
// act while work is surely in flight without sleeping.
class Gate {
 public:
  // Worker side: counts the arrival, then waits until the gate is open.
  void pass();
  // Test side: lets every waiting and later worker through.
  void open();
  // Test side: later arrivals wait again until the next open().
  void close();
  // Test side: waits until `count` workers have arrived.
  void awaitArrivals(int count);
  int arrivals();

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  int arrived_ = 0;
};

}  // namespace penwold::test
