#include "ingest/MessageRowsDigest.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

// A message table of 200 rows in the first stretch (ROWIDs 1-200) and 50 in
// the eleventh (40960-41009), each with a guid of its own: far enough apart
// that the walk takes them in parts of its own.
std::string twoStretches(const test::TempDir& dir) {
  const std::string path = dir.file("chat.db");
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_close(db);
  test::execFile(path,
                 "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE);"
                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200) "
                 "INSERT INTO message (ROWID, guid) SELECT i, 'G-' || i FROM n;"
                 "WITH RECURSIVE n(i) AS (SELECT 40960 UNION ALL SELECT i + 1 FROM n WHERE i < 41009) "
                 "INSERT INTO message (ROWID, guid) SELECT i, 'G-' || i FROM n;");
  return path;
}

MessageRowsDigest digestOf(const std::string& path, const MessageRowsDigest* known = nullptr) {
  return MessageRowsDigest::of(path, ReadOnlyDatabase::OpenMode::immutable, {41009}, known).front();
}

std::string deleted(int first, int count) {
  return "DELETE FROM message WHERE ROWID BETWEEN " + std::to_string(first) + " AND " +
         std::to_string(first + count - 1) + ";";
}

// A stretch that only lost rows is left alone, however many (below the
// number of power sums); one where a pair came in beside the deletion, or
// that lost too many to tell, is read again.
TEST(MessageRowsDigestTest, AStretchThatOnlyLostRowsIsNotReadAgain) {
  const int most = static_cast<int>(MessageRowsDigest::kPowers) - 1;
  const struct {
    const char* name;
    std::string change;
    bool gained;
    std::vector<int64_t> lost;
  } cases[] = {
      {"nothing changed", "", false, {}},
      {"one row deleted", deleted(7, 1), false, {}},
      {"rows deleted in both stretches", deleted(3, 5) + deleted(40964, 20), false, {}},
      {"as many deleted as the sums tell", deleted(10, most), false, {}},
      {"more deleted than the sums tell", deleted(10, most + 1), false, {0}},
      {"a message at a freed ROWID beside a deletion",
       deleted(3, 5) + "INSERT INTO message VALUES (4, 'beside');",
       false,
       {0}},
      {"a message at a ROWID never used beside a deletion",
       deleted(3, 5) + "INSERT INTO message VALUES (300, 'beside');",
       false,
       {0}},
      {"a message moved to a freed ROWID",
       deleted(2, 1) + "UPDATE message SET ROWID = 2 WHERE ROWID = 10;",
       false,
       {0}},
      {"a message moved into the other stretch's gap (the stretch it left only lost it)",
       deleted(40964, 3) + "UPDATE message SET ROWID = 40965 WHERE ROWID = 150;",
       false,
       {10}},
      {"a guid changed beside a deletion",
       deleted(40964, 3) + "UPDATE message SET guid = 'other' WHERE ROWID = 40980;",
       false,
       {10}},
      {"a guid changed alone", "UPDATE message SET guid = 'other' WHERE ROWID = 40980;", true, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = twoStretches(dir);
    const MessageRowsDigest before = digestOf(path);
    if (!c.change.empty()) test::execFile(path, c.change);
    const MessageRowsDigest::Change change = before.changeIn(digestOf(path));
    EXPECT_EQ(change.gainedPairs, c.gained);
    EXPECT_EQ(change.lostRows, c.lost);
    // Recorded and read back, the record tells the same.
    const std::optional<MessageRowsDigest> recorded = MessageRowsDigest::parse(before.text());
    ASSERT_TRUE(recorded.has_value());
    EXPECT_EQ(*recorded, before);
    // The sums taken from it where its stretches are unchanged are the
    // ones worked out.
    EXPECT_EQ(digestOf(path, &before), digestOf(path));
  }
}

// A record made before the power sums were kept tells nothing of a stretch
// that lost rows: it is read again, and the next record keeps them.
TEST(MessageRowsDigestTest, ARecordWithoutPowerSumsReadsAStretchThatLostRowsAgain) {
  test::TempDir dir;
  const std::string path = twoStretches(dir);
  MessageRowsDigest before = digestOf(path);
  for (auto& [stretch, s] : before.stretches) s.powers.clear();
  const std::optional<MessageRowsDigest> old = MessageRowsDigest::parse(before.text());
  ASSERT_TRUE(old.has_value());
  EXPECT_TRUE(old->stretches.at(0).powers.empty());
  test::execFile(path, deleted(7, 1));
  const MessageRowsDigest now = digestOf(path, &*old);
  EXPECT_EQ(old->changeIn(now).lostRows, std::vector<int64_t>{0});
  EXPECT_EQ(now.stretches.at(0).powers.size(), MessageRowsDigest::kPowers);
  EXPECT_EQ(now.stretches.at(10).powers.size(), MessageRowsDigest::kPowers);
}

// Power sums that are not kPowers numbers below the prime make the record
// one that does not read.
TEST(MessageRowsDigestTest, MalformedPowerSumsDoNotRead) {
  test::TempDir dir;
  const MessageRowsDigest digest = digestOf(twoStretches(dir));
  const std::string text = digest.text();
  const size_t line = text.find("\n0 ") + 1;
  const size_t powers = text.find(' ', text.find(' ', text.find(' ', line) + 1) + 1) + 1;
  const size_t end = text.find('\n', line);
  const std::string good = text.substr(powers, end - powers);
  const std::string lastDropped = good.substr(0, good.rfind(','));
  const struct {
    const char* name;
    std::string powers;
  } cases[] = {
      {"one too few", lastDropped},
      {"one too many", good + ",1"},
      {"the prime itself", lastDropped + ",1fffffffffffffff"},
      {"not hexadecimal", lastDropped + ",xyz"},
      {"an empty one", lastDropped + ","},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string changed = text.substr(0, powers) + c.powers + text.substr(end);
    EXPECT_EQ(MessageRowsDigest::parse(changed), std::nullopt) << changed.substr(line, 200);
  }
  EXPECT_EQ(MessageRowsDigest::parse(text.substr(0, powers) + good + text.substr(end)), digest);
}

}  // namespace
}  // namespace tessaly
