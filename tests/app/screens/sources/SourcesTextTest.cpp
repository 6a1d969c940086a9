// The sources screens' texts and rules: status looks, names, duplicate
// notes, verdict badges and which source they may describe, the banners,
// the footer, and the checks of the add-source sheet and which-archive panel.
#include <gtest/gtest.h>

#include <functional>

#include "app/screens/sources/SourcesText.h"

namespace penwold {
namespace {

using tessaly::Source;
using tessaly::SourceFormat;
using tessaly::SourceStatus;
using tessaly::TimePoint;

// Builds a source with the same owner, path and format for each call in these tests; they vary
// just the id, label and last scan. The verdict test relies on those fixed values: its report
// repeats "ann", "/data/messages" and the raw format name by hand, so a change here must be made
// there too.
Source source(std::string id, std::optional<std::string> label = std::nullopt,
              std::optional<TimePoint> last = std::nullopt) {
  Source s;
  s.id = std::move(id);
  s.owner = "ann";
  s.path = "/data/messages";
  s.format = SourceFormat::liveChatDB;
  s.label = std::move(label);
  s.lastIngestedAt = last;
  return s;
}

// A ready source has an empty tag and tag tint, so its row carries a dot alone. For the other four
// statuses in the table the tag is the name in capitals and takes the dot's tint.
TEST(SourcesTextTest, StatusLooks) {
  struct Case {
    SourceStatus status;
    const char *dot, *name, *tag, *tagTint;
  } cases[] = {
      {SourceStatus::ready, "green", "Ready", "", ""},
      {SourceStatus::unreachable, "red", "Unreachable", "UNREACHABLE", "red"},
      {SourceStatus::neverScanned, "orange", "Never scanned", "NEVER SCANNED", "orange"},
      {SourceStatus::error, "red", "Error", "ERROR", "red"},
      {SourceStatus::noMessages, "secondary", "No messages", "NO MESSAGES", "secondary"},
  };
  for (const auto& k : cases) {
    const auto look = SourcesText::status(k.status);
    EXPECT_EQ(look.dotTint, k.dot);
    EXPECT_EQ(look.name, k.name);
    EXPECT_EQ(look.tag, k.tag);
    EXPECT_EQ(look.tagTint, k.tagTint);
  }
}

TEST(SourcesTextTest, NamesAndAccessibility) {
  // The time is passed to the functions rather than read from the clock, so the "ago" texts below
  // come out the same on any day.
  const TimePoint now{1.7e9};
  // The label the app stores for this computer's Messages folder is shown
  // in Linux words; one the user typed, as it stands.
  EXPECT_EQ(SourcesText::name(source("local-messages", "This Mac: Messages")), "This computer: Messages");
  EXPECT_EQ(SourcesText::name(source("mine", "This Mac: Messages, old disk")), "This Mac: Messages, old disk");
  // A source with no label falls back to its id. An empty label, as on the next line, still counts
  // as a label and gives an empty name.
  EXPECT_EQ(SourcesText::name(source("old-mac")), "old-mac");
  EXPECT_EQ(SourcesText::name(source("old-mac", "")), "");
  EXPECT_EQ(SourcesText::accessibilityLabel(source("local-messages", "This Mac: Messages")),
            "This computer: Messages, owner ann");
  const auto never = source("x");
  EXPECT_EQ(SourcesText::lastScan(never, now).text, "never scanned");
  EXPECT_EQ(SourcesText::lastScan(never, now).tint, "orange");
  // The value joins the status name and the last-scan sentence, which for a source never scanned
  // happen to read alike.
  EXPECT_EQ(SourcesText::accessibilityValue(never, SourceStatus::neverScanned, now), "Never scanned. Never scanned.");
  // 3 * 3600 = 10800 seconds before now, a whole three hours. The bare text is "3 hours ago",
  // while the accessibility value puts "Last scanned" in front.
  const auto scanned = source("x", std::nullopt, TimePoint{now.secondsSince1970 - 3 * 3600});
  EXPECT_EQ(SourcesText::lastScan(scanned, now).text, "3 hours ago");
  EXPECT_EQ(SourcesText::accessibilityValue(scanned, SourceStatus::ready, now), "Ready. Last scanned 3 hours ago.");
}

TEST(SourcesTextTest, DuplicateNotes) {
  tessaly::DuplicateSourceAnalyzer::Finding f;
  f.sourceID = "a";
  f.owner = "ann";
  f.comparedTo = "b";
  f.summary = "All 10 messages are in b.";
  f.relationship = "unique";
  // A unique finding yields no note, even with comparedTo and summary filled in: the relationship
  // decides. The later lines dereference the result, which needs a relationship that does give a
  // note.
  EXPECT_FALSE(SourcesText::duplicateNote(f));
  f.relationship = "identical";
  EXPECT_EQ(SourcesText::duplicateNote(f)->symbol, "doc.on.doc.fill");
  EXPECT_EQ(SourcesText::duplicateNote(f)->title, "Same content as b");
  f.relationship = "redundant";
  EXPECT_EQ(SourcesText::duplicateNote(f)->symbol, "arrow.down.right.circle.fill");
  EXPECT_EQ(SourcesText::duplicateNote(f)->title, "Already contained in b");
}

TEST(SourcesTextTest, Badges) {
  // The counts agree with one another here: 28 in the vorp and 12 unique make the 40 read.
  tessaly::SourceDeletionReport r;
  r.verdict = tessaly::DeletionVerdict::notSafe;
  r.messagesInSource = 40;
  r.messagesInVorp = 28;
  r.messagesUniqueToSource = 12;
  r.attachmentsInSource = 5;
  r.attachmentsHashVerified = 3;
  r.reasons = {"12 messages exist only in this source."};
  // The second argument says whether the badge is expanded. Collapsed, it has no detail lines at
  // all, but the title and the unique count are already there.
  auto b = SourcesText::badge(r, false);
  EXPECT_EQ(b.symbol, "xmark.shield.fill");
  EXPECT_EQ(b.title, "Do not delete");
  EXPECT_EQ(b.tint, "red");
  EXPECT_EQ(b.uniquePart, "· 12 messages exist only here");
  EXPECT_EQ(b.chevron, "chevron.right");
  EXPECT_TRUE(b.details.isEmpty());
  b = SourcesText::badge(r, true);
  EXPECT_EQ(b.chevron, "chevron.down");
  // The order of the details is fixed: the message counts, the attachment counts, then the
  // reasons, bulleted.
  EXPECT_EQ(b.details, (QStringList{"40 messages read · 28 in vorp · 12 unique", "5 attachments · 3 hash-verified",
                                    "• 12 messages exist only in this source."}));
  // A large count: the badge's sentence in the locale's grouping, the
  // expanded count lines in plain decimal as they stand.
  r.messagesInSource = 1000000;
  // messagesInVorp stays at 28, so the counts no longer add up; the detail line prints the fields
  // as given and derives none from the others.
  r.messagesUniqueToSource = 1000000;
  b = SourcesText::badge(r, true);
  EXPECT_EQ(b.uniquePart, "· 1,000,000 messages exist only here");
  EXPECT_EQ(b.details[0], "1000000 messages read · 28 in vorp · 1000000 unique");
  r.verdict = tessaly::DeletionVerdict::safeToDelete;
  // With nothing unique the badge leaves that part empty instead of saying "0 messages". The
  // reasons are cleared as well, so the expanded badge keeps just its two count lines.
  r.messagesUniqueToSource = 0;
  r.reasons.clear();
  b = SourcesText::badge(r, true);
  EXPECT_EQ(b.title, "Verified redundant");
  EXPECT_EQ(b.symbol, "checkmark.shield.fill");
  EXPECT_EQ(b.uniquePart, "");
  EXPECT_EQ(b.details.size(), 2);
  r.verdict = tessaly::DeletionVerdict::unknown;
  EXPECT_EQ(SourcesText::badge(r, false).symbol, "questionmark.circle");
  EXPECT_EQ(SourcesText::badge(r, false).tint, "secondary");
}

// The badge comes from the same result as the dry-run script: a folder
// safe to delete that the script keeps reads "Do not delete", led by why.
TEST(SourcesTextTest, AFolderTheScriptKeepsIsNotToBeDeleted) {
  // The base report is one whose removal would be offered; each case below spoils a copy of it in
  // one way. Its attachment counts are left unset and show as 0 in the details.
  tessaly::SourceDeletionReport r;
  r.verdict = tessaly::DeletionVerdict::safeToDelete;
  r.messagesInSource = 3;
  r.messagesInVorp = 3;
  r.reasons = {"all 3 messages and 0 attachments are corroborated elsewhere or verified in the vorp"};
  const QString inUse =
      "• kept: no rm line for this folder: this is the Messages folder in use: what arrives after this check is in "
      "no archive \u2014 remove older copies and backups instead";
  const QString lastCopy =
      "• kept: no rm line for this folder. The other folders that hold its messages are offered for removal in this "
      "script; if every rm line were run, messages would be left only in the vorp. This folder stays as their copy.";
  // The names in blockedBy are joined with a comma, whereas the entries of holdsWhatStays below
  // are joined with a semicolon.
  const QString blocked = "• kept: no rm line for this folder. It is registered as bob-mac, eve-mac too, listed "
                          "under BLOCKED.";
  const QString holds =
      "• kept: no rm line for this folder. What stays lies inside it: the archive (/data/Vorp); source b (/data/b)";
  // A case changes the report through a function, since the fields that keep a folder differ in
  // type: two flags and two lists.
  struct Case {
    const char* name;
    std::function<void(tessaly::SourceDeletionReport&)> set;
    QString reason;
  };
  const std::vector<Case> cases = {
      {"in use", [](auto& x) { x.inUse = true; }, inUse},
      {"last copy", [](auto& x) { x.keptAsLastCopy = true; }, lastCopy},
      {"blocked", [](auto& x) { x.blockedBy = {"bob-mac", "eve-mac"}; }, blocked},
      {"holds what stays", [](auto& x) { x.holdsWhatStays = {"the archive (/data/Vorp)", "source b (/data/b)"}; },
       holds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy for each case, so that one case's flag cannot carry over and hide that the next
    // has no effect.
    tessaly::SourceDeletionReport kept = r;
    c.set(kept);
    // The verdict field still says safeToDelete here; it is removalOffered() that turns false, and
    // the badge has to follow it.
    EXPECT_FALSE(kept.removalOffered());
    auto b = SourcesText::badge(kept, true);
    EXPECT_EQ(b.title, "Do not delete");
    EXPECT_EQ(b.symbol, "xmark.shield.fill");
    EXPECT_EQ(b.tint, "red");
    // The reason for keeping the folder goes after the two count lines and before the report's own
    // reason, which is still shown.
    EXPECT_EQ(b.details, (QStringList{"3 messages read · 3 in vorp · 0 unique", "0 attachments · 0 hash-verified",
                                      c.reason, "• " + QString::fromStdString(r.reasons[0])}));
    // The footer counts what the badges say.
    tessaly::DeletionSafetyReport report;
    // Both entries have the verdict safeToDelete, but the kept one is not counted, hence 1 of 2. A
    // count taken from the verdict alone would give 2.
    report.sources = {r, kept};
    EXPECT_EQ(SourcesText::footer(report), "1 of 2 archives verified redundant");
  }
  // A folder not safe to delete is kept anyway: its badge and reasons stand.
  r.verdict = tessaly::DeletionVerdict::notSafe;
  r.inUse = true;
  // Three lines are the two counts and the report's one reason: with the verdict notSafe, inUse
  // adds no "kept" line.
  EXPECT_EQ(SourcesText::badge(r, true).details.size(), 3);
}

TEST(SourcesTextTest, AVerdictDescribesOnlyTheSourceItWasMadeFor) {
  const Source s = source("old-mac");
  tessaly::SourceDeletionReport r;
  r.sourceID = "old-mac";
  r.owner = "ann";
  r.path = "/data/messages";
  // The report holds the format as text while the source holds an enum value, so the comparison
  // depends on this spelling.
  r.format = "liveChatDB";
  EXPECT_TRUE(SourcesText::describes(r, s));
  // Each copy differs from the source in one field, which shows that a change of path, owner or
  // format alone is enough to refuse the verdict, though the id still matches.
  Source moved = s;
  moved.path = "/elsewhere";
  EXPECT_FALSE(SourcesText::describes(r, moved));
  Source other = s;
  other.owner = "bob";
  EXPECT_FALSE(SourcesText::describes(r, other));
  Source format = s;
  format.format = SourceFormat::macosMessagesFolder;
  EXPECT_FALSE(SourcesText::describes(r, format));

  // No path or format is set on the finding. A moved folder is noticed through the third argument,
  // a source to compare the present one with; when that is absent the finding describes nothing.
  tessaly::DuplicateSourceAnalyzer::Finding f;
  f.sourceID = "old-mac";
  f.owner = "ann";
  EXPECT_TRUE(SourcesText::describes(f, s, s));
  EXPECT_FALSE(SourcesText::describes(f, moved, s));
  EXPECT_FALSE(SourcesText::describes(f, s, std::nullopt));
}

TEST(SourcesTextTest, ScreenTexts) {
  EXPECT_EQ(SourcesText::identicalTitle(2), "2 sources hold identical content");
  EXPECT_EQ(SourcesText::identicalTitle(3), "3 sources hold identical content");
  EXPECT_EQ(SourcesText::identicalTitle(1200), "1,200 sources hold identical content");
  EXPECT_EQ(SourcesText::identicalIDs({"a", "b", "c"}), "a, b, c");
  tessaly::DeletionSafetyReport report;
  // The added entries keep their default verdict, which the footer does not count. Entries 0 and 2
  // are set below, giving 2 of 4.
  report.sources.resize(4);
  report.sources[0].verdict = tessaly::DeletionVerdict::safeToDelete;
  report.sources[2].verdict = tessaly::DeletionVerdict::safeToDelete;
  EXPECT_EQ(SourcesText::footer(report), "2 of 4 archives verified redundant");
  // Of the pairs tried, scanning is enabled for (false, true) alone: either argument can refuse it
  // by itself.
  EXPECT_FALSE(SourcesText::scanAllEnabled(true, true));
  EXPECT_FALSE(SourcesText::scanAllEnabled(false, false));
  EXPECT_TRUE(SourcesText::scanAllEnabled(false, true));
  EXPECT_FALSE(SourcesText::checkSafetyEnabled(true, true));
  EXPECT_TRUE(SourcesText::showsConnectMessages(false, true));
  EXPECT_FALSE(SourcesText::showsConnectMessages(true, true));
  EXPECT_FALSE(SourcesText::showsConnectMessages(false, false));
  // A source never scanned does not hold the banner back, but a single unreachable one does.
  EXPECT_TRUE(SourcesText::showsReadyBanner({SourceStatus::ready, SourceStatus::neverScanned}));
  EXPECT_FALSE(SourcesText::showsReadyBanner({SourceStatus::ready, SourceStatus::unreachable}));
}

TEST(SourcesTextTest, AddSourceChecksInOrder) {
  // A field left empty makes the entry invalid without a problem text, so an untouched form does
  // not complain. A blank or dotted owner, or a comma in the id, does give one. The missing path
  // is reported once id and owner pass: "/nope" with "Ann " sets it.
  struct Case {
    QString id, owner, path;
    bool exists;
    bool valid;
    bool missing;
    bool problem;
  } cases[] = {
      {"", "", "", false, false, false, false},
      {"", "ann", "/x", true, false, false, false},
      {"a,b", "ann", "/x", true, false, false, true},
      {"a", "", "/x", true, false, false, false},
      {"a", "  ", "/x", true, false, false, true},
      {"a", "..", "/x", true, false, false, true},
      {"a", " . ", "/x", true, false, false, true},
      {"a", "Ann ", "", false, false, false, false},
      {"a", "Ann ", "/nope", false, false, true, false},
      {"a", "Ann ", "/x", true, true, false, false},
      {" ", " Ann", " ", true, true, false, false},  // one space counts as typed
  };
  for (const auto& k : cases) {
    // Whether the path exists is handed in, so the table needs no real folders; even the path " "
    // passes when exists is true.
    const auto c = SourcesText::addCheck(k.id, k.owner, k.path, k.exists);
    EXPECT_EQ(c.valid, k.valid) << k.id.toStdString() << "|" << k.owner.toStdString();
    EXPECT_EQ(c.pathMissing, k.missing) << k.id.toStdString() << "|" << k.owner.toStdString();
    EXPECT_EQ(!c.problem.isEmpty(), k.problem) << k.id.toStdString() << "|" << k.owner.toStdString();
  }
}

TEST(SourcesTextTest, WhichArchiveTexts) {
  EXPECT_EQ(SourcesText::explanation("sam"),
            "This computer's account is \"sam\". Picking an existing archive adds these messages to it. Starting a new "
            "one keeps them separate, which is what you want for a different person.");
  EXPECT_EQ(SourcesText::addToTitle("ann"), "Add to \"ann\"");
  // The leading space is dropped, capitals become small letters and the slash becomes an
  // underscore.
  EXPECT_EQ(SourcesText::storedForm(" Home/Office"), "home_office");
  EXPECT_TRUE(SourcesText::canStartNewArchive(" Home/Office"));
  EXPECT_FALSE(SourcesText::canStartNewArchive("  \t "));
  // Dots are refused as a name, also with blanks around them, as on the next line.
  EXPECT_FALSE(SourcesText::canStartNewArchive(".."));
  EXPECT_FALSE(SourcesText::canStartNewArchive(" . "));
  // A line break counts as blank, just like the spaces and tab above.
  EXPECT_FALSE(SourcesText::canStartNewArchive("\n"));
}

}  // namespace
}  // namespace penwold
