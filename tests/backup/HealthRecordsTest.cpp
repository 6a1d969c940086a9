// Per-owner health records on a shared destination: naming, the record's
// JSON, the publisher and the host's reading of other Macs' records.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "platform/FileSystem.h"
#include "backup/BackupError.h"
#include "backup/HostAdmin.h"
#include "backup/HostHealthNaming.h"
#include "backup/OwnerHealthPublisher.h"
#include "backup/S3Destination.h"
#include "backup/ScriptedDestination.h"
#include "support/FakeS3Server.h"
#include "support/HexBytes.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// A test is no job that a quit could end.
const BackupDestination::CancelTest neverStopped = BackupDestination::neverStopped();

using test::bytesOf;

// Lets the retry code run its full course without real delays, while counting how often it asked
// to wait.
struct NoSleep {
  int waits = 0;
  RetryPolicy::Waiting waiting() {
    // The first callback captures this object's address, so the NoSleep must stay in place for as
    // long as anything holds the returned Waiting. The second callback gives a constant zero,
    // which keeps runs repeatable.
    return {[this](uint64_t) { ++waits; }, [] { return uint64_t{0}; }};
  }
};

TEST(HostHealthNaming, Keys) {
  struct Case {
    const char* owner;
    const char* prefix;
    const char* key;
  };
  // The owner is trimmed and lower-cased, and ':' and '/' become '_', so a name cannot add a
  // folder level to the key. Inner spaces stay. A slash is added after the prefix only when it
  // does not already end in one, and an empty prefix gives no leading slash.
  const Case cases[] = {
      {"alice", "", "_health/alice.json"},
      {"alice", "tessaly", "tessaly/_health/alice.json"},
      {"alice", "tessaly/", "tessaly/_health/alice.json"},
      {"alice", "tessaly//", "tessaly//_health/alice.json"},
      {"  Sam:Home/Mac\n", "tessaly", "tessaly/_health/sam_home_mac.json"},
      {"Mary Ann", "tessaly", "tessaly/_health/mary ann.json"},
  };
  for (const Case& c : cases) EXPECT_EQ(HostHealthNaming::healthKey(c.owner, c.prefix), c.key) << c.owner;
  // The view must build the same key as the naming function, whatever the case of the owner, or
  // the host would look for a record where no publisher wrote it.
  EXPECT_EQ((HostView{{"alice"}, "tessaly/"}.healthKey("ALICE")), "tessaly/_health/alice.json");
}

TEST(OwnerHealthRecord, JsonFormAndRoundTrip) {
  // 2026-01-01T00:00:00.25Z, 788918400.25 seconds after 2001-01-01.
  const OwnerHealthRecord full{"alice", TimePoint{1767225600.25}, true, 1, 123456789012, std::nullopt};
  const std::string encoded = full.encoded();
  EXPECT_EQ(encoded,
            R"({"lastRunAt":788918400.25,"lastRunSucceeded":true,"objectCount":1,"owner":"alice","storedBytes":123456789012})");
  EXPECT_EQ(OwnerHealthRecord::decode(encoded), full);

  const OwnerHealthRecord bare{"bob", std::nullopt, false, 0, 0, std::nullopt};
  const Json j = JsonRead::parse(bare.encoded());
  // The four required fields are written even when zero or false. The missing run time and failure
  // reason get no key.
  EXPECT_EQ(j.size(), 4u);
  EXPECT_EQ(OwnerHealthRecord::decode(bare.encoded()), bare);

  // Keys in any order, nulls for the optional ones, unknown keys ignored.
  EXPECT_EQ(OwnerHealthRecord::decode(
                R"({"storedBytes":0,"objectCount":0,"lastRunSucceeded":false,"owner":"bob","lastRunAt":null,"x":1})"),
            bare);
}

TEST(OwnerHealthRecord, RefusesRecordsOfTheWrongShapeOrSize) {
  // The first four texts each lack a required key. The next ones carry a wrong type, a fractional
  // count, or a date given as text. 1e400 is beyond the range of a double. Input that does not
  // parse, the empty text included, must end in the same JsonDecodeError, so a caller has one type
  // to catch.
  const char* bad[] = {
      R"({"lastRunSucceeded":true,"objectCount":1,"storedBytes":1})",
      R"({"owner":"a","objectCount":1,"storedBytes":1})",
      R"({"owner":"a","lastRunSucceeded":true,"storedBytes":1})",
      R"({"owner":"a","lastRunSucceeded":true,"objectCount":1})",
      R"({"owner":1,"lastRunSucceeded":true,"objectCount":1,"storedBytes":1})",
      R"({"owner":"a","lastRunSucceeded":"yes","objectCount":1,"storedBytes":1})",
      R"({"owner":"a","lastRunSucceeded":true,"objectCount":1.5,"storedBytes":1})",
      R"({"owner":"a","lastRunSucceeded":true,"objectCount":1,"storedBytes":"1"})",
      R"({"owner":"a","lastRunSucceeded":true,"objectCount":1,"storedBytes":1,"lastRunAt":"2026-01-01T00:00:00Z"})",
      R"({"owner":"a","lastRunSucceeded":true,"objectCount":1,"storedBytes":1,"lastRunAt":1e400})",
      R"({"owner":"a","lastRunSucceeded":true,"objectCount":1,"storedBytes":1,"lastFailureReason":7})",
      R"(["owner"])",
      "not json",
      "",
  };
  for (const char* text : bad) EXPECT_THROW(OwnerHealthRecord::decode(text), JsonDecodeError) << text;

  std::string padded = R"({"owner":"a","lastRunSucceeded":true,"objectCount":1,"storedBytes":1,"pad":")";
  // The 2 leaves room for the closing quote and brace, which brings the record to exactly the
  // limit.
  padded += std::string(OwnerHealthRecord::maxRecordBytes - padded.size() - 2, 'x') + "\"}";
  ASSERT_EQ(padded.size(), OwnerHealthRecord::maxRecordBytes);
  EXPECT_NO_THROW(OwnerHealthRecord::decode(padded));
  // The extra byte goes inside the pad string, so the JSON stays valid and only the size can be
  // the reason for refusal.
  padded.insert(padded.size() - 2, "x");
  EXPECT_THROW(OwnerHealthRecord::decode(padded), JsonDecodeError);
}

class HealthRecords : public ::testing::Test {
 protected:
  // Must be declared before the destination, whose initializer uses the folder's path.
  test::TempDir dir;
  std::shared_ptr<test::ScriptedDestination> destination =
      std::make_shared<test::ScriptedDestination>(LocalDestination::volume(dir.path(), "Shared"));
  // Each HostAdmin shares the fixture's destination, so it sees what a publisher wrote there, and
  // its waits are added to the fixture's counter.
  HostAdmin admin(std::vector<std::string> owners) {
    return HostAdmin(HostView{std::move(owners), "tessaly"}, destination, noSleep.waiting());
  }

  NoSleep noSleep;
};

TEST_F(HealthRecords, PublisherWritesItsOwnersRecordUnderTheHealthFolder) {
  OwnerHealthPublisher publisher("Mary Ann", "tessaly", destination, noSleep.waiting());
  // The record names another owner on purpose: the publisher must replace it with its own. The
  // time is 2001-01-01 plus one day and half a second, so 86400.5 is expected in the JSON.
  const OwnerHealthRecord record{"someone else", TimePoint{978307200.0 + 86400.5}, true, 1, 4096, std::nullopt};
  publisher.publish(record, neverStopped);

  const std::string file = dir.path() + "/tessaly/_health/mary ann.json";
  ASSERT_TRUE(FileSystem::isRegularFile(file));
  const Json written = JsonRead::parse(FileSystem::readFile(file));
  // The file name is lower-cased, but the owner inside the record keeps its spelling.
  EXPECT_EQ(written.at("owner"), "Mary Ann");
  EXPECT_EQ(written.at("lastRunAt").get<double>(), 86400.5);  // seconds since 2001-01-01

  // The requested name is trimmed and matched without regard to case, so it leads to the file
  // written for "Mary Ann".
  const auto read = admin({"mary ann"}).health("  MARY ANN ", neverStopped);
  ASSERT_TRUE(read.has_value());
  OwnerHealthRecord expected = record;
  expected.owner = "Mary Ann";
  EXPECT_EQ(*read, expected);
}

TEST_F(HealthRecords, HostReadsOneEntryPerOwnerAndTrustsNoMalformedRecord) {
  HostAdmin host = admin({"alice", "bob", "carol", "dave"});
  host.publish(OwnerHealthRecord{"alice", TimePoint{1767225600}, false, 1, 0, "backup did not complete"}, neverStopped);
  // Written straight to the destination, because publish() encodes a proper record and could not
  // produce this one.
  destination->put("tessaly/_health/carol.json", bytesOf("{not json"), neverStopped);
  destination->put("tessaly/_health/dave.json", bytesOf(std::string(OwnerHealthRecord::maxRecordBytes + 1, ' ')),
                   neverStopped);

  // Entries follow the order of the view's owners. A bad record is reported in its own entry and
  // does not stop the reading of the others.
  const auto entries = host.healthForAll(neverStopped);
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].owner, "alice");
  ASSERT_TRUE(entries[0].record.has_value());
  EXPECT_EQ(entries[0].record->lastFailureReason, "backup did not complete");
  EXPECT_FALSE(entries[0].error);
  // An owner who has not published yet is no failure: the entry has neither a record nor an error.
  EXPECT_EQ(entries[1], (HostAdmin::Entry{"bob", std::nullopt, std::nullopt}));
  EXPECT_FALSE(entries[2].record);
  EXPECT_TRUE(entries[2].error.has_value());
  EXPECT_FALSE(entries[3].record);
  ASSERT_TRUE(entries[3].error.has_value());
  // A run of spaces would fail to parse too. The size in the message, one byte over the limit of
  // 65536, shows that the length was the reason.
  EXPECT_NE(entries[3].error->find("65537 bytes"), std::string::npos) << *entries[3].error;
}

TEST_F(HealthRecords, OwnersOutsideTheViewAreRefusedBeforeAnyRead) {
  HostAdmin host = admin({"sam_home"});
  // " Sam/Home " normalizes to sam_home, which is in the view. No record exists yet, so the answer
  // is empty instead of an error.
  EXPECT_FALSE(host.health(" Sam/Home ", neverStopped).has_value());
  try {
    host.health("Eve", neverStopped);
    FAIL() << "no error";
  } catch (const BackupError& e) {
    EXPECT_STREQ(e.what(), "destination not configured: Eve is not one of the archives this destination administers");
  }
}

TEST_F(HealthRecords, PublishingRetriesOnlyTransientFailures) {
  OwnerHealthPublisher publisher("alice", "tessaly", destination, noSleep.waiting());
  const OwnerHealthRecord record{"alice", std::nullopt, true, 1, 1, std::nullopt};
  // One failure is queued for each attempt the policy allows. A sixth attempt would find none left
  // and succeed.
  for (int i = 0; i < 5; ++i) destination->putFailures.push_back(std::make_exception_ptr(BackupError::transport("x")));
  EXPECT_THROW(publisher.publish(record, neverStopped), BackupError);
  EXPECT_EQ(destination->puts, 5);
  // Waits fall between attempts, so five attempts make four waits, with none after the last.
  EXPECT_EQ(noSleep.waits, 4);

  destination->puts = 0;
  // A missing destination will not come back by trying again, so this kind of error must surface
  // after a single PUT.
  destination->putFailures = {std::make_exception_ptr(BackupError::notConfigured("drive gone"))};
  EXPECT_THROW(publisher.publish(record, neverStopped), BackupError);
  EXPECT_EQ(destination->puts, 1);
}

// A quit while a store that took the record's PUT never answers it: the
// publication ends cancelled while the PUT is still held, and no request
// begins after the stop.
TEST_F(HealthRecords, AStopEndsAPublicationTheStoreNeverAnswers) {
  test::FakeS3Server silent([](const test::FakeS3Server::Request&) {
    test::FakeS3Server::Response none;
    none.neverAnswer = true;
    return none;
  });
  const auto store = std::make_shared<S3Destination>("test", "Test", "note", "bucket", silent.endpoint(),
                                                     SigV4Signer("AK", "SECRET", "us-east-1", "s3"), std::nullopt,
                                                     std::make_shared<HttpSession>(), noSleep.waiting());
  OwnerHealthPublisher publisher("alice", "tessaly", store, noSleep.waiting());
  // Written by the test thread while the publishing thread polls it through the cancel test, hence
  // atomic.
  std::atomic<bool> quit{false};
  // Runs on its own thread and hands the error back as a value. An empty result means publish()
  // returned normally, which the test counts as a failure.
  auto publishing = std::async(std::launch::async, [&]() -> std::optional<BackupError> {
    try {
      publisher.publish(OwnerHealthRecord{"alice", std::nullopt, false, 1, 0, "backup did not complete"},
                        [&] { return quit.load(); });
    } catch (const BackupError& e) {
      return e;
    }
    return std::nullopt;
  });
  // Waits up to ten seconds, 2000 steps of 5 ms, for the server to hold the PUT. Stopping earlier
  // could end the publication before it sent anything, which would not test a held request.
  for (int i = 0; i < 2000 && !silent.holding(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(silent.holding());
  // Taken while the PUT is held, so the count already includes it, and any growth by the end is a
  // request begun after the stop.
  const size_t begun = silent.requests().size();
  quit = true;
  if (publishing.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the publication did not end while the store held its PUT";
    // Letting the held request go allows the publication to end, so get() below returns and the
    // test fails instead of hanging.
    silent.release();
  }
  const std::optional<BackupError> error = publishing.get();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->kind(), BackupError::Kind::cancelled);
  EXPECT_EQ(silent.requests().size(), begun);
}

}  // namespace
}  // namespace tessaly
