// Conversation export: the canonical JSON and the CSV of a fixture
// conversation byte for byte, read back by Python's own parsers; gathering
// order, participants, attachment digests, paging and the timestamp texts.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/FileSystem.h"
#include "contacts/MapContactResolver.h"
#include "proof/ConversationExporter.h"
#include "proof/ExportError.h"
#include "proof/ExportFixture.h"
#include "proof/ExportFormat.h"
#include "support/ScopedTimeZone.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using test::ProofArchive;

// The ten columns of an ordinary export. Tests that expect an eleventh column cut the final two
// characters, the CRLF, and append the new name with a CRLF of its own.
const std::string kHeader =
    "guid,date_utc,local_time,sender_name,sender_handle,is_from_me,text,attachments,attachment_sha256,sources\r\n";

// GoogleTest builds a new fixture object for each test, so every test starts from its own archive
// holding only the fixture conversation. What one test merges into the store is not seen by
// another.
class ConversationExporterTest : public testing::Test {
 protected:
  void SetUp() override { archive_.addFixtureConversation(); }

  // Returns a new exporter over the same store on each call, so a setting such as pageSize or
  // progress reaches only the exporter kept in a variable. With no resolver, a sender's name is
  // the handle itself.
  ConversationExporter exporter(std::shared_ptr<const ContactResolver> resolver = nullptr) const {
    // A fixed offset of 3600 seconds keeps the local times in the expected texts independent of
    // the machine's zone: 22:13:20Z appears as 23:13:20 +01:00.
    return ConversationExporter(archive_.store, test::kFixtureOwner, archive_.attachmentsRoot(), std::move(resolver),
                                ExportTimeZone::fixedOffset(3600));
  }

  ProofArchive archive_;
};

// Undated messages come first, then dated ones by time, with the guid settling ties: A-001 comes
// before A-004, both at 22:13:20Z. The "from" and "to" values span only the dated messages, while
// messageCount counts all five. Quotes, backslashes and control characters are escaped, but the
// emoji stays as raw UTF-8.
std::string expectedJson() {
  return std::string(
             "{\"v\":1,\"owner\":\"alice\",\"conversation\":{\"key\":\"+15550001111\",\"title\":\"+15550001111\","
             "\"participants\":[{\"name\":\"+15550001111\",\"handle\":\"+15550001111\"},"
             "{\"name\":\"+15550002222\",\"handle\":\"+15550002222\"}],"
             "\"from\":\"2023-11-14T22:13:20Z\",\"to\":\"2023-11-14T22:14:20Z\",\"messageCount\":5},\"messages\":["
             "{\"guid\":\"A-000\",\"date\":null,\"localTime\":null,\"senderName\":\"+15550001111\","
             "\"senderHandle\":\"+15550001111\",\"isFromMe\":false,\"text\":null,\"attachments\":[],"
             "\"sources\":[\"src-a\"]},"
             "{\"guid\":\"A-003\",\"date\":null,\"localTime\":null,\"senderName\":\"+15550002222\","
             "\"senderHandle\":\"+15550002222\",\"isFromMe\":false,\"text\":\"\xEF\xBF\xBC\",\"attachments\":["
             "{\"filename\":null,\"sha256\":null},{\"filename\":\"b.png\",\"sha256\":null},"
             "{\"filename\":\"photo.jpg\",\"sha256\":\"") +
         ProofArchive::photoSha256() +
         "\"}],\"sources\":[\"src-a\"]},"
         "{\"guid\":\"A-001\",\"date\":\"2023-11-14T22:13:20Z\",\"localTime\":\"2023-11-14 23:13:20 +01:00\","
         "\"senderName\":\"+15550001111\",\"senderHandle\":\"+15550001111\",\"isFromMe\":false,"
         "\"text\":\"Hello \xF0\x9F\x91\x8B \\\"quoted\\\", with comma\",\"attachments\":[],"
         "\"sources\":[\"src-a\",\"src-b\"]},"
         "{\"guid\":\"A-004\",\"date\":\"2023-11-14T22:13:20Z\",\"localTime\":\"2023-11-14 23:13:20 +01:00\","
         "\"senderName\":\"+15550002222\",\"senderHandle\":\"+15550002222\",\"isFromMe\":false,"
         "\"text\":\"<span>&amp;</span>\",\"attachments\":[],\"sources\":[\"src-a\"]},"
         "{\"guid\":\"A-002\",\"date\":\"2023-11-14T22:14:20Z\",\"localTime\":\"2023-11-14 23:14:20 +01:00\","
         "\"senderName\":\"Me\",\"senderHandle\":\"alice\",\"isFromMe\":true,"
         "\"text\":\"Line one\\nLine two\\ttab\\u0001ctl\\\\\",\"attachments\":[],\"sources\":[\"src-a\"]}]}";
}

std::string expectedCsv() {
  // A-003 has three attachments, and both of its list cells keep three places, so names and
  // digests match by position: " | b.png | photo.jpg" beside two empty digests and the photo's.
  // Handles starting with "+" gain an apostrophe. The literal is split after \x01 because a hex
  // escape takes in every hex digit that follows, and the "c" of "ctl" is one.
  return kHeader + "A-000,,,'+15550001111,'+15550001111,false,,,,src-a\r\n" +
         "A-003,,,'+15550002222,'+15550002222,false,\xEF\xBF\xBC, | b.png | photo.jpg, |  | " +
         ProofArchive::photoSha256() + ",src-a\r\n" +
         "A-001,2023-11-14T22:13:20Z,2023-11-14 23:13:20 +01:00,'+15550001111,'+15550001111,false,"
         "\"Hello \xF0\x9F\x91\x8B \"\"quoted\"\", with comma\",,,src-a | src-b\r\n"
         "A-004,2023-11-14T22:13:20Z,2023-11-14 23:13:20 +01:00,'+15550002222,'+15550002222,false,"
         "<span>&amp;</span>,,,src-a\r\n"
         "A-002,2023-11-14T22:14:20Z,2023-11-14 23:14:20 +01:00,Me,alice,true,"
         "\"Line one\nLine two\ttab\x01"
         "ctl\\\",,,src-a\r\n";
}

TEST_F(ConversationExporterTest, JsonAndCsvMatchTheGoldenBytes) {
  // One gathered export feeds both renderings, so the JSON and the CSV are compared for the same
  // messages in the same order.
  const ConversationExport c = exporter().gather(test::kFixtureKey);
  EXPECT_EQ(exporter().json(c), expectedJson());
  EXPECT_EQ(exporter().csv(c), expectedCsv());
}

TEST_F(ConversationExporterTest, ExportsParseWithPythonsOwnParsers) {
  test::TempDir out;
  const std::string jsonPath = out.file("c.json");
  const std::string csvPath = out.file("c.csv");
  exporter().write(test::kFixtureKey, ExportFormat::json, jsonPath, TimePoint{}, "test");
  exporter().write(test::kFixtureKey, ExportFormat::csv, csvPath, TimePoint{}, "test");

  // The reader must see ten cells in each of six rows, the header and five messages, although one
  // text contains a line feed. Opening the CSV with newline='' leaves that line feed to the csv
  // module. JSON keeps null and empty text apart but CSV does not, so "or ''" maps null to the
  // empty cell before comparing. Backslashes are doubled so that Python, not C++, decodes the
  // escapes.
  const std::string script =
      "import json, csv, sys\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'))\n"
      "m = d['messages']\n"
      "assert d['v'] == 1 and d['conversation']['messageCount'] == 5, d\n"
      "assert [x['guid'] for x in m] == ['A-000', 'A-003', 'A-001', 'A-004', 'A-002']\n"
      "assert m[1]['text'] == '\\ufffc' and m[2]['text'] == 'Hello \\U0001F44B \"quoted\", with comma'\n"
      "assert m[4]['text'] == 'Line one\\nLine two\\ttab\\x01ctl\\\\'\n"
      "rows = list(csv.reader(open(sys.argv[2], encoding='utf-8', newline='')))\n"
      "assert len(rows) == 6 and all(len(r) == 10 for r in rows), rows\n"
      "assert [r[6] for r in rows[1:]] == [x['text'] or '' for x in m], rows\n"
      "assert rows[2][7] == ' | b.png | photo.jpg'\n"
      "print('ok')\n";
  const std::string scriptPath = out.file("check.py");
  test::writeFile(scriptPath, script);
  // A failed Python assertion ends the script before it prints, so the one comparison with "ok"
  // covers every check in it.
  EXPECT_EQ(test::runCommand("python3 '" + scriptPath + "' '" + jsonPath + "' '" + csvPath + "'"), "ok\n");
}

TEST_F(ConversationExporterTest, ReExportGivesIdenticalBytes) {
  test::TempDir out;
  // Each write gathers anew through its own exporter and goes to a different path, so neither may
  // leave a trace in the bytes. The second format also writes over the files left by the first.
  for (const ExportFormat f : {ExportFormat::json, ExportFormat::csv}) {
    const auto first = exporter().write(test::kFixtureKey, f, out.file("a"), TimePoint{}, "t");
    const auto second = exporter().write(test::kFixtureKey, f, out.file("b"), TimePoint{}, "t");
    EXPECT_EQ(first.bytes, second.bytes);
    // The bytes handed back to the caller must be exactly those on disk, since other tests compare
    // the returned bytes alone.
    EXPECT_EQ(FileSystem::readFile(out.file("a")), first.bytes);
  }
}

TEST_F(ConversationExporterTest, ResolverNamesSendersParticipantsAndTitle) {
  auto resolver = std::make_shared<MapContactResolver>(
      std::map<std::string, std::string>{{"+15550001111", "Bob"}, {"+15550002222", "Carol"}});
  const ConversationExport c = exporter(resolver).gather(test::kFixtureKey);
  // The conversation's key is Bob's number, so the title resolves as his name does. Without a
  // resolver the title is the number, as in the expected JSON.
  EXPECT_EQ(c.title, "Bob");
  ASSERT_EQ(c.participants.size(), 2u);
  EXPECT_EQ(c.participants[0], (ExportParticipant{"Bob", "+15550001111"}));
  EXPECT_EQ(c.participants[1], (ExportParticipant{"Carol", "+15550002222"}));
  // The last message, A-002, is the owner's own, and its sender stays "Me" whatever the resolver
  // knows.
  EXPECT_EQ(c.messages.back().senderName, "Me");
}

TEST_F(ConversationExporterTest, UnknownKeyFailsAndWritesNothing) {
  test::TempDir out;
  try {
    exporter().write("nobody", ExportFormat::json, out.file("x.json"), TimePoint{}, "t");
    // Without this line a write that threw nothing would pass the test, because the checks on the
    // error sit in the catch block.
    FAIL() << "expected an error";
  } catch (const ExportError& e) {
    EXPECT_STREQ(e.what(), "No conversation \"nobody\" in this archive.");
  }
  // The key has to be looked up before the output is created, or a failed export would leave an
  // empty or partial file behind.
  EXPECT_FALSE(FileSystem::exists(out.file("x.json")));
}

TEST_F(ConversationExporterTest, PagingReadsEveryMessageAtPageBoundaries) {
  // With five messages, size 2 ends on a short page (2, 2, 1), size 5 fills one page exactly, and
  // size 6 never fills one. An end-of-data test that is off by one would lose messages or repeat
  // them at one of these sizes.
  for (const int64_t pageSize : {1, 2, 4, 5, 6}) {
    ConversationExporter e = exporter();
    e.pageSize = pageSize;
    EXPECT_EQ(e.gather(test::kFixtureKey).messages.size(), 5u) << pageSize;
  }
}

// Messages a run commits while the pages are read, dated before every
// message already read, neither repeat a message nor join the export: the
// export is the archive at one moment.
TEST_F(ConversationExporterTest, PagesReadOneMomentWhileARunCommits) {
  ConversationExporter e = exporter();
  e.pageSize = 2;
  // A second store opened on the same path stands for the run, so its commit does not go through
  // the store object the exporter reads from.
  VorpStore run(archive_.storePath());
  int pagesRead = 0;
  e.progress = [&](const ConversationExporter::Progress& p) {
    // The stage is tested first, so only reading reports are counted. The merge happens once,
    // after the first page of two messages and before the next page is read.
    if (p.stage != ConversationExporter::Progress::Stage::reading || ++pagesRead != 1) return;
    std::vector<VorpMessage> earlier;
    // The fixture's dated messages start at 1700000000, so these three, from 1600000000, sort
    // ahead of them. Pages read by position from a changing archive would shift by three.
    for (int i = 0; i < 3; ++i)
      earlier.push_back(ProofArchive::msg("E-00" + std::to_string(i), "earlier", 1600000000 + i, "+15550001111"));
    run.mergeBatch(earlier);
  };
  const ConversationExport gathered = e.gather(test::kFixtureKey);
  // A multiset keeps duplicates, so a message read twice makes the comparison fail; a set would
  // hide it.
  std::multiset<std::string> guids;
  for (const ExportedMessage& m : gathered.messages) guids.insert(m.guid);
  EXPECT_EQ(guids, (std::multiset<std::string>{"A-000", "A-001", "A-002", "A-003", "A-004"}));
  // Five fixture messages and the three merged ones. This also proves that the merge took effect,
  // without which the check above would show nothing.
  EXPECT_EQ(exporter().gather(test::kFixtureKey).messages.size(), 8u);  // the run's messages, for the next export
}

// A long export says how far it has come: messages read page by page, then
// (for a PDF) laid out and drawn message by message, ending at the total.
// The bytes are the same with or without someone listening.
TEST_F(ConversationExporterTest, ProgressCountsMessagesReadAndWritten) {
  using Stage = ConversationExporter::Progress::Stage;
  test::TempDir out;
  for (const ExportFormat format : {ExportFormat::csv, ExportFormat::pdf}) {
    ConversationExporter e = exporter();
    e.pageSize = 2;
    std::vector<ConversationExporter::Progress> seen;
    e.progress = [&seen](const ConversationExporter::Progress& p) { seen.push_back(p); };
    const auto written = e.write(test::kFixtureKey, format, out.file("told"), TimePoint{}, "t");
    ASSERT_FALSE(seen.empty());
    // Reports are sorted by stage: the reading counts are compared one by one, the drawn counts by
    // their order and last value, and for layout only the highest count matters.
    std::vector<int64_t> read;
    std::vector<int64_t> drawn;
    int64_t laidOut = 0;
    for (const auto& p : seen) {
      if (p.stage == Stage::reading) read.push_back(p.messages);
      if (p.stage == Stage::layingOut) laidOut = std::max(laidOut, p.messages);
      if (p.stage == Stage::writing) {
        drawn.push_back(p.messages);
        EXPECT_EQ(p.total, 5);
      }
    }
    // The counts are running totals, not page sizes: five messages in pages of two give 2, 4 and
    // 5.
    EXPECT_EQ(read, (std::vector<int64_t>{2, 4, 5}));
    ASSERT_FALSE(drawn.empty());
    EXPECT_EQ(drawn.back(), 5);
    // Equal neighbours are allowed, since the closing report for the file can repeat the total
    // already reached by the last message.
    EXPECT_TRUE(std::is_sorted(drawn.begin(), drawn.end()));
    if (format == ExportFormat::pdf) {
      EXPECT_EQ(laidOut, 5);
      EXPECT_EQ(drawn.size(), 6u);  // each message, then the file
    }
    // This exporter has no listener and also keeps the default page size, so equal bytes show that
    // neither setting affects the output.
    const auto silent = exporter().write(test::kFixtureKey, format, out.file("quiet"), TimePoint{}, "t");
    EXPECT_EQ(written.bytes, silent.bytes);
  }
}

TEST(ConversationExporterStatics, TimestampsFloorToTheSecond) {
  // Times before 1970 show the difference between flooring and truncating: -0.5 floors to -1, one
  // second before midnight, while cutting off the fraction would give 1970-01-01T00:00:00Z.
  EXPECT_EQ(ConversationExporter::iso(TimePoint{-0.5}), "1969-12-31T23:59:59Z");
  EXPECT_EQ(ConversationExporter::iso(TimePoint{43200.999}), "1970-01-01T12:00:00Z");
  EXPECT_EQ(ExportTimeZone::fixedOffset(0).localTimeText(TimePoint{0.9}), "1970-01-01 00:00:00 +00:00");
  // The offset is -19800 seconds, so midnight moves back five and a half hours to 18:30 on the
  // previous day. The minus sign covers hours and minutes together and is printed once, as -05:30.
  EXPECT_EQ(ExportTimeZone::fixedOffset(-(5 * 3600 + 1800)).localTimeText(TimePoint{0}),
            "1969-12-31 18:30:00 -05:30");
  // POSIX zone strings count hours west of UTC as positive, so "-5" here means five hours east,
  // and the name in angle brackets is only a label.
  test::ScopedTimeZone zone("<+05>-5");
  EXPECT_EQ(ExportTimeZone::current().localTimeText(TimePoint{0}), "1970-01-01 05:00:00 +05:00");
}

// A file's digest is of every byte in it, or none: never of the bytes read
// before a read failed, nor of something that is not a regular file.
TEST(ConversationExporterStatics, AFileDigestIsOfTheWholeFileOrNone) {
  test::TempDir dir;
  // 3 << 19 is 1572864 bytes, one and a half MiB.
  const std::string bytes(3 << 19, 'x');  // more than one read's worth
  test::writeFile(dir.file("object"), bytes);
  ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // digest function that simply opened its path would hang this test rather than fail it.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  // The expected digest is computed from the bytes in memory, so reading the file piece by piece
  // must give the same result as hashing it in one go.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"object", ConversationExporter::sha256Hex(bytes)},
      {"missing", std::nullopt},
      {"folder", std::nullopt},
      {"fifo", std::nullopt},
  };
  for (const auto& [name, digest] : cases)
    EXPECT_EQ(ConversationExporter::sha256HexOfFile(dir.file(name)), digest) << name;

  // A descriptor whose reads fail (it was opened for writing only).
  const int fd = ::open(dir.file("object").c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  // A read on this descriptor fails at once. Taking that error for the end of the file would yield
  // the digest of no bytes, a well-formed but wrong answer.
  EXPECT_EQ(ConversationExporter::sha256HexOfOpenFile(fd), std::nullopt);
  ::close(fd);
}

TEST(ConversationExporterStatics, CsvFieldsQuoteOnlyWhenNeeded) {
  // Two rules apply in order. A leading =, +, -, @, tab or carriage return gets an apostrophe in
  // front; then a comma, quote, line feed or carriage return anywhere causes quoting, with inner
  // quotes doubled. So "\rcmd" gets both, "\tcmd" only the apostrophe, and "a=b" neither, because
  // its sign is not the first character.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain"},       {"a,b", "\"a,b\""},   {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"a\nb", "\"a\nb\""},     {"a\rb", "\"a\rb\""}, {"", ""},
      {"tab\there", "tab\there"},
      // A cell a spreadsheet would run as a formula is written as text.
      {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
      {"+15550001111", "'+15550001111"}, {"-1+2", "'-1+2"}, {"@SUM(A1)", "'@SUM(A1)"},
      {"\tcmd", "'\tcmd"},             {"\rcmd", "\"'\rcmd\""}, {"a=b", "a=b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(ConversationExporter::csvField(in), out) << in;
}

TEST(ConversationExporterStatics, FormatsAcceptOnlyTheirRawValues) {
  EXPECT_EQ(ExportFormats::fromRawValue("pdf"), ExportFormat::pdf);
  // Raw values are matched with their case, so "JSON" is refused although the label shown for a
  // format is in capitals.
  EXPECT_EQ(ExportFormats::fromRawValue("JSON"), std::nullopt);
  EXPECT_EQ(ExportFormats::label(ExportFormat::csv), "CSV");
}

TEST(ConversationExporterGathering, SortsByCanonicalCompositionAndHashesSharedObjectsOnce) {
  ProofArchive archive;
  // "é" composed and decomposed are the same handle; guids that differ only
  // in composition still sort by their composed form.
  archive.store->mergeBatch(std::vector<VorpMessage>{
      ProofArchive::msg("g-\xC3\xA9", "x", 100, "h\xC3\xA9"),
      ProofArchive::msg("g-e\xCC\x81z", "y", 100, "he\xCC\x81"),
      ProofArchive::msg("g-f", "z", 100, "a-first"),
  });
  VorpAttachment one = test::attachment("AT-1", test::kFixtureOwner, {"s"}, "g-f");
  // Both attachments share one file name and one recorded hash, so a single object on disk has to
  // supply the digest of each.
  one.originalFilename = "same.jpg";
  VorpAttachment two = test::attachment("AT-2", test::kFixtureOwner, {"s"}, "g-f");
  two.originalFilename = "same.jpg";
  archive.store->mergeBatch(std::vector<VorpAttachment>{two, one});
  archive.store->setAttachmentHash("AT-1", test::kPhotoHash);
  archive.store->setAttachmentHash("AT-2", test::kPhotoHash);
  // The object is written where the attachment store looks for this hash, since the exporter
  // digests the archived file itself.
  test::writeFile(AttachmentStore(archive.attachmentsRoot()).objectPath(test::kPhotoHash), test::kPhotoBytes);

  const ConversationExporter e(archive.store, test::kFixtureOwner, archive.attachmentsRoot(), nullptr,
                               ExportTimeZone::fixedOffset(0));
  const ConversationExport c = e.gather(test::kFixtureKey);
  // The three messages all have the date 100, so their order below is decided by the guids alone.
  ASSERT_EQ(c.messages.size(), 3u);
  // NFC of "g-e\u0301z" is "g-\u00e9z": after "g-f" and "g-\u00e9", where
  // its decomposed bytes would put it first.
  EXPECT_EQ(c.messages[0].guid, "g-f");
  EXPECT_EQ(c.messages[1].guid, "g-\xC3\xA9");
  EXPECT_EQ(c.messages[2].guid, "g-e\xCC\x81z");
  ASSERT_EQ(c.participants.size(), 2u);  // the two spellings of "hé" are one person
  EXPECT_EQ(c.participants[0].handle, "a-first");
  ASSERT_EQ(c.messages[0].attachments.size(), 2u);
  EXPECT_EQ(c.messages[0].attachments[0].sha256, ProofArchive::photoSha256());
  EXPECT_EQ(c.messages[0].attachments[1].sha256, ProofArchive::photoSha256());
}

// An attachment's digest is its archived object's only while the object's
// bytes still hash to its name: written over, or replaced by a link to
// another file, it has none, as a missing object has none.
TEST(ConversationExporterGathering, ADamagedObjectGivesNoDigest) {
  // Each case alters the object after it is archived. The first alters nothing, which proves that
  // the setup does give a digest and that the other two lose it through the damage.
  const std::vector<std::pair<std::string, std::function<void(const std::string&, const std::string&)>>> cases = {
      {"sound", [](const std::string&, const std::string&) {}},
      {"written over", [](const std::string& object, const std::string&) { test::writeFile(object, "other bytes"); }},
      {"a link to another file",
       [](const std::string& object, const std::string& other) {
         // The object has to go first, because create_symlink fails when something already exists
         // at the path.
         std::filesystem::remove(object);
         std::filesystem::create_symlink(other, object);
       }},
  };
  for (const auto& [what, damage] : cases) {
    SCOPED_TRACE(what);
    ProofArchive archive;
    archive.store->mergeBatch(std::vector<VorpMessage>{ProofArchive::msg("g-1", "x", 100, "h")});
    VorpAttachment one = test::attachment("AT-1", test::kFixtureOwner, {"s"}, "g-1");
    archive.store->mergeBatch(std::vector<VorpAttachment>{one});
    archive.store->setAttachmentHash("AT-1", test::kPhotoHash);
    const std::string object = AttachmentStore(archive.attachmentsRoot()).objectPath(test::kPhotoHash);
    test::writeFile(object, test::kPhotoBytes);
    // The link's target lies inside the attachments folder, so the case does not depend on the
    // link leading out of it.
    const std::string other = archive.attachmentsRoot() + "/other.bin";
    test::writeFile(other, "another file");
    // The damage comes last, after the hash is recorded and the sound bytes are written, so the
    // store still refers to the object as if it were intact.
    damage(object, other);

    const ConversationExporter e(archive.store, test::kFixtureOwner, archive.attachmentsRoot(), nullptr,
                                 ExportTimeZone::fixedOffset(0));
    const ConversationExport c = e.gather(test::kFixtureKey);
    ASSERT_EQ(c.messages.size(), 1u);
    ASSERT_EQ(c.messages[0].attachments.size(), 1u);
    EXPECT_EQ(c.messages[0].attachments[0].sha256,
              what == "sound" ? std::optional(ProofArchive::photoSha256()) : std::nullopt);
  }
}

// Chats of one name share a key (two groups called "Family", a group named
// after a contact's number): the JSON's conversation and the CSV's last
// column name every chat then. One chat seen with and without its chat
// (a message no chat holds, keyed by its sender) stays one, bytes unchanged.
TEST(ConversationExporterGathering, AnExportOfMoreThanOneChatNamesThem) {
  struct Case {
    const char* name;
    std::string key;
    std::function<void(ProofArchive&)> fill;
    // The expected chats with their message counts. A single entry also means that the JSON must
    // have no "chats" field.
    std::vector<ExportedChat> chats;
    std::vector<std::string> csvChats;  // the last cell of each row, in export order; none without the column
  };
  // In the first case the rows alternate between the two groups, so the CSV cells follow the
  // messages while the chats list counts each group once: chat111 twice, chat222 once.
  const std::vector<Case> cases{
      {"two groups of one name", "Family", [](ProofArchive& a) { a.addTwoGroupsNamed("Family"); },
       {{"chat111", 2}, {"chat222", 1}}, {"chat111", "chat222", "chat111"}},
      {"a group named after a contact's number", test::kFixtureKey,
       [](ProofArchive& a) {
         // The single chat is keyed by its number and the group by its display name. Giving the
         // group that same number as its name puts both under one key.
         VorpMessage single = ProofArchive::msg("N-1", "alone", 1700000000, test::kFixtureKey);
         VorpMessage group = ProofArchive::msg("N-2", "in a group", 1700000100, "+15550005555");
         group.chatIdentifier = "chat333";
         group.chatDisplayName = test::kFixtureKey;
         a.store->mergeBatch(std::vector<VorpMessage>{single, group});
       },
       {{test::kFixtureKey, 1}, {"chat333", 1}}, {test::kFixtureKey, "chat333"}},
      {"one chat, one message in no chat", test::kFixtureKey,
       [](ProofArchive& a) {
         VorpMessage inChat = ProofArchive::msg("O-1", "in the chat", 1700000000, test::kFixtureKey);
         VorpMessage noChat = ProofArchive::msg("O-2", "no chat", 1700000100, test::kFixtureKey);
         // With no chat identifier the message falls back to its sender, the same number as the
         // chat's, so both messages count for one chat and no column is added.
         noChat.chatIdentifier = std::nullopt;
         a.store->mergeBatch(std::vector<VorpMessage>{inChat, noChat});
       },
       {{test::kFixtureKey, 2}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProofArchive archive;
    c.fill(archive);
    const ConversationExporter e(archive.store, test::kFixtureOwner, std::nullopt, nullptr,
                                 ExportTimeZone::fixedOffset(0));
    const ConversationExport gathered = e.gather(c.key);
    EXPECT_EQ(gathered.chats(), c.chats);

    const std::string json = e.json(gathered);
    const std::string count = "\"messageCount\":" + std::to_string(gathered.messages.size());
    if (c.chats.size() > 1) {
      std::string chats = ",\"chats\":[";
      for (size_t i = 0; i < c.chats.size(); ++i)
        chats += (i > 0 ? ",{\"identifier\":\"" : "{\"identifier\":\"") + c.chats[i].identifier +
                 "\",\"messageCount\":" + std::to_string(c.chats[i].messageCount) + "}";
      // The searched text runs from the count through to the start of the messages, so it fixes
      // the place of "chats" as the last field of the conversation, directly after messageCount.
      EXPECT_NE(json.find(count + chats + "]},\"messages\":["), std::string::npos) << json;
    } else {
      // The brace directly after the count shows that no field was added for a single chat.
      EXPECT_NE(json.find(count + "},\"messages\":["), std::string::npos) << json;
    }

    std::vector<std::string> rows;
    const std::string csv = e.csv(gathered);
    // Splitting at CRLF gives one entry per record because these texts contain no CRLF of their
    // own. The last record ends in CRLF too, so the loop stops exactly at the end.
    for (size_t at = 0; at < csv.size();) {
      const size_t end = csv.find("\r\n", at);
      rows.push_back(csv.substr(at, end - at));
      at = end + 2;
    }
    ASSERT_EQ(rows.size(), gathered.messages.size() + 1);
    if (c.csvChats.empty()) {
      EXPECT_EQ(rows[0] + "\r\n", kHeader);
      continue;
    }
    EXPECT_EQ(rows[0] + "\r\n", kHeader.substr(0, kHeader.size() - 2) + ",chat\r\n");
    for (size_t i = 0; i < c.csvChats.size(); ++i) {
      const std::string& row = rows[i + 1];
      // The cell is compared as it is written: a chat identified by "+15550001111" appears with an
      // apostrophe in front.
      const std::string cell = ConversationExporter::csvField(c.csvChats[i]);
      // The sizes are unsigned, so the subtraction below would wrap round for a row shorter than
      // the cell and its comma. The assertion ends the test before that.
      ASSERT_GE(row.size(), cell.size() + 1);
      EXPECT_EQ(row.substr(row.size() - cell.size() - 1), "," + cell) << row;
    }
  }
}

// A group renamed after some of its messages were archived is under two
// keys. The export of either names the other with its count, in the JSON's
// conversation and a last CSV column, so that the rest can be exported too;
// an export of one chat under one key keeps its bytes beside it.
TEST_F(ConversationExporterTest, AnExportOfARenamedGroupNamesItsOtherKey) {
  const std::string party = "Group 0 \xF0\x9F\x8E\x89";
  // The renamed group joins the fixture conversation in the same archive, so the checks that
  // follow show that an unrelated conversation's export does not change.
  archive_.addRenamedGroup(party, "Family");
  const ConversationExport one = exporter().gather(test::kFixtureKey);
  EXPECT_EQ(one.otherKeys, std::vector<OtherConversationKey>{});
  EXPECT_EQ(exporter().json(one), expectedJson());
  EXPECT_EQ(exporter().csv(one), expectedCsv());

  // The count belongs to the other key, not to the one being exported. The group has five
  // messages, so "Family" holds 5 - 3 = 2 and the earlier name holds 5 - 2 = 3.
  for (const auto& [key, other, count] : std::vector<std::tuple<std::string, std::string, int64_t>>{
           {"Family", party, 3}, {party, "Family", 2}}) {
    SCOPED_TRACE(key);
    const ConversationExport c = exporter().gather(key);
    EXPECT_EQ(c.conversationKey, key);
    EXPECT_EQ(c.messages.size(), static_cast<size_t>(5 - count));
    EXPECT_EQ(c.otherKeys, (std::vector<OtherConversationKey>{{"chat444", other, count}}));
    const std::string json = exporter().json(c);
    // As with "chats", the match fixes the new field's place, between messageCount and the end of
    // the conversation object.
    EXPECT_NE(json.find("\"messageCount\":" + std::to_string(5 - count) +
                        ",\"otherKeys\":[{\"chat\":\"chat444\",\"key\":\"" + other +
                        "\",\"messageCount\":" + std::to_string(count) + "}]},\"messages\":["),
              std::string::npos)
        << json;
    const std::string csv = exporter().csv(c);
    EXPECT_EQ(csv.substr(0, csv.find("\r\n") + 2), kHeader.substr(0, kHeader.size() - 2) + ",other_keys\r\n");
    // The cell can be built without quoting because neither name contains a comma, a quote or a
    // line break. It includes the comma before it and the CRLF after it, so a match proves that it
    // is the whole last cell.
    const std::string cell = "," + other + " (" + exportedMessageCountText(count) + ")\r\n";
    size_t rows = 0;
    // The scan starts after the header. Every message row repeats the same cell, because the other
    // key concerns the chat and not a single message.
    for (size_t at = csv.find("\r\n") + 2; at < csv.size(); at = csv.find("\r\n", at) + 2) {
      const size_t end = csv.find("\r\n", at) + 2;
      EXPECT_EQ(csv.substr(end - cell.size(), cell.size()), cell);
      ++rows;
    }
    // Comparing the number of rows guards the loop above, which would check nothing if the CSV
    // held only a header.
    EXPECT_EQ(rows, c.messages.size());
  }
}

TEST(ConversationExporterGathering, WithoutAttachmentRootNoDigestIsComputed) {
  ProofArchive archive;
  archive.addFixtureConversation();
  const ConversationExporter e(archive.store, test::kFixtureOwner, std::nullopt, nullptr,
                               ExportTimeZone::fixedOffset(0));
  // The fixture's photo.jpg has a digest when an attachments folder is given, as the expected JSON
  // shows. Without the folder there is no file to hash, and the hash recorded in the store must
  // not be used in its place.
  for (const ExportedMessage& m : e.gather(test::kFixtureKey).messages)
    for (const ExportedAttachment& a : m.attachments) EXPECT_EQ(a.sha256, std::nullopt);
}

}  // namespace
}  // namespace tessaly
