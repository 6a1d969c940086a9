#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaly {

// What one archiving run is asked to do. Its own header, so that the run's
// steps can take it without including the engine that runs them.
struct RunOptions {
  std::optional<int64_t> limitPerSource;  // row limit per source; the read is then incomplete
  bool fullRescan = false;                // read every source from the beginning
  bool copyAttachments = false;           // copy files into the attachment store (persisting runs)
  std::optional<int64_t> verifySampleLimit;
  bool persist = false;  // false: work in a scratch folder removed at the end
  std::optional<std::string> machineID;
  // False for the scheduled run: a missing archive root is then an error
  // (VorpError::archiveMissing) and not made afresh, since the root it was
  // installed for may have been moved, and a new empty archive in its place
  // would pass for it.
  bool createRoot = true;
  // True for a run that must not start an owner's archive afresh where the
  // source list says that owner's sources were read before (the app's
  // scans, until the user chooses to start a new archive there): such a run
  // throws the same VorpError::archiveMissing the scheduled run does, before
  // it makes anything, the archive root included. Implied by a false
  // createRoot.
  bool refuseMovedArchives = false;
  // How long a persisting run waits for another run holding the archive
  // before it fails (the scheduled run: every computer's timer starts at
  // one time); 0 fails at once. `onWaitingForRunLock` is told, with one
  // line, when the run starts to wait.
  double runLockWaitSeconds = 0;
  std::function<void(const std::string&)> onWaitingForRunLock;
  // How long a persisting run whose archive root lies on a removable
  // volume that is not mounted waits for it to be mounted before it fails
  // (the nightly run: a night caught up at login starts before the desktop
  // mounts the disk); 0 fails at once. `onWaitingForArchiveDisk` is told,
  // with one line, when the run starts to wait.
  double archiveDiskWaitSeconds = 0;
  std::function<void(const std::string&)> onWaitingForArchiveDisk;
  // Told the id this computer archives as once it is decided, before the
  // run waits for the archive or reads anything (the nightly run notes its
  // start under it, so a night killed later is known as this computer's).
  std::function<void(const std::string&)> onComputerDecided;
  // Told once a persisting run holds the archive, before it reads anything,
  // and whether it waited (for its disk or for another run) first: a run
  // before it may have written a report meanwhile, or in the very second
  // the nightly run noted its start in, and the nightly run notes its start
  // again after that report.
  std::function<void(bool waited)> onArchiveHeld;
  // Set from any thread to stop the run at its next safe point: between
  // two rows of a read or two copied files, never inside a commit. What
  // earlier owners finished stays archived with their watermarks moved;
  // the owner in progress keeps what it committed, its watermarks stay,
  // and no STATUS.json is written. The run then throws
  // VorpError::cancelled.
  std::shared_ptr<const std::atomic<bool>> cancel;
};

}  // namespace tessaly
