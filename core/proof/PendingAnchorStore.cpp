#include "proof/PendingAnchorStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/RemovableVolume.h"
#include "common/Path.h"
#include "proof/SealError.h"
#include "settings/ConfigFile.h"
#include "settings/SettingsLayout.h"

namespace tessaly {
namespace {

// Every holder only reads and writes one small file while it has the lock.
constexpr double kLockWaitSeconds = 10;

std::string describe(const std::exception& e) {
  const std::string text = e.what();
  return text.empty() ? "unknown error" : text;
}

// Whether the seal file is certainly gone: nothing at the path, in a folder
// that is there, on a volume that is mounted. A folder that cannot be found
// may be on a drive that is not attached (as may one under the leftover
// folder of an unmounted volume), and a file that cannot be read may be
// readable later.
bool sealFileIsGone(const std::string& sealPath) {
  struct stat info {};
  if (::stat(sealPath.c_str(), &info) == 0 || errno != ENOENT) return false;
  const std::string folder = Path::parent(sealPath);
  if (!FileSystem::isFolder(folder.empty() ? std::string(".") : folder)) return false;
  // Through a link too: the folder it leads to may be an unattached drive's.
  for (const std::string& volume : RemovableVolume::volumeFolders(sealPath))
    if (!volume.empty() && !RemovableVolume::isMounted(volume)) return false;
  return true;
}

enum class Fate { anchored, failed, dropped, waiting };

struct Visited {
  PendingAnchor entry;
  Fate fate = Fate::waiting;
  std::string error;
};

}  // namespace

PendingAnchorStore::PendingAnchorStore(const std::string& applicationSupportDir, Clock now, SystemLog log)
    : path_(SettingsLayout(applicationSupportDir).pendingAnchorsPath()),
      lockPath_(path_ + ".lock"),
      now_(now ? std::move(now) : Clock(TimePoint::now)),
      log_(std::move(log)) {}

PendingAnchorsFile PendingAnchorStore::load() const {
  return ConfigFile::load<PendingAnchorsFile>(path_).value().value_or(PendingAnchorsFile{});
}

int64_t PendingAnchorStore::count() const { return static_cast<int64_t>(load().pending.size()); }

std::optional<std::string> PendingAnchorStore::update(const std::function<void(PendingAnchorsFile&)>& change) const {
  try {
    const std::string folder = Path::parent(path_);
    if (!folder.empty()) FileSystem::createFolders(folder, FileSystem::privateFolderMode);
    const FileSystem::FileLock lock =
        FileSystem::FileLock::acquire(lockPath_, kLockWaitSeconds, FileSystem::privateFileMode);
    FileSystem::removeLeftoverTemporaries(path_);
    const ConfigFile::LoadOutcome<PendingAnchorsFile> outcome = ConfigFile::load<PendingAnchorsFile>(path_);
    PendingAnchorsFile file = outcome.value().value_or(PendingAnchorsFile{});
    change(file);
    // Refuses (throws) when the file on disk could not be read.
    ConfigFile::save(file, path_, outcome.blocksWriting());
    return std::nullopt;
  } catch (const std::exception& e) {
    // A queue that cannot be saved loses this change only; the seal itself
    // stays valid, and the caller gets its result and this reason.
    return describe(e);
  }
}

std::optional<std::string> PendingAnchorStore::record(const std::string& sealPath, const SealFile& seal,
                                                      const std::string& error) const {
  // The retry runs later from another folder (the app, a later command): a
  // path taken relative to this one's would name nothing there.
  std::string absolute = sealPath;
  try {
    absolute = std::filesystem::absolute(sealPath).lexically_normal().string();
  } catch (const std::exception&) {
    // No working folder to resolve against: the path as given.
  }
  return update([&](PendingAnchorsFile& file) {
    // One entry per seal file: the same bytes exported again elsewhere get an
    // entry of their own, so every seal of them is anchored in the end.
    for (PendingAnchor& entry : file.pending) {
      if (entry.exportSha256 == seal.exportSha256 && entry.sealPath == absolute) {
        entry.attempts += 1;
        entry.lastError = error;
        // The seal written there now binds this head: the retry anchors it.
        entry.manifestHead = seal.manifestHead;
        return;
      }
    }
    file.pending.push_back(PendingAnchor{absolute, seal.exportSha256, seal.manifestHead, now_(), 1, error});
  });
}

PendingAnchorStore::AnchorResult PendingAnchorStore::anchorOrDefer(const std::string& sealPath, const SealFile& seal,
                                                                   const SealAnchorClient& client) const {
  std::string problem;
  try {
    return AnchorResult{client.anchorSeal(sealPath), std::nullopt, std::nullopt};
  } catch (const std::exception& e) {
    problem = describe(e);
  } catch (...) {
    problem = "unknown error";
  }
  // A build that names no seal server (or none whose receipts it can
  // check) would never add an anchor: nothing is queued to wait for one.
  if (client.baseURL().empty() || !client.checksReceipts()) return AnchorResult{seal, problem, std::nullopt};
  std::optional<std::string> notRecorded = record(sealPath, seal, problem);
  try {
    log_.info("seal anchor deferred: " + problem);
  } catch (...) {
  }
  return AnchorResult{seal, problem, std::move(notRecorded)};
}

PendingAnchorStore::RetryOutcome PendingAnchorStore::retry(const SealAnchorClient& client, bool force) const {
  RetryOutcome outcome;
  // A snapshot without the lock: the file is only ever replaced whole.
  const PendingAnchorsFile snapshot = load();
  if (snapshot.pending.empty()) return outcome;
  if (!force && snapshot.lastRetryAt && now_() < *snapshot.lastRetryAt + throttle) {
    outcome.remaining = static_cast<int64_t>(snapshot.pending.size());
    outcome.throttled = true;
    return outcome;
  }

  // The network part, one entry after another, with no lock held.
  std::vector<Visited> visited;
  for (const PendingAnchor& entry : snapshot.pending) {
    Visited v{entry, Fate::waiting, {}};
    std::optional<SealFile> seal;
    try {
      seal = SealFile::decode(FileSystem::readFile(entry.sealPath));
    } catch (const SealError&) {
      v.fate = Fate::dropped;  // the path holds something that is no seal
    } catch (const std::exception&) {
      v.fate = sealFileIsGone(entry.sealPath) ? Fate::dropped : Fate::waiting;
    }
    if (seal) {
      // A seal whose export or manifest head is not the one recorded was
      // changed while it waited: anchoring it would vouch for what was
      // never sealed here.
      if (seal->anchor || seal->exportSha256 != entry.exportSha256 || seal->manifestHead != entry.manifestHead) {
        v.fate = Fate::dropped;
      } else {
        ++outcome.attempted;
        try {
          client.anchorSeal(entry.sealPath);
          v.fate = Fate::anchored;
          ++outcome.anchored;
        } catch (const std::exception& e) {
          v.fate = Fate::failed;
          v.error = describe(e);
        } catch (...) {
          v.fate = Fate::failed;
          v.error = "unknown error";
        }
      }
    }
    if (v.fate == Fate::dropped) ++outcome.dropped;
    visited.push_back(std::move(v));
  }

  // The results go into the queue as it is now: entries recorded meanwhile
  // (by another process, say) stay.
  int64_t keptFromSnapshot = 0;
  for (const Visited& v : visited) {
    if (v.fate == Fate::failed || v.fate == Fate::waiting) ++keptFromSnapshot;
  }
  int64_t remaining = keptFromSnapshot;
  const TimePoint passEnd = now_();
  const bool saved = !update([&](PendingAnchorsFile& file) {
    std::vector<PendingAnchor> kept;
    for (PendingAnchor& entry : file.pending) {
      const Visited* match = nullptr;
      for (const Visited& v : visited) {
        if (v.entry.exportSha256 == entry.exportSha256 && v.entry.sealPath == entry.sealPath) {
          match = &v;
          break;
        }
      }
      if (match && (match->fate == Fate::anchored || match->fate == Fate::dropped)) continue;
      if (match && match->fate == Fate::failed) {
        entry.attempts += 1;
        entry.lastError = match->error;
      }
      kept.push_back(std::move(entry));
    }
    file.pending = std::move(kept);
    file.lastRetryAt = passEnd;
    remaining = static_cast<int64_t>(file.pending.size());
  });
  outcome.remaining = saved ? remaining : keptFromSnapshot;
  return outcome;
}

}  // namespace tessaly
