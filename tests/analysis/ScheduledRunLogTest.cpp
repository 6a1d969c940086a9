#include "analysis/ScheduledRunLog.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/FileSystem.h"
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

// What qxctl wrote for three nights: one that failed into the folder the
// job archived into before (its start line in the error log), a good one
// into the folder it archives into now (its start in the starts file), and
// one stopped by SIGTERM at shutdown before it had decided its computer, so
// before any start line of its own. The stopped night is of the folder it
// was started for, or of no folder known; never the earlier one's, which
// the app sets aside as the job installed before and hides the stop for.
TEST(ScheduledRunLog, ANightStoppedBeforeItsStartLineIsNotAnotherFoldersFailure) {
  test::TempDir dir;
  const std::string log = dir.file("ingest.error.log");
  const std::string starts = dir.file(ScheduledRunLog::kStartsFileName);
  const ScheduledRunLog::Start failedBefore{TimePoint::fromSeconds(1742355005), "m1", "/archive/Old", 7, "boot"};
  const ScheduledRunLog::Start good{TimePoint::fromSeconds(1742441405), "m1", "/archive/New", 8, "boot"};
  const TimePoint stoppedAt = TimePoint::fromSeconds(1742527805);
  test::writeFile(log, ScheduledRunLog::startLine(failedBefore) + "\n" +
                           ScheduledRunLog::stampLine(failedBefore.at) + "\nERROR: the list is gone\n" +
                           ScheduledRunLog::stampLine(stoppedAt) +
                           "\nERROR: the run was stopped (SIGTERM) before it finished: what it archived until then "
                           "is kept, and the next run goes on from there\n");
  test::writeFile(starts, ScheduledRunLog::startLine(good) + "\n");

  const ScheduledRunLog::Nights nights = ScheduledRunLog::lastNights(log);
  ASSERT_TRUE(nights.failure);
  EXPECT_EQ(nights.failure->at, stoppedAt);
  EXPECT_NE(nights.failure->archiveRoot, std::optional<std::string>(failedBefore.archiveRoot))
      << "the night stopped at shutdown is taken for a failure of the folder the job archived into before";
}

// A start goes to the starts file beside the error log the run's standard
// error is appended to; where standard error is no such log, to standard
// error itself. Read back, the later start of the two files is the last.
TEST(ScheduledRunLog, StartsAreKeptBesideTheErrorLog) {
  test::TempDir dir;
  const std::string log = dir.file("ingest.error.log");
  const std::string starts = dir.file(ScheduledRunLog::kStartsFileName);
  ScheduledRunLog::Start first{TimePoint::fromSeconds(1742355005), "m1", "/archive", 7, "boot"};
  ScheduledRunLog::Start second = first;
  second.at = TimePoint::fromSeconds(1742355009);
  const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(fd, 0);
  ScheduledRunLog::writeStart(fd, ScheduledRunLog::startLine(first));
  ::close(fd);
  EXPECT_EQ(FileSystem::readFile(log), "");
  EXPECT_EQ(FileSystem::readFile(starts), ScheduledRunLog::startLine(first) + "\n");
  EXPECT_EQ(ScheduledRunLog::lastNights(log).start, first);
  // An earlier build's start in the log, later than the file's; then the
  // file's later one.
  test::writeFile(log, ScheduledRunLog::startLine(second) + "\n");
  EXPECT_EQ(ScheduledRunLog::lastNights(log).start, second);
  test::writeFile(log, "");
  test::writeFile(starts, ScheduledRunLog::startLine(first) + "\n" + ScheduledRunLog::startLine(second) + "\n");
  EXPECT_EQ(ScheduledRunLog::lastNights(log).start, second);

  // Standard error that is another file (a run by hand) takes the line.
  const std::string other = dir.file("by-hand.log");
  const int elsewhere = ::open(other.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  ASSERT_GE(elsewhere, 0);
  ScheduledRunLog::writeStart(elsewhere, ScheduledRunLog::startLine(first));
  ::close(elsewhere);
  EXPECT_EQ(FileSystem::readFile(other), ScheduledRunLog::startLine(first) + "\n");
}

// A start line longer than the end of a log that is read at first (a
// folder of a long path, each of its bytes escaped, say) is read whole: in
// the starts file, and in the error log, where a failed night's start line
// names the folder of the failure after it.
TEST(ScheduledRunLog, AStartLineOfAnyLengthIsReadWhole) {
  test::TempDir dir;
  const std::string log = dir.file("ingest.error.log");
  const std::string starts = dir.file(ScheduledRunLog::kStartsFileName);
  const ScheduledRunLog::Start earlier{TimePoint::fromSeconds(1742355005), "m1", "/media/ann/Earlier", 7, "boot"};
  std::string earlierNights;
  while (earlierNights.size() < 100 * 1024)
    earlierNights += ScheduledRunLog::startLine(earlier) + "\n" + ScheduledRunLog::stampLine(earlier.at) +
                     "\nERROR: the earlier folder is missing\n";
  struct Case {
    const char* name;
    std::string folder;
  } cases[] = {
      {"a folder of 4,000 bytes", "/media/ann/" + std::string(4000, 'a')},
      {"a folder of 70 KiB", "/media/ann/" + std::string(70 * 1024, 'b')},
      {"100 KiB of bytes each escaped", "/media/ann/" + std::string(100 * 1024, '\x01')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScheduledRunLog::Start night = earlier;
    night.at = earlier.at + 86400;
    night.archiveRoot = c.folder;
    const std::string line = ScheduledRunLog::startLine(night);
    // Compared as truths: the folders are too long to print.
    test::writeFile(starts, earlierNights + line + "\n");
    test::writeFile(log, earlierNights);
    EXPECT_TRUE(ScheduledRunLog::lastNights(log).start == night);
    test::writeFile(starts, "");
    test::writeFile(log, earlierNights + line + "\n" + ScheduledRunLog::stampLine(night.at) + "\nERROR: stopped\n");
    const ScheduledRunLog::Nights nights = ScheduledRunLog::lastNights(log);
    EXPECT_TRUE(nights.start == night);
    ASSERT_TRUE(nights.failure);
    EXPECT_EQ(nights.failure->sentence, "stopped");
    EXPECT_TRUE(nights.failure->archiveRoot == c.folder);
  }
}

// Before the first night, the logs are made and room is set aside in each,
// so a night on a disk that is already full can still write its lines; what
// a log holds is kept, and a missing folder is not made.
TEST(ScheduledRunLog, RoomIsSetAsideBeforeTheFirstNight) {
  test::TempDir dir;
  const std::string logs = dir.file("logs");
  ScheduledRunLog::setAsideRoom(logs);
  EXPECT_FALSE(std::filesystem::exists(logs));
  std::filesystem::create_directories(logs);
  test::writeFile(logs + "/ingest.error.log", "ERROR: earlier\n");
  ScheduledRunLog::setAsideRoom(logs);
  EXPECT_EQ(FileSystem::readFile(logs + "/ingest.error.log"), "ERROR: earlier\n");
  EXPECT_EQ(FileSystem::readFile(logs + "/" + ScheduledRunLog::kStartsFileName), "");
  // Blocks held past the end, where the file system can set them aside.
  const int probe = ::open(dir.file("probe").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(probe, 0);
  const bool canSetAside = ::fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  ::close(probe);
  if (!canSetAside) GTEST_SKIP() << "this file system sets no room aside";
  for (const std::string name : {"ingest.error.log", ScheduledRunLog::kStartsFileName}) {
    struct stat st {};
    ASSERT_EQ(::stat((logs + "/" + name).c_str(), &st), 0);
    EXPECT_GE(st.st_blocks * 512, ScheduledRunLog::kSetAsideBytes) << name;
  }
}

}  // namespace
}  // namespace tessaly
