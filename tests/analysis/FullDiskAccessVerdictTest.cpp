/*
 * Checks how two views of the Messages database, the app's own and the scheduled job's, are
 * combined into one verdict, and what that verdict tells the user. A table runs verdict() over
 * combinations of counts, existence and errors. A second test looks at the headline, remedy and
 * flags of verdicts built directly.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "analysis/FullDiskAccessProbe.h"

namespace tessaly {
namespace {

using namespace FullDiskAccessProbe;

// Builds the outcome of a job that did run; a job that could not start is made with couldNotRun()
// instead.
ScheduledOutcome ran(int64_t n, bool exists = true, std::optional<std::string> error = std::nullopt) {
  return ScheduledOutcome::ran(ProbeOutput{n, exists, std::move(error)});
}

TEST(FullDiskAccessVerdict, Table) {
  struct Case {
    std::optional<int64_t> app;
    bool exists;
    ScheduledOutcome scheduled;
    Verdict expected;
  };
  // Several rows fix which input prevails. A missing database wins even over a job that read 50,
  // and a job that could not run gives notChecked although the app read 7. When only the app's
  // count is absent, the job's 12 fills both places. A count of 0 on both sides means blocked,
  // with the job's error as the detail if there is one.
  const std::vector<Case> cases = {
      {5000, true, ran(0, true, "sqlite: authorization denied"),
       Verdict::scheduledBlocked(5000, "The scheduled job read 0 messages while this app read 5000. It reported: "
                                       "sqlite: authorization denied")},
      {5000, true, ran(0), Verdict::scheduledBlocked(5000, "The scheduled job read 0 messages while this app read 5000.")},
      {std::nullopt, true, ran(12), Verdict::bothCanRead(12, 12)},
      {30, true, ran(12), Verdict::bothCanRead(30, 12)},
      {0, true, ran(0), Verdict::bothBlocked("Neither this app nor the scheduled job can read messages.")},
      {0, true, ran(0, true, "boom"), Verdict::bothBlocked("boom")},
      {std::nullopt, false, ran(50), Verdict::noMessagesDatabase()},
      {7, true, ScheduledOutcome::couldNotRun("timed out"), Verdict::notChecked("timed out")},
      {7, true, ran(0, false),
       Verdict::scheduledBlocked(7, "The scheduled job reports no Messages database, while this app can read one.")},
      {std::nullopt, true, ran(0, false), Verdict::bothBlocked("No readable Messages database in either context.")},
  };
  for (size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(verdict(cases[i].app, cases[i].exists, cases[i].scheduled), cases[i].expected) << "case " << i;
}

TEST(FullDiskAccessVerdict, HeadlinesAndRemedies) {
  // The number shown is the scheduled job's 68736, not the app's 1.
  EXPECT_EQ(Verdict::bothCanRead(1, 68736).headline(),
            "Scheduled archiving can read your messages (68736 readable right now).");
  EXPECT_EQ(Verdict::notChecked("the tool is missing").headline(), "Not checked: the tool is missing");
  EXPECT_EQ(Verdict::notChecked("x").remedy(), "Open the app's Health panel and run the check again.");
  EXPECT_EQ(Verdict::bothCanRead(1, 1).remedy(), std::nullopt);
  EXPECT_EQ(Verdict::noMessagesDatabase().remedy(), std::nullopt);
  // The remedy is optional, and dereferencing it here relies on a blocked verdict having one. The
  // same text must serve when only the job is blocked, as checked below.
  const std::string grant = *Verdict::bothBlocked("d").remedy();
  EXPECT_NE(grant.find(":\n\n  /Applications/Penwold.app\n  /Applications/Penwold.app/Contents/Frameworks/qxctl\n\nUse "),
            std::string::npos);
  EXPECT_EQ(Verdict::scheduledBlocked(1, "d").remedy(), grant);
  EXPECT_TRUE(Verdict::scheduledBlocked(1, "d").needsAttention());
  EXPECT_FALSE(Verdict::noMessagesDatabase().needsAttention());
  EXPECT_TRUE(Verdict::bothCanRead(1, 1).scheduledCanRead());
  EXPECT_FALSE(Verdict::scheduledBlocked(1, "d").scheduledCanRead());
}

}  // namespace
}  // namespace tessaly
