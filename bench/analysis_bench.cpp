// Deletion safety at scale: one owner's archive of 1,000,000 messages from 10
// sources (each message held by one to three of them) with 50,000
// attachment rows whose objects are present, judged for all 10 sources.
//
//   bench_analysis_bench [messages] [attachments] [folder]
//
// A folder given as the third argument keeps the generated archive (and
// reuses it when it is already there) so repeated runs skip generation.
// The floor is the same per-source counting statements run straight through
// SQLite on the same file, with no analysis around them: the analysis cannot
// be faster than the reads it rests on. The archive is generated in a child
// process so that the peak memory printed is the analysis's own.
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/FileSystem.h"
#include "analysis/DeletionSafetyAnalyzer.h"
#include "store/VorpStore.h"

namespace {

using namespace tessaly;
using Clock = std::chrono::steady_clock;

constexpr int kSources = 10;
constexpr int64_t kBatch = 5000;

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long peakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

std::string sourceID(int i) {
  return "src-" + std::to_string(i);
}

std::string hashOf(int64_t i) {
  char text[40];
  std::snprintf(text, sizeof text, "%032llx", static_cast<unsigned long long>(i * 0x9E3779B97F4A7C15ULL));
  return text;
}

// Which sources held row i: one to three of them.
std::vector<std::string> holders(int64_t i) {
  std::vector<std::string> out{sourceID(static_cast<int>(i % kSources))};
  if (i % 3 != 0) out.push_back(sourceID(static_cast<int>((i + 1) % kSources)));
  if (i % 7 == 0) out.push_back(sourceID(static_cast<int>((i + 5) % kSources)));
  return out;
}

void generate(const std::string& root, int64_t messages, int64_t attachments) {
  VorpStore store(root + "/bench/vorp.db");
  for (int64_t first = 0; first < messages; first += kBatch) {
    std::vector<VorpMessage> batch;
    for (int64_t i = first; i < std::min(first + kBatch, messages); ++i) {
      VorpMessage m;
      m.guid = "m-" + std::to_string(i);
      m.owner = "bench";
      m.date = TimePoint::fromSeconds(1400000000.0 + static_cast<double>(i) * 300);
      m.text = "message " + std::to_string(i);
      m.seenIn = holders(i);
      batch.push_back(std::move(m));
    }
    store.mergeBatch(batch);
  }
  const AttachmentStore objects(root + "/bench/attachments");
  AttachmentStore::Manifest manifest;
  for (int64_t first = 0; first < attachments; first += kBatch) {
    std::vector<VorpAttachment> batch;
    for (int64_t i = first; i < std::min(first + kBatch, attachments); ++i) {
      VorpAttachment a;
      a.guid = "a-" + std::to_string(i);
      a.owner = "bench";
      a.seenIn = holders(i);
      batch.push_back(std::move(a));
    }
    store.mergeBatch(batch);
  }
  store.exec("BEGIN;");
  for (int64_t i = 0; i < attachments; ++i) {
    const std::string hash = hashOf(i);
    // Half the hashes are recorded in the store, half only in the manifest.
    if (i % 2 == 0) {
      store.setAttachmentHash("a-" + std::to_string(i), hash);
    } else {
      manifest.entries[hash] = AttachmentStore::Entry{hash, 1, std::nullopt, std::nullopt, "bench",
                                                      {"a-" + std::to_string(i)}, {}};
    }
    const std::string path = objects.objectPath(hash);
    FileSystem::createFolders(path.substr(0, path.rfind('/')));
    FileSystem::writeAtomically(path, "x");
  }
  store.exec("COMMIT;");
  objects.saveManifest(manifest);
}

// The three counting statements per source, straight through SQLite.
double floorSeconds(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  const char* statements[] = {
      "SELECT COUNT(*), SUM(CASE WHEN seen_in NOT LIKE '%,%' THEN 1 ELSE 0 END) FROM message "
      "WHERE instr(',' || seen_in || ',', ',' || ? || ',') > 0",
      "SELECT COUNT(*), SUM(CASE WHEN seen_in NOT LIKE '%,%' THEN 1 ELSE 0 END) FROM attachment "
      "WHERE instr(',' || seen_in || ',', ',' || ? || ',') > 0",
      "SELECT guid, content_hash FROM attachment WHERE instr(',' || seen_in || ',', ',' || ? || ',') > 0"};
  const auto start = Clock::now();
  int64_t rows = 0;
  for (int s = 0; s < kSources; ++s) {
    const std::string id = sourceID(s);
    for (const char* sql : statements) {
      sqlite3_stmt* st = nullptr;
      sqlite3_prepare_v2(db, sql, -1, &st, nullptr);
      sqlite3_bind_text(st, 1, id.c_str(), -1, SQLITE_TRANSIENT);
      while (sqlite3_step(st) == SQLITE_ROW) ++rows;
      sqlite3_finalize(st);
    }
  }
  const double seconds = secondsSince(start);
  sqlite3_close(db);
  return rows > 0 ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t messages = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const int64_t attachments = argc > 2 ? std::atoll(argv[2]) : 50000;
  const bool keep = argc > 3;
  std::string folder = keep ? std::string(argv[3])
                            : (std::filesystem::temp_directory_path() / "tessaly-analysis-bench-XXXXXX").string();
  if (!keep && ::mkdtemp(folder.data()) == nullptr) return 1;
  const bool reuse = keep && std::filesystem::exists(folder + "/bench/vorp.db");
  std::printf("archive: %s\nmessages: %lld from %d sources, attachments: %lld\n", folder.c_str(),
              static_cast<long long>(messages), kSources, static_cast<long long>(attachments));

  const auto generationStart = Clock::now();
  const pid_t child = reuse ? -1 : ::fork();
  if (child == 0) {
    generate(folder, messages, attachments);
    ::_exit(0);
  }
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  if (child == -1 && !reuse) return 1;
  if (!reuse && (!WIFEXITED(status) || WEXITSTATUS(status) != 0)) {
    std::fprintf(stderr, "generation failed\n");
    return 1;
  }
  std::printf("generated in %.1f s\n", secondsSince(generationStart));

  const std::string storePath = folder + "/bench/vorp.db";
  const double floor = floorSeconds(storePath);
  const long floorMemory = peakMemoryMiB();

  std::vector<Source> sources;
  for (int s = 0; s < kSources; ++s) {
    Source source;
    source.id = sourceID(s);
    source.owner = "bench";
    source.path = folder + "/missing-" + source.id;
    sources.push_back(source);
  }
  CoverageReport lastRun;
  for (int s = 0; s < kSources; ++s) {
    SourceCoverage e;
    e.sourceID = sourceID(s);
    e.owner = "bench";
    e.messagesIngested = messages / kSources;
    e.attachmentsSeen = attachments / kSources;
    e.reachable = true;
    lastRun.sources.push_back(e);
  }
  const SourceRegistry registry(folder + "/sources.json", sources);
  const auto start = Clock::now();
  const DeletionSafetyReport report = DeletionSafetyAnalyzer().analyze(
      registry, [&](const std::string&) { return std::make_shared<VorpStore>(storePath); },
      [&](const std::string&) { return AttachmentStore(folder + "/bench/attachments"); }, lastRun, false);
  const double seconds = secondsSince(start);
  const long memory = peakMemoryMiB();

  int64_t verified = 0;
  for (const auto& s : report.sources) verified += s.attachmentsHashVerified;
  std::printf("deletion safety: %.2f s for %zu sources (target < 5 s), %lld attachment rows verified\n", seconds,
              report.sources.size(), static_cast<long long>(verified));
  std::printf("floor (the same counting reads, raw SQLite): %.2f s; ratio %.2f\n", floor, seconds / floor);
  std::printf("peak memory: %ld MiB (before the analysis: %ld MiB; ratio %.2f)\n", memory, floorMemory,
              static_cast<double>(memory) / static_cast<double>(floorMemory));
  if (!keep) std::filesystem::remove_all(folder);
  return seconds < 5.0 ? 0 : 3;
}
