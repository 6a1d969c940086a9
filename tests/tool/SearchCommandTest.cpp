// qxctl search: its report lines, its limit, how it cuts long texts, and that
// it never creates an archive where there is none.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "common/Path.h"
#include "store/VorpStore.h"
#include "support/SqliteQuery.h"
#include "support/ScopedTimeZone.h"
#include "support/StoreFixtures.h"
#include "support/TempDir.h"
#include "tool/QxctlHarness.h"
#include "tool/UsageText.h"

namespace tessaly::qxctl {
namespace {

using test::QxctlResult;
using test::runQxctl;

VorpMessage hit(std::string guid, std::string owner, std::vector<std::string> seenIn, std::string text,
                std::optional<double> date, std::optional<std::string> handle = std::nullopt,
                std::optional<std::string> chatName = std::nullopt) {
  VorpMessage m = tessaly::test::message(std::move(guid), std::move(owner), std::move(seenIn), std::move(text), date);
  m.handle = std::move(handle);
  m.chatDisplayName = std::move(chatName);
  return m;
}

// Writes the messages into <root>/<folder>/vorp.db, searchable.
void writeArchive(const std::string& root, const std::string& folder, const std::vector<VorpMessage>& messages) {
  VorpStore store(Path::join(Path::join(root, folder), "vorp.db"));
  store.mergeBatch(messages);
  store.rebuildSearchIndex();
}

class SearchCommandTest : public testing::Test {
 protected:
  tessaly::test::ScopedTimeZone utc_{"UTC0"};
  tessaly::test::TempDir root_;

  QxctlResult search(const std::string& owner, const std::string& query, std::vector<std::string> more = {}) {
    std::vector<std::string> args{"search", "--dest", root_.path(), "--owner", owner, "--query", query};
    args.insert(args.end(), more.begin(), more.end());
    return runQxctl(args);
  }
};

TEST_F(SearchCommandTest, PrintsAHeaderAndTwoLinesAHitNewestFirst) {
  writeArchive(root_.path(), "ann",
               {
                   hit("g1", "ann", {"mac", "phone"}, "lunch at noon", 1700000000, "+15550001", "Family"),
                   hit("g2", "ann", {"mac"}, "lunch\nagain\n", 1600000000, "+15550002"),
                   hit("g3", "ann", {"phone"}, "lunch maybe", std::nullopt),
                   hit("g4", "ann", {"mac"}, "dinner", 1650000000, "+15550003"),
               });
  const QxctlResult r = search("ann", "lunch");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "3 hit(s) for \"lunch\" in ann's vorp\n"
            "  2023-11-14 22:13  Family  [seen in: mac+phone]\n"
            "    lunch at noon\n"
            "  2020-09-13 12:26  +15550002  [seen in: mac]\n"
            "    lunch again \n"
            "  undated  unknown  [seen in: phone]\n"
            "    lunch maybe\n");

  // A limit that cuts the list short keeps the header and says how many
  // match and how to see them all; one that does not adds nothing.
  const QxctlResult cut = search("ann", "lunch", {"--limit", "2"});
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(cut.out,
            "2 hit(s) for \"lunch\" in ann's vorp\n"
            "  (the newest 2 of 3 matching messages; pass --limit 3 to see them all)\n"
            "  2023-11-14 22:13  Family  [seen in: mac+phone]\n"
            "    lunch at noon\n"
            "  2020-09-13 12:26  +15550002  [seen in: mac]\n"
            "    lunch again \n");
  EXPECT_EQ(search("ann", "lunch", {"--limit", "3"}).out, r.out);
  EXPECT_EQ(search("ann", "lunch", {"--limit", "-1"}).out, r.out);
  // A limit of 0 shows none, and says that 3 match.
  EXPECT_EQ(search("ann", "lunch", {"--limit", "0"}).out,
            "0 hit(s) for \"lunch\" in ann's vorp\n"
            "  (the newest 0 of 3 matching messages; pass --limit 3 to see them all)\n");
  EXPECT_EQ(search("ann", "breakfast", {"--limit", "0"}).out, "0 hit(s) for \"breakfast\" in ann's vorp\n");

  const QxctlResult none = search("ann", "breakfast");
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "0 hit(s) for \"breakfast\" in ann's vorp\n");
}

// A run stopped after its merge and before the full-text rebuild (or a
// rebuild that failed for want of space): the archive holds the messages but
// the index does not. "0 hit(s)" with status 0 would pass that off as an
// answer.
TEST_F(SearchCommandTest, AnIndexThatMissesStoredMessagesIsReportedNotAnsweredWithNoHits) {
  writeArchive(root_.path(), "ann", {hit("g1", "ann", {"mac"}, "lunch at noon", 1700000000)});
  {
    VorpStore store(Path::join(Path::join(root_.path(), "ann"), "vorp.db"));
    store.mergeBatch(std::vector<VorpMessage>{hit("g2", "ann", {"mac"}, "lunch again", 1700000100)});
  }
  for (const std::string query : {"lunch", "breakfast"}) {
    const QxctlResult r = search("ann", query);
    EXPECT_EQ(r.status, 1) << query;
    EXPECT_EQ(r.out, "") << query;
    EXPECT_EQ(r.err,
              "ERROR: the search index is incomplete after an interrupted run; the next archiving run completes it\n")
        << query;
  }
  VorpStore(Path::join(Path::join(root_.path(), "ann"), "vorp.db")).rebuildSearchIndex();
  const QxctlResult r = search("ann", "lunch");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "2 hit(s) for \"lunch\" in ann's vorp");
}

TEST_F(SearchCommandTest, TheLimitIsTwentyUnlessAWholeNumberIsGiven) {
  std::vector<VorpMessage> messages;
  for (int i = 0; i < 25; ++i)
    messages.push_back(hit("g" + std::to_string(i), "ann", {"mac"}, "word " + std::to_string(i), 1700000000 + i));
  writeArchive(root_.path(), "ann", messages);

  const auto count = [](const QxctlResult& r) { return r.out.substr(0, r.out.find(' ')); };
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "20"},
      {{"--limit", "abc"}, "20"},
      {{"--limit", ""}, "20"},
      {{"--limit", "3"}, "3"},
      {{"--limit", "+2"}, "2"},
      {{"--limit", "100"}, "25"},
  };
  for (const auto& [more, expected] : cases) {
    const QxctlResult r = search("ann", "word", more);
    EXPECT_EQ(r.status, 0) << testing::PrintToString(more);
    EXPECT_EQ(count(r), expected) << testing::PrintToString(more);
  }
  // The newest first: the 3 hits are messages 24, 23 and 22.
  const QxctlResult three = search("ann", "word", {"--limit", "3"});
  EXPECT_NE(three.out.find("    word 24\n"), std::string::npos);
  EXPECT_NE(three.out.find("    word 22\n"), std::string::npos);
  EXPECT_EQ(three.out.find("    word 21\n"), std::string::npos);
}

TEST_F(SearchCommandTest, LongTextsAreCutAt160CharactersNeverInsideOne) {
  // 500 letters with a line feed every 40 of them.
  std::string letters = "needle ";
  while (letters.size() < 500)
    letters += (letters.size() % 40 == 39) ? '\n' : static_cast<char>('a' + letters.size() % 26);
  std::string expectedLetters = letters.substr(0, 160);
  for (char& c : expectedLetters)
    if (c == '\n') c = ' ';

  // One user-perceived character each, of 8, 18 and 4 bytes: a thumb with a
  // skin tone, a family joined by zero-width joiners, and a plain emoji.
  const std::vector<std::string> emoji = {"\U0001F44D\U0001F3FD", "\U0001F468\u200D\U0001F469\u200D\U0001F467",
                                          "\U0001F600"};
  std::string pictures = "emoji ";
  std::string expectedPictures = "emoji ";
  for (int i = 0; i < 300; ++i) {
    pictures += emoji[i % 3];
    if (i < 154) expectedPictures += emoji[i % 3];
  }

  writeArchive(root_.path(), "ann",
               {hit("g1", "ann", {"mac"}, letters, 1700000000), hit("g2", "ann", {"mac"}, pictures, 1700000000)});
  const QxctlResult a = search("ann", "needle");
  EXPECT_EQ(a.out, "1 hit(s) for \"needle\" in ann's vorp\n  2023-11-14 22:13  unknown  [seen in: mac]\n    " +
                       expectedLetters + "\n");
  const QxctlResult b = search("ann", "emoji");
  EXPECT_EQ(b.out, "1 hit(s) for \"emoji\" in ann's vorp\n  2023-11-14 22:13  unknown  [seen in: mac]\n    " +
                       expectedPictures + "\n");
}

TEST_F(SearchCommandTest, AnOwnerWithASlashIsLookedUpUnderAnUnderscore) {
  writeArchive(root_.path(), "ann_bee", {hit("g1", "ann/bee", {"mac"}, "hello there", 1700000000, "+1555")});
  const QxctlResult r = search("ann/bee", "hello");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1 hit(s) for \"hello\" in ann/bee's vorp\n"
            "  2023-11-14 22:13  +1555  [seen in: mac]\n"
            "    hello there\n");
}

TEST_F(SearchCommandTest, AnOwnerWithoutAnArchiveIsAnErrorAndNothingIsCreated) {
  // No folder at all, and a folder without a store.
  FileSystem::createFolders(Path::join(root_.path(), "cat"));
  for (const std::string owner : {"bob", "cat"}) {
    const std::string archive = Path::join(Path::join(root_.path(), owner), "vorp.db");
    const QxctlResult r = search(owner, "hello");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "ERROR: no vorp for " + owner + " at " + archive + "\n");
    EXPECT_FALSE(FileSystem::exists(archive));
  }
  EXPECT_FALSE(FileSystem::exists(Path::join(root_.path(), "bob")));
}

TEST_F(SearchCommandTest, OwnerNamesThatLeaveTheRootAreRefused) {
  const std::string inner = Path::join(root_.path(), "dest");
  FileSystem::createFolders(inner);
  // Archives one level up and in the root itself, which "..", "." and "" would reach.
  writeArchive(root_.path(), "", {hit("g1", "..", {"mac"}, "hello", 1700000000)});
  writeArchive(inner, "", {hit("g1", ".", {"mac"}, "hello", 1700000000)});
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"..", "ERROR: the owner name \"..\" cannot be used as a folder name\n"},
      {".", "ERROR: the owner name \".\" cannot be used as a folder name\n"},
      {"", "ERROR: an empty owner name cannot be used as a folder name\n"},
  };
  for (const auto& [owner, error] : cases) {
    const QxctlResult r = runQxctl({"search", "--dest", inner, "--owner", owner, "--query", "hello"});
    EXPECT_EQ(r.status, 1) << owner;
    EXPECT_EQ(r.out, "") << owner;
    EXPECT_EQ(r.err, error);
  }
}

TEST_F(SearchCommandTest, AStoreThatCannotBeOpenedIsReportedAsAFailure) {
  tessaly::test::writeFile(Path::join(Path::join(root_.path(), "ann"), "vorp.db"), std::string(8192, 'x'));
  const QxctlResult r = search("ann", "hello");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("ERROR: sqlite: ", 0), 0u) << r.err;
}

TEST_F(SearchCommandTest, AMissingRequiredOptionPrintsTheUsage) {
  const std::string usage = std::string(UsageText::text()) + "\n";
  const std::string d = root_.path();
  const std::vector<std::vector<std::string>> cases = {
      {"search", "--owner", "a", "--query", "q"},
      {"search", "--dest", d, "--query", "q"},
      {"search", "--dest", d, "--owner", "a"},
      {"search", "--dest", d, "--owner", "a", "--query"},
  };
  for (const auto& args : cases) {
    const QxctlResult r = runQxctl(args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(args);
    EXPECT_EQ(r.out, usage);
    EXPECT_EQ(r.err, "");
  }
  EXPECT_FALSE(FileSystem::exists(Path::join(d, "a")));
}

}  // namespace
}  // namespace tessaly::qxctl

namespace tessaly::qxctl {
namespace {

// search only looks: an empty or damaged vorp.db is an error that leaves the
// file as it was, never an archive given a fresh schema or "0 hit(s)".
TEST_F(SearchCommandTest, AnEmptyOrDamagedArchiveIsAnErrorAndStaysAsItWas) {
  const std::string path = Path::join(Path::join(root_.path(), "ann"), "vorp.db");
  tessaly::test::writeFile(path, "");
  QxctlResult r = search("ann", "hello");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "ERROR: sqlite: open vorp " + path +
                       ": the file is empty; it holds no archive (damaged or never written)\n");
  EXPECT_EQ(FileSystem::readFile(path), "");

  // Damaged behind an intact schema page: the statement prepares, the read fails.
  {
    std::vector<VorpMessage> many;
    for (int i = 0; i < 2000; ++i)
      many.push_back(hit("g" + std::to_string(i), "bob", {"mac"}, "hello number " + std::to_string(i), 1700000000 + i));
    FileSystem::removeAll(Path::join(root_.path(), "bob"));
    writeArchive(root_.path(), "bob", many);
    VorpStore(Path::join(Path::join(root_.path(), "bob"), "vorp.db")).exec("PRAGMA journal_mode=DELETE;");
  }
  const std::string bobPath = Path::join(Path::join(root_.path(), "bob"), "vorp.db");
  tessaly::test::damageBehindSchema(bobPath);
  r = search("bob", "hello");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("ERROR: sqlite: search ", 0), 0u) << r.err;
}

// A message page whose rows a lookup by rowid cannot reach: the index
// matches every message, and a search that finds fewer rows than it matched
// fails as a damaged read, whether it sorts the matches (a large limit) or
// walks the date index (one hit of a common word, whose newest message lies
// on that page).
TEST_F(SearchCommandTest, MatchedMessagesThatCannotBeReadAreDamageNotFewerHits) {
  std::vector<VorpMessage> many;
  for (int i = 0; i < 600; ++i)
    many.push_back(hit("g" + std::to_string(i), "bob", {"mac"}, "hello number " + std::to_string(i),
                       i == 100 ? 1800000000 : 1700000000 + i));
  writeArchive(root_.path(), "bob", many);
  const std::string path = Path::join(Path::join(root_.path(), "bob"), "vorp.db");
  VorpStore(path).exec("PRAGMA journal_mode=DELETE;");
  ASSERT_GT(tessaly::test::reverseMessagePageHolding(path, 101), 2);
  ASSERT_EQ(VorpStore::quickCheck(path).verdict, VorpStore::QuickCheck::Verdict::damaged);

  const std::string said = "ERROR: sqlite: search: " + path +
                           " is damaged: a message that the full-text index matches cannot be read from it; check " +
                           path + " with qxctl verify\n";
  for (const std::string limit : {"100000", "1"}) {
    SCOPED_TRACE("--limit " + limit);
    const QxctlResult r = search("bob", "hello", {"--limit", limit});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, said);
  }
}

// A one-to-one chat's display name is often empty: the chat is named by its
// identifier, else its handle, as the conversation key names it.
TEST_F(SearchCommandTest, AChatWithAnEmptyDisplayNameShowsItsIdentifierOrHandle) {
  VorpMessage outgoing = hit("g1", "ann", {"mac"}, "see you", 1700000000, std::nullopt, "");
  outgoing.chatIdentifier = "+15550009";
  writeArchive(root_.path(), "ann",
               {outgoing, hit("g2", "ann", {"mac"}, "see you too", 1600000000, "+15550001", ""),
                hit("g3", "ann", {"mac"}, "see you all", 1500000000, std::nullopt, "")});
  const QxctlResult r = search("ann", "see");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "3 hit(s) for \"see\" in ann's vorp\n"
            "  2023-11-14 22:13  +15550009  [seen in: mac]\n"
            "    see you\n"
            "  2020-09-13 12:26  +15550001  [seen in: mac]\n"
            "    see you too\n"
            "  2017-07-14 02:40  unknown  [seen in: mac]\n"
            "    see you all\n");
}

}  // namespace
}  // namespace tessaly::qxctl
