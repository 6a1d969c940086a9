/*
 * Makes bulk data for benchmarks, as a plain file or a database, and reads peak memory use.
 */
#include "support/BenchData.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "store/VorpStore.h"

namespace tessaly::bench {

void writeIncompressibleFile(const std::string& path, int64_t mib) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 random(42);
  // 131072 words of 8 bytes make 1 MiB, so each pass of the outer loop writes one mebibyte.
  std::vector<uint64_t> block(1 << 17);
  for (int64_t i = 0; i < mib; ++i) {
    for (uint64_t& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

void writeFillerDatabase(const std::string& path, int64_t mib) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) std::filesystem::create_directories(parent);
  // A real archive, made by the store (a backup opens it for its identity),
  // then filled beside its own tables.
  { VorpStore store(path); }
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // One transaction spans all the inserts; otherwise each row would be a commit of its own.
  sqlite3_exec(db, "CREATE TABLE bench_filler(id INTEGER PRIMARY KEY, body BLOB); BEGIN;", nullptr, nullptr, nullptr);
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO bench_filler(body) VALUES (randomblob(4000))", -1, &insert, nullptr);
  // 256 rows of 4000 bytes are 1024000 bytes, a little under 1 MiB before the space SQLite adds
  // around them.
  for (int64_t i = 0; i < mib * 256; ++i) {
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  sqlite3_exec(db, "COMMIT; PRAGMA wal_checkpoint(TRUNCATE);", nullptr, nullptr, nullptr);
  sqlite3_close(db);
}

double peakMiB(int who) {
  rusage usage{};
  ::getrusage(who, &usage);
  // Linux gives ru_maxrss in KiB, so 204800 becomes 200 MiB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace tessaly::bench
