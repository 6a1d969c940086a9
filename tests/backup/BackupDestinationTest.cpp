// A conditional put on a folder and on an S3 server: it replaces only the
// object it names, or stores only where nothing lies, and of several at once
// that name the same object exactly one lands.

#include "backup/BackupDestination.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "backup/BackupError.h"
#include "support/DestinationUnderTest.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Kind = test::DestinationKind;
using test::bytesOf;

const std::string kKey = "tessaly/ab/object";

class ConditionalPuts : public ::testing::TestWithParam<Kind> {
 protected:
  void SetUp() override {
    if (auto reason = test::DestinationUnderTest::unavailableReason(GetParam())) GTEST_SKIP() << *reason;
    under_ = std::make_unique<test::DestinationUnderTest>(GetParam(), storage_.path());
    d_ = under_->destination();
  }

  std::optional<std::string> tag() const { return d_->tag(kKey, BackupDestination::neverStopped()); }
  void put(const std::string& body) const { d_->put(kKey, bytesOf(body), BackupDestination::neverStopped()); }
  // Whether the conditional put landed; any failure but a refused condition
  // fails the test.
  bool putIf(const std::string& body, const std::optional<std::string>& expected) const {
    try {
      d_->putIf(kKey, bytesOf(body), expected, BackupDestination::neverStopped());
      return true;
    } catch (const BackupError& e) {
      EXPECT_EQ(e.kind(), BackupError::Kind::http) << e.what();
      EXPECT_TRUE(e.statusCode() == 412 || e.statusCode() == 409) << e.what();
      return false;
    }
  }
  // What lies under the key; none when nothing.
  std::optional<std::string> stored() const {
    if (!tag()) return std::nullopt;
    const BackupDestination::Bytes bytes = d_->get(kKey, BackupDestination::neverStopped());
    return std::string(bytes.begin(), bytes.end());
  }

  test::TempDir storage_;
  std::unique_ptr<test::DestinationUnderTest> under_;
  std::shared_ptr<const BackupDestination> d_;
};

TEST_P(ConditionalPuts, ReplaceOnlyWhatWasLookedAt) {
  EXPECT_EQ(tag(), std::nullopt);
  // A tag where nothing lies names nothing there.
  EXPECT_FALSE(putIf("first", std::string("\"0123\"")));
  EXPECT_EQ(stored(), std::nullopt);
  EXPECT_TRUE(putIf("first", std::nullopt));
  EXPECT_EQ(stored(), "first");
  const std::optional<std::string> first = tag();
  ASSERT_TRUE(first);
  // Something lies there now: a put meant for an empty name keeps off.
  EXPECT_FALSE(putIf("second", std::nullopt));
  EXPECT_EQ(stored(), "first");
  EXPECT_TRUE(putIf("second", first));
  EXPECT_EQ(stored(), "second");
  EXPECT_NE(tag(), first);

  // Another writer replaces the object after it was looked at (a body of
  // the same length, as copies of one archive are).
  const std::optional<std::string> looked = tag();
  put("sEcond");
  EXPECT_FALSE(putIf("third", looked));
  EXPECT_EQ(stored(), "sEcond");
  EXPECT_TRUE(putIf("third", tag()));
  EXPECT_EQ(stored(), "third");
}

// Writers that all looked at the same object and put at once: the look and
// the replace are one step, so one lands and the others find it replaced.
TEST_P(ConditionalPuts, OfWritersAtOnceOneLands) {
  put("looked at");
  const std::optional<std::string> looked = tag();
  ASSERT_TRUE(looked);
  constexpr int writers = 6;
  std::vector<std::future<bool>> landed;
  for (int i = 0; i < writers; ++i)
    landed.push_back(std::async(std::launch::async, [&, i] { return putIf("writer " + std::to_string(i), looked); }));
  int count = 0;
  std::optional<int> winner;
  for (int i = 0; i < writers; ++i)
    if (landed[i].get()) {
      ++count;
      winner = i;
    }
  ASSERT_EQ(count, 1);
  EXPECT_EQ(stored(), "writer " + std::to_string(*winner));
}

INSTANTIATE_TEST_SUITE_P(Destinations, ConditionalPuts, ::testing::Values(Kind::folder, Kind::s3),
                         [](const auto& info) { return test::destinationKindName(info.param); });

}  // namespace
}  // namespace tessaly
