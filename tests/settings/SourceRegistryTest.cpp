// The source list: its exact bytes on disk, the guard that never replaces an
// unreadable list, registration order and watermarks that only rise.
#include "settings/SourceRegistry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "platform/FileSystem.h"
#include "records/VorpError.h"
#include "settings/ConfigFile.h"
#include "support/ArchiveRunTest.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::makeSource;

const TimePoint march1 = TimePoint::fromSeconds(1740817800);  // 2025-03-01T08:30:00Z

std::string golden() {
  return FileSystem::readFile(std::string(TESSALY_SOURCE_DIR) + "/tests/data/store/sources.json");
}

std::vector<Source> goldenSources() {
  Source live = makeSource("live", "alice", "/home/alice/Library/Messages", SourceFormat::liveChatDB);
  live.lastIngestedWatermark = 762597000000000000LL;
  live.lastIngestedAt = march1;
  Source phone = makeSource("ios-00008030", "bob", "/home/bob/Library/Application Support/MobileSync/Backup/00008030",
                            SourceFormat::iosDeviceBackup);
  phone.label = "Bob\u2019s iPhone";
  phone.noteworthy = "encrypted";
  return {live, phone, makeSource("export-2019", "alice", "/mnt/old/export.html", SourceFormat::htmlExport)};
}

Source plain(const std::string& id, std::string path = "/p") {
  return makeSource(id, "alice", std::move(path), SourceFormat::macosMessagesFolder);
}

TEST(SourceRegistry, WritesTheGoldenFileAndReadsItBack) {
  test::TempDir dir;
  const std::string path = dir.file("settings/sources.json");
  SourceRegistry registry(path, {});
  for (const Source& s : goldenSources()) registry.add(s);
  registry.save();
  EXPECT_EQ(FileSystem::readFile(path), golden());

  EXPECT_EQ(SourceRegistry::load(path)->sources, goldenSources());
  auto [reported, outcome] = SourceRegistry::loadOrReport(path);
  EXPECT_EQ(outcome.kind(), SourceRegistry::LoadOutcome::Case::loaded);
  EXPECT_FALSE(outcome.problem());
  EXPECT_EQ(reported->sources, goldenSources());
  EXPECT_EQ(reported->path(), path);
}

TEST(SourceRegistry, MissingFile) {
  test::TempDir dir;
  const std::string path = dir.file("cfg/sources.json");
  try {
    SourceRegistry::load(path);
    ADD_FAILURE() << "loaded a missing file";
  } catch (const VorpError& e) {
    EXPECT_EQ(e.kind(), VorpError::Kind::registryNotFound);
    EXPECT_EQ(e.detail(), path +
                              " \u2014 this looks like an empty result but is actually a missing file. If you intend "
                              "to start a brand new empty registry, create the file first (e.g. write "
                              "\"{\\\"sources\\\":[]}\").");
  }
  auto [registry, outcome] = SourceRegistry::loadOrReport(path);
  EXPECT_EQ(outcome.kind(), SourceRegistry::LoadOutcome::Case::absent);
  EXPECT_FALSE(outcome.blocksWriting());
  EXPECT_TRUE(registry->sources.empty());
  registry->save();  // creates the folder and the file
  EXPECT_EQ(FileSystem::readFile(path), "{\n  \"sources\" : []\n}");
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("cfg").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SourceRegistry, UnreadableListsAreReportedAndNeverOverwritten) {
  struct Case {
    const char* name;
    std::optional<std::string> bytes;    // nothing: a folder at the path
    std::optional<std::string> problem;  // nothing: the decoder's description
    bool loadThrowsDecodeError;
  };
  const Case cases[] = {
      {"zero bytes", std::string(), std::string(ConfigFile::emptyFileReason), true},
      {"empty object", std::string("{}"), std::nullopt, true},
      {"truncated", std::string("{\"sources\":[{\"id\":\"a\""), std::nullopt, true},
      {"unknown format", std::string("{\"sources\":[{\"id\":\"a\",\"owner\":\"o\",\"path\":\"/p\",\"format\":\"x\"}]}"),
       std::nullopt, true},
      // A folder is named for what it is, as a named pipe or a device is.
      {"folder at the path", std::nullopt, std::string("it is a folder, not a file; move it out of the way"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    const std::string path = dir.file("sources.json");
    std::string fingerprintPath = path;
    if (c.bytes) {
      test::writeFile(path, *c.bytes);
    } else {
      fingerprintPath = path + "/inside";
      test::writeFile(fingerprintPath, "keep me");
    }
    const std::string before = test::sha256OfFile(fingerprintPath);

    if (c.loadThrowsDecodeError) {
      EXPECT_THROW(SourceRegistry::load(path), JsonDecodeError);
    } else {
      try {
        SourceRegistry::load(path);
        ADD_FAILURE();
      } catch (const VorpError& e) {
        EXPECT_EQ(e.detail(), path + " is a folder, not a source list file; move it out of the way, or give the path "
                                     "of your sources.json");
      }
    }

    auto [registry, outcome] = SourceRegistry::loadOrReport(path);
    ASSERT_EQ(outcome.kind(), SourceRegistry::LoadOutcome::Case::unreadable);
    EXPECT_TRUE(outcome.blocksWriting());
    EXPECT_TRUE(registry->sources.empty());
    EXPECT_FALSE(registry->writesBlockedReason);  // the caller sets it
    if (c.problem) {
      EXPECT_EQ(outcome.problem(), c.problem);
    } else {
      EXPECT_FALSE(outcome.problem()->empty());
      EXPECT_NE(outcome.problem(), ConfigFile::emptyFileReason);
    }

    registry->writesBlockedReason = outcome.problem();
    registry->add(plain("new"));
    EXPECT_EQ(registry->sources.size(), 1u);
    try {
      registry->save();
      ADD_FAILURE() << "a blocked registry wrote";
    } catch (const VorpError& e) {
      EXPECT_EQ(std::string(e.what()), "registry not found: refusing to overwrite " + path + ": " + *outcome.problem() +
                                           ". Your existing source list is still on disk. Move or repair that "
                                           "file, then restart Penwold.");
    }
    EXPECT_EQ(test::sha256OfFile(fingerprintPath), before);
  }
}

// A named pipe or a device at the list's path is named for what it is,
// never taken for a file that permissions keep from us (and never opened,
// so nothing waits for a pipe's writer).
TEST(SourceRegistry, ANamedPipeOrADeviceIsNamedForWhatItIs) {
  struct Case {
    const char* kind;
    bool pipe;  // else a link to a character device
  };
  for (const Case& c : {Case{"a named pipe", true}, Case{"a character device", false}}) {
    SCOPED_TRACE(c.kind);
    test::TempDir dir;
    const std::string path = dir.file("sources.json");
    if (c.pipe)
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    else
      std::filesystem::create_symlink("/dev/null", path);
    try {
      SourceRegistry::load(path);
      ADD_FAILURE() << "loaded " << c.kind;
    } catch (const VorpError& e) {
      EXPECT_EQ(std::string(e.what()), "registry not found: " + path + " is " + c.kind +
                                           ", not a source list file; move it out of the way, or give the path of "
                                           "your sources.json");
    }
    const auto [registry, outcome] = SourceRegistry::loadOrReport(path);
    EXPECT_EQ(outcome.problem(), "it is " + std::string(c.kind) + ", not a file; move it out of the way");
    EXPECT_TRUE(outcome.blocksWriting());
  }
}

TEST(SourceRegistry, EmptyListIsLoaded) {
  test::TempDir dir;
  test::writeFile(dir.file("sources.json"), "{\"sources\":[]}");
  auto [registry, outcome] = SourceRegistry::loadOrReport(dir.file("sources.json"));
  EXPECT_EQ(outcome.kind(), SourceRegistry::LoadOutcome::Case::loaded);
  EXPECT_TRUE(registry->sources.empty());
}

TEST(SourceRegistry, AddReplacesInPlaceAndDuplicatesTouchTheFirst) {
  SourceRegistry registry("sources.json", {plain("a"), plain("b", "/first"), plain("c"), plain("b", "/second")});
  Source again = plain("b", "/first/");
  again.label = "registered again";
  registry.add(again);
  ASSERT_EQ(registry.sources.size(), 4u);
  EXPECT_EQ(registry.sources[1].label, "registered again");
  EXPECT_EQ(registry.sources[3].path, "/second");
  EXPECT_EQ(registry.source("b")->path, "/first/");
  EXPECT_FALSE(registry.source("B"));

  registry.updateWatermark("b", 7, march1);
  EXPECT_EQ(registry.sources[1].lastIngestedWatermark, 7);
  EXPECT_FALSE(registry.sources[3].lastIngestedWatermark);

  registry.add(plain("d"));
  EXPECT_EQ(registry.sources.back().id, "d");
  registry.remove("b");
  std::vector<std::string> ids;
  for (const Source& s : registry.sources) ids.push_back(s.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a", "c", "d"}));
  registry.remove("zzz");
  EXPECT_EQ(registry.sources.size(), 3u);
}

// An id names one thing to archive: another path under a registered id
// would end that source's archiving without a word, whatever its kind, so it
// is refused with a sentence naming the registration; the list is as it was.
TEST(SourceRegistry, AnIdRegisteredForAnotherPathIsNeverReplaced) {
  Source phone = makeSource("ios-X", "alice", "/backup/X", SourceFormat::iosDeviceBackup);
  phone.label = "Ann's iPhone backup";
  phone.lastIngestedWatermark = 42;
  const Source oldSnapshot = makeSource("ios-X", "alice", "/backup/X-20240101-101010", SourceFormat::iosDeviceBackup);
  const Source live = makeSource("local-messages", "alice", "/home/a/Messages", SourceFormat::liveChatDB);
  const Source otherLive = makeSource("local-messages", "alice", "/mnt/b/Messages", SourceFormat::macosMessagesFolder);
  struct Case {
    Source listed;
    Source added;
    std::string sentence;
  };
  const Case cases[] = {
      {phone, oldSnapshot,
       "the source id \"ios-X\" is already registered for /backup/X (Ann's iPhone backup); registering "
       "/backup/X-20240101-101010 under it would replace that registration, and /backup/X would no longer be "
       "archived. Remove the source \"ios-X\" first, or register this one under another id"},
      {live, otherLive,
       "the source id \"local-messages\" is already registered for /home/a/Messages; registering /mnt/b/Messages "
       "under it would replace that registration, and /home/a/Messages would no longer be archived. Remove the "
       "source \"local-messages\" first, or register this one under another id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.added.path);
    SourceRegistry registry("sources.json", {plain("a"), c.listed});
    try {
      registry.add(c.added);
      ADD_FAILURE() << "replaced";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), c.sentence);
    }
    EXPECT_EQ(registry.sources, (std::vector<Source>{plain("a"), c.listed}));
    // Removed first, the id is free for the other path.
    registry.remove(c.listed.id);
    EXPECT_NO_THROW(registry.add(c.added));
  }
}

// Registered meanwhile by another program under the same id at another
// path: this registry's add is refused by its save, nothing is written, and
// its next save keeps the other program's registration and its own reads.
TEST(SourceRegistry, ASaveNeverReplacesWhatAnotherWriterRegisteredUnderTheSameId) {
  test::TempDir dir;
  const std::string path = dir.file("settings/sources.json");
  {
    SourceRegistry first(path, {});
    first.add(plain("a", "/a"));
    first.save();
  }
  auto app = SourceRegistry::load(path);
  auto tool = SourceRegistry::load(path);
  tool->add(plain("ios-X", "/backup/X"));
  tool->save();
  const std::string before = FileSystem::readFile(path);

  app->add(plain("ios-X", "/backup/X-20240101-101010"));
  app->updateWatermark("a", 10, march1);
  try {
    app->save();
    ADD_FAILURE() << "saved";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()).rfind("the source id \"ios-X\" is already registered for /backup/X; ", 0), 0u)
        << e.what();
  }
  EXPECT_EQ(FileSystem::readFile(path), before);
  app->save();
  const auto onDisk = SourceRegistry::load(path)->sources;
  ASSERT_EQ(onDisk.size(), 2u);
  EXPECT_EQ(onDisk[0].lastIngestedWatermark, 10);
  EXPECT_EQ(onDisk[1], plain("ios-X", "/backup/X"));
  EXPECT_EQ(app->sources, onDisk);
}

TEST(SourceRegistry, WatermarksNeverGoDown) {
  struct Case {
    std::optional<int64_t> stored;
    std::optional<int64_t> given;
    std::optional<int64_t> expected;
  };
  const Case cases[] = {
      {std::nullopt, 500, 500},
      {1000, 500, 1000},
      {1000, 2000, 2000},
      {1000, std::nullopt, 1000},
      {std::nullopt, std::nullopt, std::nullopt},
      {-5, -10, -5},  // signed comparison
      {-5, 3, 3},
      {INT64_MAX, 0, INT64_MAX},
  };
  for (const Case& c : cases) {
    Source s = plain("a");
    s.lastIngestedWatermark = c.stored;
    s.lastIngestedAt = march1 - 86400;
    SourceRegistry registry("sources.json", {s});
    registry.updateWatermark("a", c.given, march1);
    EXPECT_EQ(registry.sources[0].lastIngestedWatermark, c.expected);
    // The time of the read is recorded whether or not the watermark moved.
    EXPECT_EQ(registry.sources[0].lastIngestedAt, march1);
  }
  SourceRegistry registry("sources.json", {plain("a")});
  registry.updateWatermark("other", 9, march1);
  EXPECT_EQ(registry.sources[0], plain("a"));
}

// The ROWID watermark is replaced by a read that gives one (it falls when the
// database was replaced, goes when its ROWIDs cannot be trusted), kept by a
// read that gives none (a held one), and carried onto a list that another
// writer changed meanwhile.
TEST(SourceRegistry, TheRowIDWatermarkIsReplacedByAReadThatGivesOne) {
  test::TempDir dir;
  const std::string path = dir.file("settings/sources.json");
  {
    SourceRegistry first(path, {});
    first.add(plain("a", "/a"));
    first.save();
  }
  auto run = SourceRegistry::load(path);
  run->updateWatermark("a", 100, 40, march1);
  EXPECT_EQ(run->sources[0].lastIngestedRowID, 40);
  run->updateWatermark("a", 50, 7, march1);
  EXPECT_EQ(run->sources[0].lastIngestedWatermark, 100);
  EXPECT_EQ(run->sources[0].lastIngestedRowID, 7);
  run->updateWatermark("a", 120, march1);
  EXPECT_EQ(run->sources[0].lastIngestedRowID, 7);

  auto other = SourceRegistry::load(path);
  other->add(plain("b", "/b"));
  other->save();
  run->save();
  const auto onDisk = SourceRegistry::load(path)->sources;
  ASSERT_EQ(onDisk.size(), 2u);
  EXPECT_EQ(onDisk[0].lastIngestedWatermark, 120);
  EXPECT_EQ(onDisk[0].lastIngestedRowID, 7);
  EXPECT_EQ(onDisk[1], plain("b", "/b"));

  run->updateWatermark("a", std::nullopt, std::nullopt, march1);
  EXPECT_EQ(run->sources[0].lastIngestedRowID, std::nullopt);
  EXPECT_EQ(run->sources[0].lastIngestedWatermark, 120);
}

TEST(SourceRegistry, RefusesIdsThatWouldSplitASourceList) {
  SourceRegistry registry("sources.json", {});
  const std::string bad[] = {"",        "a,b",     ",",           "tab\there", "line\nbreak", std::string("nul\0x", 5),
                             "del\x7f", "nel\xc2\x85", "\x1b[31m"};
  for (const std::string& id : bad) EXPECT_THROW(registry.add(plain(id)), std::invalid_argument) << id;
  EXPECT_TRUE(registry.sources.empty());
  for (const char* good : {"live", "ios-00008030_2", "caf\xc3\xa9 \xe2\x80\x94 phone", "a;b|c"}) {
    EXPECT_NO_THROW(registry.add(plain(good))) << good;
  }
  EXPECT_EQ(registry.sources.size(), 4u);
}

// Owners whose archive folders would be one ("a/b" and "a_b") are refused,
// whichever comes first; the same owner again, and other owners, are not.
TEST(SourceRegistry, RefusesAnOwnerWhoseFolderIsAnotherOwners) {
  struct Case {
    const char* first;
    const char* second;
  };
  for (const Case c : {Case{"a/b", "a_b"}, Case{"a_b", "a/b"}, Case{"a//b", "a/_b"}}) {
    SCOPED_TRACE(c.first);
    SourceRegistry registry("sources.json", {});
    registry.add(makeSource("one", c.first, "/p1", SourceFormat::macosMessagesFolder));
    try {
      registry.add(makeSource("two", c.second, "/p2", SourceFormat::macosMessagesFolder));
      ADD_FAILURE() << "registered";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()), std::string("the owner \"") + c.second +
                                           "\" cannot be registered: its archive folder would be the one of the "
                                           "owner \"" + c.first + "\" (source one)");
    }
    EXPECT_EQ(registry.sources.size(), 1u);
    EXPECT_NO_THROW(registry.add(makeSource("three", c.first, "/p3", SourceFormat::macosMessagesFolder)));
    EXPECT_NO_THROW(registry.add(makeSource("four", "a.b", "/p4", SourceFormat::macosMessagesFolder)));
  }
}

// Owners whose folders differ but whose keyring names are one ("Ann" and
// "ann") would share one key: the second is refused when registered, and in
// a list written by hand or by an earlier version every source of both is
// refused on its own while the others are read. An inner blank is not
// folded, so "ann x" stays an owner of its own.
TEST(SourceRegistry, OwnersWhoseKeyringNamesMeetAreRefused) {
  struct Case {
    const char* what;
    std::string first;
    std::string second;
    bool refused;
    std::string secondShown = "";  // as the sentence shows it, when it differs
  };
  const Case cases[] = {
      {"case", "Ann", "ann", true},
      {"colon against underscore", "ann:x", "ann_x", true},
      {"colon against slash", "ann:x", "ann/x", true},
      {"blanks at either end", "ann", " ann\t", true, " ann\\t"},
      {"NFC against NFD", "zo\xc3\xab", "zoe\xcc\x88", true},
      {"inner blank against colon", "ann:x", "ann x", false},
      {"inner blank against underscore", "ann x", "ann_x", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string sentence =
        "the owner \"" + (c.secondShown.empty() ? c.second : c.secondShown) +
        "\" cannot be registered: its key in the keyring would be the one of the owner \"" + c.first +
        "\" (source one), since owner names that differ only in case, in Unicode form, in blanks at either end or "
        "in \":\" against \"_\" name one key";
    SourceRegistry registry("sources.json", {});
    registry.add(makeSource("one", c.first, "/p1", SourceFormat::macosMessagesFolder));
    const Source second = makeSource("two", c.second, "/p2", SourceFormat::macosMessagesFolder);
    if (c.refused) {
      try {
        registry.add(second);
        ADD_FAILURE() << "registered";
      } catch (const std::invalid_argument& e) {
        EXPECT_EQ(std::string(e.what()), sentence);
      }
      EXPECT_EQ(registry.sources.size(), 1u);
    } else {
      EXPECT_NO_THROW(registry.add(second));
      EXPECT_EQ(registry.sources.size(), 2u);
    }

    const auto [readable, refused] = SourceRegistry::sortOut(
        {makeSource("one", c.first, "/p1", SourceFormat::macosMessagesFolder),
         makeSource("carol", "carol", "/p3", SourceFormat::macosMessagesFolder), second});
    if (c.refused) {
      ASSERT_EQ(readable.size(), 1u);
      EXPECT_EQ(readable[0].id, "carol");
      ASSERT_EQ(refused.size(), 2u);
      EXPECT_EQ(refused[0].at, 0u);
      EXPECT_EQ(refused[1].at, 2u);
      EXPECT_EQ(refused[1].reason, sentence);
      EXPECT_NE(refused[0].reason.find("its key in the keyring would be the one of the owner"), std::string::npos)
          << refused[0].reason;
    } else {
      EXPECT_EQ(readable.size(), 3u);
      EXPECT_TRUE(refused.empty());
    }
  }
}

// Two writers of one list, as the archiving run and add-backup in two
// processes: each save applies only its own changes to what is on disk.
TEST(SourceRegistry, AnIdFromOutsideTextIsMadeUsable) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"ios-00008101-0001DE30A1B2C3D4", "ios-00008101-0001DE30A1B2C3D4"},
      {"ios-copy, 2", "ios-copy- 2"},
      {"ios-a\tb\x7f", "ios-a-b-"},
      {"ios-a\xC2\x85" "b", "ios-a-b"},  // a C1 control
      {"ios-caf\xC3\xA9", "ios-caf\xC3\xA9"},  // é stays
      {"", "-"},
  };
  for (const auto& [id, usable] : cases) {
    EXPECT_EQ(SourceRegistry::usableSourceId(id), usable) << id;
    EXPECT_TRUE(SourceRegistry::isUsableSourceId(SourceRegistry::usableSourceId(id))) << id;
  }
}

TEST(SourceRegistry, ASaveKeepsWhatAnotherWriterChangedMeanwhile) {
  test::TempDir dir;
  const std::string path = dir.file("settings/sources.json");
  {
    SourceRegistry first(path, {});
    for (const char* id : {"a", "b", "c"}) first.add(plain(id, std::string("/") + id));
    first.save();
  }
  auto run = SourceRegistry::load(path);
  auto other = SourceRegistry::load(path);
  other->add(plain("new", "/new"));
  other->remove("b");
  other->add(plain("b", "/elsewhere"));  // re-registered at another path
  other->remove("c");
  other->save();

  run->updateWatermark("a", 10, march1);
  run->updateWatermark("b", 20, march1);
  run->updateWatermark("c", 30, march1);
  run->save();

  const auto onDisk = SourceRegistry::load(path)->sources;
  ASSERT_EQ(onDisk.size(), 3u);
  EXPECT_EQ(onDisk[0].id, "a");
  EXPECT_EQ(onDisk[0].lastIngestedWatermark, 10);
  EXPECT_EQ(onDisk[0].lastIngestedAt, march1);
  EXPECT_EQ(onDisk[1], plain("new", "/new"));
  EXPECT_EQ(onDisk[2], plain("b", "/elsewhere"));  // not this run's source any more
  EXPECT_EQ(run->sources, onDisk);

  // Unchanged on disk: the registry's list is written as it stands, direct
  // edits included.
  run->sources[0].label = "edited";
  run->save();
  EXPECT_EQ(SourceRegistry::load(path)->sources[0].label, "edited");
}

TEST(SourceRegistry, AListThatBecameUnreadableMeanwhileIsNotOverwritten) {
  test::TempDir dir;
  const std::string path = dir.file("sources.json");
  {
    SourceRegistry first(path, {plain("a")});
    first.save();
  }
  auto registry = SourceRegistry::load(path);
  registry->updateWatermark("a", 5, march1);
  test::writeFile(path, "{\"sources\": [");
  EXPECT_THROW(registry->save(), VorpError);
  EXPECT_EQ(FileSystem::readFile(path), "{\"sources\": [");
}

// A relative path names another folder wherever a command runs: every
// reader of the list refuses that entry with a sentence naming the source
// and the path and reads the rest, none reads it against the working
// folder, a save keeps it where it stood, and none registers one.
TEST(SourceRegistry, ARelativePathIsRefusedOnItsOwnByEveryReader) {
  test::TempDir dir;
  const std::string path = dir.file("sources.json");
  const std::string sentence =
      "the source \"mac\" has the relative path \"m\"; every path in the source list must be absolute (begin with "
      "\"/\"), so that it names the same folder wherever a command runs";
  for (const std::string relative : {"m", "./m", "~/m", ""}) {
    SCOPED_TRACE(relative);
    const std::string bytes = "{\"sources\":[{\"format\":\"macosMessagesFolder\",\"id\":\"a\",\"owner\":\"alice\","
                              "\"path\":\"/a\"},{\"format\":\"macosMessagesFolder\",\"id\":\"mac\",\"owner\":\"alice\","
                              "\"path\":\"" + relative + "\"},{\"format\":\"macosMessagesFolder\",\"id\":\"z\","
                              "\"owner\":\"bob\",\"path\":\"/z\"}]}";
    test::writeFile(path, bytes);
    const std::string named = "the source \"mac\" has the relative path \"" + relative + "\"";
    auto check = [&](const SourceRegistry& registry) {
      ASSERT_EQ(registry.sources.size(), 2u);
      EXPECT_EQ(registry.sources[0].id, "a");
      EXPECT_EQ(registry.sources[1].id, "z");
      ASSERT_EQ(registry.refused.size(), 1u);
      EXPECT_EQ(registry.refused[0].source.path, relative);
      EXPECT_EQ(registry.refused[0].reason.rfind(named, 0), 0u) << registry.refused[0].reason;
    };
    check(*SourceRegistry::load(path));
    const auto [loaded, outcome] = SourceRegistry::loadOrReport(path);
    EXPECT_EQ(outcome.kind(), SourceRegistry::LoadOutcome::Case::loaded);
    check(*loaded);
    // A save keeps the entry where it stood, whether or not another
    // program changed the list meanwhile.
    loaded->add(plain("b"));
    loaded->save();
    std::vector<Source> saved = SourceRegistry::decode(FileSystem::readFile(path)).sources;
    ASSERT_EQ(saved.size(), 4u);
    EXPECT_EQ(saved[1].path, relative);
    EXPECT_EQ(saved[3].id, "b");
    auto reader = SourceRegistry::load(path);
    test::writeFile(path, bytes);
    reader->updateWatermark("a", 5, march1);
    reader->save();
    saved = SourceRegistry::decode(FileSystem::readFile(path)).sources;
    ASSERT_EQ(saved.size(), 3u);
    EXPECT_EQ(saved[1].path, relative);
    EXPECT_EQ(saved[0].lastIngestedWatermark, 5);
    // Removed by its id, it is gone.
    reader->remove("mac");
    reader->save();
    EXPECT_EQ(SourceRegistry::decode(FileSystem::readFile(path)).sources.size(), 2u);
  }
  SourceRegistry registry(path, {});
  Source relative = plain("mac", "m");
  try {
    registry.add(relative);
    ADD_FAILURE() << "registered";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), sentence);
  }
  EXPECT_TRUE(registry.sources.empty());
}

// Owners whose archive folders would be one, in a list written by hand or
// by an earlier version: every source of both is refused on its own (no
// one may write into the folder they share), and so is an owner that can
// be no folder; the others are read.
TEST(SourceRegistry, OwnersWhoseFoldersMeetAreRefusedOnTheirOwn) {
  const std::vector<Source> list = {makeSource("one", "a/b", "/p1", SourceFormat::macosMessagesFolder),
                                    makeSource("two", "carol", "/p2", SourceFormat::macosMessagesFolder),
                                    makeSource("three", "a_b", "/p3", SourceFormat::macosMessagesFolder),
                                    makeSource("four", "a/b", "/p4", SourceFormat::macosMessagesFolder),
                                    makeSource("five", "..", "/p5", SourceFormat::macosMessagesFolder)};
  const auto [readable, refused] = SourceRegistry::sortOut(list);
  ASSERT_EQ(readable.size(), 1u);
  EXPECT_EQ(readable[0].id, "two");
  ASSERT_EQ(refused.size(), 4u);
  const std::vector<std::pair<size_t, std::string>> expected = {
      {0, "the owner \"a/b\" cannot be registered: its archive folder would be the one of the owner \"a_b\" (source "
          "three)"},
      {2, "the owner \"a_b\" cannot be registered: its archive folder would be the one of the owner \"a/b\" (source "
          "one)"},
      {3, "the owner \"a/b\" cannot be registered: its archive folder would be the one of the owner \"a_b\" (source "
          "three)"},
      {4, "the owner name \"..\" cannot be used as a folder name"}};
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(refused[i].at, expected[i].first);
    EXPECT_EQ(refused[i].reason, expected[i].second);
  }
  // Registering an owner whose folder is a refused owner's is refused as
  // before, and a save keeps every entry in its place.
  test::TempDir dir;
  SourceRegistry(dir.file("sources.json"), list).save();
  auto loaded = SourceRegistry::load(dir.file("sources.json"));
  EXPECT_THROW(loaded->add(makeSource("six", "a_b", "/p6", SourceFormat::macosMessagesFolder)),
               std::invalid_argument);
  loaded->updateWatermark("two", 7, march1);
  loaded->save();
  const std::vector<Source> saved = SourceRegistry::decode(FileSystem::readFile(dir.file("sources.json"))).sources;
  ASSERT_EQ(saved.size(), list.size());
  for (size_t i = 0; i < list.size(); ++i) EXPECT_EQ(saved[i].id, list[i].id);
  EXPECT_EQ(saved[1].lastIngestedWatermark, 7);
}

TEST(SourceRegistry, SavesWaitForTheListsLock) {
  test::TempDir dir;
  const std::string path = dir.file("sources.json");
  SourceRegistry registry(path, {plain("a")});
  registry.save();
  auto held = FileSystem::FileLock::tryAcquire(path + ".lock");
  ASSERT_TRUE(held);
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    held.reset();
  });
  registry.add(plain("b"));
  registry.save();  // returns once the other holder lets go
  release.join();
  EXPECT_EQ(SourceRegistry::load(path)->sources.size(), 2u);
}

}  // namespace
}  // namespace tessaly
