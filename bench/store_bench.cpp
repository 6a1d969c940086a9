// Archive store at scale: builds a synthetic owner (by default 1,000,000
// messages across 20,000 conversations, in the batches of an owner's first
// run), then times merges of new and of already-stored rows (from a second
// source, then from that source again), the full-text rebuild, thread pages,
// searches and a presence read, and prints peak memory.
//
//   bench_store_bench [messages] [folder|-] [cache KiB]
//
// The folder defaults ("-") to a fresh one under the temporary folder and is
// removed at the end; a given folder is left in place. A cache size replaces
// SQLite's default page cache of the store's connection, to show how much of
// the merge cost is pages read back from the file system.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "platform/FileSystem.h"
#include "store/VorpStore.h"

namespace {

using tessaly::TimePoint;
using tessaly::VorpMessage;
using tessaly::VorpStore;
using Clock = std::chrono::steady_clock;

constexpr int64_t batchSize = 5000;
constexpr int64_t conversationCount = 20000;
constexpr int64_t rareHits = 500;
const char* const rareWord = "quetzalcoatl";
const std::string owner = "bench";

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Median of several runs, in milliseconds.
double medianMillis(int runs, const std::function<void()>& body) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    const auto start = Clock::now();
    body();
    times.push_back(secondsSince(start) * 1000);
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The same sequence of messages for the same seed, so a second pass meets
// exactly the rows of the first.
class Generator {
 public:
  explicit Generator(int64_t total) : total_(total) {
    vocabulary_.reserve(5000);
    std::mt19937_64 words(7);
    const char* letters = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 5000; ++i) {
      std::string w;
      const int length = 3 + static_cast<int>(words() % 7);
      for (int j = 0; j < length; ++j) w.push_back(letters[words() % 26]);
      vocabulary_.push_back(w);
    }
    vocabulary_[0] = "okay";  // the most frequent word
  }

  const std::string& commonWord() const { return vocabulary_[0]; }
  static std::string bigConversation() { return "+15550000000"; }

  std::vector<VorpMessage> batch(int64_t first, int64_t count, const std::string& source) {
    std::vector<VorpMessage> out;
    out.reserve(static_cast<size_t>(count));
    for (int64_t i = first; i < first + count; ++i) out.push_back(make(i, source));
    return out;
  }

 private:
  VorpMessage make(int64_t i, const std::string& source) {
    std::mt19937_64 r(static_cast<uint64_t>(i) * 0x9E3779B97F4A7C15ULL + 12345);
    VorpMessage m;
    char guid[40];
    std::snprintf(guid, sizeof guid, "%08X-%04X-%04X-%04X-%012llX", static_cast<unsigned>(r()),
                  static_cast<unsigned>(r() & 0xFFFF), static_cast<unsigned>(r() & 0xFFFF),
                  static_cast<unsigned>(r() & 0xFFFF), static_cast<unsigned long long>(r() & 0xFFFFFFFFFFFFULL));
    m.guid = guid;
    m.owner = owner;
    // Ten years of history in order, as a source streams it.
    const double start = 1400000000;
    m.date = TimePoint::fromSeconds(start + static_cast<double>(i) * (315360000.0 / static_cast<double>(total_)));
    m.rawDate = static_cast<int64_t>((m.date->secondsSince1970 - tessaly::referenceDateOffset) * 1e9);
    m.isFromMe = r() % 2 == 0;
    m.service = "iMessage";
    // One conversation holds a fifth of the history; the rest share the others.
    const int64_t conversation = r() % 5 == 0 ? 0 : 1 + static_cast<int64_t>(r() % (conversationCount - 1));
    char handle[24];
    std::snprintf(handle, sizeof handle, "+1555%07lld", static_cast<long long>(conversation));
    if (conversation % 4 == 3) {
      m.chatDisplayName = "Group " + std::to_string(conversation);
      m.chatIdentifier = "chat" + std::to_string(conversation);
      m.handle = handle;
    } else {
      m.chatIdentifier = handle;
      m.handle = handle;
    }
    std::string text;
    const int words = 3 + static_cast<int>(r() % 13);
    std::geometric_distribution<int> zipfish(0.02);
    for (int w = 0; w < words; ++w) {
      if (!text.empty()) text += ' ';
      text += vocabulary_[static_cast<size_t>(std::min(zipfish(r), 4999))];
    }
    // The rare word lands in exactly `rareHits` messages spread over the history.
    if (i % (total_ / rareHits) == 0) text += std::string(" ") + rareWord;
    m.text = text;
    m.seenIn = {source};
    return m;
  }

  int64_t total_;
  std::vector<std::string> vocabulary_;
};

// Pages the connection read from the file system and wrote to the log since
// the last call.
struct PageCounts {
  int misses = 0;
  int writes = 0;
};
PageCounts pageCounts(VorpStore& store) {
  PageCounts c;
  int high = 0;
  sqlite3_db_status(store.db(), SQLITE_DBSTATUS_CACHE_MISS, &c.misses, &high, 1);
  sqlite3_db_status(store.db(), SQLITE_DBSTATUS_CACHE_WRITE, &c.writes, &high, 1);
  return c;
}

long peakMemoryMiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  const int64_t total = argc > 1 ? std::atoll(argv[1]) : 1000000;
  if (total < batchSize || total % batchSize != 0) {
    std::fprintf(stderr, "messages must be a positive multiple of %lld\n", static_cast<long long>(batchSize));
    return 2;
  }
  std::string folder;
  const bool ownFolder = argc <= 2 || std::string(argv[2]) == "-";
  if (ownFolder) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "tessaly-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) return 1;
    folder = tmpl;
  } else {
    folder = argv[2];
  }
  const std::string path = folder + "/bench/vorp.db";
  std::printf(
      "store: %s\nmessages: %lld across %lld conversations; first load in batches of %lld, later merges "
      "in batches of %lld\n",
      path.c_str(), static_cast<long long>(total), static_cast<long long>(conversationCount),
      static_cast<long long>(VorpStore::bulkLoadBatchSize), static_cast<long long>(batchSize));

  auto store = std::make_shared<VorpStore>(path);
  if (argc > 3) store->exec("PRAGMA cache_size=-" + std::to_string(std::atoll(argv[3])) + ";");
  std::printf("page cache: %s\n", argc > 3 ? (std::string(argv[3]) + " KiB").c_str() : "SQLite's default");
  Generator generator(total);

  // Generating rows is timed apart so that the rates are the store's own.
  // The first load goes as an owner's first run takes it: without the
  // message indexes, which are built after the last batch (timed with it),
  // and in its larger batches.
  auto mergeAll = [&](const char* label, const std::string& source, bool firstLoad) {
    const int64_t rows = firstLoad ? VorpStore::bulkLoadBatchSize : batchSize;
    double seconds = 0;
    double indexSeconds = 0;
    int64_t inserted = 0, merged = 0;
    pageCounts(*store);
    if (firstLoad) {
      const auto start = Clock::now();
      store->beginBulkLoad();
      seconds += secondsSince(start);
    }
    for (int64_t first = 0; first < total; first += rows) {
      const std::vector<VorpMessage> batch = generator.batch(first, std::min(rows, total - first), source);
      const auto start = Clock::now();
      const VorpStore::BatchOutcome outcome = store->mergeBatch(batch);
      seconds += secondsSince(start);
      inserted += outcome.inserted;
      merged += outcome.merged;
    }
    if (firstLoad) {
      const auto start = Clock::now();
      store->endBulkLoad();
      indexSeconds = secondsSince(start);
      seconds += indexSeconds;
    }
    const PageCounts pages = pageCounts(*store);
    std::printf("%s: %.0f messages/s (%.1f s; inserted %lld, merged %lld) (target >= 60000 messages/s)\n", label,
                static_cast<double>(total) / seconds, seconds, static_cast<long long>(inserted),
                static_cast<long long>(merged));
    if (firstLoad) std::printf("  of which building the indexes: %.1f s\n", indexSeconds);
    // Per 5,000 rows whatever the batch, so that batch sizes compare.
    const double per = static_cast<double>(total) / static_cast<double>(batchSize);
    std::printf("  pages per %lld rows: %.0f read from the file system, %.0f written to the log\n",
                static_cast<long long>(batchSize), static_cast<double>(pages.misses) / per,
                static_cast<double>(pages.writes) / per);
  };
  // A source read whole again (its rows already stored) is merged at the
  // same floor as a first load: the phone's backup after the Mac's folder,
  // then the same source once more.
  mergeAll("merge new rows (first load, indexes built after)", "src-mac", true);
  mergeAll("merge stored rows again", "src-phone", false);
  mergeAll("merge stored rows again from the same source", "src-phone", false);

  auto start = Clock::now();
  store->rebuildSearchIndex();
  std::printf("full-text rebuild: %.2f s\n", secondsSince(start));

  const std::string big = Generator::bigConversation();
  const auto bigSize = store->conversations(owner).front();
  std::printf("largest conversation: %s, %lld messages; conversations: %zu\n", bigSize.key.c_str(),
              static_cast<long long>(bigSize.messageCount), store->conversations(owner).size());
  for (const int64_t offset : {int64_t{0}, int64_t{100000}}) {
    size_t rows = 0;
    const double ms = medianMillis(15, [&] { rows = store->messages(owner, big, 200, offset).size(); });
    std::printf("thread page at offset %lld: %.2f ms (%zu messages)\n", static_cast<long long>(offset), ms, rows);
  }

  for (const auto& [label, word, limit] :
       {std::tuple<const char*, std::string, int64_t>{"rare", rareWord, 1000},
        std::tuple<const char*, std::string, int64_t>{"common", generator.commonWord(), 200}}) {
    size_t hits = 0;
    const double ms = medianMillis(
        5, [&] { hits = store->search(word, owner, std::nullopt, std::nullopt, std::nullopt, limit).size(); });
    int64_t matches = 0;
    const double countMs = medianMillis(3, [&] { matches = store->searchCount(word, owner); });
    std::printf("search %s word \"%s\" (limit %lld): %.2f ms, %zu hits; count %lld in %.2f ms\n", label, word.c_str(),
                static_cast<long long>(limit), ms, hits, static_cast<long long>(matches), countMs);
  }

  VorpStore::SourcePresence presence;
  const double presenceMs = medianMillis(3, [&] { presence = store->presence("src-mac"); });
  std::printf("presence: %.1f ms (present %lld, unique %lld)\n", presenceMs, static_cast<long long>(presence.present),
              static_cast<long long>(presence.uniqueToSource));

  std::printf("database size: %.0f MiB\n", static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0));
  std::printf("peak memory: %ld MiB\n", peakMemoryMiB());

  store.reset();
  if (ownFolder) tessaly::FileSystem::removeAll(folder);
  return 0;
}
