// The archive's record of how far it has read each source: replaced per
// source, written all or none, and kept by an archive opened again.
#include <gtest/gtest.h>

#include "records/VorpError.h"
#include "store/VorpStore.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Progress = VorpStore::SourceProgress;

TEST(VorpStoreProgress, RecordsAreReplacedPerSourceAndKeptOnDisk) {
  test::TempDir tmp;
  const std::string path = tmp.file("vorp.db");
  {
    VorpStore store(path);
    EXPECT_TRUE(store.sourceProgress().empty());
    store.recordSourceProgress({Progress{"mac", 700, 30, "G30"}, Progress{"phone", std::nullopt, 0, std::nullopt}},
                               TimePoint{1700000000});
    store.recordSourceProgress({Progress{"mac", 900, 41, "G41"}}, TimePoint{1700000100});
    store.recordSourceProgress({}, TimePoint{1700000200});  // nothing to record: no transaction
  }
  VorpStore again(path);
  const auto recorded = again.sourceProgress();
  ASSERT_EQ(recorded.size(), 2u);
  EXPECT_EQ(recorded.at("mac"), (Progress{"mac", 900, 41, "G41"}));
  EXPECT_EQ(recorded.at("phone"), (Progress{"phone", std::nullopt, 0, std::nullopt}));
}

TEST(VorpStoreProgress, ARecordThatFailsLeavesEveryRecordAsItWas) {
  test::TempDir tmp;
  VorpStore store(tmp.file("vorp.db"));
  store.recordSourceProgress({Progress{"mac", 700, 30, "G30"}}, TimePoint{1700000000});
  store.exec(
      "CREATE TRIGGER refuse BEFORE INSERT ON source_progress WHEN NEW.source_id = 'phone' "
      "BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
  try {
    store.recordSourceProgress({Progress{"mac", 900, 41, "G41"}, Progress{"phone", 5, 6, "P6"}},
                               TimePoint{1700000100});
    FAIL() << "recorded";
  } catch (const VorpError& e) {
    EXPECT_STREQ(e.what(), "sqlite: recordSourceProgress step: disk trouble");
  }
  const auto recorded = store.sourceProgress();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded.at("mac"), (Progress{"mac", 700, 30, "G30"}));
}

}  // namespace
}  // namespace tessaly
