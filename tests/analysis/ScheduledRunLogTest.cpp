#include "analysis/ScheduledRunLog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string>

#include "support/TempDir.h"

namespace tessaly {
namespace {

TEST(ScheduledRunLog, TheLastErrorLineIsTheFailure) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<std::string> expected;
  } cases[] = {
      {"empty", "", std::nullopt},
      {"warnings only", "WARNING: filters file f could not be read (bad); archiving without filter rules\n",
       std::nullopt},
      {"one error", "ERROR: source unreachable: x\n", "source unreachable: x"},
      {"the last of several runs", "ERROR: first\nWARNING: w\nERROR: second\n", "second"},
      {"no final line break", "ERROR: cut", "cut"},
      {"a carriage return", "ERROR: crlf\r\n", "crlf"},
      {"not at the line start", "  ERROR: indented\nnote ERROR: inside\n", std::nullopt},
      {"an empty sentence", "ERROR: \n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScheduledRunLog::lastError(c.text), c.expected);
  }
}

TEST(ScheduledRunLog, TheFileGivesItsLastErrorAndWhenItWasWritten) {
  test::TempDir dir;
  const std::string log = dir.file("ingest.error.log");
  EXPECT_EQ(ScheduledRunLog::lastFailure(log), std::nullopt);
  test::writeFile(log, "ERROR: old\n" + std::string(100 * 1024, 'x') + "\nERROR: new one\n");
  struct timespec times[2] = {{1742355005, 0}, {1742355005, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, log.c_str(), times, 0), 0);
  EXPECT_EQ(ScheduledRunLog::lastFailure(log),
            (ScheduledRunLog::Failure{"new one", TimePoint::fromSeconds(1742355005)}));
  // Only the end of a long log is read: an error far back is no failure of
  // the last run, and the line cut by the start of that end is none.
  test::writeFile(log, "ERROR: long ago\n" + std::string(100 * 1024, 'x') + "\n");
  EXPECT_EQ(ScheduledRunLog::lastFailure(log), std::nullopt);
  const std::string inside = "ERROR: inside a line\n";
  test::writeFile(log, "a note: " + inside + std::string(64 * 1024 - inside.size(), 'y'));
  EXPECT_EQ(ScheduledRunLog::lastFailure(log), std::nullopt);
  EXPECT_EQ(ScheduledRunLog::lastFailure(dir.path()), std::nullopt);  // a folder
}

// A failure carries the time its own run wrote before its error lines;
// whatever a later run appends (a good night's warning) changes nothing of
// it. A failure from before such stamps has the log's time only while
// nothing follows it.
TEST(ScheduledRunLog, AFailureKeepsTheTimeItsRunWrote) {
  const TimePoint written = TimePoint::fromSeconds(1742400000);
  const TimePoint failed = TimePoint::fromSeconds(1742355005);
  const std::string stamp = ScheduledRunLog::stampLine(failed);
  EXPECT_EQ(stamp, "the scheduled run failed at 2025-03-19T03:30:05Z");
  struct Case {
    const char* name;
    std::string text;
    std::optional<ScheduledRunLog::Failure> expected;
  } cases[] = {
      {"stamped", stamp + "\nERROR: no list\n", ScheduledRunLog::Failure{"no list", failed}},
      {"stamped, then a good night's warning", stamp + "\nERROR: no list\nWARNING: filters file f could not be read\n",
       ScheduledRunLog::Failure{"no list", failed}},
      {"several error lines of one run", stamp + "\nERROR: first\nERROR: second\n",
       ScheduledRunLog::Failure{"second", failed}},
      {"the stamp of an earlier run only", stamp + "\nERROR: old\nWARNING: w\nERROR: unstamped\nWARNING: later\n",
       std::nullopt},
      {"unstamped, nothing after it", "WARNING: w\nERROR: unstamped\n", ScheduledRunLog::Failure{"unstamped", written}},
      {"unstamped, then a later warning", "ERROR: unstamped\nWARNING: w\n", std::nullopt},
      {"a stamp that is no time", "the scheduled run failed at soon\nERROR: x\nWARNING: w\n", std::nullopt},
      {"a carriage return", stamp + "\r\nERROR: crlf\r\nWARNING: w\r\n", ScheduledRunLog::Failure{"crlf", failed}},
      {"no error", stamp + "\nWARNING: w\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ScheduledRunLog::lastFailureIn(c.text, written), c.expected);
  }
}

// A start line reads back whole, whatever bytes the folder's name holds,
// and a failure after it carries the folder its run archived into.
TEST(ScheduledRunLog, AStartLineNamesItsRunAndTheFailureAfterIt) {
  const ScheduledRunLog::Start start{TimePoint::fromSeconds(1'780'000'000), "11111111-2222", "/media/ann/Disk \"A\"\nB",
                                     4242, "boot-1"};
  const std::string line = ScheduledRunLog::startLine(start);
  EXPECT_EQ(line.find('\n'), std::string::npos);
  EXPECT_EQ(ScheduledRunLog::parseStart(line), start);
  EXPECT_FALSE(ScheduledRunLog::parseStart("the scheduled run started at 2026-05-28T20:26:40Z {"));
  EXPECT_FALSE(ScheduledRunLog::parseStart("ERROR: " + line));

  const std::string failed = line + "\n" + ScheduledRunLog::stampLine(start.at + 5) + "\nERROR: the list is gone\n";
  const auto failure = ScheduledRunLog::lastFailureIn(failed, start.at + 9);
  ASSERT_TRUE(failure);
  EXPECT_EQ(failure->archiveRoot, start.archiveRoot);
  EXPECT_FALSE(failure->unfinished);
  // A later start with nothing after it is the last start.
  ScheduledRunLog::Start next = start;
  next.at = start.at + 86400;
  EXPECT_EQ(ScheduledRunLog::lastStartIn(failed + ScheduledRunLog::startLine(next) + "\n"), next);
  // A failure of an earlier version, with no start before it, names no folder.
  const auto old = ScheduledRunLog::lastFailureIn(ScheduledRunLog::stampLine(start.at) + "\nERROR: x\n", start.at);
  ASSERT_TRUE(old);
  EXPECT_FALSE(old->archiveRoot);
}

}  // namespace
}  // namespace tessaly
