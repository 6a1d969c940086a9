// End-to-end archiving run over a generated Messages folder, set against the
// floor of the same rows copied by the sqlite3 shell alone.
//
//   bench_run_bench [messages=1000000] [attachments=20000] [folder]
//   bench_run_bench kept-out [folder]
//   bench_run_bench silences [messages=1000000] [folder]
//   bench_run_bench nights [messages=1000000] [folder]
//   bench_run_bench costs [messages=1000000] [folder]
//   bench_run_bench first [messages=1000000] [attachments=20000] [folder]
//
// (`first` makes its source as Messages of today writes one: link previews,
// edit histories and attributed bodies.)
//
// Prints the first run (total time, messages/s, peak memory), a second run
// with nothing new against its allowance of 0.5 s (beside the two steps it
// leaves out: the full-text rebuild and the source's quick check), a
// nothing-new `qxctl ingest` while 20,000 attachment files are still waited
// for against the same command over the same archive waiting for none
// (allowed 1.2 times), over this archive and over one of at most 100,000
// messages whose attachments are almost all only online, a third run that
// finds a night's messages (100 new, a few with attachments, and one stored
// without a text that now has one) against its floor (the nothing-new run plus the
// quick check the changed source needs), the floor of the first run (the
// sqlite3 shell copying the rows, plus cp -r and sync of the attachments)
// and the ratios (the third run's goal 1.2 of its floor, the first run's
// 0.4); then what the two costs a nothing-new night keeps come to: a night
// after Messages only marked messages read (the file checked whole again)
// and a night over the database with a `-wal` (copied whole), each against
// the plain nothing-new night; then a nothing-new run that decides again about 10,000
// messages the rules kept out, against the same run with none kept out;
// then a nothing-new run over a source with a `-wal` and 20 silences,
// against the same run without silences; then, over a source with a `-wal`
// whose big group chat holds 1 message in 6, nights under a rule keeping
// that chat out (nothing new, a message deleted, a new sender, a retention
// trim, a conversation across the history deleted, a member joining, one new
// message) each against the same night with no rule (and the deleted
// conversation against the nothing-new night), and a night after the newest row was deleted against one after
// it was written to, under the rule too.
// Generation runs in a child process so that the peak memory printed is the
// run's own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/ChatDBReader.h"
#include "ingest/IngesterRegistry.h"
#include "ingest/KeptOutMessages.h"
#include "ingest/LiveDatabaseCopy.h"
#include "run/VorpEngine.h"
#include "store/ReadOnlyDatabase.h"
#include "store/VorpStore.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"

extern char** environ;

using namespace tessaly;
namespace fs = std::filesystem;
using namespace std::string_view_literals;

namespace {

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the tool to its end with its output in `output`; its exit status.
int runTool(const std::vector<std::string>& args, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (started != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool contains(const std::string& file, const std::string& text) {
  std::ifstream in(file);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.find(text) != std::string::npos;
}

double peakMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024.0;
}

void execOrExit(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) == SQLITE_OK) return;
  std::fprintf(stderr, "changing the source failed: %s\n", error != nullptr ? error : "?");
  std::exit(1);
}

// A night's messages in the generated source: `count` new ones after the
// last, every 25th with an attachment file, and the message at `refilled`
// (stored without a text) brought back with its text under a new ROWID, as
// when Messages syncs an older message in again.
void addANightsMessages(const std::string& folder, int64_t count, int64_t refilled) {
  sqlite3* db = nullptr;
  if (sqlite3_open((folder + "/chat.db").c_str(), &db) != SQLITE_OK) std::exit(1);
  execOrExit(db, "BEGIN;");
  const std::string old = "(SELECT * FROM message WHERE ROWID = " + std::to_string(refilled) + ")";
  execOrExit(db,
             "CREATE TEMP TABLE refill AS SELECT m.guid, m.handle_id, m.service, m.date, m.is_from_me, j.chat_id "
             "FROM " + old + " m LEFT JOIN chat_message_join j ON j.message_id = m.ROWID;"
             "DELETE FROM chat_message_join WHERE message_id = " + std::to_string(refilled) + ";"
             "DELETE FROM message WHERE ROWID = " + std::to_string(refilled) + ";"
             "INSERT INTO message (guid, text, handle_id, service, date, is_from_me) SELECT guid, "
             "'the text this message lacked: quetzal', handle_id, service, date, is_from_me FROM refill;"
             "INSERT INTO chat_message_join (chat_id, message_id) SELECT chat_id, last_insert_rowid() FROM refill "
             "WHERE chat_id IS NOT NULL;");
  for (int64_t i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    execOrExit(db,
               "INSERT INTO message (guid, text, handle_id, service, date, is_from_me) SELECT 'NIGHT-" + n +
                   "', 'a new message number " + n + " about the zeppelin', handle_id, service, "
                   "(SELECT max(date) FROM message) + 60000000000, 0 FROM message WHERE ROWID = 1;"
                   "INSERT INTO chat_message_join (chat_id, message_id) SELECT chat_id, last_insert_rowid() "
                   "FROM chat_message_join WHERE message_id = 1;");
    if (i % 25 != 0) continue;
    const std::string guid = "NIGHT-FILE-" + n;
    const std::string relative = "ni/gh/" + guid + "/IMG_" + n + ".jpeg";
    fs::create_directories(fs::path(folder + "/Attachments/" + relative).parent_path());
    std::ofstream(folder + "/Attachments/" + relative) << fixture::attachmentContent(guid, 512);
    execOrExit(db, "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES ((SELECT ROWID FROM "
                   "message WHERE guid = 'NIGHT-" + n + "'), 0);"
                   "INSERT INTO attachment (guid, filename, mime_type, transfer_name, total_bytes, transfer_state) "
                   "VALUES ('" + guid + "', '~/Library/Messages/Attachments/" + relative + "', 'image/jpeg', 'IMG_" +
                   n + ".jpeg', 512, 5);"
                   "UPDATE message_attachment_join SET attachment_id = last_insert_rowid() WHERE attachment_id = 0;");
  }
  execOrExit(db, "COMMIT;");
  sqlite3_close(db);
}

// A list, kept at `path`, of the one Mac folder `source` of "owner".
std::shared_ptr<SourceRegistry> oneFolder(const std::string& path, const std::string& source) {
  auto registry = std::make_shared<SourceRegistry>(path, std::vector<Source>{});
  registry->add(test::makeSource("mac", "owner", source, SourceFormat::macosMessagesFolder));
  return registry;
}

// A run as the first and third runs are timed: files copied, a sample of
// them verified, the run recorded.
VorpEngine::RunOptions copyingRun() {
  VorpEngine::RunOptions options;
  options.copyAttachments = true;
  options.verifySampleLimit = 50;
  options.persist = true;
  return options;
}

// A typedstream integer as the attributed body writes one: a byte up to
// 127, else a tag and 16 or 32 bits, little-endian.
void appendTypedInteger(std::string& out, size_t value) {
  if (value < 0x80) {
    out += static_cast<char>(value);
  } else if (value < 0x8000) {
    out += '\x81';
    out += static_cast<char>(value & 0xff);
    out += static_cast<char>(value >> 8);
  } else {
    out += '\x82';
    for (int shift = 0; shift < 32; shift += 8) out += static_cast<char>((value >> shift) & 0xff);
  }
}

// The attributed body Messages writes beside a text: an NSAttributedString
// of the text with one attribute run over it.
void attributedBodyOf(sqlite3_context* context, int, sqlite3_value** args) {
  const auto* text = reinterpret_cast<const char*>(sqlite3_value_text(args[0]));
  const auto size = static_cast<size_t>(sqlite3_value_bytes(args[0]));
  std::string body(
      "\x04\x0bstreamtyped\x81\xe8\x03\x84\x01@\x84\x84\x84\x12NSAttributedString\x00\x84\x84\x08NSObject\x00"
      "\x85\x92\x84\x84\x84\x08NSString\x01\x94\x84\x01+"sv);
  appendTypedInteger(body, size);
  body.append(text != nullptr ? text : "", size);
  body.append("\x86\x84\x02iI\x01"sv);
  appendTypedInteger(body, size);
  body.append("\x92\x84\x84\x84\x0cNSDictionary\x00\x94\x84\x01i\x00\x86\x86"sv);
  sqlite3_result_blob(context, body.data(), static_cast<int>(body.size()), SQLITE_TRANSIENT);
}

// Makes the generated database one that Messages of today writes: an
// attributed body beside every text, a link preview (app data of a few KB)
// on 1 message in 20, and an edit history on 1 in 20,000.
void makeOfToday(const std::string& database) {
  sqlite3* db = nullptr;
  if (sqlite3_open(database.c_str(), &db) != SQLITE_OK) std::exit(1);
  sqlite3_create_function(db, "attributed_body", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, attributedBodyOf,
                          nullptr, nullptr);
  execOrExit(db,
             "PRAGMA journal_mode=MEMORY; PRAGMA synchronous=OFF; BEGIN;"
             "ALTER TABLE message ADD COLUMN payload_data BLOB;"
             "ALTER TABLE message ADD COLUMN message_summary_info BLOB;"
             "ALTER TABLE message ADD COLUMN balloon_bundle_id TEXT;"
             "UPDATE message SET attributedBody = attributed_body(text) WHERE text IS NOT NULL;"
             "UPDATE message SET payload_data = randomblob(2000 + ROWID % 3000), "
             "balloon_bundle_id = 'com.apple.messages.URLBalloonProvider' WHERE ROWID % 20 = 7;"
             "UPDATE message SET message_summary_info = randomblob(300) WHERE ROWID % 20000 = 11;"
             "COMMIT; PRAGMA journal_mode=DELETE;");
  sqlite3_close(db);
}

// A Messages folder of `messages` messages in 20,000 conversations, with
// `attachments` files of 512 bytes, generated in a child process so that
// the peak memory printed is the run's own; `ofToday`: as Messages of
// today writes it (makeOfToday()).
bool generateSource(const std::string& source, int64_t messages, int64_t attachments, bool ofToday = false) {
  fs::create_directories(source);
  const pid_t child = fork();
  if (child == 0) {
    fixture::MessagesDatabaseOptions options;
    options.messageCount = messages;
    options.conversationCount = 20000;
    options.attachmentCount = attachments;
    options.attachmentBytes = 512;
    options.attachmentFilesFolder = source + "/Attachments";
    options.attachmentPathPrefix = "~/Library/Messages/Attachments";
    fixture::generateMessagesDatabase(source + "/chat.db", options);
    if (ofToday) makeOfToday(source + "/chat.db");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::fprintf(stderr, "generation failed\n");
  return false;
}

// Nothing new again, while the archive waits for 20,000 attachment files
// that never arrive (old attachments kept only online): each is looked for
// again at the cost of a stat in each source, so the run may take at most
// 1.2 times the same run waiting for none. The owner has a phone backup
// too, as a household's archive does, and half the files waited for are
// the phone's. The archive at `dest` holds what `folder`/source holds;
// prints the pair and gives its ratio.
constexpr int kAwaited = 20000;
constexpr double kAwaitedAllowed = 1.2;

double awaitedPair(const std::string& folder, const std::string& dest, SourceRegistry& registry, VorpEngine& engine,
                   const VorpEngine::RunOptions& options, const std::string& what) {
  {
    fixture::BackupOptions phone;
    phone.messages.messageCount = 1000;
    phone.messages.conversationCount = 10;
    phone.messages.attachmentCount = 0;
    phone.messages.guidPrefix = "PHONE-";
    const fixture::GeneratedBackup backup = fixture::writeIPhoneBackup(folder + "/backups", phone);
    registry.add(test::makeSource("phone", "owner", backup.folder, SourceFormat::iosDeviceBackup));
    engine.run(options);  // reads the phone's messages once
  }
  std::vector<VorpStore::AwaitedAttachment> awaited;
  {
    // The Mac's each in a folder of the source that holds an attachment (as
    // Messages makes the folder of a download before its file), so the whole
    // path is walked before the file is found absent; the phone's in its
    // attachments, which the backup's index does not list.
    std::vector<std::string> folders;
    const std::string attachmentsFolder = folder + "/source/Attachments";
    for (const auto& entry : fs::recursive_directory_iterator(attachmentsFolder))
      if (entry.is_regular_file())
        folders.push_back(fs::relative(entry.path().parent_path(), attachmentsFolder).string());
    if (folders.empty()) folders.push_back("aw/ai");
    for (int i = 0; i < kAwaited; ++i) {
      const std::string guid = "bench-awaited-" + std::to_string(i);
      const std::string name = "/IMG_awaited_" + std::to_string(i) + ".jpeg";
      if (i % 2 == 0)
        awaited.push_back(
            {guid, "mac", "~/Library/Messages/Attachments/" + folders[static_cast<size_t>(i) % folders.size()] + name});
      else
        awaited.push_back({guid, "phone", "~/Library/SMS/Attachments/" + guid.substr(14, 2) + "/" + guid + name});
    }
  }
  // The pair as a user meets it: the same `qxctl ingest` over the same
  // archive, once waiting for the files and once with the list emptied. The
  // two take turns, seven times each, and each keeps its best time; each
  // starts once the disk has written back what came before it, so that
  // neither pays for the other's writes.
  registry.save();
  const std::string output = folder + "/ingest-output.txt";
  const std::vector<std::string> ingest{QXCTL_PATH, "ingest", "--registry", folder + "/sources.json",
                                        "--dest", dest, "--attachments"};
  double noneSeconds = 0;
  double waitingSeconds = 0;
  const auto timed = [&] {
    ::sync();
    const auto runStart = std::chrono::steady_clock::now();
    if (runTool(ingest, output) != 0) {
      std::fprintf(stderr, "qxctl ingest failed; its report is in %s\n", output.c_str());
      std::exit(1);
    }
    return secondsSince(runStart);
  };
  const std::string waitingLine = "WAITING: " + std::to_string(kAwaited) + " attachment files were not on disk yet";
  for (int i = 0; i < 7; ++i) {
    const double noneNow = timed();
    if (contains(output, "WAITING:")) {
      std::fprintf(stderr, "the run waited for files when the archive waits for none\n");
      std::exit(1);
    }
    VorpStore(engine.vorpPath("owner")).recordAttachmentCopy({}, awaited);
    const double waitingNow = timed();
    if (!contains(output, waitingLine)) {
      std::fprintf(stderr, "the run did not wait for exactly the files the archive waits for (see %s)\n",
                   output.c_str());
      std::exit(1);
    }
    VorpStore(engine.vorpPath("owner")).exec("DELETE FROM attachment_awaited;");
    noneSeconds = i == 0 ? noneNow : std::min(noneSeconds, noneNow);
    waitingSeconds = i == 0 ? waitingNow : std::min(waitingSeconds, waitingNow);
  }
  const double ratio = waitingSeconds / noneSeconds;
  std::printf(
      "qxctl ingest with nothing new (%s), waiting for %d attachment files: %.3f s; the same waiting for none: "
      "%.3f s; ratio %.2f (allowed %.2f)\n",
      what.c_str(), kAwaited, waitingSeconds, noneSeconds, ratio, kAwaitedAllowed);
  registry.remove("phone");
  engine.run(options);
  return ratio;
}

// A nothing-new run over 100,000 messages while the archive remembers about
// 10,000 that the rules kept out (each decided again, one look-up each, in a
// source whose link table has no index on its message column),
// against the same run over an archive whose rules keep nothing out. The
// median of five runs each; the ratio is printed, not judged.
void keptOutPair(const std::string& folder) {
  const std::string source = folder + "/kept-out/source";
  fs::create_directories(source);
  const pid_t child = fork();
  if (child == 0) {
    fixture::MessagesDatabaseOptions generated;
    generated.messageCount = 100000;
    generated.conversationCount = 2000;
    generated.attachmentCount = 0;
    fixture::generateMessagesDatabase(source + "/chat.db", generated);
    // Without an index on the links' message column, as Messages databases
    // may be: deciding a message again must not cost a scan of every link.
    test::execFile(source + "/chat.db", "DROP INDEX chat_message_join_idx_message_id_only");
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  auto registry = oneFolder(folder + "/kept-out/sources.json", source);
  VorpEngine::RunOptions options;
  options.persist = true;
  const auto nothingNew = [&](const std::string& dest, const FilterSet& rules, int64_t& keptOut) {
    VorpEngine engine(registry, dest, IngesterRegistry::standard(), nullptr, rules);
    keptOut = *engine.run(options).filteredOut;
    std::vector<double> times;
    for (int i = 0; i < 5; ++i) {
      const auto start = std::chrono::steady_clock::now();
      engine.run(options);
      times.push_back(secondsSince(start));
    }
    std::sort(times.begin(), times.end());
    return times[2];
  };
  int64_t none = 0;
  int64_t kept = 0;
  const double floor = nothingNew(folder + "/kept-out/plain", FilterSet{}, none);
  const FilterSet rules{{FilterRule{"some", FilterRule::Kind::pattern, "^\\+15551000[0-2]", FilterRule::Effect::exclude,
                                    std::nullopt, true}},
                        {}};
  const double withKeptOut = nothingNew(folder + "/kept-out/filtered", rules, kept);
  std::printf("nothing-new run with %lld messages kept out and decided again: %.3f s; the same with none kept out: "
              "%.3f s; ratio %.2f\n",
              static_cast<long long>(kept), withKeptOut, floor, withKeptOut / floor);
  fs::remove_all(folder + "/kept-out");
}

// A nothing-new run over `messages` messages that Messages has open (a row
// in the `-wal` beside the database), the history cut by 20 silences of 40
// days, against the same run over the same rows without silences: each
// silence's window is asked of the source, which must cost about nothing
// more (goal <= 1.2, and the nothing-new allowance of 0.5 s). The median of
// five runs each, taken in turns, with the private copies each run made.
constexpr int kSilences = 20;
constexpr double kSilencesAllowed = 1.2;

double silencesPair(const std::string& folder, int64_t messages) {
  const auto generate = [&](const std::string& source, bool silences) {
    if (!generateSource(source, messages, 0)) std::exit(1);
    // Rows in 21 blocks, each 40 days after the one before.
    if (silences)
      test::execFile(source + "/chat.db", "UPDATE message SET date = date + ((ROWID - 1) * " +
                                              std::to_string(kSilences + 1) + " / " + std::to_string(messages) +
                                              ") * 40 * 86400 * 1000000000;");
    // Messages has it open, its newest row only in the log.
    sqlite3* writer = nullptr;
    if (sqlite3_open((source + "/chat.db").c_str(), &writer) != SQLITE_OK) std::exit(1);
    execOrExit(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO message (guid, text, "
                       "handle_id, service, date, is_from_me) SELECT 'IN-THE-LOG', 'in the log', handle_id, service, "
                       "date + 1, 0 FROM message WHERE ROWID = 1;");
    return writer;
  };
  struct Side {
    std::string what;
    std::shared_ptr<SourceRegistry> registry;
    std::unique_ptr<VorpEngine> engine;
    sqlite3* writer = nullptr;
    std::vector<double> times;
    int64_t copies = 0;
    size_t windows = 0;
  };
  VorpEngine::RunOptions options;
  options.persist = true;
  Side sides[2];
  for (int i = 0; i < 2; ++i) {
    Side& side = sides[i];
    const bool silences = i == 0;
    side.what = silences ? "with 20 silences" : "without silences";
    const std::string base = folder + (silences ? "/silences" : "/no-silences");
    side.writer = generate(base + "/source", silences);
    side.registry = oneFolder(base + "/sources.json", base + "/source");
    side.engine = std::make_unique<VorpEngine>(side.registry, base + "/archive", IngesterRegistry::standard(), nullptr,
                                               FilterSet{});
    const CoverageReport first = side.engine->run(options);
    for (const CoverageGap& g : first.gaps)
      if (g.kind != GapKind::trailing) ++side.windows;
  }
  for (int round = 0; round < 5; ++round) {
    for (Side& side : sides) {
      ::sync();
      const int64_t copiesBefore = LiveDatabaseCopy::copiesMade();
      const auto start = std::chrono::steady_clock::now();
      const CoverageReport night = side.engine->run(options);
      side.times.push_back(secondsSince(start));
      side.copies = LiveDatabaseCopy::copiesMade() - copiesBefore;
      if (night.newThisRun != 0) {
        std::fprintf(stderr, "a nothing-new run found %lld new\n", static_cast<long long>(night.newThisRun));
        std::exit(1);
      }
    }
  }
  double median[2];
  for (int i = 0; i < 2; ++i) {
    std::sort(sides[i].times.begin(), sides[i].times.end());
    median[i] = sides[i].times[2];
    sqlite3_close(sides[i].writer);
  }
  const double ratio = median[0] / median[1];
  std::printf("nothing-new run over %lld messages with a -wal, %zu silences: %.3f s (%lld private copies); the same "
              "%s (%zu): %.3f s (%lld private copies); ratio %.2f (goal <= %.2f), against 0.50 s allowed %.2f\n",
              static_cast<long long>(messages), sides[0].windows, median[0], static_cast<long long>(sides[0].copies),
              sides[1].what.c_str(), sides[1].windows, median[1], static_cast<long long>(sides[1].copies), ratio,
              kSilencesAllowed, median[0] / 0.5);
  fs::remove_all(folder + "/silences");
  fs::remove_all(folder + "/no-silences");
  return ratio;
}

// Nights over `messages` messages that Messages has open (a row in the
// `-wal` beside the database), one big group chat holding 1 message in 6,
// each against its twin in the same run (goal <= 1.2 each). Under a rule
// keeping that chat out, against the same night with no rule, the same
// change made to both before each: nothing new; the user deletes one
// message (of the kept-out chat); a message from a new sender in a new
// chat; Keep Messages trims the 300 oldest; the user deletes a conversation
// spread across the whole history (also against the nothing-new night with
// no rule); a member joins the kept-out group; one new message in an
// existing chat. And, under the rule too, a
// night after the newest row was deleted against the same night after the
// newest row was written to instead (both pay the copy and the check a
// changed database needs); that night reads nothing whole. The median of
// three rounds, the sides taken in turns. Gives whether all are within
// their goal.
constexpr double kNightTwinAllowed = 1.2;

bool keptOutAndDeletedNights(const std::string& folder, int64_t messages) {
  const std::string base = folder + "/nights";
  const std::string generated = base + "/generated";
  if (!generateSource(generated, messages, 0)) std::exit(1);
  test::execFile(generated + "/chat.db",
                 "UPDATE chat SET display_name = 'Big Group' WHERE ROWID = 1; "
                 "UPDATE OR REPLACE chat_message_join SET chat_id = 1 WHERE message_id % 6 = 0;");
  const FilterSet keepOut{
      {FilterRule{"big", FilterRule::Kind::contains, "Big Group", FilterRule::Effect::exclude, std::nullopt, true}},
      {}};
  struct Side {
    std::string what;
    bool rule = false;
    std::string eachNight;  // written through Messages' connection before each night
    std::shared_ptr<SourceRegistry> registry;
    std::unique_ptr<VorpEngine> engine;
    sqlite3* writer = nullptr;
    int64_t keptOut = 0;
    int64_t wholeReads = 0;
  };
  const std::string newest = "(SELECT MAX(ROWID) FROM message)";
  Side sides[4];
  sides[0].what = "kept-out rule";
  sides[0].rule = true;
  sides[1].what = "no rule";
  sides[2].what = "newest row deleted";
  sides[2].rule = true;
  sides[2].eachNight = "DELETE FROM message WHERE ROWID = " + newest + ";";
  sides[3].what = "newest row written";
  sides[3].rule = true;
  sides[3].eachNight = "UPDATE message SET text = text || '.' WHERE ROWID = " + newest + ";";
  VorpEngine::RunOptions options;
  options.persist = true;
  for (size_t i = 0; i < std::size(sides); ++i) {
    Side& side = sides[i];
    const std::string at = base + "/" + std::to_string(i);
    fs::create_directories(at);
    fs::copy(generated, at + "/source", fs::copy_options::recursive);
    if (sqlite3_open((at + "/source/chat.db").c_str(), &side.writer) != SQLITE_OK) std::exit(1);
    execOrExit(side.writer,
               "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; INSERT INTO message (guid, text, "
               "handle_id, service, date, is_from_me) SELECT 'IN-THE-LOG', 'in the log', handle_id, "
               "service, date + 1, 0 FROM message WHERE ROWID = 1; CREATE TEMP TABLE gone (id INTEGER);");
    side.registry = oneFolder(at + "/sources.json", at + "/source");
    side.engine = std::make_unique<VorpEngine>(side.registry, at + "/archive", IngesterRegistry::standard(), nullptr,
                                               side.rule ? keepOut : FilterSet{});
    side.keptOut = side.engine->run(options).filteredOut.value_or(0);
  }
  fs::remove_all(generated);

  // Messages as Messages deletes them: their rows and their links.
  const auto deleting = [](const std::string& rowIDs) {
    return "DELETE FROM gone; INSERT INTO gone SELECT ROWID FROM message WHERE ROWID IN (" + rowIDs +
           "); DELETE FROM chat_message_join WHERE message_id IN (SELECT id FROM gone); DELETE FROM message WHERE "
           "ROWID IN (SELECT id FROM gone);";
  };
  struct Night {
    const char* what;
    std::function<std::string(int round)> change;
    int64_t newRows;
  };
  struct Measured {
    std::vector<double> times[2];  // with the rule, without
    int64_t lookUps = 0;
    int64_t compared = 0;  // kept-out records opened and compared
  };
  Night nights[] = {
      {"nothing new", [](int) { return std::string(); }, 0},
      {"a message of the kept-out chat deleted",
       [&](int) {
         return deleting("SELECT MAX(ROWID) FROM message WHERE ROWID % 6 = 0 AND ROWID < " +
                         std::to_string(messages / 2));
       },
       0},
      {"one message from a new sender in a new chat",
       [](int round) {
         const std::string who = "'+1555900" + std::to_string(round) + "'";
         return "INSERT INTO handle (id, service) VALUES (" + who + ", 'SMS'); INSERT INTO chat (guid, style, "
                "chat_identifier, service_name) VALUES ('SMS;-;' || " + who + ", 45, " + who + ", 'SMS'); INSERT "
                "INTO chat_handle_join (chat_id, handle_id) VALUES ((SELECT MAX(ROWID) FROM chat), (SELECT "
                "MAX(ROWID) FROM handle)); INSERT INTO message (guid, text, handle_id, service, date, is_from_me) "
                "SELECT 'CODE-" + std::to_string(round) + "', 'your code', (SELECT MAX(ROWID) FROM handle), 'SMS', "
                "MAX(date) + 1, 0 FROM message; INSERT INTO chat_message_join (chat_id, message_id) VALUES ((SELECT "
                "MAX(ROWID) FROM chat), (SELECT MAX(ROWID) FROM message));";
       },
       1},
      {"the 300 oldest trimmed", [&](int) { return deleting("SELECT ROWID FROM message ORDER BY ROWID LIMIT 300"); },
       0},
      // One message in 97 from the oldest to the newest, another each
      // round: every stretch of the history loses rows.
      {"a conversation across the history deleted",
       [&](int round) {
         return deleting("SELECT ROWID FROM message WHERE ROWID % 97 = " + std::to_string(round + 1) +
                         " AND ROWID % 6 != 0");
       },
       0},
      {"a member joins the kept-out group",
       [](int round) {
         return "INSERT INTO handle (id, service) VALUES ('+1555800" + std::to_string(round) +
                "', 'iMessage'); INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, (SELECT MAX(ROWID) "
                "FROM handle));";
       },
       0},
      {"one new message in an existing chat",
       [](int round) {
         return "INSERT INTO message (guid, text, handle_id, service, date, is_from_me) SELECT 'NEW-" +
                std::to_string(round) + "', 'hello', (SELECT MIN(ROWID) FROM handle), 'iMessage', MAX(date) + 1, 0 "
                "FROM message; INSERT INTO chat_message_join (chat_id, message_id) VALUES ((SELECT chat_id FROM "
                "chat_message_join WHERE chat_id != 1 LIMIT 1), (SELECT MAX(ROWID) FROM message));";
       },
       1},
  };
  constexpr size_t kAcross = 4;  // the night deleting a conversation across the history
  const auto night = [&](Side& side, int64_t newRows, const char* what) {
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const CoverageReport report = side.engine->run(options);
    const double seconds = secondsSince(start);
    if (report.newThisRun != newRows) {
      std::fprintf(stderr, "%s (%s): a night with %lld new found %lld new\n", what, side.what.c_str(),
                   static_cast<long long>(newRows), static_cast<long long>(report.newThisRun));
      std::exit(1);
    }
    for (const SourceCoverage& s : report.sources)
      if (s.readWhole) ++side.wholeReads;
    return seconds;
  };
  std::vector<Measured> measured(std::size(nights));
  std::vector<double> newestTimes[2];
  constexpr int kRounds = 3;
  for (int round = 0; round < kRounds; ++round) {
    for (size_t k = 0; k < std::size(nights); ++k) {
      const std::string change = nights[k].change(round);
      for (int turn = 0; turn < 2; ++turn) {
        const int i = (round + turn) % 2;
        if (!change.empty()) execOrExit(sides[i].writer, change);
        const int64_t lookUpsBefore = KeptOutMessages::lookUpsMade();
        const int64_t comparedBefore = KeptOutMessages::recordsCompared();
        measured[k].times[i].push_back(night(sides[i], nights[k].newRows, nights[k].what));
        if (i == 0) measured[k].lookUps += KeptOutMessages::lookUpsMade() - lookUpsBefore;
        if (i == 0) measured[k].compared += KeptOutMessages::recordsCompared() - comparedBefore;
      }
    }
    for (int turn = 0; turn < 2; ++turn) {
      const int i = (round + turn) % 2;
      execOrExit(sides[2 + i].writer, sides[2 + i].eachNight);
      newestTimes[i].push_back(night(sides[2 + i], 0, sides[2 + i].eachNight.c_str()));
    }
  }
  const auto median = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  bool within = true;
  for (size_t k = 0; k < std::size(nights); ++k) {
    const Night& n = nights[k];
    const Measured& m = measured[k];
    const double ratio = median(m.times[0]) / median(m.times[1]);
    within = within && ratio <= kNightTwinAllowed;
    std::printf("night over %lld messages with a -wal, a rule keeping out %lld (a group chat of 1 in 6), %s: %.3f s "
                "(%lld look-ups of kept-out messages, %lld of their records compared, in %d nights); the same with no "
                "rule: %.3f s; ratio %.2f (goal <= %.2f)\n",
                static_cast<long long>(messages), static_cast<long long>(sides[0].keptOut), n.what,
                median(m.times[0]), static_cast<long long>(m.lookUps), static_cast<long long>(m.compared), kRounds, median(m.times[1]), ratio,
                kNightTwinAllowed);
  }
  // A deletion across the history costs what a night with nothing new
  // does: the rows it left are not read again.
  const double acrossRatio = median(measured[kAcross].times[1]) / median(measured[0].times[1]);
  std::printf("night over %lld messages with a -wal, a conversation across the history deleted: %.3f s; a nothing-new "
              "night: %.3f s; ratio %.2f (goal <= %.2f)\n",
              static_cast<long long>(messages), median(measured[kAcross].times[1]), median(measured[0].times[1]),
              acrossRatio, kNightTwinAllowed);
  within = within && acrossRatio <= kNightTwinAllowed;
  const double deletedRatio = median(newestTimes[0]) / median(newestTimes[1]);
  std::printf(
      "night after the newest row was deleted, over %lld messages with a -wal and the rule: %.3f s (%lld whole "
      "reads); after the newest row was written to instead: %.3f s; ratio %.2f (goal <= %.2f)\n",
      static_cast<long long>(messages), median(newestTimes[0]), static_cast<long long>(sides[2].wholeReads),
      median(newestTimes[1]), deletedRatio, kNightTwinAllowed);
  for (Side& side : sides) sqlite3_close(side.writer);
  fs::remove_all(base);
  return within && deletedRatio <= kNightTwinAllowed && sides[2].wholeReads == 0;
}

// The median of `rounds` nothing-new runs, each after `before` (which may
// change the source as Messages would between two nights).
double medianNight(VorpEngine& engine, const VorpEngine::RunOptions& options, int rounds,
                   const std::function<void(int round)>& before) {
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    if (before) before(round);
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const CoverageReport night = engine.run(options);
    times.push_back(secondsSince(start));
    if (night.newThisRun != 0) {
      std::fprintf(stderr, "a nothing-new run found %lld new\n", static_cast<long long>(night.newThisRun));
      std::exit(1);
    }
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The two costs a nothing-new night keeps so that the source is never
// written and damage is found before any read position moves, each against
// the plain nothing-new night over the same archive (medians of three):
// a night after Messages only marked messages read, which changed the file
// and so has it checked whole again; and a night over a database Messages
// has open (a `-wal` beside it), which is copied whole each night, with the
// copy alone timed too. Leaves the source in write-ahead-log mode.
void costsThatStay(const std::string& source, VorpEngine& engine, const VorpEngine::RunOptions& options,
                   int64_t messages) {
  const std::string database = source + "/chat.db";
  const double plain = medianNight(engine, options, 3, {});
  int64_t checksBefore = ChatDBReader::checksMade();
  const double afterReadMarks = medianNight(engine, options, 3, [&](int round) {
    // Twenty messages marked read, as Messages marks them when a chat is opened.
    test::execFile(database, "UPDATE message SET is_read = 1, date_read = date + " + std::to_string(round + 1) +
                                 " WHERE ROWID IN (SELECT ROWID FROM message ORDER BY ROWID DESC LIMIT 20);");
  });
  const int64_t readMarkChecks = ChatDBReader::checksMade() - checksBefore;
  std::printf("nothing-new run after Messages marked 20 messages read (%lld messages): %.2f s (%lld whole-file checks "
              "in 3 runs); the plain nothing-new run: %.2f s; the check costs %.2f s, ratio %.2f\n",
              static_cast<long long>(messages), afterReadMarks, static_cast<long long>(readMarkChecks), plain,
              afterReadMarks - plain, afterReadMarks / plain);

  // Messages opens it: its log holds a read mark, no message.
  sqlite3* writer = nullptr;
  if (sqlite3_open(database.c_str(), &writer) != SQLITE_OK) std::exit(1);
  execOrExit(writer, "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; UPDATE message SET date_read = date_read "
                     "+ 1 WHERE ROWID = (SELECT MAX(ROWID) FROM message);");
  engine.run(options);  // checks the copy once; later nights take that verdict
  const int64_t copiesBefore = LiveDatabaseCopy::copiesMade();
  checksBefore = ChatDBReader::checksMade();
  const double withLog = medianNight(engine, options, 3, {});
  const int64_t copies = LiveDatabaseCopy::copiesMade() - copiesBefore;
  const int64_t logChecks = ChatDBReader::checksMade() - checksBefore;
  std::vector<double> copyTimes;
  for (int i = 0; i < 3; ++i) {
    const auto start = std::chrono::steady_clock::now();
    { const LiveDatabaseCopy copy = LiveDatabaseCopy::take(database, fs::temp_directory_path().string()); }
    copyTimes.push_back(secondsSince(start));
  }
  std::sort(copyTimes.begin(), copyTimes.end());
  sqlite3_close(writer);
  std::printf("nothing-new run with a -wal (%lld messages, %.0f MB): %.2f s (%lld copies, %lld checks in 3 runs); the "
              "plain nothing-new run: %.2f s; the copy costs %.2f s (taken alone: %.2f s), ratio %.2f\n",
              static_cast<long long>(messages), static_cast<double>(fs::file_size(database)) / 1e6, withLog,
              static_cast<long long>(copies), static_cast<long long>(logChecks), plain, withLog - plain, copyTimes[1],
              withLog / plain);
}

}  // namespace

int main(int argc, char** argv) {
  // `nights [messages] [folder]`: the nights under the kept-out rule and
  // the night after the newest row was deleted, each against its twin.
  if (argc > 1 && std::string(argv[1]) == "nights") {
    const int64_t messages = argc > 2 ? std::atoll(argv[2]) : 1000000;
    const std::string folder = argc > 3 ? argv[3] : (fs::temp_directory_path() / "tessaly-run-bench").string();
    return keptOutAndDeletedNights(folder, messages) ? 0 : 3;
  }
  // `silences [messages] [folder]`: that pair alone.
  if (argc > 1 && std::string(argv[1]) == "silences") {
    const int64_t messages = argc > 2 ? std::atoll(argv[2]) : 1000000;
    const std::string folder = argc > 3 ? argv[3] : (fs::temp_directory_path() / "tessaly-run-bench").string();
    return silencesPair(folder, messages) <= kSilencesAllowed ? 0 : 3;
  }
  // `first [messages] [attachments] [folder]`: the first run alone, over the
  // source already in `folder` when there is one, which stays: two builds
  // are then timed over the very same files. A source made here is one of
  // today: link previews on 5 % of its messages, a few edited, an
  // attributed body on every row.
  if (argc > 1 && std::string(argv[1]) == "first") {
    const int64_t messages = argc > 2 ? std::atoll(argv[2]) : 1000000;
    const int64_t attachments = argc > 3 ? std::atoll(argv[3]) : 20000;
    const std::string folder = argc > 4 ? argv[4] : (fs::temp_directory_path() / "tessaly-run-bench").string();
    const std::string source = folder + "/source";
    if (!fs::exists(source + "/chat.db") && !generateSource(source, messages, attachments, true)) return 1;
    const std::string dest = folder + "/first-archive";
    fs::remove_all(dest);
    fs::remove(folder + "/first-sources.json");
    auto registry = oneFolder(folder + "/first-sources.json", source);
    VorpEngine engine(registry, dest, IngesterRegistry::standard(), nullptr, {});
    VorpEngine::RunOptions options = copyingRun();
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    const CoverageReport first = engine.run(options);
    const double seconds = secondsSince(start);
    std::printf("first run: %.1f s, %lld new, %lld attachments stored, peak memory %.1f MiB\n", seconds,
                static_cast<long long>(first.newThisRun), static_cast<long long>(first.attachmentsTotal), peakMiB());
    fs::remove_all(dest);
    return 0;
  }
  // `costs [messages] [folder]`: the costs a nothing-new night keeps, alone.
  if (argc > 1 && std::string(argv[1]) == "costs") {
    const int64_t messages = argc > 2 ? std::atoll(argv[2]) : 1000000;
    const std::string folder = argc > 3 ? argv[3] : (fs::temp_directory_path() / "tessaly-run-bench").string();
    fs::remove_all(folder);
    if (!generateSource(folder + "/source", messages, 0)) return 1;
    auto registry = oneFolder(folder + "/sources.json", folder + "/source");
    VorpEngine engine(registry, folder + "/archive", IngesterRegistry::standard(), nullptr, {});
    VorpEngine::RunOptions options;
    options.persist = true;
    engine.run(options);
    costsThatStay(folder + "/source", engine, options, messages);
    fs::remove_all(folder);
    return 0;
  }
  // `kept-out [folder]`: that pair alone.
  if (argc > 1 && std::string(argv[1]) == "kept-out") {
    const std::string folder = argc > 2 ? argv[2] : (fs::temp_directory_path() / "tessaly-run-bench").string();
    keptOutPair(folder);
    return 0;
  }
  const int64_t messages = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int64_t attachments = argc > 2 ? std::atoll(argv[2]) : 20000;
  const std::string folder = argc > 3 ? argv[3] : (fs::temp_directory_path() / "tessaly-run-bench").string();
  fs::remove_all(folder);
  const std::string source = folder + "/source";
  const std::string dest = folder + "/archive";
  fs::create_directories(source);

  const auto generateStart = std::chrono::steady_clock::now();
  if (!generateSource(source, messages, attachments)) return 1;
  std::printf("generated %lld messages, %lld attachments in %.1f s\n", static_cast<long long>(messages),
              static_cast<long long>(attachments), secondsSince(generateStart));
  // One message the first run stores without a text, which the third run
  // brings.
  const int64_t refilled = messages / 2 + 1;
  {
    sqlite3* db = nullptr;
    if (sqlite3_open((source + "/chat.db").c_str(), &db) != SQLITE_OK) return 1;
    execOrExit(db, "UPDATE message SET text = NULL WHERE ROWID = " + std::to_string(refilled) + ";");
    sqlite3_close(db);
  }

  auto registry = oneFolder(folder + "/sources.json", source);
  VorpEngine engine(registry, dest, IngesterRegistry::standard(), nullptr, {});
  VorpEngine::RunOptions options = copyingRun();

  // The generator's writes go to the disk first, as in the `first` mode:
  // the run is timed, not the write-back of the files it was handed.
  ::sync();
  auto start = std::chrono::steady_clock::now();
  const CoverageReport first = engine.run(options);
  const double firstSeconds = secondsSince(start);
  std::printf("first run: %.1f s, %.0f messages/s, %lld new, %lld attachments stored, peak memory %.1f MiB\n",
              firstSeconds, static_cast<double>(first.totalRowsRead) / firstSeconds,
              static_cast<long long>(first.newThisRun), static_cast<long long>(first.attachmentsTotal), peakMiB());

  start = std::chrono::steady_clock::now();
  const CoverageReport second = engine.run(options);
  const double secondSeconds = secondsSince(start);
  std::printf("second run (nothing new): %.2f s, %lld new\n", secondSeconds,
              static_cast<long long>(second.newThisRun));

  // The same `qxctl ingest` over this archive waiting for 20,000 files and
  // for none; then over an archive of the kind, whose attachments
  // are almost all only online (100 stored, at most 100,000 messages), where
  // the run does little else and the files waited for weigh the most.
  const double awaitedRatio = awaitedPair(folder, dest, *registry, engine, options,
                                          std::to_string(attachments) + " attachments stored");
  double fewStoredRatio = 0;
  {
    const std::string few = folder + "/few-stored";
    if (!generateSource(few + "/source", std::min<int64_t>(messages, 100000), 100)) return 1;
    auto fewRegistry = oneFolder(few + "/sources.json", few + "/source");
    VorpEngine fewEngine(fewRegistry, few + "/archive", IngesterRegistry::standard(), nullptr, {});
    fewEngine.run(options);
    fewStoredRatio = awaitedPair(few, few + "/archive", *fewRegistry, fewEngine, options, "100 attachments stored");
    fs::remove_all(few);
  }

  double rebuildSeconds = 0;
  {
    VorpStore store(engine.vorpPath("owner"));
    start = std::chrono::steady_clock::now();
    store.rebuildSearchIndex();
    rebuildSeconds = secondsSince(start);
  }
  // Nor does it check the unchanged source again, which the first run's
  // check found sound.
  double checkSeconds = 0;
  {
    ReadOnlyDatabase db(source + "/chat.db");
    start = std::chrono::steady_clock::now();
    db.quickCheck();
    checkSeconds = secondsSince(start);
  }
  // A run that merged nothing leaves the full-text index alone, so its
  // allowance no longer includes a rebuild.
  std::printf("full-text rebuild of the archive %.2f s, quick check of the source %.2f s (neither run by the second "
              "run); second run %.2f s against 0.50 s allowed, ratio %.2f (target <= 1)\n",
              rebuildSeconds, checkSeconds, secondSeconds, secondSeconds / 0.5);

  // A night's messages: the steps it cannot leave out are the nothing-new
  // run's and the changed source's quick check; its new rows are indexed,
  // not the whole archive again.
  addANightsMessages(source, 100, refilled);
  start = std::chrono::steady_clock::now();
  const CoverageReport third = engine.run(options);
  const double thirdSeconds = secondsSince(start);
  const double thirdFloor = secondSeconds + checkSeconds;
  std::printf("third run (100 new, 4 attachments, 1 text filled in): %.2f s, %lld new, %lld rows read; floor: "
              "second run + quick check = %.2f s; third / floor = %.2f (goal <= 1.20)\n",
              thirdSeconds, static_cast<long long>(third.newThisRun), static_cast<long long>(third.totalRowsRead),
              thirdFloor, thirdSeconds / thirdFloor);
  if (VorpStore(engine.vorpPath("owner"), VorpStore::OpenMode::inspect).searchCount("quetzal", "owner") != 1) {
    std::fprintf(stderr, "the filled-in text is not found\n");
    return 1;
  }

  // The floor: the sqlite3 shell copies the same rows into a table of the
  // same schema with one INSERT ... SELECT, then rebuilds the index.
  const std::string floorDB = folder + "/floor.db";
  const std::string script = folder + "/floor.sql";
  {
    std::ifstream schema(TESSALY_SOURCE_DIR "/tests/store/data/vorp-schema.sql");
    std::ofstream out(script);
    out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n" << schema.rdbuf() << "\n";
    out << "ATTACH '" << source << "/chat.db' AS src;\n"
        << "INSERT INTO message(guid, owner, text, date, raw_date, is_from_me, handle, chat_identifier, "
           "chat_display_name, service, seen_in)\n"
           "SELECT m.guid, 'owner', m.text, CAST(m.date / 1000000000 AS INTEGER) + 978307200, m.date, m.is_from_me, "
           "h.id, c.chat_identifier, c.display_name, m.service, 'mac' FROM src.message m "
           "LEFT JOIN src.handle h ON h.ROWID = m.handle_id "
           "LEFT JOIN src.chat_message_join cmj ON cmj.message_id = m.ROWID "
           "LEFT JOIN src.chat c ON c.ROWID = cmj.chat_id;\n"
           "INSERT INTO message_fts(message_fts) VALUES('rebuild');\n";
  }
  start = std::chrono::steady_clock::now();
  const std::string command = "sqlite3 '" + floorDB + "' < '" + script + "' > /dev/null";
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "the sqlite3 shell failed\n");
    return 1;
  }
  const double shellSeconds = secondsSince(start);
  // The attachments' share of the floor: the same files copied and synced.
  start = std::chrono::steady_clock::now();
  const std::string copy = "cp -r '" + source + "/Attachments' '" + folder + "/attachments-copy' && sync";
  if (std::system(copy.c_str()) != 0) {
    std::fprintf(stderr, "copying the attachments failed\n");
    return 1;
  }
  const double copySeconds = secondsSince(start);
  const double floorSeconds = shellSeconds + copySeconds;
  std::printf("floor: sqlite3 shell %.1f s + cp -r and sync of the attachments %.1f s = %.1f s; run / floor = %.2f "
              "(goal <= 0.40)\n",
              shellSeconds, copySeconds, floorSeconds, firstSeconds / floorSeconds);
  costsThatStay(source, engine, options, messages);
  keptOutPair(folder);
  const double silencesRatio = silencesPair(folder, messages);
  const bool nightsWithin = keptOutAndDeletedNights(folder, messages);
  fs::remove_all(folder);
  // Over its allowance, the waiting run, or the run with silences, fails the bench.
  return awaitedRatio <= kAwaitedAllowed && fewStoredRatio <= kAwaitedAllowed && silencesRatio <= kSilencesAllowed &&
                 nightsWithin
             ? 0
             : 3;
}
