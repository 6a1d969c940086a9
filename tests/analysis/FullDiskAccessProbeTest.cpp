/*
 * Checks the probe that finds out whether the Messages database can be read. The tests cover the
 * path it looks at, the paths the user must grant access to, the result for databases in different
 * conditions, and the JSON form that carries this result. Databases are built in a temporary
 * folder, and HOME is replaced for a limited scope, so the real message store is not touched.
 */
#include "analysis/FullDiskAccessProbe.h"

#include <pwd.h>
#include <sqlite3.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/FileSystem.h"
#include "common/JsonWriter.h"
#include "common/Path.h"
#include "support/MessagesFixture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using FullDiskAccessProbe::ProbeOutput;
using test::ScopedEnvironment;
using test::TempDir;

// The expected home folder is looked up by the real user id, independently of HOME. A missing
// entry or folder falls back to the root folder.
std::string passwordDatabaseHome() {
  const passwd* pw = ::getpwuid(::getuid());
  return pw != nullptr && pw->pw_dir != nullptr ? pw->pw_dir : "/";
}

void writeMessages(const std::string& path, int64_t count) {
  fixture::MessagesDatabaseOptions options;
  options.messageCount = count;
  options.attachmentCount = 0;
  fixture::generateMessagesDatabase(path, options);
}

TEST(FullDiskAccessProbe, TheLiveDatabaseLiesInTheHomeFolder) {
  {
    ScopedEnvironment home("HOME", "/home/ann");
    EXPECT_EQ(FullDiskAccessProbe::liveMessagesDatabasePath(), "/home/ann/Library/Messages/chat.db");
  }
  {
    ScopedEnvironment home("HOME", "/home/ann/");
    EXPECT_EQ(FullDiskAccessProbe::liveMessagesDatabasePath(), "/home/ann/Library/Messages/chat.db");
  }
  // The app starts the tool with PATH alone: then the password database names
  // the home folder, and so it does for an empty HOME.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
    // An absent optional stands for a HOME that is not set at all, as opposed to one set to empty
    // text. Both must lead to the same folder.
    ScopedEnvironment home("HOME", value);
    EXPECT_EQ(FullDiskAccessProbe::liveMessagesDatabasePath(),
              Path::join(passwordDatabaseHome(), "Library/Messages/chat.db"));
  }
}

TEST(FullDiskAccessProbe, GrantPathsAreTheBundleAndTheToolInsideIt) {
  for (const std::string bundle : {"/Applications/Penwold.app", "/Applications/Penwold.app/"}) {
    const auto paths = FullDiskAccessProbe::grantPaths(bundle);
    // The first path is returned exactly as given, trailing slash included, while the second is
    // joined with a single slash either way.
    EXPECT_EQ(paths[0], bundle);
    EXPECT_EQ(paths[1], "/Applications/Penwold.app/Contents/Frameworks/qxctl");
  }
}

TEST(FullDiskAccessProbe, EachKindOfDatabaseGivesItsOutputAndCount) {
  TempDir dir;
  const std::string readable = dir.file("readable/chat.db");
  writeMessages(readable, 37);
  const std::string empty = dir.file("empty/chat.db");
  writeMessages(empty, 0);
  // Tests run as root, which reads any file whatever its mode; a folder at the
  // path is a database that exists and cannot be opened or counted.
  const std::string folder = dir.file("folder/chat.db");
  FileSystem::createFolders(folder);
  const std::string garbage = dir.file("garbage/chat.db");
  // SQLite does not read a file's header when it opens it, so plain text like this is normally
  // noticed only once a query runs.
  test::writeFile(garbage, std::string(4096, 'x'));
  const std::string otherSchema = dir.file("other/chat.db");
  FileSystem::createFolders(Path::parent(otherSchema));
  {
    sqlite3* db = nullptr;
    // This is a valid database that merely lacks the message table, so opening it works and
    // preparing the count is what fails.
    ASSERT_EQ(sqlite3_open(otherSchema.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE notes (body TEXT);", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
  }

  struct Case {
    std::string name;
    std::string path;
    int64_t readable;
    bool exists;
    std::optional<std::string> errorPrefix;  // absent: no error
    std::optional<int64_t> appCount;
  };
  // A count of 0 has several meanings that the other columns keep apart. A missing file gives no
  // error and exists is false; an empty database gives no error and an app count of 0; a failure
  // gives an error and no app count.
  const std::vector<Case> cases = {
      {"missing", dir.file("nothing/chat.db"), 0, false, std::nullopt, std::nullopt},
      {"readable", readable, 37, true, std::nullopt, 37},
      {"no messages", empty, 0, true, std::nullopt, 0},
      {"folder at the path", folder, 0, true, "sqlite: ", std::nullopt},
      {"not a database", garbage, 0, true, "sqlite: ", std::nullopt},
      {"no message table", otherSchema, 0, true,
       "sqlite: prepare: no such table: message [SELECT COUNT(*) FROM message]", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProbeOutput out = FullDiskAccessProbe::probeOutput(c.path);
    EXPECT_EQ(out.readableMessages, c.readable);
    EXPECT_EQ(out.databaseExists, c.exists);
    // Stops the test on a mismatch, so that errorPrefix below is only dereferenced when it holds a
    // value.
    ASSERT_EQ(out.error.has_value(), c.errorPrefix.has_value()) << out.error.value_or("");
    if (out.error) {
      // A result of 0 from rfind with start position 0 means the text begins with the prefix. The
      // rest of SQLite's wording may vary.
      EXPECT_EQ(out.error->rfind(*c.errorPrefix, 0), 0u) << *out.error;
    }
    EXPECT_EQ(FullDiskAccessProbe::appContextMessageCount(c.path), c.appCount);
  }
}

TEST(FullDiskAccessProbe, TheJsonFormIsCompactWithSortedKeysAndNoErrorWhenThereIsNone) {
  // With no error the key is left out altogether, not written as null.
  EXPECT_EQ(JsonWriter::compact(toJson(ProbeOutput{0, false, std::nullopt})),
            R"({"databaseExists":false,"readableMessages":0})");
  EXPECT_EQ(JsonWriter::compact(toJson(ProbeOutput{68736, true, std::nullopt})),
            R"({"databaseExists":true,"readableMessages":68736})");
  // The expected text is a raw string, so the backslash before each slash is really part of the
  // JSON. The error key falls between the other two in sorted order.
  EXPECT_EQ(JsonWriter::compact(toJson(ProbeOutput{0, true, "sqlite: open /a/chat.db: unable to open database file"})),
            R"({"databaseExists":true,"error":"sqlite: open \/a\/chat.db: unable to open database file",)"
            R"("readableMessages":0})");
}

TEST(FullDiskAccessProbe, DecodingNeedsTheCountAndTheExistenceAndNothingElse) {
  const auto decode = [](const std::string& text) { return fromJson<ProbeOutput>(JsonRead::parse(text)); };
  EXPECT_EQ(decode(R"({"databaseExists":true,"readableMessages":12})"), (ProbeOutput{12, true, std::nullopt}));
  // A null error counts as none, and an unknown key is ignored.
  EXPECT_EQ(decode(R"({"databaseExists":true,"error":null,"readableMessages":12,"extra":[1]})"),
            (ProbeOutput{12, true, std::nullopt}));
  EXPECT_EQ(decode(R"({"databaseExists":true,"error":"e","readableMessages":0})"), (ProbeOutput{0, true, "e"}));
  // Either required key missing, a value of the wrong type, or a top-level array must throw, so a
  // damaged answer cannot pass for a count of 0.
  for (const std::string bad : {R"({"databaseExists":true})", R"({"readableMessages":3})",
                                R"({"databaseExists":"yes","readableMessages":3})", R"([])"}) {
    EXPECT_THROW(decode(bad), JsonDecodeError) << bad;
  }
  const ProbeOutput round{5, true, "x/y"};
  // This round trip passes through the JSON value only; no text is written or parsed.
  EXPECT_EQ(fromJson<ProbeOutput>(toJson(round)), round);
}

}  // namespace
}  // namespace tessaly
