#include "proof/OutputGuard.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "backup/Household.h"
#include "common/Json.h"
#include "common/Path.h"
#include "proof/SealFile.h"
#include "proof/VorpManifest.h"
#include "records/CoverageReport.h"
#include "settings/SourceRegistry.h"
#include "support/BindMount.h"
#include "support/OwnFormatFiles.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

const std::string kSqliteHeader("SQLite format 3\0\x10\x00\x02\x02", 20);

// An archive root with one owner whose files hold nothing any reader
// recognises, so that only the comparison by device and inode can find them,
// and a folder outside it where outputs go.
class OutputGuardTest : public testing::Test {
 protected:
  void SetUp() override {
    writeFile(root("alice/vorp.db"), "not recognisable by its content");
    writeFile(root("alice/attachments/attachments-manifest.json"), "[]");
    writeFile(root("alice/notes.txt"), "an owner folder's file");
    writeFile(root("STATUS.json"), "{}");
    fs::create_directories(out(""));
  }

  std::string root(const std::string& name) const { return Path::join(dir.file("archive"), name); }
  std::string out(const std::string& name) const { return Path::join(dir.file("out"), name); }
  OutputGuard::Archive archive() const { return {dir.file("archive"), {"alice"}, {}}; }

  test::TempDir dir;
  test::TempDir settings;
  test::ScopedEnvironment xdg{"XDG_DATA_HOME", settings.path()};
};

// Links, hard links and bind mounts of the archive's files and folders are
// the archive's files and folders; each refusal names what it protects.
TEST_F(OutputGuardTest, TheArchiveIsFoundByWhatItIsNotByItsPath) {
  fs::create_symlink(root("alice"), out("alice-link"));
  fs::create_symlink(root("STATUS.json"), out("status-link.json"));
  fs::create_symlink(root("MANIFEST.json"), out("dangling-link.json"));  // no manifest yet: a write would make one
  fs::create_hard_link(root("alice/notes.txt"), out("hard.txt"));
  fs::create_hard_link(root("STATUS.json"), out("hard-status.json"));
  const struct {
    std::string path;
    std::string named;
  } cases[] = {
      {out("alice-link/chat.json"), root("alice")},
      {out("status-link.json"), "the archive's own STATUS.json"},
      {out("dangling-link.json"), "the archive's own MANIFEST.json"},
      {out("hard.txt"), "the archive's own file " + root("alice/notes.txt")},
      {out("hard-status.json"), "the archive's own STATUS.json (" + root("STATUS.json") + ")"},
      {root("alice/attachments/x.json"), "archive folder " + root("alice")},
      {root("vorp.db-wal"), "the archive's own vorp.db-wal"},
  };
  for (const auto& c : cases) {
    const std::optional<std::string> refused = OutputGuard::refusal(c.path, archive());
    ASSERT_TRUE(refused) << c.path;
    EXPECT_EQ(refused->rfind("refusing to write " + c.path, 0), 0u) << *refused;
    EXPECT_NE(refused->find(c.named), std::string::npos) << *refused;
  }
  // Beside the archive, not in it: free.
  EXPECT_EQ(OutputGuard::refusal(root("chat.json"), archive()), std::nullopt);
  EXPECT_EQ(OutputGuard::refusal(out("chat.json"), archive()), std::nullopt);
}

TEST_F(OutputGuardTest, ABindMountOfTheRootIsTheRoot) {
  fs::create_directories(out("bind"));
  const test::BindMount bind(dir.file("archive"), out("bind"));
  if (bind.error()) GTEST_SKIP() << *bind.error();
  for (const std::string& path :
       {out("bind/alice/vorp.db"), out("bind/STATUS.json"), out("bind/MANIFEST.json"), out("bind/alice/new.sh")}) {
    const std::optional<std::string> refused = OutputGuard::refusal(path, archive());
    ASSERT_TRUE(refused) << path;
    EXPECT_EQ(refused->rfind("refusing to write " + path + ": ", 0), 0u) << *refused;
  }
  EXPECT_NE(OutputGuard::refusal(out("bind/alice/vorp.db"), archive())->find("archive folder " + root("alice")),
            std::string::npos);
  EXPECT_EQ(OutputGuard::refusal(out("bind/export.json"), archive()), std::nullopt);
}

// Wherever it lies and whatever it is called, a file this system reads as
// its own is never replaced; the refusal says what the file is.
TEST_F(OutputGuardTest, FilesInThisSystemsOwnFormatsAreNeverReplaced) {
  SealFile seal;
  seal.file = "chat.json";
  seal.exportSha256 = std::string(64, 'a');
  seal.sealedAt = "2024-01-01T00:00:00Z";
  seal.appVersion = "1.0";
  const struct {
    std::string name;
    std::string bytes;
    std::string what;
  } cases[] = {
      {"other-root-vorp.db", kSqliteHeader + std::string(100, '\0'),
       "an SQLite database, such as an archive's vorp.db or a Messages database"},
      {"chat.db-wal", std::string("\x37\x7f\x06\x82", 4) + std::string(28, '\0'),
       "an SQLite database's write-ahead log"},
      {"moved-sources.json", "{\n  \"sources\" : []\n}", "a source list (sources.json)"},
      {"status-copy.json", toJson(CoverageReport{}).dump(), "a run status file (STATUS.json)"},
      {"manifest-copy.json", toJson(VorpManifest::File{}).dump(), "an archive manifest (MANIFEST.json)"},
      {"household-copy.json", toJson(Household{}).dump(), "a household file (household.json)"},
      {"other.json.qxseal.json", seal.canonicalJSON(), "the seal of another export"},
  };
  for (const auto& c : cases) {
    const std::string path = out(c.name);
    writeFile(path, c.bytes);
    EXPECT_EQ(OutputGuard::refusal(path, archive()), "refusing to write " + path + ": that file is " + c.what +
                                                         ", which is never replaced; choose another path");
    // Without any archive too: the content alone decides.
    EXPECT_TRUE(OutputGuard::refusal(path, OutputGuard::Archive{}));
  }
  // The export's own seal slot may hold its earlier seal.
  EXPECT_EQ(OutputGuard::refusal(out("other.json.qxseal.json"), archive(), OutputGuard::Output::seal), std::nullopt);
  EXPECT_EQ(OutputGuard::exportRefusal(out("other.json"), archive()), std::nullopt);
  // An export over another export's seal is refused, and so is an export
  // whose seal would replace a store.
  EXPECT_TRUE(OutputGuard::exportRefusal(out("other.json.qxseal.json"), archive()));
  writeFile(out("x.csv.qxseal.json"), kSqliteHeader);
  EXPECT_TRUE(OutputGuard::exportRefusal(out("x.csv"), archive()));

  // Files that are not this system's: an earlier export, a user's notes, a
  // JSON file of another program, an empty file.
  const std::pair<std::string, std::string> free[] = {
      {"export.json", "{\"v\":1,\"owner\":\"alice\",\"messages\":[]}"},
      {"notes.txt", "my notes"},
      {"other.json", "{\"sources\": 3}"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : free) {
    writeFile(out(name), bytes);
    EXPECT_EQ(OutputGuard::refusal(out(name), archive()), std::nullopt) << name;
  }
}

// A manifest of a large archive passes any size a reader would hold whole,
// and another root's attachment manifest is that store's index: each is
// known by what its readers require, whatever its size.
TEST_F(OutputGuardTest, ManifestsOfAnySizeAreKnown) {
  test::writeManifestCopy(out("MANIFEST-copy.json"), size_t{20} * 1024 * 1024);
  ASSERT_GT(fs::file_size(out("MANIFEST-copy.json")), size_t{20} * 1024 * 1024);
  test::writeAttachmentManifest(out("attachments-manifest.json"));

  const struct {
    std::string name;
    std::string what;
  } cases[] = {
      {"MANIFEST-copy.json", "an archive manifest (MANIFEST.json)"},
      {"attachments-manifest.json", "an attachment store's manifest (attachments-manifest.json)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = out(c.name);
    EXPECT_EQ(OutputGuard::refusal(path, OutputGuard::Archive{}),
              "refusing to write " + path + ": that file is " + c.what +
                  ", which is never replaced; choose another path");
  }
}

// SQLite's companion files beside a database belong to it, also when they
// hold nothing recognisable (an index, a log emptied by a checkpoint).
TEST_F(OutputGuardTest, CompanionsBesideADatabaseAreItsOwn) {
  writeFile(out("other.db"), kSqliteHeader + std::string(100, '\0'));
  const struct {
    std::string suffix;
    std::string what;
  } cases[] = {
      {"-shm", "an SQLite database's shared-memory index"},
      {"-wal", "an SQLite database's write-ahead log"},
      {"-journal", "an SQLite database's rollback journal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suffix);
    for (const std::string& bytes : {std::string(), std::string(4096, '\x01')}) {
      const std::string path = out("other.db" + c.suffix);
      writeFile(path, bytes);
      EXPECT_EQ(OutputGuard::refusal(path, OutputGuard::Archive{}),
                "refusing to write " + path + ": that file is " + c.what +
                    ", which is never replaced; choose another path");
      // Without its database beside it, such a name is only a name.
      writeFile(out("lonely.db" + c.suffix), bytes);
      EXPECT_EQ(OutputGuard::refusal(out("lonely.db" + c.suffix), OutputGuard::Archive{}), std::nullopt);
    }
  }
}

TEST_F(OutputGuardTest, SourceListsAreProtectedWhereverTheyAre) {
  const std::string given = out("lists/family.json");
  const std::string defaultList = Path::join(settings.path(), "Tessaly/sources.json");
  fs::create_directories(out("lists"));
  fs::create_symlink(given, out("list-link.json"));
  // By path and identity even before they hold anything a reader accepts.
  for (const std::string& path : {given, out("list-link.json"), defaultList}) {
    const std::optional<std::string> refused = OutputGuard::refusal(path, {dir.file("archive"), {"alice"}, {given}});
    ASSERT_TRUE(refused) << path;
    EXPECT_NE(refused->find("that is the source list"), std::string::npos) << *refused;
  }
}

// A list is what the commands read as one: a byte order mark, any amount of
// blank space before the object and a source with every member do not hide
// it, and a file that only looks like one is free.
TEST_F(OutputGuardTest, ASourceListIsKnownByTheReadingTheCommandsUse) {
  const std::string source =
      "{\"format\":\"macosMessagesFolder\",\"id\":\"mac\",\"label\":\"Mac\","
      "\"lastIngestedAt\":\"2025-03-01T08:30:00Z\",\"lastIngestedRowID\":7,\"lastIngestedWatermark\":70,"
      "\"noteworthy\":\"kept\",\"owner\":\"alice\",\"path\":\"/m\"}";
  const std::string bom = "\xEF\xBB\xBF";
  const struct {
    std::string bytes;
    bool isList;
  } cases[] = {
      {bom + "{\"sources\":[]}", true},
      {bom + "\n\n{\"sources\":[" + source + "]}", true},
      {std::string(33, '\n') + "{\"sources\":[]}", true},
      {std::string(4096, ' ') + "\r\n\t{\"sources\":[]}", true},
      {"{\"sources\":[" + source + "]}", true},
      {"{\"sources\":[" + source + "," + source + "," + source + "," + source + "," + source + "," + source + "," +
           source + "," + source + "," + source + "]}",
       true},
      {bom + "{\"sources\": 3}", false},
      {bom + bom + "{\"sources\":[]}", false},  // not JSON to any reader
      {std::string(40, '\n') + "{\"sources\":[{\"id\":\"mac\"}]}", false},
      {"{\"sources\":[" + source + ",{\"id\":\"x\"}]}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 80)));
    const std::string path = out("list.json");
    writeFile(path, c.bytes);
    bool readsAsList = true;
    try {
      SourceRegistry::load(path);
    } catch (const std::exception&) {
      readsAsList = false;
    }
    ASSERT_EQ(readsAsList, c.isList);
    const std::optional<std::string> refused = OutputGuard::refusal(path, OutputGuard::Archive{});
    if (c.isList)
      EXPECT_EQ(refused,
                "refusing to write " + path +
                    ": that file is a source list (sources.json), which is never replaced; choose another path");
    else
      EXPECT_EQ(refused, std::nullopt);
  }
}

}  // namespace
}  // namespace tessaly
