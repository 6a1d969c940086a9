/*
 * Checks when AsyncReader hands a job's result to its callback and when it drops it. Four tests
 * queue work on a ManualExecutor, so the state before runAll() can be asserted; the failure test
 * uses an InlineExecutor, where a read has ended by the time read() returns.
 */
#include "app/model/AsyncReader.h"

#include <QObject>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace penwold {
namespace {

TEST(AsyncReaderTest, PublishesTheResultOnTheMainStep) {
  auto executor = std::make_shared<ManualExecutor>();
  QObject owner;
  AsyncReader reader(&owner, executor);
  std::vector<int> published;
  reader.read<int>([] { return 7; }, [&](int v) { published.push_back(v); });
  EXPECT_TRUE(reader.isPending());
  EXPECT_TRUE(published.empty());
  executor->runAll();
  EXPECT_EQ(published, std::vector<int>{7});
  EXPECT_FALSE(reader.isPending());
}

// Owner A's conversation list arrives after the user switched to owner B:
// only B's list may be shown, whatever order the reads finish in.
TEST(AsyncReaderTest, AResultOvertakenByANewerReadIsDropped) {
  auto executor = std::make_shared<ManualExecutor>();
  QObject owner;
  AsyncReader reader(&owner, executor);
  std::vector<std::string> shown;
  reader.read<std::string>([] { return std::string("alex"); }, [&](std::string s) { shown.push_back(s); });
  reader.read<std::string>([] { return std::string("blake"); }, [&](std::string s) { shown.push_back(s); });
  // Two reads leave the generation at 2, so "alex", from the superseded first read, is dropped and
  // "blake" alone gets through.
  EXPECT_EQ(reader.generation(), 2u);
  executor->runAll();
  EXPECT_EQ(shown, std::vector<std::string>{"blake"});
}

TEST(AsyncReaderTest, CancelDropsTheReadInFlight) {
  auto executor = std::make_shared<ManualExecutor>();
  QObject owner;
  AsyncReader reader(&owner, executor);
  bool published = false;
  reader.read<int>([] { return 1; }, [&](int) { published = true; });
  reader.cancel();
  // Cancelling clears the pending state at once, while the job is still queued; runAll() then
  // shows that its late result is ignored.
  EXPECT_FALSE(reader.isPending());
  executor->runAll();
  EXPECT_FALSE(published);
}

TEST(AsyncReaderTest, NothingIsPublishedToAnOwnerThatIsGone) {
  auto executor = std::make_shared<ManualExecutor>();
  auto owner = std::make_unique<QObject>();
  bool published = false;
  {
    // The inner scope destroys the reader before its owner, leaving the queued job to outlive
    // both.
    AsyncReader reader(owner.get(), executor);
    reader.read<int>([] { return 1; }, [&](int) { published = true; });
  }
  owner.reset();
  executor->runAll();
  EXPECT_FALSE(published);
}

TEST(AsyncReaderTest, AFailedJobPublishesNothingAndLaterReadsStillWork) {
  auto executor = std::make_shared<InlineExecutor>();
  QObject owner;
  AsyncReader reader(&owner, executor);
  int published = 0;
  // The exception must not escape read(), or the test would end here.
  reader.read<int>([]() -> int { throw std::runtime_error("sqlite: disk I/O error"); }, [&](int) { ++published; });
  EXPECT_EQ(published, 0);
  reader.read<int>([] { return 2; }, [&](int v) { published = v; });
  EXPECT_EQ(published, 2);
}

}  // namespace
}  // namespace penwold
