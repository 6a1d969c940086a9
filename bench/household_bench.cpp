// A household's nothing-new night against one computer's, at 300,000
// messages (Release build).
//
//   bench_household_bench [messages=300000] [folder]
//
// One computer: its Messages database archived once, then nightly runs with
// nothing new. A household: two computers of one owner, the second set up
// from a copy of the first's database, each with its own source list and
// machine id, archiving in turns into one archive under the same source id;
// each keeps its own record of how far it read. The median of five nights
// of each (the household's over both computers' runs) and their ratio
// against the goal of 1.2 are printed.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ingest/FilterSet.h"
#include "ingest/IngesterRegistry.h"
#include "run/VorpEngine.h"
#include "settings/SourceRegistry.h"
#include "support/ArchiveRunTest.h"
#include "support/MessagesFixture.h"

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

constexpr double kGoal = 1.2;
constexpr int kNights = 5;

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One computer's list: its Messages folder under the one id the app gives it.
std::shared_ptr<SourceRegistry> listOf(const std::string& settings, const std::string& messages) {
  fs::create_directories(settings);
  auto registry = std::make_shared<SourceRegistry>(settings + "/sources.json", std::vector<Source>{});
  registry->add(test::makeSource("local-messages", "owner", messages, SourceFormat::macosMessagesFolder));
  registry->save();
  return registry;
}

// A nightly run of one computer into `dest`, as the timer starts it; its
// wall time, and whether it read nothing.
double night(const std::shared_ptr<SourceRegistry>& registry, const std::string& dest, const std::string& machine,
             int64_t& read) {
  VorpEngine engine(registry, dest, IngesterRegistry::standard(), nullptr, FilterSet{});
  VorpEngine::RunOptions options;
  options.persist = true;
  options.copyAttachments = true;
  options.verifySampleLimit = 50;
  options.machineID = machine;
  const auto start = std::chrono::steady_clock::now();
  const CoverageReport report = engine.run(options);
  const double seconds = secondsSince(start);
  read = report.totalRowsRead;
  return seconds;
}

double median(std::vector<double> times) {
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t messages = argc > 1 ? std::atoll(argv[1]) : 300000;
  const std::string folder = argc > 2 ? argv[2] : (fs::temp_directory_path() / "tessaly-household-bench").string();
  fs::remove_all(folder);
  const std::string messagesA = folder + "/a/Messages";
  const std::string messagesB = folder + "/b/Messages";

  // Generated in a child, so that its memory is not this process's.
  const pid_t child = fork();
  if (child == 0) {
    fixture::MessagesDatabaseOptions generated;
    generated.messageCount = messages;
    generated.conversationCount = 200;
    generated.attachmentCount = messages / 100;
    generated.attachmentBytes = 512;
    fixture::generateMessagesFolder(messagesA, generated);
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "generation failed\n");
    return 1;
  }
  fs::create_directories(messagesB);
  fs::copy(messagesA, messagesB, fs::copy_options::recursive);
  const auto listA = listOf(folder + "/a/settings", messagesA);
  const auto listB = listOf(folder + "/b/settings", messagesB);

  int64_t read = 0;
  // One computer: a first run, then nothing-new nights.
  const std::string alone = folder + "/alone";
  fs::create_directories(alone);
  night(listA, alone, "desk", read);
  std::vector<double> aloneTimes;
  int64_t aloneRead = 0;
  for (int i = 0; i < kNights; ++i) {
    aloneTimes.push_back(night(listA, alone, "desk", read));
    aloneRead += read;
  }

  // A household: each computer's first run, then nights in turns.
  const std::string shared = folder + "/shared";
  fs::create_directories(shared);
  night(listA, shared, "desk", read);
  night(listB, shared, "laptop", read);
  std::vector<double> householdTimes;
  int64_t householdRead = 0;
  for (int i = 0; i < kNights; ++i) {
    householdTimes.push_back(night(listA, shared, "desk", read));
    householdRead += read;
    householdTimes.push_back(night(listB, shared, "laptop", read));
    householdRead += read;
  }

  const double one = median(aloneTimes);
  const double household = median(householdTimes);
  std::printf("nothing-new night of one computer at %lld messages: %.3f s (median of %d; rows read %lld)\n",
              static_cast<long long>(messages), one, kNights, static_cast<long long>(aloneRead));
  std::printf("nothing-new night of each of two computers sharing the archive: %.3f s (median of %d; rows read %lld)\n",
              household, 2 * kNights, static_cast<long long>(householdRead));
  std::printf("household / one computer = %.2f (goal <= %.1f)\n", household / one, kGoal);
  fs::remove_all(folder);
  return 0;
}
