#include "app/model/MemoryRelief.h"

#include <condition_variable>
#include <cstdlib>  // defines __GLIBC__ on the GNU C library
#include <mutex>
#include <thread>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace penwold::MemoryRelief {
namespace {

// The thread that trims for giveBackLater(): started by the first request,
// stopped and joined when the program ends.
class ReliefThread {
 public:
  ~ReliefThread() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void request() {
    {
      std::lock_guard lock(mutex_);
      wanted_ = true;
      if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    }
    wake_.notify_one();
  }

 private:
  void run() {
    std::unique_lock lock(mutex_);
    while (true) {
      wake_.wait(lock, [this] { return wanted_ || stopping_; });
      if (stopping_) return;
      wanted_ = false;
      lock.unlock();
      giveBack();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool wanted_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace

void giveBack() {
#if defined(__GLIBC__)
  // One trim at a time. Two at once race in the C library's lazy set-up of
  // an allocator that has not run yet (a sanitizer build owns the heap), and
  // a second trim at the same moment would find nothing left to give back.
  static std::mutex oneAtATime;
  std::lock_guard lock(oneAtATime);
  malloc_trim(0);
#endif
}

void giveBackLater() {
  static ReliefThread relief;
  relief.request();
}

}  // namespace penwold::MemoryRelief
