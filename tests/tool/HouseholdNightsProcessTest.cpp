// One owner on two computers, one archive folder: each computer's nightly
// run (as its timer starts it) reads on from its own reads of its own
// Messages database, whatever the other one read under the same source id.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/Path.h"
#include "ingest/AttachmentStore.h"
#include "ingest/ScheduleArguments.h"
#include "settings/ArchiveLayout.h"
#include "settings/MachineIdentity.h"
#include "support/ChildProcess.h"
#include "support/MessagesFixture.h"
#include "support/SqliteQuery.h"
#include "support/TempDir.h"
#include "tool/SourceFixtures.h"

namespace tessaly::qxctl {
namespace {

namespace fs = std::filesystem;
using test::readText;

const std::string kTimerPath = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
constexpr const char* kSourceID = "local-messages";
// The system machine ids the two computers' hosts present.
constexpr const char* kHostA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa1";
constexpr const char* kHostB = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb2";

// One computer: its home with its Messages folder, and its source list.
struct Computer {
  std::string id;
  std::string home;
  // A file holding the system's machine id this computer's runs see in
  // place of the host's own (in a mount namespace of their own); none: the
  // host's.
  std::optional<std::string> hostIdFile;
  std::string messages() const { return home + "/Library/Messages"; }
  std::string list() const { return home + "/.local/share/Tessaly/sources.json"; }
};

// A message and its one attachment's bytes, when it has one.
struct Held {
  std::optional<std::string> text;
  std::optional<std::string> file;
  friend bool operator==(const Held&, const Held&) = default;
};

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Appends messages to the computer's database as Messages does, each with a
// later ROWID and a file of its own.
void receive(const Computer& c, const std::vector<std::pair<std::string, std::string>>& messages, int64_t at) {
  std::string sql = "BEGIN;";
  for (const auto& [guid, text] : messages) {
    at += 60;
    sql += "INSERT INTO message (guid, text, handle_id, service, date, is_from_me) VALUES (" + quoted(guid) + ", " +
           quoted(text) + ", 1, 'iMessage', " + std::to_string(at * 1000000000LL) + ", 0);"
           "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, last_insert_rowid());";
    const std::string name = guid + ".txt";
    const std::string relative = "ho/" + guid + "/" + name;
    fs::create_directories(c.messages() + "/Attachments/ho/" + guid);
    tessaly::test::writeFile(c.messages() + "/Attachments/" + relative, "bytes of " + guid + " on " + text);
    sql += "INSERT INTO attachment (guid, filename, mime_type, transfer_state, transfer_name, total_bytes) VALUES (" +
           quoted("AT-" + guid) + ", " + quoted("~/Library/Messages/Attachments/" + relative) + ", 'text/plain', 5, " +
           quoted(name) + ", " + std::to_string(readText(c.messages() + "/Attachments/" + relative).size()) +
           ");"
           "INSERT INTO message_attachment_join (message_id, attachment_id) VALUES ((SELECT max(ROWID) FROM "
           "message), last_insert_rowid());";
  }
  tessaly::test::execFile(c.messages() + "/chat.db", sql + "COMMIT;");
}

// Every message of a source by guid, with its text and its file's bytes.
std::map<std::string, Held> sourceHolds(const Computer& c) {
  std::map<std::string, Held> out;
  for (const auto& row : tessaly::test::queryFile(c.messages() + "/chat.db", "SELECT guid, text FROM message;"))
    out[*row[0]].text = row[1];
  for (const auto& row : tessaly::test::queryFile(c.messages() + "/chat.db",
                                                  "SELECT m.guid, a.filename FROM message m JOIN "
                                                  "message_attachment_join j ON j.message_id = m.ROWID JOIN "
                                                  "attachment a ON a.ROWID = j.attachment_id;")) {
    const std::string recorded = *row[1];
    const std::string marker = "Attachments/";
    out[*row[0]].file = readText(c.messages() + "/Attachments/" + recorded.substr(recorded.find(marker) +
                                                                                  marker.size()));
  }
  return out;
}

// The same of the archive: each message's text, and its file's bytes as
// the object store holds them.
std::map<std::string, Held> archiveHolds(const std::string& root) {
  const ArchiveLayout layout(root);
  const std::string store = layout.storePath("alice");
  const AttachmentStore objects(layout.attachmentsFolder("alice"));
  std::map<std::string, Held> out;
  for (const auto& row : tessaly::test::queryFile(store, "SELECT guid, text FROM message;")) out[*row[0]].text = row[1];
  for (const auto& row : tessaly::test::queryFile(store,
                                                  "SELECT j.message_guid, a.content_hash FROM message_attachment j "
                                                  "JOIN attachment a ON a.guid = j.attachment_guid;"))
    out[*row[0]].file = row[1] ? std::optional(readText(objects.objectPath(*row[1]))) : std::nullopt;
  return out;
}

class HouseholdNights : public ::testing::Test {
 protected:
  tessaly::test::TempDir dir;
  std::string root = dir.file("shared/Vorp");
  Computer a{"desk-mac", dir.file("home-a"), std::nullopt};
  Computer b{"laptop-mac", dir.file("home-b"), std::nullopt};

  void SetUp() override { fs::create_directories(root); }

  static void listSource(const Computer& c) {
    fs::create_directories(Path::parent(c.list()));
    test::writeRegistry(c.list(), {test::makeSource(kSourceID, "alice", c.messages(), SourceFormat::liveChatDB)});
  }

  // A archives its history; B is then set up from a copy of A's home (its
  // Messages folder with its files), with a list of its own.
  void restoreBFromA() {
    test::makeMessagesFolder(a.messages(), 40, 4, 3, "H-");
    listSource(a);
    night(a);
    fs::create_directories(b.home);
    fs::copy(a.home, b.home, fs::copy_options::recursive);
    listSource(b);
  }

  // The computer's nightly run, exactly as its timer starts it.
  std::string night(const Computer& c) {
    const std::vector<std::string> argv =
        ScheduleArguments::ingest(QXCTL_PATH, c.list(), root, std::nullopt, c.id, true);
    const tessaly::test::ChildResult run = onHost(c, argv);
    EXPECT_EQ(run.status, 0) << run.err << run.out;
    said[c.home].push_back(run.out);
    return run.out;
  }

  // What each computer's nights printed, by its home, night after night.
  std::map<std::string, std::vector<std::string>> said;

  // Runs `argv` as `c`: on its own host where it has one, with that host's
  // machine id over the system's (both files of it).
  static tessaly::test::ChildResult onHost(const Computer& c, const std::vector<std::string>& argv) {
    if (!c.hostIdFile)
      return tessaly::test::runChildProcess(argv[0], std::vector<std::string>(argv.begin() + 1, argv.end()),
                                            {kTimerPath, "HOME=" + c.home});
    std::vector<std::string> wrapped{
        "--mount", "--propagation", "private", "sh", "-c",
        "mount --bind \"$0\" /etc/machine-id && { [ ! -e /var/lib/dbus/machine-id ] || "
        "mount --bind \"$0\" /var/lib/dbus/machine-id; } && exec \"$@\"",
        *c.hostIdFile};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return tessaly::test::runChildProcess("/usr/bin/unshare", wrapped, {kTimerPath, "HOME=" + c.home});
  }

  // Whether this test may give a computer a host of its own (root, with
  // the right to make a mount namespace).
  bool canPresentHosts() {
    if (!fs::exists("/etc/machine-id") || !fs::exists("/usr/bin/unshare")) return false;
    const std::string file = dir.file("probe-host-id");
    tessaly::test::writeFile(file, "0123456789abcdef0123456789abcdef\n");
    Computer probe{"", dir.file("probe-home"), file};
    const tessaly::test::ChildResult run = onHost(probe, {"/bin/cat", "/etc/machine-id"});
    return run.status == 0 && run.out == "0123456789abcdef0123456789abcdef\n";
  }

  // A and B each on a host of its own; A with its history and its list.
  void onTwoHosts() {
    a.hostIdFile = dir.file("host-a");
    b.hostIdFile = dir.file("host-b");
    tessaly::test::writeFile(*a.hostIdFile, std::string(kHostA) + "\n");
    tessaly::test::writeFile(*b.hostIdFile, std::string(kHostB) + "\n");
    test::makeMessagesFolder(a.messages(), 40, 4, 3, "H-");
    listSource(a);
  }

  // The archive holds every message of both sources, with its text and its
  // file's bytes, and nothing else.
  void expectUnion() {
    std::map<std::string, Held> both = sourceHolds(a);
    for (auto& [guid, held] : sourceHolds(b)) {
      const auto [at, added] = both.emplace(guid, held);
      if (!added) EXPECT_EQ(at->second, held) << guid << " differs between the two computers";
    }
    const std::map<std::string, Held> archived = archiveHolds(root);
    EXPECT_EQ(archived.size(), both.size());
    for (const auto& [guid, held] : both) {
      const auto at = archived.find(guid);
      if (at == archived.end()) {
        ADD_FAILURE() << guid << " is not archived";
        continue;
      }
      EXPECT_EQ(at->second, held) << guid;
    }
  }

  // Several nights in turns, each computer receiving messages of its own;
  // in the aligned set-up, each night's last message is one both receive.
  int nightsSoFar = 0;
  void nights(int count, bool sharedLast, bool firstNightWhole = true) {
    for (int counted = 1; counted <= count; ++counted) {
      const int n = ++nightsSoFar;
      SCOPED_TRACE("night " + std::to_string(n));
      const int64_t at = 730000000 + n * 10000;
      std::vector<std::pair<std::string, std::string>> forA, forB;
      for (int i = 0; i < 3; ++i) forA.emplace_back("A-" + std::to_string(n) + "-" + std::to_string(i), "from a");
      for (int i = 0; i < (sharedLast ? 3 : 5); ++i)
        forB.emplace_back("B-" + std::to_string(n) + "-" + std::to_string(i), "from b");
      if (sharedLast) {
        forA.back() = {"S-" + std::to_string(n), "to both"};
        forB.back() = {"S-" + std::to_string(n), "to both"};
      }
      receive(a, forA, at);
      receive(b, forB, at);
      for (const Computer* c : {&a, &b}) {
        const std::string out = night(*c);
        if (counted > 1 || !firstNightWhole) EXPECT_EQ(out.find("read whole:"), std::string::npos) << c->id << "\n" << out;
        EXPECT_EQ(out.find("messages read: 0 "), std::string::npos) << c->id << "\n" << out;
      }
      expectUnion();
    }
  }
};

TEST_F(HouseholdNights, TwoComputersWithSeparateHistories) {
  test::makeMessagesFolder(a.messages(), 40, 4, 3, "HA-");
  test::makeMessagesFolder(b.messages(), 30, 3, 3, "HB-");
  listSource(a);
  listSource(b);
  nights(4, false);
}

// B was set up from a copy of A, then each received messages of its own.
TEST_F(HouseholdNights, AComputerRestoredFromTheOthersCopyThenDiverging) {
  restoreBFromA();
  nights(4, false);
}

// As above, each computer gaining as many rows as the other, so that the
// row at A's position holds on B the same message: one both received.
TEST_F(HouseholdNights, TheRowAtTheOthersPositionHoldsTheSameMessage) {
  restoreBFromA();
  nights(4, true);
}

// An archive of the version before keeps one record per source, naming no
// computer (here: A's position, which the row on B holds too). Each computer
// reads whole once, never on from it, and then reads on from its own.
TEST_F(HouseholdNights, AnArchiveOfTheVersionBeforeIsReadWholeOncePerComputer) {
  restoreBFromA();
  nights(1, true);
  const std::string store = ArchiveLayout(root).storePath("alice");
  tessaly::test::execFile(
      store,
      "CREATE TABLE older AS SELECT source_id, date_watermark, rowid_watermark, rowid_guid, recorded_at, "
      "filter_rules, kept_out_recorded FROM machine_source_progress WHERE machine_id = 'desk-mac'; "
      "DROP TABLE machine_source_progress; DROP TABLE machine_source_kept_out; "
      "CREATE TABLE source_progress (source_id TEXT PRIMARY KEY, date_watermark INTEGER, rowid_watermark INTEGER, "
      "rowid_guid TEXT, recorded_at TEXT, filter_rules TEXT, kept_out_recorded INTEGER); "
      "CREATE TABLE source_kept_out (source_id TEXT NOT NULL, guid TEXT NOT NULL, PRIMARY KEY (source_id, guid)) "
      "WITHOUT ROWID; "
      "INSERT INTO source_progress SELECT * FROM older; DROP TABLE older;");
  ASSERT_EQ(*tessaly::test::queryFile(store, "SELECT count(*) FROM source_progress;")[0][0], "1");

  const int64_t at = 740000000;
  receive(a, {{"A-x-0", "from a"}, {"S-x", "to both"}}, at);
  receive(b, {{"B-x-0", "from b"}, {"S-x", "to both"}}, at);
  for (const Computer* c : {&a, &b}) {
    const std::string out = night(*c);
    EXPECT_NE(out.find("read whole: the archive holds no record of this computer's reads of this source"),
              std::string::npos)
        << c->id << "\n"
        << out;
  }
  expectUnion();
  nights(3, true, /*firstNightWhole=*/false);
}

// A run given no machine id is this computer's: its records go under the
// identity kept beside its source list (made on first use, as the app makes
// it), so a run by hand and the nightly run with that id read on from each
// other's reads, and another computer's record is not taken for it.
TEST_F(HouseholdNights, ARunWithoutAMachineIdIsThisComputers) {
  test::makeMessagesFolder(a.messages(), 40, 4, 3, "HA-");
  test::makeMessagesFolder(b.messages(), 30, 3, 3, "HB-");
  listSource(a);
  listSource(b);
  night(b);
  const auto byHand = [&] {
    const tessaly::test::ChildResult run = tessaly::test::runChildProcess(
        QXCTL_PATH, {"ingest", "--registry", a.list(), "--dest", root, "--attachments"}, {kTimerPath, "HOME=" + a.home});
    EXPECT_EQ(run.status, 0) << run.err;
    return run.out;
  };
  EXPECT_NE(byHand().find("read whole: the archive holds no record of this computer's reads of this source"),
            std::string::npos);
  const std::string identity = Path::parent(a.list()) + "/machine.json";
  ASSERT_TRUE(fs::exists(identity));
  const std::string id = *MachineIdentity::stored(Path::parent(a.list()));
  EXPECT_EQ(*tessaly::test::queryFile(ArchiveLayout(root).storePath("alice"),
                                      "SELECT count(*) FROM machine_source_progress WHERE machine_id = " + quoted(id))[0][0],
            "1");
  receive(a, {{"A-1", "from a"}}, 730000000);
  std::string out = byHand();
  EXPECT_EQ(out.find("read whole:"), std::string::npos) << out;
  EXPECT_NE(out.find("messages read: 1 "), std::string::npos) << out;
  receive(a, {{"A-2", "from a"}}, 730010000);
  a.id = id;
  out = night(a);
  EXPECT_EQ(out.find("read whole:"), std::string::npos) << out;
  EXPECT_NE(out.find("messages read: 1 "), std::string::npos) << out;
  expectUnion();
}

// B is set up from a copy of A's whole home on another host: its settings
// folder with A's identity file, and a nightly unit that passes A's id.
// B takes an id of its own on its first night (reading whole once), and
// from then on each computer reads on from its own reads and writes its
// own report; every message of both is archived after every night.
TEST_F(HouseholdNights, ACopiedHomeOnAnotherHostIsAnotherComputer) {
  if (!canPresentHosts()) GTEST_SKIP() << "cannot present another host's machine id (needs root and mounts)";
  onTwoHosts();
  // A's identity, made as the app makes it, by a first run on A.
  const tessaly::test::ChildResult first =
      onHost(a, {QXCTL_PATH, "ingest", "--registry", a.list(), "--dest", root, "--attachments"});
  ASSERT_EQ(first.status, 0) << first.err;
  a.id = *MachineIdentity::storedOn(kHostA, Path::parent(a.list()));
  night(a);
  fs::create_directories(b.home);
  fs::copy(a.home, b.home, fs::copy_options::recursive);
  listSource(b);
  b.id = a.id;  // the unit came with the home

  receive(b, {{"B-0", "from b"}}, 729990000);
  const std::string firstOfB = night(b);
  EXPECT_NE(firstOfB.find("was made on another computer (machine id " + a.id + ")"), std::string::npos) << firstOfB;
  EXPECT_NE(firstOfB.find("the machine id " + a.id + " given to this run is another computer's"), std::string::npos);
  const std::optional<std::string> ownID =
      MachineIdentity::storedOn(kHostB, Path::parent(b.list()));
  ASSERT_TRUE(ownID);
  EXPECT_NE(*ownID, a.id);
  expectUnion();

  nightsSoFar = 0;
  nights(4, true, /*firstNightWhole=*/false);

  // Each computer's report and reads are its own; A's are as A left them.
  const ArchiveLayout layout(root);
  EXPECT_TRUE(fs::exists(layout.machineStatusPath(a.id)));
  EXPECT_TRUE(fs::exists(layout.machineStatusPath(*ownID)));
  EXPECT_EQ(*tessaly::test::queryFile(layout.storePath("alice"),
                                      "SELECT count(DISTINCT machine_id) FROM machine_source_progress;")[0][0],
            "2");
  EXPECT_EQ(MachineIdentity::storedOn(kHostA, Path::parent(a.list())), a.id);
}

// B is set up from a copy of A's home made while both ran a build that did
// not mark its identity file: both files hold one id and name no host, and
// both units pass that id. Each host takes its copy for its own; the first
// to archive keeps the id, and the archive, which keeps the mark of the host
// that wrote each record, tells the other that the id is another computer's
// on its first night: it takes an id of its own, reads whole once and says
// so in one line. From the second night on, neither reads whole, each reads
// on from its own reads, and every message and file of both is archived;
// each writes its own report.
TEST_F(HouseholdNights, AHomeCopiedBeforeIdentitiesWereMarkedIsTwoComputers) {
  if (!canPresentHosts()) GTEST_SKIP() << "cannot present another host's machine id (needs root and mounts)";
  onTwoHosts();
  const std::string shared = "6F1C0D2E-5A4B-4C3D-8E2F-000000000001";
  tessaly::test::writeFile(Path::parent(a.list()) + "/machine.json",
                           "{\n  \"createdAt\" : \"2026-01-05T10:00:00Z\",\n  \"machineID\" : \"" + shared + "\"\n}");
  fs::create_directories(b.home);
  fs::copy(a.home, b.home, fs::copy_options::recursive);
  listSource(b);
  a.id = shared;
  b.id = shared;

  nights(6, true);

  const std::vector<std::string>& ofB = said[b.home];
  ASSERT_EQ(ofB.size(), 6u);
  EXPECT_NE(ofB[0].find("the archive keeps records of the machine id " + shared + " that another computer wrote"),
            std::string::npos)
      << ofB[0];
  const std::optional<std::string> ownID =
      MachineIdentity::storedOn(kHostB, Path::parent(b.list()));
  ASSERT_TRUE(ownID);
  EXPECT_NE(*ownID, shared);
  EXPECT_NE(ofB[0].find("takes an id of its own, " + *ownID + ", and reads its sources whole once"), std::string::npos);
  for (size_t n = 1; n < ofB.size(); ++n)
    EXPECT_EQ(ofB[n].find("takes an id of its own"), std::string::npos) << ofB[n];
  for (const std::string& out : said[a.home]) EXPECT_EQ(out.find("another computer"), std::string::npos) << out;
  EXPECT_EQ(MachineIdentity::storedOn(kHostA, Path::parent(a.list())), shared);

  // Each computer's report and reads are its own.
  const ArchiveLayout layout(root);
  EXPECT_TRUE(fs::exists(layout.machineStatusPath(shared)));
  EXPECT_TRUE(fs::exists(layout.machineStatusPath(*ownID)));
  EXPECT_EQ(tessaly::test::queryFile(layout.storePath("alice"),
                                     "SELECT machine_id, count(DISTINCT host_mark) FROM machine_source_progress "
                                     "GROUP BY machine_id ORDER BY machine_id = " + quoted(shared) + " DESC;"),
            (std::vector<tessaly::test::SqlRow>{{shared, "1"}, {*ownID, "1"}}));
}

// One computer updated, the other not yet: B, still on the build before,
// runs under A's id (their identity files are copies) and writes its
// position where that build keeps it. A's record is never replaced by it:
// A reads on from its own, and B's is set aside whole.
TEST_F(HouseholdNights, AnEarlierBuildsRecordNeverReplacesThisComputers) {
  restoreBFromA();
  nights(1, true);
  const std::string store = ArchiveLayout(root).storePath("alice");
  const std::string idOfA = "'" + a.id + "'";
  const std::string idOfB = "'" + b.id + "'";
  const std::string mine = "SELECT date_watermark, rowid_watermark, rowid_guid, earlier_rows FROM "
                           "machine_source_progress WHERE machine_id = " + idOfA + ";";
  const std::vector<tessaly::test::SqlRow> before = tessaly::test::queryFile(store, mine);
  tessaly::test::execFile(
      store,
      "CREATE TABLE source_progress (machine_id TEXT NOT NULL, source_id TEXT NOT NULL, date_watermark INTEGER, "
      "rowid_watermark INTEGER, rowid_guid TEXT, recorded_at TEXT, filter_rules TEXT, kept_out_recorded INTEGER, "
      "PRIMARY KEY (machine_id, source_id)); "
      "INSERT INTO source_progress SELECT " + idOfA + ", source_id, date_watermark, rowid_watermark, "
      "rowid_guid, recorded_at, filter_rules, kept_out_recorded FROM machine_source_progress WHERE machine_id = " +
          idOfB + ";");

  receive(a, {{"A-x-0", "from a"}, {"S-x", "to both"}}, 740000000);
  receive(b, {{"B-x-0", "from b"}, {"S-x", "to both"}}, 740000000);
  const std::string out = night(a);
  EXPECT_EQ(out.find("read whole:"), std::string::npos) << out;
  EXPECT_NE(out.find("messages read: 2 "), std::string::npos) << out;
  night(b);
  expectUnion();
  EXPECT_EQ(*tessaly::test::queryFile(store, "SELECT count(*) FROM source_progress_earlier_build WHERE machine_id = " +
                                                 idOfA + ";")[0][0],
            "1");
  EXPECT_NE(tessaly::test::queryFile(store, mine), before);  // read on, from its own
}

// `--registry sources.json`, as add-backup prints it, run from the settings
// folder: the list lies in the working folder, which names this computer as
// the folder of a list named by its whole path does. Its records go under
// this computer's id, and a run naming the list by its whole path reads on
// from them. An identity file that cannot be read fails the run, which
// archives nothing.
TEST_F(HouseholdNights, AListNamedWithoutAFolderNamesThisComputer) {
  test::makeMessagesFolder(a.messages(), 40, 4, 3, "HA-");
  listSource(a);
  const std::string settings = Path::parent(a.list());
  const auto fromSettings = [&] {
    return tessaly::test::runChildProcess(
        "/bin/sh",
        {"-c", "cd \"$0\" && exec \"$@\"", settings, QXCTL_PATH, "ingest", "--registry", "sources.json", "--dest",
         root, "--attachments"},
        {kTimerPath, "HOME=" + a.home});
  };
  const tessaly::test::ChildResult first = fromSettings();
  ASSERT_EQ(first.status, 0) << first.err;
  const std::optional<std::string> id = MachineIdentity::stored(settings);
  ASSERT_TRUE(id);
  const std::string store = ArchiveLayout(root).storePath("alice");
  EXPECT_EQ(tessaly::test::queryFile(store, "SELECT DISTINCT machine_id FROM machine_source_progress;"),
            (std::vector<tessaly::test::SqlRow>{{*id}}));

  receive(a, {{"A-1", "from a"}}, 730000000);
  const tessaly::test::ChildResult byPath = tessaly::test::runChildProcess(
      QXCTL_PATH, {"ingest", "--registry", a.list(), "--dest", root, "--attachments"}, {kTimerPath, "HOME=" + a.home});
  ASSERT_EQ(byPath.status, 0) << byPath.err;
  EXPECT_EQ(byPath.out.find("read whole:"), std::string::npos) << byPath.out;
  EXPECT_NE(byPath.out.find("messages read: 1 "), std::string::npos) << byPath.out;

  tessaly::test::writeFile(settings + "/machine.json", "{not json");
  receive(a, {{"A-2", "from a"}}, 730010000);
  const tessaly::test::ChildResult unreadable = fromSettings();
  EXPECT_EQ(unreadable.status, 1);
  EXPECT_NE(unreadable.err.find("machine.json could not be read"), std::string::npos) << unreadable.err;
  EXPECT_EQ(archiveHolds(root).count("A-2"), 0u);
  EXPECT_EQ(tessaly::test::queryFile(store, "SELECT DISTINCT machine_id FROM machine_source_progress;"),
            (std::vector<tessaly::test::SqlRow>{{*id}}));
  EXPECT_EQ(readText(settings + "/machine.json"), "{not json");
}

}  // namespace
}  // namespace tessaly::qxctl
