#include "ingest/LiveDatabaseCopies.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <system_error>

#include "platform/PlatformPaths.h"

namespace tessaly {
namespace {

thread_local LiveDatabaseCopies* currentCopies = nullptr;

// A file by its device and inode where it exists, else its path with its
// links and dots resolved as far as it exists: so that two spellings of one
// database (a link, "./", a bind mount) share one copy.
std::string resolved(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0)
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::error_code failed;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, failed);
  return failed ? path : real.string();
}

}  // namespace

LiveDatabaseCopies::Key LiveDatabaseCopies::keyOf(const DatabaseFiles& database) {
  return Key{resolved(database.database), resolved(database.logPath()), resolved(database.journalPath())};
}

LiveDatabaseCopies::Use::Use(LiveDatabaseCopies& copies) : outer_(currentCopies) { currentCopies = &copies; }

LiveDatabaseCopies::Use::~Use() { currentCopies = outer_; }

std::shared_ptr<const LiveDatabaseCopy> LiveDatabaseCopies::toRead(const DatabaseFiles& database) {
  LiveDatabaseCopies* const set = currentCopies;
  if (set == nullptr) {
    if (!LiveDatabaseCopy::isNeeded(database)) return nullptr;
    return std::make_shared<const LiveDatabaseCopy>(
        LiveDatabaseCopy::take(database, PlatformPaths::temporaryFolder()));
  }
  // Held while a copy is taken, so that two threads of one run never copy
  // the same database twice.
  const std::lock_guard<std::mutex> held(set->lock_);
  const Key key = keyOf(database);
  if (const auto kept = set->copies_.find(key); kept != set->copies_.end()) return kept->second;
  if (!LiveDatabaseCopy::isNeeded(database)) return nullptr;
  // Kept for the run, which opens it again and again.
  LiveDatabaseCopy taken = LiveDatabaseCopy::take(database, PlatformPaths::temporaryFolder());
  taken.keepLogIndex();
  auto copy = std::make_shared<const LiveDatabaseCopy>(std::move(taken));
  set->copies_.emplace(key, copy);
  return copy;
}

bool LiveDatabaseCopies::holdsAny() {
  const std::lock_guard<std::mutex> held(lock_);
  return !copies_.empty();
}

void LiveDatabaseCopies::keepOnly(const std::vector<DatabaseFiles>& stillRead) {
  std::set<Key> kept;
  for (const DatabaseFiles& database : stillRead) kept.insert(keyOf(database));
  const std::lock_guard<std::mutex> held(lock_);
  std::erase_if(copies_, [&](const auto& entry) { return kept.count(entry.first) == 0; });
}

}  // namespace tessaly
