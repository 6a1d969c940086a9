// The JSON form of a streaming read's summary.
#include "ingest/IngestStats.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

TEST(IngestStatsTest, JsonForm) {
  const IngestStats full{"src", "alice", 3, 1, 700, 500, 699, std::string("the database x is damaged")};
  EXPECT_EQ(toJson(full), Json::parse(R"({"sourceID": "src", "owner": "alice", "messagesRead": 3,
      "attachmentsRead": 1, "maxRawDate": 700, "minRawDate": 500, "resumeWatermark": 699,
      "damage": "the database x is damaged"})"));
  EXPECT_EQ(fromJson<IngestStats>(toJson(full)), full);

  const IngestStats bare{"src", "alice", 0, 0, std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(toJson(bare), Json::parse(R"({"sourceID": "src", "owner": "alice", "messagesRead": 0,
      "attachmentsRead": 0})"));
  Json nulls = toJson(bare);
  nulls["maxRawDate"] = nullptr;
  EXPECT_EQ(fromJson<IngestStats>(nulls), bare);
  for (const char* key : {"sourceID", "owner", "messagesRead", "attachmentsRead"}) {
    Json without = toJson(full);
    without.erase(key);
    EXPECT_THROW(fromJson<IngestStats>(without), JsonDecodeError) << key;
  }
}

}  // namespace
}  // namespace tessaly
