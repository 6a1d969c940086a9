/*
 * Checks which health alerts are raised after an archive run, in what order, and with what
 * wording. Coverage reports, failure records and the current time are made by hand and passed to
 * the policy, so no real clock is involved. Tests that depend on local time set a time zone for
 * their own length. The settings that switch alerts on and set the staleness limit are tested
 * through files in a temporary folder.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "analysis/HealthAlertPolicy.h"
#include "common/Iso8601.h"
#include "support/ScopedTimeZone.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

using Alerts = std::vector<HealthAlert>;

// The parse result is dereferenced unchecked, so the text passed in must be a valid ISO 8601 time.
TimePoint at(const char* iso) {
  return *Iso8601::parse(iso);
}

CoverageReport reportAt(const char* iso) {
  CoverageReport r;
  r.generatedAt = at(iso);
  return r;
}

// The fixed present of the policy tests. The ages in them are counted back from here, so moving it
// changes which reports are stale.
const TimePoint kNow = at("2025-03-20T12:00:00Z");

TEST(HealthAlerts, TextsAndIdentifiers) {
  const HealthAlert one = HealthAlert::sourceUnreachable("old-phone", 1);
  EXPECT_EQ(one.body(), "old-phone could not be read, so its messages were not archived.");
  const HealthAlert three = HealthAlert::sourceUnreachable("a", 3);
  EXPECT_EQ(three.body(), "3 sources could not be read, including a. Their messages were not archived.");
  // The identifier follows the kind of alert, not its details: a different source name and count
  // still give the same one.
  EXPECT_EQ(three.deduplicationID(), one.deduplicationID());
  EXPECT_EQ(HealthAlert::stale(1, 7).body(),
            "Nothing has been archived for 1 days (the limit is 7). Messages sent since then are not saved anywhere.");
  EXPECT_EQ(HealthAlert::runFailed("disk full").body(),
            "The last scheduled run failed: disk full. New messages are not being archived until this is fixed.");
  EXPECT_EQ(HealthAlert::destinationUnreachable("/media/u/Archive").body(),
            "Nothing was archived because /media/u/Archive was not available. Reconnect the drive, then run a scan.");
  const std::vector<std::pair<HealthAlert, std::string>> ids = {
      {HealthAlert::runFailed("x"), "qx.alert.runFailed"},
      {HealthAlert::destinationUnreachable("x"), "qx.alert.destinationUnreachable"},
      {HealthAlert::sourceUnreachable("x", 2), "qx.alert.sourceUnreachable"},
      {HealthAlert::stale(9, 7), "qx.alert.stale"},
      {HealthAlert::neverRan(), "qx.alert.neverRan"}};
  for (const auto& [alert, id] : ids) EXPECT_EQ(alert.deduplicationID(), id);
  EXPECT_EQ(HealthAlert::neverRan().title(), "Your archive has never run");
}

TEST(HealthAlerts, PolicyOrderAndGates) {
  HealthAlertPolicy policy{HealthAlertSettings()};
  // Alerts are switched off here, which silences even the unreachable archive folder.
  EXPECT_EQ(HealthAlertPolicy{HealthAlertSettings(false, 7)}.alerts(std::nullopt, true, "/r", false, kNow), Alerts{});
  // An archive that cannot be reached says nothing of whether it ran.
  EXPECT_EQ(policy.alerts(std::nullopt, true, "/r", false, kNow), (Alerts{HealthAlert::destinationUnreachable("/r")}));
  // With the folder reachable and no report, only an installed schedule makes "never ran" worth
  // saying; the next check removes the schedule and expects nothing.
  EXPECT_EQ(policy.alerts(std::nullopt, true, "/r", true, kNow), (Alerts{HealthAlert::neverRan()}));
  EXPECT_EQ(policy.alerts(std::nullopt, false, "/r", true, kNow), Alerts{});

  // Ten days before kNow and so past the default limit of 7, which lets one call raise the stale
  // alert together with the others.
  CoverageReport r = reportAt("2025-03-10T12:00:00Z");
  SourceCoverage ok;
  ok.sourceID = "ok";
  ok.reachable = true;
  SourceCoverage a = ok, b = ok, c = ok;
  a.sourceID = "a";
  b.sourceID = "b";
  c.sourceID = "c";
  a.reachable = b.reachable = c.reachable = false;
  r.sources = {ok, a, b, c};
  r.verificationErrors = {"first", "second"};
  // The list has a fixed order: destination, sources, failed run, staleness. The three unreachable
  // sources fold into one alert that names the first, a, and only the first of the two
  // verification errors is used. None of these alerts needs an installed schedule.
  EXPECT_EQ(policy.alerts(r, false, "/r", false, kNow),
            (Alerts{HealthAlert::destinationUnreachable("/r"), HealthAlert::sourceUnreachable("a", 3),
                    HealthAlert::runFailed("first"), HealthAlert::stale(10, 7)}));
  // A report from the future is never stale.
  EXPECT_EQ(policy.alerts(reportAt("2025-04-01T00:00:00Z"), true, "/r", true, kNow), Alerts{});
  EXPECT_EQ(policy.alerts(reportAt("2025-03-14T12:00:01Z"), true, "/r", true, kNow), Alerts{});  // 5 days
  EXPECT_EQ(policy.alerts(reportAt("2025-03-14T12:00:00Z"), true, "/r", true, kNow), Alerts{});  // 6 days
  // Seven days equals the limit and already counts as stale, while the six days above do not.
  EXPECT_EQ(policy.alerts(reportAt("2025-03-13T12:00:00Z"), true, "/r", true, kNow),
            Alerts{HealthAlert::stale(7, 7)});
}

// A scheduled run that stopped with an error wrote no report; its error
// line is the runFailed alert, with when it failed, until a later report
// (of a run that got further) stands; only while the schedule is installed.
TEST(HealthAlerts, AScheduledRunThatFailedIsShownWithItsTime) {
  // The alert prints the run's local time, so the zone has to be fixed for the expected 03:30 to
  // hold on any computer.
  test::ScopedTimeZone zone("UTC");
  HealthAlertPolicy policy{HealthAlertSettings()};
  const ScheduledRunLog::Failure failure{"the archive folder /r is missing", at("2025-03-19T03:30:05Z")};
  const HealthAlert shown = HealthAlert::scheduledRunFailed(failure.sentence, failure.at);
  EXPECT_EQ(shown.title(), "Penwold could not archive");
  EXPECT_EQ(shown.body(), "The scheduled run of 2025-03-19 03:30 failed: the archive folder /r is missing. New "
                          "messages are not being archived until this is fixed.");
  EXPECT_EQ(shown.deduplicationID(), "qx.alert.runFailed");

  // Made a day before the failure and given an error of its own. That error must give way while
  // the newer failure is shown, and return once the schedule is removed.
  CoverageReport earlier = reportAt("2025-03-18T03:30:00Z");
  earlier.verificationErrors = {"older"};
  const CoverageReport later = reportAt("2025-03-19T12:00:00Z");
  // The archive's report and this computer's last report time are separate inputs because another
  // computer may have written the report. Only this computer's own time decides whether the
  // failure is over. A report at 03:30:05, the second of the failure, leaves the alert standing;
  // one at 03:30:06 clears it.
  struct Case {
    const char* name;
    std::optional<CoverageReport> report;  // the archive's, whichever computer made it
    std::optional<TimePoint> ownReportAt;  // this computer's
    bool installed;
    Alerts expected;
  } cases[] = {
      {"no report yet", std::nullopt, std::nullopt, true, {HealthAlert::destinationUnreachable("/r"), shown}},
      {"after the last report", earlier, earlier.generatedAt, true, {HealthAlert::destinationUnreachable("/r"), shown}},
      {"a later report stands", later, later.generatedAt, true, {HealthAlert::destinationUnreachable("/r")}},
      {"another computer's later report", later, earlier.generatedAt, true,
       {HealthAlert::destinationUnreachable("/r"), shown}},
      {"another computer's later report, none of this one's", later, std::nullopt, true,
       {HealthAlert::destinationUnreachable("/r"), shown}},
      {"the failed run's own report, in the same second", reportAt("2025-03-19T03:30:05Z"),
       at("2025-03-19T03:30:05Z"), true, {HealthAlert::destinationUnreachable("/r"), shown}},
      {"a later report in the second after", reportAt("2025-03-19T03:30:06Z"), at("2025-03-19T03:30:06Z"), true,
       {HealthAlert::destinationUnreachable("/r")}},
      {"schedule removed", earlier, earlier.generatedAt, false,
       {HealthAlert::destinationUnreachable("/r"), HealthAlert::runFailed("older")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is passed as unreachable in each case, so the destination alert comes first, and
    // a missing report does not add the "never ran" alert.
    EXPECT_EQ(policy.alerts(c.report, c.installed, "/r", false, kNow, failure, c.ownReportAt), c.expected);
  }
}

// A night that started and never ended, and one stopped by a signal: each
// is one night, whose alert asks for no fix; a report in the start's second
// is an earlier run's, one after it ends the night.
TEST(HealthAlerts, ANightThatDidNotFinishAndAStoppedNight) {
  test::ScopedTimeZone zone("UTC");
  HealthAlertPolicy policy{HealthAlertSettings()};
  // The sentence is empty because a run that only started has left no error to quote; the alert is
  // built from the start time alone.
  ScheduledRunLog::Failure started{"", at("2025-03-19T03:30:05Z"), std::string("/r"), true};
  const HealthAlert unfinished = HealthAlert::unfinishedRun(started.at);
  EXPECT_EQ(unfinished.title(), "Penwold could not archive");
  EXPECT_EQ(unfinished.body(),
            "The scheduled run of 2025-03-19 03:30 did not finish (the computer was turned off or the run was "
            "stopped).");
  EXPECT_EQ(unfinished.deduplicationID(), "qx.alert.runFailed");
  // Without a report the unfinished night is the only alert, so "never ran" must not appear beside
  // it. A report from the night before leaves it standing, and one made ten minutes after the
  // start clears it.
  const struct {
    const char* name;
    std::optional<TimePoint> ownReportAt;
    Alerts expected;
  } cases[] = {
      {"no report", std::nullopt, {unfinished}},
      {"an earlier night's report", at("2025-03-18T03:31:00Z"), {unfinished}},
      {"a report in the start's second", at("2025-03-19T03:30:05Z"), {}},
      {"a report after the start", at("2025-03-19T03:40:00Z"), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<CoverageReport> report;
    // The report is given the same moment as this computer's own report time, as if this computer
    // had written it. Without that time there is no report either.
    if (c.ownReportAt) report = reportAt(Iso8601::format(*c.ownReportAt).c_str());
    EXPECT_EQ(policy.alerts(report, true, "/r", true, at("2025-03-19T12:00:00Z"), started, c.ownReportAt),
              c.expected);
  }

  // The sentence starts with the prefix the log uses for stopped runs. The expected body ends
  // after the sentence, without the usual line about messages not being archived until this is
  // fixed, since the next run carries on by itself.
  const HealthAlert stopped = HealthAlert::scheduledRunFailed(
      std::string(ScheduledRunLog::kStoppedPrefix) +
          "SIGTERM) before it finished: what it archived until then is kept, and the next run goes on from there",
      started.at);
  EXPECT_EQ(stopped.body(),
            "The scheduled run of 2025-03-19 03:30 failed: the run was stopped (SIGTERM) before it finished: what it "
            "archived until then is kept, and the next run goes on from there.");
}

// Calendar days in the user's zone: the night the clocks go forward lasts
// 23 hours and still counts as one day.
TEST(HealthAlerts, DaysSinceCountsCalendarDaysAcrossDaylightSaving) {
  // The rule is written out in POSIX form, so the test does not depend on a time zone database
  // being installed.
  test::ScopedTimeZone tz("EST5EDT,M3.2.0,M11.1.0");  // US Eastern; DST began 2025-03-09 02:00
  // 2025-03-08 12:00 EST is 17:00Z; 2025-03-09 12:00 EDT is 16:00Z: 23 hours.
  EXPECT_EQ(HealthAlertPolicy::daysSince(at("2025-03-08T17:00:00Z"), at("2025-03-09T16:00:00Z")), 1);
  // At one second before noon local time the day is not yet complete, so the result is 0, though
  // one second later it is 1.
  EXPECT_EQ(HealthAlertPolicy::daysSince(at("2025-03-08T17:00:00Z"), at("2025-03-09T15:59:59Z")), 0);
  // Autumn: 2025-11-01 12:00 EDT (16:00Z) to 2025-11-02 12:00 EST (17:00Z) is 25 hours, one day.
  EXPECT_EQ(HealthAlertPolicy::daysSince(at("2025-11-01T16:00:00Z"), at("2025-11-02T16:30:00Z")), 0);
  // A day needs the same local time to come round again. The 24 and a half hours above end at
  // 11:30 EST and give 0, while these 25 hours end at noon and give 1.
  EXPECT_EQ(HealthAlertPolicy::daysSince(at("2025-11-01T16:00:00Z"), at("2025-11-02T17:00:00Z")), 1);
  // A week spanning the change.
  EXPECT_EQ(HealthAlertPolicy::daysSince(at("2025-03-05T17:00:00Z"), at("2025-03-12T16:00:00Z")), 7);
  // An end before the start gives 0, not a negative number.
  EXPECT_EQ(HealthAlertPolicy::daysSince(kNow, at("2025-01-01T00:00:00Z")), 0);
}

TEST(HealthAlertSettings, LoadAndSave) {
  test::TempDir tmp;
  const HealthAlertSettings defaults;
  EXPECT_EQ(HealthAlertSettings::load(tmp.file("missing.json")), defaults);
  // A threshold of 0 is raised to 1 and the unknown key is ignored, while enabled is kept as read.
  test::writeFile(tmp.file("a.json"), R"({"enabled": false, "stalenessThresholdDays": 0, "extra": 1})");
  EXPECT_EQ(HealthAlertSettings::load(tmp.file("a.json")), HealthAlertSettings(false, 1));
  test::writeFile(tmp.file("b.json"), R"({"enabled": false})");
  // One missing key discards the whole file: enabled was false here, yet the defaults come back
  // instead of a mix of both.
  EXPECT_EQ(HealthAlertSettings::load(tmp.file("b.json")), defaults);
  test::writeFile(tmp.file("c.json"), R"({"enabled": "no", "stalenessThresholdDays": 3})");
  EXPECT_EQ(HealthAlertSettings::load(tmp.file("c.json")), defaults);
  // Loading unusable settings must leave the file as it was, so what the user wrote is not lost.
  EXPECT_EQ(FileSystem::readFile(tmp.file("c.json")), R"({"enabled": "no", "stalenessThresholdDays": 3})");

  const std::string path = tmp.file("new/folder/alerts.json");
  // The folders in this path do not exist yet, so saving has to create them.
  HealthAlertSettings(false, 14).save(path);
  EXPECT_EQ(HealthAlertSettings::load(path), HealthAlertSettings(false, 14));
  // The lower limit of 1 is applied by the constructor too, not only when loading.
  EXPECT_EQ(HealthAlertSettings(true, -5).stalenessThresholdDays, 1);
}

}  // namespace
}  // namespace tessaly
