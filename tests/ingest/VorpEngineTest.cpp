/*
 * Runs VorpEngine against generated sources in a temporary folder, then compares the coverage
 * report with what was left on disk: owner stores, status files and the saved registry. A test
 * first builds its sources, then a registry that is saved to a file, and then an engine on that
 * registry and a destination root. The engine holds the same registry object as the test, so
 * watermarks can be checked in memory as well as in the file. Snapshots of source folders or
 * registry bytes must be taken before the run they are compared with. The later tests cover
 * refused destinations, a store that rejects rows, limited reads and a killed process.
 */
#include "ingest/VorpEngine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "FileSystem.h"
#include "common/Json.h"
#include "store/VorpError.h"
#include "store/VorpStore.h"
#include "support/FolderDigest.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

namespace fs = std::filesystem;

// The trailing optionals start empty, so a source begins with no watermark and its first run has
// no resume point.
Source makeSource(std::string id, std::string owner, std::string path, SourceFormat format) {
  return Source{std::move(id), std::move(owner), std::move(path), format, std::nullopt, std::nullopt, std::nullopt,
                std::nullopt};
}

// The fifth value makes the run persist; NonPersistingRunLeavesNothingBehind passes false there.
// The machine id holds a slash on purpose, so that tests see it become lab_mini in file names.
VorpEngine::RunOptions persisting(bool copyAttachments = true) {
  return VorpEngine::RunOptions{std::nullopt, false, copyAttachments, 50, true, std::string("lab/mini")};
}

// A Messages folder with chat.db and its Attachments folder.
fixture::GeneratedMessages makeMessagesFolder(const std::string& folder, int64_t messages, int64_t attachments,
                                              const std::string& guidPrefix) {
  fs::create_directories(folder);
  fixture::MessagesDatabaseOptions options;
  options.messageCount = messages;
  options.conversationCount = 3;
  options.attachmentCount = attachments;
  options.guidPrefix = guidPrefix;
  // The files lie beside chat.db, while the rows record paths under the home folder. A run can
  // report no missing attachments only if it resolves the recorded path against the source's own
  // folder.
  options.attachmentFilesFolder = folder + "/Attachments";
  options.attachmentPathPrefix = "~/Library/Messages/Attachments";
  return fixture::generateMessagesDatabase(folder + "/chat.db", options);
}

class VorpEngineTest : public ::testing::Test {
 protected:
  // Must stay the first member: the two paths below are initialized from it, in declaration order.
  // GoogleTest builds a new fixture object for each test, so no archive or registry carries over.
  test::TempDir dir;
  // Just a path: nothing creates the folder here, which lets a test check that a run did not make
  // it.
  std::string dest = dir.file("archive");
  std::string registryPath = dir.file("settings/sources.json");

  // Saves before returning, so the file exists for tests that reload it or compare its bytes. The
  // returned pointer is the one the engine gets, so a watermark the engine moves shows up in it.
  std::shared_ptr<SourceRegistry> registryWith(const std::vector<Source>& sources) {
    auto registry = std::make_shared<SourceRegistry>(registryPath, std::vector<Source>{});
    for (const Source& s : sources) registry->add(s);
    registry->save();
    return registry;
  }

  // Uses the fixture's dest each time, so a second engine made in the same test continues the
  // first one's archive. Tests that need another root or ingester list construct VorpEngine
  // themselves.
  VorpEngine engine(std::shared_ptr<SourceRegistry> registry, FilterSet filters = {}) {
    return VorpEngine(std::move(registry), dest, IngesterRegistry::standard(), nullptr, std::move(filters));
  }
};

TEST_F(VorpEngineTest, PersistingRunOverSeveralOwnersAndKinds) {
  makeMessagesFolder(dir.file("sources/mac"), 120, 6, "MAC-");
  fixture::BackupOptions backup;
  backup.messages.messageCount = 40;
  // With no attachments here, the 6 expected in the report come from the Mac folder alone. The
  // guid prefixes differ so that no message of one source collapses into one of the other.
  backup.messages.attachmentCount = 0;
  backup.messages.guidPrefix = "PHONE-";
  const auto phone = fixture::writeIPhoneBackup(dir.file("sources/backups"), backup);
  test::writeFile(dir.file("sources/export.html"), "<html></html>");

  auto registry = registryWith({
      makeSource("mac", "a/b", dir.file("sources/mac"), SourceFormat::macosMessagesFolder),
      makeSource("ios-1", "a/b", phone.folder, SourceFormat::iosDeviceBackup),
      makeSource("html", "c", dir.file("sources/export.html"), SourceFormat::htmlExport),
      makeSource("gone", "c", dir.file("sources/missing"), SourceFormat::macosMessagesFolder),
  });
  // Taken once all sources are written. The registry lies under settings and the archive under
  // archive, so saving them cannot change this digest.
  const auto before = test::folderDigest(dir.file("sources"));

  VorpEngine e = engine(registry);
  const CoverageReport report = e.run(persisting());

  // Layout: one folder per owner, "/" made "_", objects fanned out by hash.
  EXPECT_TRUE(fs::exists(dest + "/a_b/vorp.db"));
  EXPECT_TRUE(fs::exists(dest + "/c/vorp.db"));
  // 120 from the Mac folder plus 40 from the phone backup; the HTML file and the missing folder
  // add none.
  EXPECT_EQ(report.totalUniqueMessages, 160);
  EXPECT_EQ(report.newThisRun, 160);
  EXPECT_EQ(report.totalRowsRead, 160);
  EXPECT_EQ(report.filteredOut, 0);
  EXPECT_EQ(report.attachmentsTotal, 6);
  EXPECT_EQ(report.attachmentsMissing, 0);
  EXPECT_EQ(report.attachmentsChecked, 6);
  EXPECT_EQ(report.attachmentsVerified, 6);
  int objects = 0;
  for (auto& entry : fs::recursive_directory_iterator(dest + "/a_b/attachments/objects")) {
    // The walk also yields the fan-out folders, which are not objects.
    if (!entry.is_regular_file()) continue;
    ++objects;
    const std::string rel = fs::relative(entry.path(), dest + "/a_b/attachments/objects").string();
    const std::string name = entry.path().filename().string();
    // The first two and the next two characters of the name are the folders: an object named
    // ab12cd lies at ab/12/ab12cd. A stray file anywhere under objects fails this check or the
    // count below.
    EXPECT_EQ(rel, name.substr(0, 2) + "/" + name.substr(2, 2) + "/" + name);
  }
  EXPECT_EQ(objects, 6);

  // Sources in the run's order, with the texts of each outcome.
  ASSERT_EQ(report.sources.size(), 4u);
  EXPECT_EQ(report.sources[0].sourceID, "mac");
  EXPECT_TRUE(report.sources[0].range.has_value());
  EXPECT_EQ(report.sources[1].sourceID, "ios-1");
  EXPECT_EQ(report.sources[1].messagesIngested, 40);
  // A source that was reached but held nothing gets a remark in error. That remark stays out of
  // verificationErrors, which below lists just the unreachable source.
  EXPECT_EQ(report.sources[2].error, "registered, holds no readable messages (htmlExport)");
  EXPECT_EQ(report.sources[3].reachable, false);
  EXPECT_EQ(report.sources[3].error, "unreachable: " + dir.file("sources/missing") + "/chat.db");
  EXPECT_EQ(report.verificationErrors, std::vector<std::string>{"source gone unreachable"});

  // Status files decode; the machine id's "/" became "_".
  ASSERT_TRUE(VorpEngine::readStatus(dest + "/STATUS.json"));
  const auto machines = VorpEngine::machineStatuses(dest);
  ASSERT_EQ(machines.size(), 1u);
  EXPECT_EQ(machines[0].first, "lab_mini");

  // Watermarks moved and were saved; the unreachable one did not move.
  auto reloaded = SourceRegistry::load(registryPath);
  // Read back from the file rather than from the engine's registry object, so this fails if the
  // watermark moved in memory but was not saved.
  EXPECT_TRUE(reloaded->source("mac")->lastIngestedWatermark.has_value());
  EXPECT_TRUE(reloaded->source("ios-1")->lastIngestedWatermark.has_value());
  EXPECT_FALSE(reloaded->source("gone")->lastIngestedWatermark.has_value());
  EXPECT_FALSE(reloaded->source("gone")->lastIngestedAt.has_value());

  // One run record per source, ok only without an error.
  EXPECT_EQ(test::queryFile(dest + "/a_b/vorp.db", "SELECT source_id, ok FROM ingest_run ORDER BY source_id"),
            (std::vector<test::SqlRow>{{"ios-1", "1"}, {"mac", "1"}}));
  EXPECT_EQ(test::queryFile(dest + "/c/vorp.db", "SELECT source_id, ok FROM ingest_run ORDER BY source_id"),
            (std::vector<test::SqlRow>{{"gone", "0"}, {"html", "0"}}));  // a remark counts as not ok

  // The sources are untouched: same bytes, no side files.
  EXPECT_EQ(test::folderDigest(dir.file("sources")), before);

  // A second run finds nothing new.
  VorpEngine again = engine(SourceRegistry::load(registryPath));
  const CoverageReport second = again.run(persisting());
  // Holds whether the old rows are skipped by the watermark or read again and merged by guid; the
  // unchanged total of 160 rules out double storage.
  EXPECT_EQ(second.newThisRun, 0);
  EXPECT_EQ(second.totalUniqueMessages, 160);
  EXPECT_EQ(test::folderDigest(dir.file("sources")), before);
}

TEST_F(VorpEngineTest, NonPersistingRunLeavesNothingBehind) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 2, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  const std::string registryBytes = FileSystem::readFile(registryPath);
  // The run gets an empty temporary folder of its own, so anything it leaves there shows up in the
  // is_empty check.
  const std::string tmp = dir.file("tmp");
  fs::create_directories(tmp);
  const char* oldTmp = std::getenv("TMPDIR");
  // Copied because setenv may invalidate the string getenv returned. Afterwards oldTmp serves only
  // to tell an unset variable from an empty one, which are restored differently.
  const std::string saved = oldTmp ? oldTmp : "";
  ::setenv("TMPDIR", tmp.c_str(), 1);

  VorpEngine e = engine(registry);
  const CoverageReport report = e.run(VorpEngine::RunOptions{std::nullopt, false, true, 50, false, "m"});

  if (oldTmp) ::setenv("TMPDIR", saved.c_str(), 1);
  else ::unsetenv("TMPDIR");
  EXPECT_EQ(report.totalUniqueMessages, 30);
  // The source has 2 attachments and copying is switched on, yet a run that does not persist
  // records none.
  EXPECT_EQ(report.attachmentsTotal, 0);
  EXPECT_FALSE(fs::exists(dest));
  EXPECT_TRUE(fs::is_empty(tmp));
  EXPECT_EQ(FileSystem::readFile(registryPath), registryBytes);
  // The registry object must stay as it was too, or a later save of it would store a watermark for
  // messages that were never archived.
  EXPECT_FALSE(registry->sources[0].lastIngestedWatermark.has_value());
}

TEST_F(VorpEngineTest, EmptyRegistryStillSavesAndWritesStatus) {
  VorpEngine e = engine(registryWith({}));
  const CoverageReport report = e.run(persisting());
  EXPECT_TRUE(report.sources.empty());
  EXPECT_EQ(report.totalUniqueMessages, 0);
  // filteredOut is an optional, and an empty one does not equal 0, so this also requires the count
  // to be set.
  EXPECT_EQ(report.filteredOut, 0);
  EXPECT_TRUE(fs::exists(dest + "/STATUS.json"));
  EXPECT_TRUE(fs::exists(dest + "/machines/lab_mini.json"));
}

TEST_F(VorpEngineTest, FiltersAndMissingIngesters) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 0, "M-");
  test::writeFile(dir.file("sources/export.html"), "x");
  auto registry = registryWith({
      makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder),
      makeSource("html", "alice", dir.file("sources/export.html"), SourceFormat::htmlExport),
  });
  // Keep out one conversation's handle.
  const std::string handle =
      test::queryFile(dir.file("sources/mac/chat.db"), "SELECT id FROM handle ORDER BY ROWID LIMIT 1")[0][0].value();
  FilterSet filters;
  filters.global.push_back(FilterRule{"r1", FilterRule::Kind::handle, handle, FilterRule::Effect::exclude, std::nullopt, true});

  // Only the Messages-folder ingester: html has none.
  auto macIngester = IngesterRegistry::standard().ingester(SourceFormat::macosMessagesFolder);
  // Built directly because engine() always passes the standard ingesters, which do handle
  // htmlExport.
  VorpEngine e(registry, dest, IngesterRegistry({macIngester}), nullptr, filters);
  const CoverageReport report = e.run(persisting(false));

  ASSERT_EQ(report.sources.size(), 2u);
  EXPECT_EQ(report.sources[0].messagesIngested, 30);  // counts what was read, filtered or not
  EXPECT_GT(*report.filteredOut, 0);
  // totalRowsRead counts the rows that passed the filters, unlike messagesIngested, so kept and
  // filtered rows together make up the 30 in the database.
  EXPECT_EQ(report.totalRowsRead + *report.filteredOut, 30);
  EXPECT_EQ(report.totalUniqueMessages, report.totalRowsRead);
  // The source counts as reachable although its error text says unreachable: the file is there,
  // but no ingester takes its format. Unlike the remark on an empty export, this error does go
  // into verificationErrors.
  EXPECT_EQ(report.sources[1].reachable, true);
  EXPECT_EQ(report.sources[1].error, "source unreachable: no ingester for format htmlExport");
  EXPECT_EQ(report.verificationErrors.back(), "source html: source unreachable: no ingester for format htmlExport");
}

// A pattern whose search runs out on every handle keeps every message, and
// the run names the rule once, however many rows it was tried on.
TEST_F(VorpEngineTest, AFilterPatternThatRunsOutKeepsMessagesAndIsReportedOnce) {
  makeMessagesFolder(dir.file("sources/mac"), 30, 0, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  FilterSet filters;
  // Forty greedy groups must share out the text before a final #. When there is none, a
  // backtracking search tries one split after another, and 10 characters can be split among 40
  // groups in over eight billion ways.
  filters.global.push_back(
      FilterRule{"slow", FilterRule::Kind::pattern, "^(.*){40}#$", FilterRule::Effect::exclude, std::nullopt, true});
  const CoverageReport report = engine(registry, filters).run(persisting(false));
  EXPECT_EQ(*report.filteredOut, 0);
  EXPECT_EQ(report.totalRowsRead, 30);
  ASSERT_EQ(report.verificationErrors.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test; the rest of the
  // message is left open and is printed on failure.
  EXPECT_EQ(report.verificationErrors[0].rfind("filter rule slow (pattern \"^(.*){40}#$\") took too long", 0), 0u)
      << report.verificationErrors[0];
}

TEST_F(VorpEngineTest, VolumeGuardRefusesMissingVolumes) {
  // The volume named in the error is the first folder under /Volumes but the second under /media,
  // where a user folder comes between. A bare /Volumes/ names no volume, so the root itself is
  // quoted.
  struct Case {
    std::string root;
    std::string error;
  } cases[] = {
      {"/Volumes/", "destination volume not mounted: /Volumes/"},
      {"/Volumes/TessalyNoSuchDrive/Archive",
       "destination volume not mounted: /Volumes/TessalyNoSuchDrive is not mounted \u2014 refusing to write to the "
       "internal disk instead."},
      {"/media/nobody/TessalyNoSuchDrive/x",
       "destination volume not mounted: /media/nobody/TessalyNoSuchDrive is not mounted \u2014 refusing to write to "
       "the internal disk instead."},
  };
  for (const Case& c : cases) {
    VorpEngine e(registryWith({}), c.root, IngesterRegistry::standard(), nullptr, {});
    try {
      e.run(persisting());
      ADD_FAILURE() << c.root;
    } catch (const VorpError& error) {
      EXPECT_EQ(std::string(error.what()), c.error);
    }
  }
  // A folder that does not exist yet under a writable folder passes.
  VorpEngine fresh(registryWith({}), dir.file("new/deeper/root"), IngesterRegistry::standard(), nullptr, {});
  EXPECT_NO_THROW(fresh.assertDestinationMounted());
}

TEST_F(VorpEngineTest, VolumeGuardRefusesALeftoverFolderOnTheSystemDisk) {
  // Needs a folder at /Volumes/<name> on the system disk; only root may make one.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to create a folder under /Volumes";
  // The process id keeps the name apart from that of another test process running at the same
  // time.
  const std::string volume = "/Volumes/tessaly-test-" + std::to_string(::getpid());
  fs::create_directories(volume);
  VorpEngine e(registryWith({}), volume + "/Archive", IngesterRegistry::standard(), nullptr, {});
  try {
    // Calls the guard alone instead of run(), so if it wrongly passes, no archive is written into
    // the folder.
    e.assertDestinationMounted();
    ADD_FAILURE();
  } catch (const VorpError& error) {
    EXPECT_EQ(std::string(error.what()), "destination volume not mounted: " + volume +
                                             " exists but is not a mounted volume \u2014 refusing to write.");
  }
  fs::remove_all(volume);
  // With an error_code, remove reports a folder that is not empty through ec instead of throwing.
  std::error_code ec;
  fs::remove("/Volumes", ec);  // only when empty, so nothing of the machine's goes
}

TEST_F(VorpEngineTest, WatermarksStayWhenTheOwnersFinalFlushFails) {
  makeMessagesFolder(dir.file("sources/mac"), 20, 0, "M-");
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  const std::string registryBytes = FileSystem::readFile(registryPath);
  {
    // A permanent trigger makes every message merge fail.
    VorpStore store(dest + "/alice/vorp.db");
    // Opening the store first creates the message table the trigger needs. The trigger cannot be
    // TEMP, since such a trigger exists only on the connection that made it and the engine opens
    // its own. The enclosing scope closes this store before the run.
    store.exec(
        "CREATE TRIGGER refuse BEFORE INSERT ON message BEGIN SELECT RAISE(ABORT, 'disk trouble'); END;");
  }
  VorpEngine e = engine(registry);
  EXPECT_THROW(e.run(persisting(false)), VorpError);
  // If the watermark had moved, the next run would start past messages that no store holds.
  EXPECT_FALSE(registry->sources[0].lastIngestedWatermark.has_value());
  EXPECT_FALSE(registry->sources[0].lastIngestedAt.has_value());
  EXPECT_EQ(FileSystem::readFile(registryPath), registryBytes);
  EXPECT_FALSE(fs::exists(dest + "/STATUS.json"));
}

TEST_F(VorpEngineTest, LimitedReadStoresTheReadersResumePoint) {
  fs::create_directories(dir.file("sources/mac"));
  {
    fixture::MessagesDatabase db(dir.file("sources/mac/chat.db"));
    int64_t i = 0;
    // Three messages share one second, so a limit of 2 cuts through the group and the reader
    // cannot simply resume after the last date it saw.
    for (int64_t date : {1, 2, 2, 2}) {
      fixture::MessagesDatabase::Message m;
      m.guid = "G" + std::to_string(i++);
      m.text = "t";
      m.date = fixture::rawDate(700000000 + date, fixture::DateUnit::seconds);
      db.addMessage(m);
    }
  }
  auto registry = registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  VorpEngine e = engine(registry);
  auto options = persisting(false);
  options.limitPerSource = 2;
  CoverageReport first = e.run(options);
  EXPECT_EQ(first.sources[0].messagesIngested, 2);
  // The first run stops among the messages dated 700000002, so the resume point stays at
  // 700000001. The second run must then add the two still absent, which makes 4, and only then may
  // the watermark reach 700000002.
  EXPECT_EQ(registry->sources[0].lastIngestedWatermark, 700000001);
  CoverageReport second = e.run(options);
  EXPECT_EQ(second.totalUniqueMessages, 4);
  EXPECT_EQ(registry->sources[0].lastIngestedWatermark, 700000002);
}

// Kills a run at a random moment and runs again: the archive must equal that
// of an uninterrupted run.
TEST_F(VorpEngineTest, KilledRunRecoversOnTheNextRun) {
  makeMessagesFolder(dir.file("sources/mac"), 30000, 0, "K-");
  // Sorted by guid, so two archives compare equal whatever order their rows were written in.
  auto guidsOf = [](const std::string& db) {
    return test::queryFile(db, "SELECT guid FROM message ORDER BY guid");
  };
  // Loads the registry from its file each time, as a new process would, so a run starts from
  // whatever the previous one managed to save.
  auto runIn = [&](const std::string& root) {
    auto registry = SourceRegistry::load(registryPath);
    VorpEngine(registry, root, IngesterRegistry::standard(), nullptr, {}).run(persisting(false));
  };
  const std::string sourcesJson = dir.file("settings/sources.json");
  // Called just to write the registry file; the returned object is dropped because runIn loads its
  // own.
  registryWith({makeSource("mac", "alice", dir.file("sources/mac"), SourceFormat::macosMessagesFolder)});
  const std::string pristine = FileSystem::readFile(sourcesJson);

  const auto start = std::chrono::steady_clock::now();
  runIn(dir.file("reference"));
  // The length of an undisturbed run bounds the random delay below, so the kill can fall at any
  // stage of the work.
  const auto full = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  const auto reference = guidsOf(dir.file("reference/alice/vorp.db"));
  ASSERT_EQ(reference.size(), 30000u);

  std::mt19937 rng(std::random_device{}());
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The reference run and earlier attempts have moved the saved watermark. Without this reset, a
    // run into a new root would resume past messages that root never received.
    FileSystem::writeAtomically(sourcesJson, pristine);
    const std::string root = dir.file("killed" + std::to_string(attempt));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child must leave through _exit, even on an exception. Otherwise it would return into
    // GoogleTest and tear down its copy of the fixture while the parent still uses the folder.
    if (child == 0) {
      try {
        runIn(root);
      } catch (...) {
        ::_exit(3);
      }
      ::_exit(0);
    }
    // The upper bound is at least 1 ms, so a reference time that rounds to 0 still gives a range.
    // With a reference of 800 ms the delay is 0 to 800 ms.
    std::uniform_int_distribution<long> delay(0, std::max<long>(1, full.count()));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(rng)));
    ::kill(child, SIGKILL);
    // Waiting ensures the child is gone, and its file locks with it, before the next run opens the
    // same store. The status is not checked, because the child may also have finished before the
    // kill.
    int status = 0;
    ::waitpid(child, &status, 0);

    // Starts from the registry file as the killed run left it, not from the pristine one. A
    // watermark saved ahead of its messages would therefore show up as missing guids.
    runIn(root);
    EXPECT_EQ(guidsOf(root + "/alice/vorp.db"), reference) << "attempt " << attempt;
  }
}

}  // namespace
}  // namespace tessaly
