// Whether one file of an archive holds all another holds: an earlier state
// of its history does, a copy that went its own way since does not, and
// what cannot be read is never taken as held.

#include "store/ArchiveHistory.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "store/VorpStore.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

class ArchiveHistoryTest : public ::testing::Test {
 protected:
  // An archive with two messages (one with a text), two attachments (one
  // with its file stored, linked to the first message) and a run.
  std::string archive(const std::string& name) {
    const std::string path = dir_.file(name + ".db");
    VorpStore(path).exec(
        "INSERT INTO message (guid, owner, text) VALUES ('m1', 'alice', 'hello'), ('m2', 'alice', NULL);"
        "INSERT INTO attachment (guid, content_hash) VALUES ('a1', 'h1'), ('a2', NULL);"
        "INSERT INTO message_attachment (message_guid, attachment_guid) VALUES ('m1', 'a1');"
        "INSERT INTO ingest_run (id, started_at, source_id) VALUES (1, '2025-12-01T03:30:00Z', 'mac');");
    return path;
  }
  std::string copyOf(const std::string& from, const std::string& name) {
    const std::string path = dir_.file(name + ".db");
    VorpStore(from).exec("PRAGMA wal_checkpoint(TRUNCATE);");
    std::filesystem::copy_file(from, path);
    return path;
  }

  test::TempDir dir_;
};

TEST_F(ArchiveHistoryTest, AnEarlierStateIsHeldAndOneThatWentItsOwnWayIsNot) {
  struct Case {
    const char* name;
    // Run on the earlier copy after it parted from the archive.
    const char* earlierSince;
    // Run on the archive after that.
    const char* archiveSince;
    bool held;
  };
  const Case cases[] = {
      {"the same", "", "", true},
      {"the archive grew since", "",
       "INSERT INTO message (guid, owner) VALUES ('m3', 'alice');"
       "UPDATE message SET text = 'later' WHERE guid = 'm2';"
       "UPDATE attachment SET content_hash = 'h2' WHERE guid = 'a2';"
       "INSERT INTO message_attachment (message_guid, attachment_guid) VALUES ('m2', 'a2');"
       "INSERT INTO ingest_run (id, started_at, source_id) VALUES (2, '2025-12-02T03:30:00Z', 'mac');",
       true},
      // A later read took a source's other text for the message.
      {"another text for a message", "", "UPDATE message SET text = 'hello again' WHERE guid = 'm1';", true},
      {"a message the archive lacks", "INSERT INTO message (guid, owner) VALUES ('t1', 'alice');", "", false},
      {"an attachment the archive lacks", "INSERT INTO attachment (guid) VALUES ('t1');", "", false},
      {"a version of a message the archive lacks",
       "INSERT INTO message_version (guid, digest, kind) VALUES ('m1', 'd2', 'edit');", "", false},
      // Both ran once since they parted: the same number, another night.
      {"a run the archive lacks",
       "INSERT INTO ingest_run (id, started_at, source_id) VALUES (2, '2025-12-02T03:30:00Z', 'mac');",
       "INSERT INTO ingest_run (id, started_at, source_id) VALUES (2, '2025-12-03T03:30:00Z', 'mac');", false},
      // A night that stored a file and was stopped before it recorded its run.
      {"a file the archive lacks", "UPDATE attachment SET content_hash = 'h2' WHERE guid = 'a2';", "", false},
      {"another file for an attachment", "UPDATE attachment SET content_hash = 'h2' WHERE guid = 'a2';",
       "UPDATE attachment SET content_hash = 'h3' WHERE guid = 'a2';", false},
      {"a text the archive lacks", "UPDATE message SET text = 'hi' WHERE guid = 'm2';", "", false},
      {"a text the archive has empty", "UPDATE message SET text = 'hi' WHERE guid = 'm2';",
       "UPDATE message SET text = '' WHERE guid = 'm2';", false},
      {"a link the archive lacks",
       "INSERT INTO message_attachment (message_guid, attachment_guid) VALUES ('m2', 'a1');", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string now = archive(std::string("now-") + c.name);
    const std::string earlier = copyOf(now, std::string("earlier-") + c.name);
    if (*c.earlierSince) VorpStore(earlier).exec(c.earlierSince);
    if (*c.archiveSince) VorpStore(now).exec(c.archiveSince);
    EXPECT_EQ(ArchiveHistory::holdsAllOf(now, earlier), c.held);
  }
}

// A file without a column holds nothing in it, and one that lacks it holds
// none of the other's values there.
TEST_F(ArchiveHistoryTest, AFileWithoutAColumnComparesOnTheRest) {
  const std::string now = archive("now");
  const std::string earlier = copyOf(now, "earlier");
  VorpStore(earlier).exec("ALTER TABLE attachment DROP COLUMN content_hash;");
  EXPECT_TRUE(ArchiveHistory::holdsAllOf(now, earlier));
  EXPECT_FALSE(ArchiveHistory::holdsAllOf(earlier, now));
}

TEST_F(ArchiveHistoryTest, WhatCannotBeReadIsNeverHeld) {
  const std::string now = archive("now");
  EXPECT_FALSE(ArchiveHistory::holdsAllOf(now, dir_.file("none.db")));
  EXPECT_FALSE(ArchiveHistory::holdsAllOf(dir_.file("none.db"), now));
  const std::string garbage = dir_.file("garbage.db");
  { std::ofstream(garbage) << std::string(8192, 'x'); }
  EXPECT_FALSE(ArchiveHistory::holdsAllOf(now, garbage));
}

}  // namespace
}  // namespace tessaly
