// Wall time of whole `qxctl status` and `qxctl search` processes on an
// archive of many messages (default 1,000,000).
//
//   bench_qxctl_bench [messages=1000000] [folder]
//
// Builds the archive once through the store's own merges, then starts each
// command 10 times and prints the median and the slowest run.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ingest/IngesterRegistry.h"
#include "run/VorpEngine.h"
#include "store/VorpStore.h"

// Seeds a throwaway archive in this process, then measures the command line tool from outside as
// separate processes, so start-up and opening the archive count in each figure. The store must be
// filled, indexed and closed, and the status written, before the first timed run. Targets are only
// printed beside the results: a slow run does not change the exit code.
extern char** environ;

using namespace tessaly;
namespace fs = std::filesystem;

namespace {

double runOnce(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The pointers borrow from args, whose strings must stay unchanged until the spawn below has
  // returned.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only the child's standard output is discarded, which keeps it out of the printed figures; its
  // error output still shows.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  // argv[0] is used as a path, with no PATH lookup. Failure comes back as a nonzero return value
  // and ends the whole bench.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "could not start %s\n", argv[0]);
    std::exit(1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  posix_spawn_file_actions_destroy(&actions);
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

void time(const char* label, const std::vector<std::string>& args, double targetMs) {
  std::vector<double> ms;
  for (int i = 0; i < 10; ++i) ms.push_back(runOnce(args));
  std::sort(ms.begin(), ms.end());
  // With ten sorted runs, index 5 is the sixth fastest, the upper of the two middle values.
  std::printf("%s: median %.1f ms, slowest %.1f ms (target < %.0f ms)\n", label, ms[ms.size() / 2], ms.back(),
              targetMs);
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t messages = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const std::string folder = argc > 2 ? argv[2] : (fs::temp_directory_path() / "tessaly-qxctl-bench").string();
  // Whatever the folder held is deleted here and again at the end, so a folder passed as an
  // argument must hold nothing worth keeping.
  fs::remove_all(folder);
  const std::string dest = folder + "/archive";

  {
    // The enclosing block destroys the store before the status is written and the timed processes
    // start.
    VorpStore store(dest + "/owner/vorp.db");
    std::vector<VorpMessage> batch;
    for (int64_t i = 0; i < messages; ++i) {
      VorpMessage m;
      m.guid = std::string("G").append(std::to_string(i));
      m.owner = "owner";
      // Every 100,000th message holds a rare word: at most 20 hits at 1M.
      std::string text(i % 100000 == 7 ? "the zephyrquill arrived " : "see you at the station ");
      m.text = text.append(std::to_string(i));
      m.rawDate = 700000000 + i * 60;
      // Both dates name one instant, a minute apart per message: i = 0 gives 700000000 and
      // 1678307200.
      m.date = TimePoint::fromSeconds(978307200.0 + static_cast<double>(m.rawDate));
      m.handle = std::string("+1555").append(std::to_string(1000000 + i % 20000));
      m.seenIn = {"mac"};
      batch.push_back(std::move(m));
      if (batch.size() == 5000) {
        store.mergeBatch(batch);
        batch.clear();
      }
    }
    // Merges the remainder below 5,000; at 1,000,000 messages the loop has already merged 200 full
    // batches and this one is empty.
    store.mergeBatch(batch);
    store.rebuildSearchIndex();
  }
  // No scan runs here, so the total is filled in by hand.
  CoverageReport report;
  report.generatedAt = TimePoint::now();
  report.totalUniqueMessages = messages;
  report.filteredOut = 0;
  VorpEngine(std::make_shared<SourceRegistry>(folder + "/sources.json", std::vector<Source>{}), dest,
             IngesterRegistry::standard(), nullptr, {})
      .writeStatus(report, std::nullopt);
  std::printf("archive of %lld messages ready\n", static_cast<long long>(messages));

  time("qxctl status", {QXCTL_PATH, "status", "--dest", dest}, 50);
  time("qxctl search (rare word)", {QXCTL_PATH, "search", "--dest", dest, "--owner", "owner", "--query", "zephyrquill"},
       100);
  fs::remove_all(folder);
  return 0;
}
