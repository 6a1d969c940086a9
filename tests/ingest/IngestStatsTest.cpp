// The JSON form of a streaming read's summary.
#include "ingest/IngestStats.h"

#include <gtest/gtest.h>

namespace tessaly {
namespace {

// A read's summary with its counts; every date and watermark absent.
IngestStats readStats(std::string sourceID, std::string owner, int64_t messagesRead, int64_t attachmentsRead) {
  IngestStats stats;
  stats.sourceID = std::move(sourceID);
  stats.owner = std::move(owner);
  stats.messagesRead = messagesRead;
  stats.attachmentsRead = attachmentsRead;
  return stats;
}

// Both sides are compared as parsed JSON values, so the key order and line breaks of the literals
// don't matter.
TEST(IngestStatsTest, JsonForm) {
  const IngestStats bare = readStats("src", "alice", 0, 0);
  IngestStats full = readStats("src", "alice", 3, 1);
  full.maxRawDate = 700;
  full.minRawDate = 500;
  full.resumeWatermark = 699;
  full.damage = "the database x is damaged";
  EXPECT_EQ(toJson(full), Json::parse(R"({"sourceID": "src", "owner": "alice", "messagesRead": 3,
      "attachmentsRead": 1, "maxRawDate": 700, "minRawDate": 500, "resumeWatermark": 699,
      "damage": "the database x is damaged"})"));
  // The round trip runs on the summary with its dates, watermark and damage set, so a value lost
  // in either direction would break the equality.
  EXPECT_EQ(fromJson<IngestStats>(toJson(full)), full);

  // Absent optional fields are left out of the JSON, not written as null, while counts of 0 are
  // still written.
  EXPECT_EQ(toJson(bare), Json::parse(R"({"sourceID": "src", "owner": "alice", "messagesRead": 0,
      "attachmentsRead": 0})"));
  // Decoding is laxer than encoding: an explicit null reads as an absent field.
  Json nulls = toJson(bare);
  nulls["maxRawDate"] = nullptr;
  EXPECT_EQ(fromJson<IngestStats>(nulls), bare);
  // Each pass erases one key from a fresh copy, so every failure is down to that key alone.
  for (const char* key : {"sourceID", "owner", "messagesRead", "attachmentsRead"}) {
    Json without = toJson(full);
    without.erase(key);
    EXPECT_THROW(fromJson<IngestStats>(without), JsonDecodeError) << key;
  }
}

}  // namespace
}  // namespace tessaly
