// qxctl fda-probe, in-process against a home folder of the test's own: both
// forms of its output for each kind of Messages database, and its status,
// which is always 0.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "platform/FileSystem.h"
#include "analysis/FullDiskAccessProbe.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "support/MessagesFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"

namespace tessaly::qxctl {
namespace {

using test::QxctlResult;
using test::runQxctl;

class FdaProbeCommandTest : public testing::Test {
 protected:
  tessaly::test::TempDir home_;
  tessaly::test::ScopedEnvironment homeVariable_{"HOME", home_.path()};

  std::string chatDB() const { return Path::join(home_.path(), "Library/Messages/chat.db"); }

  void expectOutputs(const std::string& json, const std::string& text) {
    const QxctlResult j = runQxctl({"fda-probe", "--json"});
    EXPECT_EQ(j.status, 0);
    EXPECT_EQ(j.out, json + "\n");
    EXPECT_EQ(j.err, "");
    const QxctlResult t = runQxctl({"fda-probe"});
    EXPECT_EQ(t.status, 0);
    EXPECT_EQ(t.out, text + "\n");
    EXPECT_EQ(t.err, "");
  }
};

TEST_F(FdaProbeCommandTest, NoDatabase) {
  expectOutputs(R"({"databaseExists":false,"readableMessages":0})", "readableMessages: 0\ndatabaseExists: false");
}

TEST_F(FdaProbeCommandTest, AReadableDatabase) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 42;
  fixture::generateMessagesDatabase(chatDB(), options);
  expectOutputs(R"({"databaseExists":true,"readableMessages":42})", "readableMessages: 42\ndatabaseExists: true");
}

// Messages keeps its newest rows in the log until it checkpoints: they are
// counted as an archiving read counts them.
TEST_F(FdaProbeCommandTest, RowsInTheLogAreCounted) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = 42;
  fixture::generateMessagesDatabase(chatDB(), options);
  sqlite3* writer = nullptr;
  ASSERT_EQ(sqlite3_open(chatDB().c_str(), &writer), SQLITE_OK);
  std::string rows = "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;";
  for (int i = 0; i < 5; ++i) rows += "INSERT INTO message (guid, text) VALUES ('logged-" + std::to_string(i) + "', 'x');";
  ASSERT_EQ(sqlite3_exec(writer, rows.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  expectOutputs(R"({"databaseExists":true,"readableMessages":47})", "readableMessages: 47\ndatabaseExists: true");
  sqlite3_close(writer);
}

TEST_F(FdaProbeCommandTest, ADatabaseThatCannotBeRead) {
  // Tests run as root, which reads any file whatever its mode: a folder at the
  // path stands in for a database this process may not read.
  FileSystem::createFolders(chatDB());
  const std::optional<std::string> error = FullDiskAccessProbe::probeOutput(chatDB()).error;
  ASSERT_TRUE(error.has_value());
  ASSERT_EQ(error->rfind("sqlite: ", 0), 0u) << *error;
  Json expected = Json::object();
  expected["databaseExists"] = true;
  expected["error"] = *error;
  expected["readableMessages"] = 0;
  expectOutputs(JsonWriter::compact(expected), "readableMessages: 0\ndatabaseExists: true\nerror: " + *error);
}

}  // namespace
}  // namespace tessaly::qxctl
