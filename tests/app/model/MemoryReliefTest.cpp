#include "app/model/MemoryRelief.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace penwold {
namespace {

// Jobs on several pools can end together, so the heap may be given back
// from several threads at the same moment. Each child process starts with
// the C library's allocator untouched (a sanitizer build never uses it),
// where two trims at once used to crash; many children make a race likely.
TEST(MemoryReliefTest, GivingBackFromManyThreadsAtOnceIsSafe) {
  constexpr int children = 16;
  constexpr int threads = 8;
  std::vector<pid_t> pids;
  for (int c = 0; c < children; ++c) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::atomic<int> ready{0};
      std::vector<std::thread> pool;
      for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
          ++ready;
          while (ready.load() < threads) std::this_thread::yield();
          MemoryRelief::giveBack();
        });
      }
      for (auto& thread : pool) thread.join();
      _exit(0);
    }
    pids.push_back(pid);
  }
  for (const pid_t pid : pids) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a child died with status " << status;
  }
}

}  // namespace
}  // namespace penwold
