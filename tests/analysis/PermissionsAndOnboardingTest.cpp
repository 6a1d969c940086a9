/*
 * Checks the texts and decisions behind the permissions panel, the archive statistics and the
 * first-run wizard. The permissions tests turn a verdict, the schedule and two other permissions
 * into a standing, a headline and rows. The wizard tests fill in one state object step by step and
 * ask whether the user may go on, what the button says and how the summary reads. Since that
 * object is changed in place, later checks depend on values set earlier in the same test.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "analysis/Onboarding.h"
#include "analysis/PermissionsSummary.h"
#include "analysis/VorpStats.h"
#include "analysis/VorpStatsReader.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Verdict = FullDiskAccessProbe::Verdict;
using Standing = PermissionsSummary::Standing;
using State = PermissionsSummary::Row::State;
using namespace Onboarding;

// Expected texts such as 68,736 need a locale that groups digits. The override is a member, so it
// is in place before the test body runs and lasts until the fixture is destroyed.
class Permissions : public ::testing::Test {
 protected:
  test::ScopedEnvironment lang{"LC_ALL", std::string("en_US.UTF-8")};
};

TEST_F(Permissions, StandingAndHeadlineFollowTheScheduleAndVerdict) {
  PermissionsSummary s{false, Verdict::scheduledBlocked(10, "d"), ContactsAuthorization::authorized, true};
  EXPECT_EQ(s.standing(), Standing::blocked);
  EXPECT_EQ(s.headline(), "Penwold cannot read your messages. Nothing is being archived.");
  // The verdict stays blocked and only the schedule changes, which turns a plain block into the
  // worse case of a job that runs and saves nothing. The standing is worked out on each call, so
  // changing the field is enough.
  s.scheduleInstalled = true;
  EXPECT_EQ(s.standing(), Standing::silentlyBroken);
  EXPECT_EQ(s.headline(), "Scheduled archiving is running and saving NOTHING. It reports success every night.");
  EXPECT_EQ(s.remedy(), Verdict::bothBlocked("x").remedy());
  // Standings can be compared by severity, so the order of their values matters.
  EXPECT_LT(Standing::ready, Standing::blocked);
  EXPECT_LT(Standing::unknown, Standing::silentlyBroken);
  EXPECT_EQ(PermissionsSummary::standingFromValue(4), std::nullopt);
  EXPECT_TRUE(PermissionsSummary::isHealthy(Standing::ready));
  // An unknown standing must not be displayed as a good one.
  EXPECT_FALSE(PermissionsSummary::mayShowAsHealthy(Standing::unknown));
}

TEST_F(Permissions, RowsTable) {
  const PermissionsSummary none{false, Verdict::noMessagesDatabase(), ContactsAuthorization::notRequested,
                                std::nullopt};
  // With no database there is nothing to be blocked from, so the standing is ready, while the rows
  // below still say unknown.
  EXPECT_EQ(none.standing(), Standing::ready);
  EXPECT_EQ(none.headline(), "No Messages database on this computer, so there is nothing to archive here.");
  const auto rows = none.rows();
  // Stops the test here if rows are missing, before they are indexed.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0],
            (PermissionsSummary::Row{"fda-app", "Full Disk Access, this app",
                                     {State::Kind::unknown, "No Messages database on this computer."}, false}));
  // Not required while no schedule is installed; the next summary has one and expects true for
  // this row.
  EXPECT_EQ(rows[1].isRequired, false);
  EXPECT_EQ(rows[2].state, (State{State::Kind::unknown, "Not connected. Conversations show phone numbers."}));
  EXPECT_EQ(rows[3], (PermissionsSummary::Row{"notifications", "Notifications",
                                              {State::Kind::unknown, "Not asked yet."}, false}));

  // The first count belongs to the app's row and the second to the scheduled archiver's row, so
  // different numbers reveal a mix-up.
  const PermissionsSummary both{true, Verdict::bothCanRead(68736, 1234), ContactsAuthorization::denied, false};
  const auto r = both.rows();
  EXPECT_EQ(r[0].state, (State{State::Kind::granted, "Reads 68,736 messages."}));
  EXPECT_EQ(r[1], (PermissionsSummary::Row{"fda-scheduled", "Full Disk Access, scheduled archiver",
                                           {State::Kind::granted, "Reads 1,234 messages."}, true}));
  EXPECT_EQ(r[2].state.kind, State::Kind::denied);
  EXPECT_EQ(r[3].state, (State{State::Kind::denied, "Alerts are blocked. Problems still appear in the Health panel."}));

  const auto blocked = PermissionsSummary{false, Verdict::bothBlocked("why"), ContactsAuthorization::restricted, true}.rows();
  // The app's row repeats the verdict's own detail, while the scheduled row uses a fixed sentence.
  EXPECT_EQ(blocked[0].state, (State{State::Kind::denied, "why"}));
  EXPECT_EQ(blocked[1].state, (State{State::Kind::denied, "Blocked as well. Both need adding by hand."}));
  const auto unchecked = PermissionsSummary{false, Verdict::notChecked("r"), ContactsAuthorization::authorized, true};
  EXPECT_EQ(unchecked.rows()[1].state, (State{State::Kind::unknown, "r"}));
  EXPECT_EQ(unchecked.remedy(), "Open the app's Health panel and run the check again.");
  EXPECT_TRUE(unchecked.contactsGranted());
}

TEST_F(Permissions, StatsTextsAndFolderSizes) {
  EXPECT_EQ((VorpStats{"o", std::nullopt, std::nullopt}.sizeDescription()), "Unknown");
  // Sizes use decimal units: 1,500,000 bytes are 1.5 million, hence 1.5 MB.
  EXPECT_EQ((VorpStats{"o", 1500000, 1234567}.sizeDescription()), "1.5 MB");
  EXPECT_EQ((VorpStats{"o", 1500000, 1234567}.messagesDescription()), "1,234,567");
  test::TempDir tmp;
  test::writeFile(tmp.file("f"), "x");
  // A plain file and a missing path both give no value, which is kept apart from a size of 0.
  EXPECT_EQ(VorpStatsReader::directoryBytes(tmp.file("f")), std::nullopt);
  EXPECT_EQ(VorpStatsReader::directoryBytes(tmp.file("none")), std::nullopt);
  test::writeFile(tmp.file("d/.hidden"), std::string(50000, 'x'));
  // Hidden files are skipped, so the 50,000 bytes written above do not count.
  EXPECT_EQ(VorpStatsReader::directoryBytes(tmp.file("d")), 0);
  // A sparse file counts by the space it takes, not its length.
  const std::string sparse = tmp.file("s/sparse");
  test::writeFile(sparse, "");
  // Extends the empty file to a length of 1 GiB without writing data, so hardly any disk blocks
  // are used. The limit checked next is 1 MiB.
  ASSERT_EQ(::truncate(sparse.c_str(), 1 << 30), 0);
  EXPECT_LT(*VorpStatsReader::directoryBytes(tmp.file("s")), 1 << 20);
}

TEST_F(Permissions, WizardStepsAndTexts) {
  EXPECT_EQ(Steps::fromRawValue("archiveChoice"), Step::archiveChoice);
  EXPECT_EQ(Steps::fromRawValue("done"), std::nullopt);
  EXPECT_EQ(Steps::next(Step::firstScan), std::nullopt);
  EXPECT_EQ(Steps::previous(Step::welcome), std::nullopt);
  // Positions count from 0, so the last of five steps is at 4.
  EXPECT_EQ(Steps::position(Step::firstScan), 4);
  EXPECT_TRUE(shouldPresent(false, false, false));
  // The third flag alone keeps the wizard from appearing, and so does the first in the next check.
  EXPECT_FALSE(shouldPresent(false, false, true));
  EXPECT_FALSE(shouldPresent(true, false, false));

  const auto year = RetentionPolicy::Setting::keepDays(365);
  EXPECT_EQ(welcomeHeadline(year), "Your Mac is deleting messages older than one year.");
  EXPECT_NE(welcomeBody(year).find("is set to One Year. Anything older than a year is removed"), std::string::npos);
  // Zero days stands for keeping messages forever, not for deleting them at once.
  EXPECT_EQ(welcomeHeadline(RetentionPolicy::Setting::keepDays(0)), "Your Mac is set to keep messages forever.");
  EXPECT_EQ(claim(RetentionPolicy::Setting::keepDays(30)).isUrgent(), true);
  EXPECT_EQ(claim(RetentionPolicy::Setting::unknownBecause("r")).reason, "r");
}

TEST_F(Permissions, WizardGatesLabelsAndSummary) {
  // Written with its namespace because plain State in these tests is the alias for a permission
  // row's state.
  Onboarding::State s;
  s.retention = RetentionPolicy::Setting::unknownBecause("r");
  EXPECT_EQ(gate(s), StepGate::satisfied());  // the welcome step never gates
  s.step = Step::fullDiskAccess;
  s.fdaVerdict = Verdict::noMessagesDatabase();
  EXPECT_TRUE(canAdvanceCleanly(s));
  s.fdaVerdict = Verdict::notChecked("pending");
  // A check that has not finished holds the user on this step: advance() returns the same step,
  // and the button keeps its normal label.
  EXPECT_EQ(gate(s), StepGate::blocked("The check has not completed yet (pending). Run it again."));
  EXPECT_EQ(advance(s), Step::fullDiskAccess);
  EXPECT_EQ(advanceLabel(s), "Continue");
  s.fdaVerdict = Verdict::bothBlocked("d");
  // A finished check with a bad result does not hold the user back, but the label warns that
  // access is still missing.
  EXPECT_EQ(advanceLabel(s), "Continue anyway");
  EXPECT_FALSE(fullDiskAccessSatisfied(s.fdaVerdict));

  s.step = Step::archiveChoice;
  EXPECT_FALSE(canAdvance(s));
  s.archiveChoice = ArchiveChoice::startFresh;
  s.resolvedOwner = " \t ";
  // An owner made only of spaces and tabs counts as empty once trimmed, so it blocks the step.
  EXPECT_EQ(gate(s).kind, StepGate::Kind::blocked);
  s.resolvedOwner = "  alice ";
  EXPECT_TRUE(canAdvanceCleanly(s));
  s.resolvedOwner = "\n";  // line breaks are not trimmed
  EXPECT_TRUE(canAdvanceCleanly(s));
  // Puts back a visible name, since the summary further down prints it with its spaces intact.
  s.resolvedOwner = "  alice ";

  s.step = Step::firstScan;
  s.scan = ScanOutcome::completed(0);
  // A scan that saved nothing can still be finished, under a different label. As this is the last
  // step, there is no next one to return.
  EXPECT_EQ(advanceLabel(s), "Finish anyway");
  EXPECT_EQ(advance(s), std::nullopt);
  s.scan = ScanOutcome::completed(1);
  EXPECT_EQ(advanceLabel(s), "Done");
  EXPECT_EQ(scanResultText(s.scan), "1 message are now in your archive.");
  EXPECT_EQ(scanResultText(ScanOutcome::running()), "Archiving\u2026");
  // The lines run in the order retention, disk access, archive and scan. The first two still
  // reflect the values set at the start of this test and before the archive step.
  EXPECT_EQ(summary(s), (std::vector<std::string>{"This Mac's retention setting could not be read.",
                                                  "WARNING: Full Disk Access is not granted. Nothing can be archived.",
                                                  "Archiving into a new archive named \"  alice \".",
                                                  "1 message are now in your archive."}));
  s.archiveChoice = ArchiveChoice::joinExisting;
  s.retention = RetentionPolicy::Setting::keepDays(365);
  s.fdaVerdict = Verdict::bothCanRead(5, 12345);
  s.scan = ScanOutcome::notRun();
  // Choosing to join is not enough for the archive line, which warns until joining is completed.
  // The disk access line uses the scheduled count of 12,345, not the app's 5.
  EXPECT_EQ(summary(s), (std::vector<std::string>{"This Mac deletes messages older than one year.",
                                                  "Scheduled archiving can read your messages (12,345 readable).",
                                                  "WARNING: joining the existing archive was not completed.",
                                                  "Not run yet."}));
  s.step = Step::archiveChoice;
  // The owner name is still set from before, but it only satisfies a fresh start, so joining stays
  // blocked.
  EXPECT_EQ(gate(s), StepGate::blocked("Paste the code from the Mac that already has the archive, and finish joining."));
}

}  // namespace
}  // namespace tessaly
