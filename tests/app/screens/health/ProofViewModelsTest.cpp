// The export sheet's, the manifest panel's and the sealed-exports box's texts.
#include <gtest/gtest.h>

#include "app/screens/export/ExportSheetViewModel.h"
#include "app/screens/health/ManifestPanelViewModel.h"
#include "app/screens/health/SealedExportsViewModel.h"
#include "app/common/Formatters.h"

namespace penwold {
namespace {

using tessaly::ExportFormat;
using Verdict = tessaly::VorpManifest::VerificationResult::Verdict;
namespace ex = ExportSheetViewModel;
namespace mf = ManifestPanelViewModel;

// Zero takes the plural like two does; 1 is the one count checked here that drops the "s".
TEST(ExportSheetViewModel, MessageCountAndDescriptions) {
  EXPECT_EQ(ex::messageCountText(0), "0 messages");
  EXPECT_EQ(ex::messageCountText(1), "1 message");
  EXPECT_EQ(ex::messageCountText(2), "2 messages");
  EXPECT_EQ(ex::formatDescription(ExportFormat::pdf),
            "One thread: sender, handle, time, text and attachment names, with page numbers.");
  // JSON and CSV are compared with this one string, so a change to what either format promises
  // must hold for both or the test has to be split.
  const QString data =
      "Every message with guid, UTC and local time, sender name and raw handle, text, attachment names and hashes, "
      "and the sources that corroborate it.";
  EXPECT_EQ(ex::formatDescription(ExportFormat::json), data);
  EXPECT_EQ(ex::formatDescription(ExportFormat::csv), data);
}

// The braces hold the stage, the count done and the total; the second argument is the
// conversation's count. In the reading stage the total is still 0, so the text must take 199801
// from the argument, or it would say "of 0".
TEST(ExportSheetViewModel, ProgressSaysHowManyMessagesOfTheWhole) {
  using Stage = tessaly::ConversationExporter::Progress::Stage;
  // While reading, the whole is the conversation's own count.
  EXPECT_EQ(ex::progressText({Stage::reading, 12000, 0}, 199801), "12,000 of 199,801 messages read");
  EXPECT_EQ(ex::progressText({Stage::layingOut, 80000, 199801}, 199801),
            "80,000 of 199,801 messages laid out in pages");
  // The argument 5 disagrees with the struct's total on purpose: the text still says 199,801,
  // which shows that past the reading stage the total comes from the progress value and not from
  // the argument.
  EXPECT_EQ(ex::progressText({Stage::writing, 199801, 199801}, 5), "199,801 of 199,801 messages written");
}

// The handle is a second line under a name. It comes back as an optional, so a caller can leave
// the line out rather than draw an empty one.
TEST(ExportSheetViewModel, HandleLineOnlyForResolvedNames) {
  using tessaly::NameSource;
  for (NameSource s : {NameSource::override, NameSource::contacts, NameSource::chatDisplayName})
    EXPECT_EQ(ex::handleLine({"Mum", s, "+15550001"}), QString("+15550001"));
  // For an unresolved sender the name already is the handle, so a handle line would print
  // "+15550001" twice.
  EXPECT_FALSE(ex::handleLine({"+15550001", NameSource::unresolved, "+15550001"}));
}

// The display name becomes a file name by swapping characters one for one and adding the format's
// extension, with no trimming and no fallback name.
TEST(ExportSheetViewModel, ProposedFileName) {
  struct Case {
    QString display;
    ExportFormat format;
    QString expected;
  };
  // Slash and colon each turn into one hyphen: "a/b:c" gives "a-b-c", and "//::" gives four
  // hyphens because runs are not merged. An empty name leaves the bare extension.
  const Case cases[] = {
      {"Mum", ExportFormat::pdf, "Mum.pdf"},
      {"Mum", ExportFormat::json, "Mum.json"},
      {"Mum", ExportFormat::csv, "Mum.csv"},
      {"a/b:c", ExportFormat::pdf, "a-b-c.pdf"},
      {"//::", ExportFormat::csv, "----.csv"},
      // Nothing else is touched: spaces, dots, backslashes, emoji.
      {"Book club. \\ 🍕", ExportFormat::json, "Book club. \\ 🍕.json"},
      {"", ExportFormat::pdf, ".pdf"},
  };
  // The display name is streamed into the failure message so that a failing row can be told from
  // its neighbours.
  for (const Case& c : cases)
    EXPECT_EQ(ex::proposedFileName(c.display, c.format), c.expected) << c.display.toStdString();
  // This is the form Qt file dialogs parse: a description, then the pattern in parentheses.
  EXPECT_EQ(ex::saveFilter(ExportFormat::pdf), "PDF files (*.pdf)");
}

// Builds the smallest seal the anchor tests need: a hash and an optional anchor, the other fields
// left at their defaults. Passing nullopt stands for a seal that has no receipt yet.
tessaly::SealFile sealWith(std::optional<tessaly::SealAnchor> anchor) {
  tessaly::SealFile seal;
  // A SHA-256 digest written in hex is 64 characters long, so the placeholder has a real digest's
  // length.
  seal.exportSha256 = std::string(64, 'a');
  seal.anchor = std::move(anchor);
  return seal;
}

// Walks one seal through the possible states: verified receipt, receipt that failed the local
// check, no receipt but a retry to come, and no receipt with no server to ask. The line is
// reassigned each time, so every group of checks belongs to the call just above it.
TEST(ExportSheetViewModel, AnchorLineSaysAnchoredOnlyForAVerifiedReceipt) {
  tessaly::SealAnchor good{"id1", "2026-12-14T16:00:00Z", "sig", {}, {}, true};
  auto line = ex::anchorLine(sealWith(good), std::nullopt);
  EXPECT_EQ(line.kind, ex::AnchorLine::Kind::anchored);
  EXPECT_EQ(line.label, "Anchored 2026-12-14T16:00:00Z");
  EXPECT_EQ(line.symbol, "link");
  EXPECT_EQ(line.detail, "");

  // The copy differs from the good anchor in one flag, so the id, time and signature are the same
  // and the change of kind can come from nothing else.
  tessaly::SealAnchor bad = good;
  bad.verifiedLocally = false;
  line = ex::anchorLine(sealWith(bad), std::nullopt);
  EXPECT_EQ(line.kind, ex::AnchorLine::Kind::unverified);
  // The label may still mention the receipt, but must not open with the word that marks a verified
  // one, or the two states would look alike at a glance.
  EXPECT_FALSE(line.label.startsWith("Anchored"));
  EXPECT_TRUE(line.label.contains("receipt not verified"));
  EXPECT_EQ(line.tint, "orange");

  // The leading space matters: this sentence is joined straight onto the reason, whichever reason
  // that is.
  const QString retry = " The seal is complete on disk; the anchor will be retried at the next launch.";
  // With no anchor and no error text, the detail falls back to a stock reason before the retry
  // promise.
  line = ex::anchorLine(sealWith(std::nullopt), std::nullopt);
  EXPECT_EQ(line.kind, ex::AnchorLine::Kind::notAnchored);
  EXPECT_EQ(line.label, "Not anchored yet");
  EXPECT_EQ(line.symbol, "clock.badge.exclamationmark");
  EXPECT_EQ(line.tint, "orange");
  EXPECT_EQ(line.detail, "The seal server could not be reached." + retry);
  // A given error replaces the stock reason and is shown as it stands. It brings its own full
  // stop, so nothing is put between it and the retry sentence.
  line = ex::anchorLine(sealWith(std::nullopt), std::string("seal server answered 503."));
  EXPECT_EQ(line.detail, "seal server answered 503." + retry);

  // With no seal server named nothing will retry: no "yet", no promise.
  line = ex::anchorLine(sealWith(std::nullopt),
                        std::string("Could not reach the seal server: this build names no seal server."), false);
  // The kind is the same as when a retry will follow, so code that must tell the two apart cannot
  // go by the kind; the label and detail carry the difference.
  EXPECT_EQ(line.kind, ex::AnchorLine::Kind::notAnchored);
  EXPECT_EQ(line.label, "Not anchored");
  // The error text passed in is not repeated here. Its "Could not reach" would suggest a passing
  // failure, while this state does not change by waiting.
  EXPECT_EQ(line.detail,
            "This build names no seal server, so the seal has no anchor and none will be added. The seal is complete "
            "on disk.");
}

TEST(ExportSheetViewModel, ResultLinesShowTheWholeHash) {
  auto seal = sealWith(std::nullopt);
  // A hash of varied digits replaces the helper's repeated letter, so a shortened or reordered
  // hash would show up in the comparison.
  seal.exportSha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  const auto lines = ex::resultLines("/home/u/Mum.pdf", seal);
  EXPECT_EQ(lines.exportPath, "/home/u/Mum.pdf");
  // The seal's name is the whole export name plus a suffix, with ".pdf" kept.
  EXPECT_EQ(lines.sealPath, "Seal: /home/u/Mum.pdf.qxseal.json");
  EXPECT_EQ(lines.sha256, "sha256 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
}

// Only an export of more than one chat names them, each as data: a control
// character from a chat's identifier is shown escaped.
TEST(ExportSheetViewModel, ChatsLineOnlyForMoreThanOneChat) {
  EXPECT_EQ(ex::chatsLine({}), std::nullopt);
  EXPECT_EQ(ex::chatsLine({{"chat111", 3}}), std::nullopt);
  // The input holds a real escape byte, while the doubled backslash in the expected text means the
  // four visible characters \x1b. The rest of the sequence, "[31m", is ordinary text and passes
  // through.
  EXPECT_EQ(ex::chatsLine({{"chat111", 103}, {"chat\x1b[31m2", 1}}),
            QStringLiteral("Chats under this key: chat111 (103 messages), chat\\x1b[31m2 (1 message)"));
}

// Why the seal names no head, in the app's own words: a new manifest is
// made with the Generate button of Health's Tamper-evidence box, not qxctl.
TEST(ExportSheetViewModel, ManifestHeadLineNamesTheAppsOwnButton) {
  EXPECT_EQ(ex::manifestHeadLine(std::nullopt), std::nullopt);
  // The core's reason ends in a command-line instruction. That clause is swapped for the button's,
  // the facts before it are kept, and a full stop is added.
  EXPECT_EQ(ex::manifestHeadLine("the export holds 2 message(s) archived since its manifest was made; run qxctl "
                                 "manifest to cover them"),
            QStringLiteral("The seal names no manifest head: the export holds 2 message(s) archived since its "
                           "manifest was made; choose Generate under Tamper-evidence in Health to cover them."));
  // A reason without that instruction gets just the opening words and the full stop.
  EXPECT_EQ(ex::manifestHeadLine("the archive has changed since its manifest was made"),
            QStringLiteral("The seal names no manifest head: the archive has changed since its manifest was made."));
}

// A renamed group's export names each other key once, with its count over
// the export's chats, each as data; an export without one has no line.
TEST(ExportSheetViewModel, OtherKeysLineNamesWhereTheRestOfTheChatIs) {
  EXPECT_EQ(ex::otherKeysLine({}), std::nullopt);
  // Entries are merged by the second field, not the first: the two "Group 0" rows add up to 88 + 1
  // = 89 though their identifiers differ, while chat444 appears twice because its names differ.
  EXPECT_EQ(ex::otherKeysLine({{"chat444", "Group 0", 88}, {"chat555", "Group 0", 1}, {"chat444", "T\x1b[31m", 1}}),
            QStringLiteral("Other keys of the same chat: Group 0 (89 messages), T\\x1b[31m (1 message)"));
}

TEST(ManifestPanelViewModel, ChainHeadIsShortenedForDisplay) {
  const QString head = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  // The short form is the first 16 characters and an ellipsis. The ellipsis is added even when
  // nothing was cut, as the 16-character, three-character and empty heads below show.
  EXPECT_EQ(mf::shortChainHead(head), "0123456789abcdef…");
  EXPECT_EQ(mf::shortChainHead("0123456789abcdef"), "0123456789abcdef…");
  EXPECT_EQ(mf::shortChainHead("abc"), "abc…");
  EXPECT_EQ(mf::shortChainHead(""), "…");
  const auto block = mf::present(tessaly::TimePoint::fromSeconds(0), 3, head);
  EXPECT_EQ(block.chainHead, head);  // "Copy" takes the whole head
}

TEST(ManifestPanelViewModel, SimpleStates) {
  // This is 2025-03-03 11:06:40 in UTC, so the literal date at the end of the test holds when the
  // formatter works in UTC.
  const auto t = tessaly::TimePoint::fromSeconds(1741000000);
  // The rows reuse the formatter's own output, so they check how the title is put together; the
  // last line of the test pins the date format itself.
  const QString sealed = Formatters::abbreviatedDateTime(t);
  struct Case {
    mf::StateBlock block;
    QString title, symbol, tint, firstLine;
  };
  const Case cases[] = {
      {mf::unknown(), "Not checked", "questionmark.circle", "secondary", ""},
      {mf::notGenerated(), "No manifest yet", "seal", "secondary",
       "A manifest is a hash chain over every archived message. Once generated, any later edit, deletion or "
       "insertion is detectable."},
      {mf::unreadable("bad json"), "The manifest could not be read", "exclamationmark.triangle.fill", "red",
       "bad json"},
      {mf::present(t, 1, "h"), "Sealed " + sealed, "seal", "", "1 message covered. Not verified since."},
      {mf::present(t, 0, "h"), "Sealed " + sealed, "seal", "", "0 messages covered. Not verified since."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.block.title, c.title);
    EXPECT_EQ(c.block.symbol, c.symbol);
    EXPECT_EQ(c.block.tint, c.tint);
    // The unknown state is expected to give no first line, so emptiness is tested before indexing,
    // which would be undefined on an empty list.
    EXPECT_EQ(c.block.lines.empty() ? QString() : c.block.lines[0].text, c.firstLine) << c.title.toStdString();
  }
  EXPECT_EQ(sealed, "Mar 3, 2025 at 11:06\u202FAM");
}

TEST(ManifestPanelViewModel, Verdicts) {
  const auto t = tessaly::TimePoint::fromSeconds(1741000000);
  using R = tessaly::VorpManifest::VerificationResult;
  using D = R::Divergence;
  // Expected lines are held as plain texts in order; styles are checked apart, in the loop.
  struct Case {
    R result;
    QString title, symbol, tint;
    std::vector<QString> lines;
  };
  const QString h1(64, 'a'), h2(64, 'b');
  // Every verdict names the manifest it was checked against: its date, and
  // its head in the row with "Copy".
  const QString checked = "Checked against the manifest sealed Mar 3, 2025 at 11:06\u202FAM.";
  const QString head(64, 'c');
  // The second number is what the seal covers and the third what the archive holds: 105 against
  // 100 gives "5 message(s) archived since". The optional seventh counts messages that had no
  // digest to compare with; at 90 of 90 the text speaks of all those present, at 1 it gives the
  // number. A divergence with an empty guid drops the ", message" part. Valid rows put the seal
  // date in their single line instead of adding the "Checked against" line.
  const Case cases[] = {
      {{Verdict::valid, 1, 1, 1, {}, {}},
       "Intact — all 1 message unchanged",
       "checkmark.seal.fill",
       "green",
       {"Sealed Mar 3, 2025 at 11:06\u202FAM."}},
      {{Verdict::valid, 2, 2, 2, {}, {}},
       "Intact — all 2 messages unchanged",
       "checkmark.seal.fill",
       "green",
       {"Sealed Mar 3, 2025 at 11:06\u202FAM."}},
      {{Verdict::extended, 100, 100, 105, {}, {}},
       "Intact — every sealed message unchanged",
       "checkmark.seal.fill",
       "green",
       {"5 message(s) archived since the seal. The seal does not cover them and says nothing about them.", checked}},
      {{Verdict::truncated, 90, 100, 90, {}, {}},
       "Messages removed from the end",
       "exclamationmark.triangle.fill",
       "orange",
       {"The seal covers 100 messages; the archive now holds 90. Everything still present matches.", checked}},
      // Messages compared with nothing say nothing of where the others were.
      {{Verdict::truncated, 90, 100, 90, {}, {}, 90},
       "Messages removed",
       "exclamationmark.triangle.fill",
       "orange",
       {"The seal covers 100 messages; the archive now holds 90. The messages still present could not be compared "
        "with the seal: it holds no digest for them.",
        checked}},
      {{Verdict::truncated, 90, 100, 90, {}, {}, 1},
       "Messages removed",
       "exclamationmark.triangle.fill",
       "orange",
       {"The seal covers 100 messages; the archive now holds 90. 1 of the messages still present could not be "
        "compared with the seal: it holds no digest for them.",
        checked}},
      {{Verdict::unsupported, 0, 0, 0, {}, {}},
       "Cannot be checked by this version",
       "questionmark.circle.fill",
       "orange",
       {"", checked}},
      {{Verdict::unsupported, 0, 0, 0, {}, std::string("manifest format version 2 was written by a ...")},
       "Cannot be checked by this version",
       "questionmark.circle.fill",
       "orange",
       {"manifest format version 2 was written by a ...", checked}},
      {{Verdict::broken, 5, 10, 10, {}, {}},
       "BROKEN — the archive has changed since it was sealed",
       "xmark.seal.fill",
       "red",
       {checked}},
      {{Verdict::broken, 5, 10, 10, D{7, "", h1.toStdString(), h2.toStdString()}, {}},
       "BROKEN — the archive has changed since it was sealed",
       "xmark.seal.fill",
       "red",
       {"First difference at position 7", "expected " + h1 + " · found " + h2, checked}},
      {{Verdict::broken, 5, 10, 10, D{3, "GUID-3", "x", "y"}, {}},
       "BROKEN — the archive has changed since it was sealed",
       "xmark.seal.fill",
       "red",
       {"First difference at position 3, message GUID-3", "expected x · found y", checked}},
  };
  for (const Case& c : cases) {
    const auto block = mf::verified(c.result, t, head);
    EXPECT_EQ(block.title, c.title);
    EXPECT_EQ(block.symbol, c.symbol);
    EXPECT_EQ(block.tint, c.tint);
    EXPECT_EQ(block.chainHead, head);
    std::vector<QString> lines;
    // Whole lists are compared, so an extra, missing or reordered line fails as surely as a wrong
    // text.
    for (const auto& l : block.lines) lines.push_back(l.text);
    EXPECT_EQ(lines, c.lines) << c.title.toStdString();
    if (c.result.divergence) {
      EXPECT_EQ(block.lines[1].style, mf::Line::Style::monospacedCaption2);
    }
  }
}

// The buttons need a non-empty name and a false flag together; either condition alone disables
// them. The picker appears from two names on, since one leaves nothing to choose.
TEST(ManifestPanelViewModel, EnablingRules) {
  EXPECT_FALSE(mf::buttonsEnabled("", false));
  EXPECT_FALSE(mf::buttonsEnabled("ann", true));
  EXPECT_TRUE(mf::buttonsEnabled("ann", false));
  EXPECT_FALSE(mf::showsOwnerPicker({"ann"}));
  EXPECT_TRUE(mf::showsOwnerPicker({"ann", "bob"}));
}

TEST(SealedExportsViewModel, ByWaitingCount) {
  namespace se = SealedExportsViewModel;
  // With nothing waiting there is nothing to retry, so the button stays hidden even though a
  // previous attempt's text is passed in.
  auto c = se::content(0, QString("Anchored 1 of 1; 0 still waiting."));
  EXPECT_EQ(c.label, "No seals waiting to be anchored");
  EXPECT_EQ(c.symbol, "checkmark.seal");
  EXPECT_FALSE(c.showsRetry);
  c = se::content(1, std::nullopt);
  EXPECT_EQ(c.label, "1 seal waiting to be anchored");
  EXPECT_EQ(c.symbol, "clock.badge.exclamationmark");
  EXPECT_EQ(c.tint, "orange");
  EXPECT_TRUE(c.showsRetry);
  // No attempt has been reported yet, so the field is unset rather than an empty string.
  EXPECT_FALSE(c.lastRetry);
  c = se::content(2, QString("Anchored 2 of 3; 1 still waiting."));
  EXPECT_EQ(c.label, "2 seals waiting to be anchored");
  EXPECT_EQ(c.lastRetry, QString("Anchored 2 of 3; 1 still waiting."));
}

// A build that names no seal server never anchors a waiting seal: the panel
// says so, as the export sheet does, and promises no retry.
TEST(SealedExportsViewModel, WithoutASealServerNothingIsWaitedForOrRetried) {
  namespace se = SealedExportsViewModel;
  const struct {
    int64_t waiting;
    QString label;
  } cases[] = {{1, "1 seal not anchored"}, {3, "3 seals not anchored"}};
  for (const auto& c : cases) {
    // An earlier attempt's text is passed on purpose: with the server flag false it must be
    // dropped, or the panel would show "still waiting" beside a label that says the seals are not
    // anchored.
    const auto content = se::content(c.waiting, QString("Anchored 0 of 1; 1 still waiting."), false);
    EXPECT_EQ(content.label, c.label);
    EXPECT_EQ(content.explanation, QString("This build names no seal server, so these seals have no anchor and none "
                                           "will be added. Each seal file is complete on disk."));
    EXPECT_FALSE(content.showsRetry);
    EXPECT_FALSE(content.lastRetry);
    EXPECT_FALSE(content.explanation->contains("retried"));
  }
  // At zero the label is the same with or without a server, and the explanation is left out
  // because there are no seals for it to speak of.
  const auto none = se::content(0, std::nullopt, false);
  EXPECT_EQ(none.label, "No seals waiting to be anchored");
  EXPECT_FALSE(none.explanation);
}

}  // namespace
}  // namespace penwold
