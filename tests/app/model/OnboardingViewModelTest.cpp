/*
 * Fixes what the onboarding screens display for a given state: titles, symbols, tints, button
 * labels, enabled flags and spoken texts. Most tests build an OB::State or a Verdict by hand, pass
 * it to one VM function and compare the returned value, so no window or real disk check takes
 * part. Gate wording and verdict headlines are mostly compared with what the core returns for the
 * same input, while wording that belongs to the view model is spelled out as literals. Grouped
 * figures such as "2,345,678" depend on LANG being set before the first count is formatted.
 */
#include "app/model/OnboardingViewModel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

#include "common/ByteCountFormat.h"

namespace penwold {
namespace {

// The core groups digits through ICU, whose locale follows LANG; pinned here
// before any count is formatted.
const bool localePinned = [] { return setenv("LANG", "en_US.UTF-8", 1) == 0; }();


namespace OB = tessaly::Onboarding;
namespace VM = OnboardingViewModel;
using tessaly::FullDiskAccessProbe::Verdict;
using tessaly::RetentionPolicy;

// Baseline for the tests below: access not yet checked and a usable owner name, everything else as
// OB::State initialises it. Rows such as noChoice and scanNotRun add nothing to it, so they rely
// on those defaults meaning "no choice made" and "scan not run". Changing a value here changes
// what they test.
OB::State stateAt(OB::Step step) {
  OB::State s;
  s.step = step;
  s.fdaVerdict = Verdict::notChecked("not run yet");
  s.resolvedOwner = "alex";
  return s;
}

// The welcome step is the only one tested without a Back button; each row of the gate table
// expects one. The spoken header joins title, counter and a further sentence, so a change to the
// title or the number of steps must show up in both places.
TEST(OnboardingViewModelTest, WelcomeFrameHasNoBackNoNoticeAndContinues) {
  const auto f = VM::frame(stateAt(OB::Step::welcome));
  EXPECT_EQ(f.title, "What this does");
  EXPECT_EQ(f.counter, "Step 1 of 4");
  EXPECT_EQ(f.headerAccessibility, "What this does. Step 1 of 4. What your Mac keeps, and what it does not.");
  EXPECT_FALSE(f.showBack);
  EXPECT_FALSE(f.gateNotice);
  EXPECT_EQ(f.advanceLabel, "Continue");
  EXPECT_TRUE(f.advanceEnabled);
}

// One row of the gate table. The name becomes part of the test's name, so it must be unique and
// hold only letters, digits or underscores. With an empty symbol the test expects no notice and
// never reads tint or accessibilityPrefix.
struct FrameCase {
  const char* name;
  OB::State state;
  const char* symbol;  // "" for no notice
  const char* tint;
  const char* accessibilityPrefix;
  const char* label;
  bool enabled;
};

class FrameTable : public ::testing::TestWithParam<FrameCase> {};

// Asks the core for the gate of the same state and expects its text unchanged in the notice. The
// core's wording can therefore change without touching this table; only the symbol, tint, spoken
// prefix and button are fixed here.
TEST_P(FrameTable, NoticeLabelAndButtonFollowTheGate) {
  const auto& c = GetParam();
  const auto f = VM::frame(c.state);
  const auto gate = OB::gate(c.state);
  // Wrapped in a string so that the content is tested; comparing the char pointer itself would
  // compare addresses.
  if (std::string(c.symbol).empty()) {
    EXPECT_FALSE(f.gateNotice);
  } else {
    // ASSERT rather than EXPECT, because the lines below dereference the notice.
    ASSERT_TRUE(f.gateNotice);
    EXPECT_EQ(f.gateNotice->symbol, c.symbol);
    EXPECT_EQ(f.gateNotice->tint, c.tint);
    EXPECT_EQ(f.gateNotice->text, gate.text);
    EXPECT_EQ(f.gateNotice->accessibility, std::string(c.accessibilityPrefix) + gate.text);
  }
  EXPECT_EQ(f.advanceLabel, c.label);
  EXPECT_EQ(f.advanceEnabled, c.enabled);
  EXPECT_TRUE(f.showBack);
}

// Applies the change to a fresh baseline and returns the copy, so a state can be built inside an
// initialiser. The generic lambdas in the table are instantiated for OB::State& when they are
// turned into the std::function.
OB::State with(OB::Step step, std::function<void(OB::State&)> change) {
  auto s = stateAt(step);
  change(s);
  return s;
}

// The rows fall into three patterns. An info notice goes with a disabled button, a warning with an
// enabled button that says "anyway", and no notice with the plain enabled label. On the first scan
// the labels are "Done" and "Finish anyway" instead of "Continue" and "Continue anyway". For
// example, completed(0) warns yet lets the user finish, while completed(3) shows no notice.
INSTANTIATE_TEST_SUITE_P(
    Gates, FrameTable,
    ::testing::Values(
        FrameCase{"accessNotChecked", stateAt(OB::Step::fullDiskAccess), "info.circle", "secondary", "Next step: ",
                  "Continue", false},
        FrameCase{"accessBothBlocked",
                  with(OB::Step::fullDiskAccess, [](auto& s) { s.fdaVerdict = Verdict::bothBlocked("denied"); }),
                  "exclamationmark.triangle.fill", "orange", "Warning: ", "Continue anyway", true},
        FrameCase{"accessBoth", with(OB::Step::fullDiskAccess,
                                     [](auto& s) { s.fdaVerdict = Verdict::bothCanRead(5, 5); }),
                  "", "", "", "Continue", true},
        FrameCase{"noChoice", stateAt(OB::Step::archiveChoice), "info.circle", "secondary", "Next step: ", "Continue",
                  false},
        FrameCase{"freshBlankOwner", with(OB::Step::archiveChoice,
                                          [](auto& s) {
                                            // A choice alone does not open the gate: starting
                                            // fresh also needs an owner name, and one made only of
                                            // a space and a tab counts as missing.
                                            s.archiveChoice = OB::ArchiveChoice::startFresh;
                                            s.resolvedOwner = " \t ";
                                          }),
                  "info.circle", "secondary", "Next step: ", "Continue", false},
        FrameCase{"joinDone", with(OB::Step::archiveChoice,
                                   [](auto& s) {
                                     // Joining needs the finished flag as well as the choice;
                                     // together they open the gate with no notice.
                                     s.archiveChoice = OB::ArchiveChoice::joinExisting;
                                     s.joinCompleted = true;
                                   }),
                  "", "", "", "Continue", true},
        FrameCase{"scanNotRun", stateAt(OB::Step::firstScan), "info.circle", "secondary", "Next step: ", "Done",
                  false},
        FrameCase{"scanRunning", with(OB::Step::firstScan, [](auto& s) { s.scan = OB::ScanOutcome::running(); }),
                  "info.circle", "secondary", "Next step: ", "Done", false},
        FrameCase{"scanNothing", with(OB::Step::firstScan, [](auto& s) { s.scan = OB::ScanOutcome::completed(0); }),
                  "exclamationmark.triangle.fill", "orange", "Warning: ", "Finish anyway", true},
        FrameCase{"scanFailed",
                  with(OB::Step::firstScan, [](auto& s) { s.scan = OB::ScanOutcome::failed("disk full"); }),
                  "exclamationmark.triangle.fill", "orange", "Warning: ", "Finish anyway", true},
        FrameCase{"scanDone", with(OB::Step::firstScan, [](auto& s) { s.scan = OB::ScanOutcome::completed(3); }), "",
                  "", "", "Done", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Only 1 takes the singular; 0 is plural like 2. The last case needs the pinned locale for its
// commas.
TEST(OnboardingViewModelTest, LiveMessagesTextPluralAndGrouping) {
  EXPECT_EQ(VM::liveMessagesText(0), "0 messages in the Messages folder on this computer right now");
  EXPECT_EQ(VM::liveMessagesText(1), "1 message in the Messages folder on this computer right now");
  EXPECT_EQ(VM::liveMessagesText(2), "2 messages in the Messages folder on this computer right now");
  EXPECT_EQ(VM::liveMessagesText(2345678), "2,345,678 messages in the Messages folder on this computer right now");
}

// A limit of 0 days counts as not deleting, as do forever and an unreadable setting, so the
// deletion warning needs a known, positive number of days.
TEST(OnboardingViewModelTest, DeletingOnlyForPositiveDays) {
  EXPECT_TRUE(VM::isDeleting(RetentionPolicy::Setting::keepDays(30)));
  EXPECT_FALSE(VM::isDeleting(RetentionPolicy::Setting::keepDays(0)));
  EXPECT_FALSE(VM::isDeleting(RetentionPolicy::Setting::forever()));
  EXPECT_FALSE(VM::isDeleting(RetentionPolicy::Setting::unknownBecause("x")));
}

// The arguments are the retention setting, the message count and the attachment size in bytes. The
// size is compared with the shared formatter's own output, so this test fixes which formatter is
// used and not how it rounds.
TEST(OnboardingViewModelTest, WelcomeShowsTheSettingItsSymbolAndFigures) {
  const auto deleting = VM::welcome(RetentionPolicy::Setting::keepDays(30), 1, 2'500'000);
  EXPECT_EQ(deleting.symbol, "exclamationmark.triangle.fill");
  EXPECT_EQ(deleting.tint, "orange");
  EXPECT_EQ(deleting.keepMessages, "30 Days");
  EXPECT_EQ(deleting.headline, "Your Mac is deleting messages older than 30 days.");
  EXPECT_EQ(deleting.onThisMac, "1 message in the Messages folder on this computer right now");
  EXPECT_EQ(deleting.attachments, tessaly::ByteCountFormat::file(2'500'000));
  const auto forever = VM::welcome(RetentionPolicy::Setting::forever(), 0, 0);
  EXPECT_EQ(forever.symbol, "archivebox");
  EXPECT_EQ(forever.tint, "secondary");
  EXPECT_EQ(forever.keepMessages, "Forever");
  EXPECT_EQ(forever.headline, "Your Mac is set to keep messages forever.");
  // The reason the setting could not be read must reach the user, in parentheses within the body
  // text.
  const auto unknown = VM::welcome(RetentionPolicy::Setting::unknownBecause("could not open x preferences"), 0, 0);
  EXPECT_EQ(unknown.keepMessages, "Unknown");
  EXPECT_NE(unknown.body.find("(could not open x preferences)"), std::string::npos);
}

// The last two columns say whether a detail line and the recheck note appear. They are separate:
// notChecked carries a reason and shows the note, but gets no detail line. The headline is
// expected word for word from the verdict, and the spoken text puts "Access check: " before it.
TEST(OnboardingViewModelTest, VerdictPresentationTable) {
  struct Row {
    Verdict verdict;
    const char* symbol;
    const char* tint;
    VM::Weight weight;
    bool detail;
    bool note;
  };
  const Row rows[] = {
      {Verdict::bothCanRead(10, 9), "checkmark.circle.fill", "green", VM::Weight::regular, false, false},
      {Verdict::scheduledBlocked(10, "tool denied"), "exclamationmark.triangle.fill", "orange", VM::Weight::semibold,
       true, true},
      {Verdict::bothBlocked("denied"), "xmark.circle.fill", "red", VM::Weight::semibold, true, true},
      {Verdict::notChecked("not run yet"), "questionmark.circle", "secondary", VM::Weight::semibold, false, true},
      {Verdict::noMessagesDatabase(), "info.circle", "secondary", VM::Weight::regular, false, false},
  };
  for (const auto& r : rows) {
    // Each row has a different symbol, so the trace names the failing row.
    SCOPED_TRACE(r.symbol);
    const auto v = VM::verdict(r.verdict);
    EXPECT_EQ(v.headline.symbol, r.symbol);
    EXPECT_EQ(v.headline.tint, r.tint);
    EXPECT_EQ(v.headline.weight, r.weight);
    EXPECT_EQ(v.headline.text, r.verdict.headline());
    EXPECT_EQ(v.detail.has_value(), r.detail);
    if (r.detail) { EXPECT_EQ(*v.detail, r.verdict.detail); }
    EXPECT_EQ(v.showRecheckNote, r.note);
    EXPECT_EQ(v.accessibility, "Access check: " + r.verdict.headline());
  }
  // The figure shown is the second argument: bothCanRead(10, 9) speaks of 9 readable messages, and
  // the 10 does not appear.
  EXPECT_EQ(VM::verdict(Verdict::bothCanRead(10, 9)).headline.text,
            "Scheduled archiving can read your messages (9 readable right now).");
}

// A tick checks again only on the access step, only while the flag is false, and only for a
// verdict that a new check could change. Blocked and notChecked qualify; bothCanRead and
// noMessagesDatabase do not.
TEST(OnboardingViewModelTest, RecheckTickRule) {
  const auto blocked = Verdict::bothBlocked("d");
  EXPECT_TRUE(VM::recheckOnTick(OB::Step::fullDiskAccess, blocked, false));
  EXPECT_FALSE(VM::recheckOnTick(OB::Step::fullDiskAccess, blocked, true));
  EXPECT_FALSE(VM::recheckOnTick(OB::Step::archiveChoice, blocked, false));
  EXPECT_FALSE(VM::recheckOnTick(OB::Step::fullDiskAccess, Verdict::bothCanRead(1, 1), false));
  EXPECT_FALSE(VM::recheckOnTick(OB::Step::fullDiskAccess, Verdict::noMessagesDatabase(), false));
  EXPECT_TRUE(VM::recheckOnTick(OB::Step::fullDiskAccess, Verdict::notChecked("x"), false));
  // The inner parentheses keep the preprocessor from splitting the braced value into separate
  // macro arguments at its comma.
  EXPECT_EQ(VM::checkButton(true), (VM::CheckButton{"Checking…", false}));
  EXPECT_EQ(VM::checkButton(false), (VM::CheckButton{"Check again", true}));
}

TEST(OnboardingViewModelTest, ArchiveChoiceTexts) {
  EXPECT_EQ(VM::startCardDetail("alex"), "This computer's messages are archived under \"alex\".");
  // An empty destination has nobody to be new beside, so the answer is false although the owner is
  // not in the list.
  EXPECT_FALSE(VM::currentOwnerIsNew({}, "alex"));
  EXPECT_FALSE(VM::currentOwnerIsNew({"alex", "sam"}, "alex"));
  EXPECT_TRUE(VM::currentOwnerIsNew({"sam", "jo"}, "alex"));
  EXPECT_FALSE(VM::splitWarning({}, "alex"));
  EXPECT_FALSE(VM::splitWarning({"alex"}, "alex"));
  // The warning appears only when the destination holds other owners and not this one. It names
  // them in the order given, joined by ", ".
  EXPECT_EQ(VM::splitWarning({"sam", "jo"}, "alex").value(),
            "This destination already holds: sam, jo. Starting a new archive called \"alex\" adds another one beside "
            "them. If this computer's messages belong in one of those, change the name to match it or join instead.");
  // Blanks alone do not make a name, but blanks around one do not disable saving.
  EXPECT_FALSE(VM::saveNameEnabled(""));
  EXPECT_FALSE(VM::saveNameEnabled("   "));
  EXPECT_TRUE(VM::saveNameEnabled(" a "));
}

// Each outcome maps to one result box. A scan that completes with 0 messages gets the orange
// warning and not the green tick, and a failure carries its reason after the colon.
TEST(OnboardingViewModelTest, FirstScanResultBoxTable) {
  struct Row {
    OB::ScanOutcome scan;
    const char* symbol;
    const char* tint;
    VM::Weight weight;
    const char* text;
  };
  const Row rows[] = {
      {OB::ScanOutcome::notRun(), "circle.dashed", "secondary", VM::Weight::regular, "Not run yet."},
      {OB::ScanOutcome::running(), "clock", "secondary", VM::Weight::regular, "Archiving…"},
      {OB::ScanOutcome::completed(1), "checkmark.circle.fill", "green", VM::Weight::medium,
       "1 message are now in your archive."},
      {OB::ScanOutcome::completed(12345), "checkmark.circle.fill", "green", VM::Weight::medium,
       "12,345 messages are now in your archive."},
      {OB::ScanOutcome::completed(0), "exclamationmark.triangle.fill", "orange", VM::Weight::regular,
       "The scan completed and archived 0 messages."},
      {OB::ScanOutcome::failed("boom"), "xmark.circle.fill", "red", VM::Weight::regular,
       "The first archive failed: boom"},
  };
  for (const auto& r : rows) {
    // Traced by text, since the two successful rows share a symbol.
    SCOPED_TRACE(r.text);
    const auto box = VM::scanResult(r.scan);
    EXPECT_EQ(box.symbol, r.symbol);
    EXPECT_EQ(box.tint, r.tint);
    EXPECT_EQ(box.weight, r.weight);
    EXPECT_EQ(box.text, r.text);
    EXPECT_EQ(box.accessibility, std::string("First archive: ") + r.text);
  }
  // While the scan runs both flags are the reverse of their values after a failure, where the
  // button offers the first archive again.
  EXPECT_EQ(VM::runButton(OB::ScanOutcome::running()), (VM::RunButton{"Archiving…", false, true}));
  EXPECT_EQ(VM::runButton(OB::ScanOutcome::failed("x")), (VM::RunButton{"Run the first archive", true, false}));
}

TEST(OnboardingViewModelTest, ScheduleCaptionAndSummary) {
  EXPECT_EQ(VM::scheduleCaption(true, "/h/.config/systemd/user/a.timer"),
            "Installed at /h/.config/systemd/user/a.timer.");
  // The path is ignored when no schedule is installed.
  EXPECT_EQ(VM::scheduleCaption(false, "x"),
            "Without this, your archive only updates when you open the app and scan by hand.");
  // Either the second argument or a scan that archived something brings up the summary;
  // completed(0) alone does not.
  EXPECT_FALSE(VM::showSummary(OB::ScanOutcome::notRun(), false));
  EXPECT_TRUE(VM::showSummary(OB::ScanOutcome::notRun(), true));
  EXPECT_FALSE(VM::showSummary(OB::ScanOutcome::completed(0), false));
  EXPECT_TRUE(VM::showSummary(OB::ScanOutcome::completed(1), false));

  // The baseline's unchecked verdict is kept on purpose: it produces the access warning in the
  // second line, and the scan that was not run supplies the fourth.
  auto s = stateAt(OB::Step::firstScan);
  s.retention = RetentionPolicy::Setting::forever();
  s.archiveChoice = OB::ArchiveChoice::joinExisting;
  const auto lines = VM::summaryLines(s);
  // Stops here on a wrong count, because the lines below index the list directly.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].symbol, "checkmark");
  EXPECT_EQ(lines[0].tint, "secondary");
  EXPECT_EQ(lines[1].text, "WARNING: Full Disk Access was never confirmed for the scheduled job.");
  EXPECT_EQ(lines[1].symbol, "exclamationmark.triangle.fill");
  EXPECT_EQ(lines[1].tint, "orange");
  EXPECT_EQ(lines[2].symbol, "exclamationmark.triangle.fill");
  EXPECT_EQ(lines[3].text, "Not run yet.");
}

}  // namespace
}  // namespace penwold
