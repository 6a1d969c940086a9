// Read-only access to databases this system does not own: the immutable URI,
// the error texts, the row accessors and the promise to leave files alone.
#include "store/ReadOnlyDatabase.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

#include "records/VorpError.h"
#include "support/FolderDigest.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

void makeDatabase(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string message = error ? error : "";
  sqlite3_free(error);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << message;
}

template <typename F>
std::string errorText(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "(no error)";
}

class ReadOnlyDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("t.db");
    makeDatabase(path,
                 "CREATE TABLE t (id INTEGER, name TEXT, data BLOB);"
                 "INSERT INTO t VALUES (1, 'one', x'0102'), (2, '', x''), (3, NULL, NULL), (4, 'four', NULL),"
                 " (5, 'five', NULL);"
                 "CREATE VIEW v AS SELECT * FROM t; CREATE INDEX ix ON t(id);");
  }
  test::TempDir dir;
  std::string path;
};

TEST_F(ReadOnlyDatabaseTest, MissingFileIsUnreachableBeforeSQLite) {
  const std::string missing = dir.file("none/chat.db");
  try {
    ReadOnlyDatabase db(missing);
    FAIL();
  } catch (const VorpError& e) {
    EXPECT_EQ(e.kind(), VorpError::Kind::sourceUnreachable);
    EXPECT_EQ(std::string(e.what()), "source unreachable: " + missing);
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ReadOnlyDatabaseTest, UriEscapesThePathAndOpensOddNames) {
  EXPECT_EQ(ReadOnlyDatabase::immutableURI("/a b/c#d?e%f.db"), "file:///a%20b/c%23d%3Fe%25f.db?immutable=1&mode=ro");
  EXPECT_EQ(ReadOnlyDatabase::immutableURI("/Users/x/Library/Messages/chat.db"),
            "file:///Users/x/Library/Messages/chat.db?immutable=1&mode=ro");
  EXPECT_EQ(ReadOnlyDatabase::immutableURI("/caf\xC3\xA9.db"), "file:///caf%C3%A9.db?immutable=1&mode=ro");
  EXPECT_EQ(ReadOnlyDatabase::immutableURI("/a;b/c;d.db"), "file:///a%3Bb/c%3Bd.db?immutable=1&mode=ro");

  const std::string odd = dir.file("with space # and ? and ;.db");
  std::filesystem::copy_file(path, odd);
  ReadOnlyDatabase db(odd);
  EXPECT_EQ(db.path(), odd);
  EXPECT_EQ(db.scalarInt("SELECT COUNT(*) FROM t"), 5);
}

TEST_F(ReadOnlyDatabaseTest, RelativePathOpensAgainstTheCurrentFolder) {
  const auto previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  std::optional<int64_t> count;
  EXPECT_NO_THROW(count = ReadOnlyDatabase("t.db").scalarInt("SELECT COUNT(*) FROM t"));
  std::filesystem::current_path(previous);
  EXPECT_EQ(count, 5);
}

TEST_F(ReadOnlyDatabaseTest, UnopenableFileGivesTheOpenText) {
  // Sessions run as root, which reads any file: a folder at the path stands
  // for a file the process may not read.
  const std::string folder = dir.file("chat.db");
  std::filesystem::create_directory(folder);
  const std::string text = errorText([&] { ReadOnlyDatabase db(folder); });
  EXPECT_EQ(text.rfind("sqlite: open " + folder + ": ", 0), 0u) << text;
}

TEST_F(ReadOnlyDatabaseTest, UnreadableFileFailsToOpen) {
  // Root reads any file, so the open runs in a child that gives up root for
  // the unprivileged "nobody" account; the file is root's, mode 0600.
  ::chmod(dir.path().c_str(), 0755);
  ::chmod(path.c_str(), 0600);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(fds[0]);
    std::string text = "(no error)";
    if (::setgid(65534) != 0 || ::setuid(65534) != 0)
      text = "could not drop privileges";
    else
      text = errorText([&] { ReadOnlyDatabase db(path); });
    (void)!::write(fds[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  ::waitpid(pid, nullptr, 0);
  EXPECT_EQ(text, "sqlite: open " + path + ": unable to open database file");
}

TEST_F(ReadOnlyDatabaseTest, HelpersFollowTheirRules) {
  ReadOnlyDatabase db(path);
  EXPECT_TRUE(db.tableExists("t"));
  EXPECT_FALSE(db.tableExists("v"));   // a view
  EXPECT_FALSE(db.tableExists("ix"));  // an index
  EXPECT_FALSE(db.tableExists("nope"));
  EXPECT_EQ(db.columns("t"), (ReadOnlyDatabase::ColumnNames{"id", "name", "data"}));
  EXPECT_TRUE(db.columns("nope").empty());
  // Found however a name is spelled, as SQLite finds it.
  EXPECT_TRUE(db.tableExists("T"));
  EXPECT_EQ(db.columns("t").count("NAME"), 1u);
  EXPECT_EQ(db.scalarInt("SELECT id FROM t WHERE id > 100"), std::nullopt);
  EXPECT_EQ(db.scalarInt("SELECT name FROM t WHERE id = 3"), std::nullopt);  // NULL
  EXPECT_EQ(db.scalarInt("SELECT id FROM t ORDER BY id"), 5);                // the last row wins
  EXPECT_EQ(db.scalarString("SELECT name FROM t WHERE id = ?", {"4"}), "four");
  EXPECT_EQ(db.scalarString("SELECT name FROM t WHERE id = 3"), std::nullopt);
}

TEST_F(ReadOnlyDatabaseTest, RowAccessors) {
  ReadOnlyDatabase db(path);
  std::vector<std::optional<std::string>> names;
  std::vector<std::optional<std::vector<uint8_t>>> blobs;
  std::vector<bool> flags;
  db.query("SELECT name, data, CASE WHEN id = 3 THEN NULL ELSE id - 1 END FROM t ORDER BY id", {},
           [&](const ReadOnlyDatabase::Row& row) {
             names.push_back(row.string(0));
             blobs.push_back(row.blob(1));
             flags.push_back(row.boolean(2));
           });
  EXPECT_EQ(names[0], "one");
  EXPECT_EQ(names[1], "");  // empty text stays empty
  EXPECT_EQ(names[2], std::nullopt);
  EXPECT_EQ(blobs[0], (std::vector<uint8_t>{1, 2}));
  EXPECT_EQ(blobs[1], std::nullopt);  // zero-length blob
  EXPECT_EQ(blobs[2], std::nullopt);
  EXPECT_EQ(flags, (std::vector<bool>{false, true, false, true, true}));  // NULL is false

  // Text ends at its first NUL; ill-formed UTF-8 is replaced, one U+FFFD per
  // maximal ill-formed part.
  std::optional<std::string> cut, repaired;
  db.query("SELECT CAST(x'61006263' AS TEXT), CAST(x'41C3FF42E282' AS TEXT)", {},
           [&](const ReadOnlyDatabase::Row& row) {
             cut = row.string(0);
             repaired = row.string(1);
           });
  EXPECT_EQ(cut, "a");
  EXPECT_EQ(repaired,
            "A\xEF\xBF\xBD\xEF\xBF\xBD"
            "B\xEF\xBF\xBD");
}

TEST_F(ReadOnlyDatabaseTest, BindsTextsInOrder) {
  ReadOnlyDatabase db(path);
  std::vector<int64_t> ids;
  db.query("SELECT id FROM t WHERE name = ? OR name = ? ORDER BY id", {"one", "five"},
           [&](const ReadOnlyDatabase::Row& row) { ids.push_back(*row.int64(0)); });
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 5}));
}

TEST_F(ReadOnlyDatabaseTest, ErrorsAndCallbackFailures) {
  ReadOnlyDatabase db(path);
  EXPECT_EQ(errorText([&] { db.query("SELECT * FROM nope", {}, [](const auto&) {}); }),
            "sqlite: prepare: no such table: nope [SELECT * FROM nope]");

  struct Stop : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  int rows = 0;
  EXPECT_THROW(db.query("SELECT id FROM t ORDER BY id", {},
                        [&](const ReadOnlyDatabase::Row&) {
                          if (++rows == 3) throw Stop("third");
                        }),
               Stop);
  EXPECT_EQ(rows, 3);
  // The connection stays usable and the failed statement was finalised.
  EXPECT_EQ(db.scalarInt("SELECT COUNT(*) FROM t"), 5);

  // A step failure (a runtime error inside the statement).
  const std::string stepText =
      errorText([&] { db.query("SELECT abs(-9223372036854775807 - 1)", {}, [](const auto&) {}); });
  EXPECT_EQ(stepText, "sqlite: step: integer overflow");

  // Only the first statement of a text runs.
  std::vector<int64_t> values;
  db.query("SELECT 1; SELECT 2;", {}, [&](const ReadOnlyDatabase::Row& row) { values.push_back(*row.int64(0)); });
  EXPECT_EQ(values, (std::vector<int64_t>{1}));
}

TEST_F(ReadOnlyDatabaseTest, LeavesTheFolderUntouched) {
  // Also a database whose header says write-ahead log: an immutable open must
  // not create -wal or -shm beside it.
  const std::string wal = dir.file("wal.db");
  makeDatabase(wal, "PRAGMA journal_mode=WAL; CREATE TABLE t (x); INSERT INTO t VALUES (1), (2);");
  const auto before = test::folderDigest(dir.path());
  for (const std::string& p : {path, wal}) {
    ReadOnlyDatabase db(p);
    EXPECT_GT(*db.scalarInt("SELECT COUNT(*) FROM t"), 0);
    EXPECT_EQ(test::folderDigest(dir.path()), before);  // also while open
  }
  EXPECT_EQ(test::folderDigest(dir.path()), before);
}

TEST_F(ReadOnlyDatabaseTest, PrivateCopyWaitsForABriefLockInsteadOfFailing) {
  // Another connection holds the copy's lock for a moment, as a second
  // connection rebuilding the log's index does: the read waits it out.
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread release([holder] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sqlite3_exec(holder, "COMMIT;", nullptr, nullptr, nullptr);
  });
  std::optional<int64_t> count;
  const std::string error = errorText([&] {
    ReadOnlyDatabase db(path, ReadOnlyDatabase::OpenMode::privateCopy);
    count = db.scalarInt("SELECT COUNT(*) FROM t");
  });
  release.join();
  sqlite3_close(holder);
  EXPECT_EQ(count, 5) << error;
}

}  // namespace
}  // namespace tessaly
