#pragma once

#include <string>

#include "backup/FolderHandle.h"

namespace tessaly {

// The lock a folder destination holds on one object while a large upload
// writes it, so that two computers (or two settings folders) uploading the
// same owner's archive to one shared folder never interleave: a file
// "<object>.lock" beside the object, created with O_EXCL, holding the
// computer, the process, the upload and the time it was taken. The holder
// touches it after every part. Another upload takes it over only when it is
// stale: untouched for staleAfterSeconds, or left by this computer by a
// process that is gone or by the very upload that now resumes. Otherwise
// taking it fails with BackupError::busy naming the holder.
class DestinationLock {
 public:
  static constexpr double staleAfterSeconds = 3600;

  // `folder` is the object's folder, `name` the object's file name.
  static DestinationLock acquire(const FolderHandle& folder, const std::string& name, const std::string& uploadID,
                                 double staleAfter = staleAfterSeconds);

  DestinationLock(DestinationLock&& other) noexcept;
  DestinationLock(const DestinationLock&) = delete;
  DestinationLock& operator=(const DestinationLock&) = delete;
  DestinationLock& operator=(DestinationLock&&) = delete;
  // Removes the lock file when it is still this one.
  ~DestinationLock();

  static std::string fileName(const std::string& name) { return name + ".lock"; }

  // Removes the lock on `name` when it was taken for the upload `uploadID`,
  // which has been given up: a holder killed mid-upload leaves its lock,
  // which would otherwise keep every other computer out until it went
  // stale. A lock of any other upload stays. Never throws.
  static void releaseAbandoned(const FolderHandle& folder, const std::string& name, const std::string& uploadID);

  // Marks the lock as alive. Never throws.
  void touch() const;
  // Whether the lock file is still the one this holder created (no one took
  // it over as stale meanwhile).
  bool stillHeld() const;

  // This computer's identity in lock files: /etc/machine-id, else the host
  // name.
  static std::string thisComputer();

 private:
  DestinationLock(int folderFd, std::string lockName, int fd, dev_t dev, ino_t ino)
      : folderFd_(folderFd), lockName_(std::move(lockName)), fd_(fd), dev_(dev), ino_(ino) {}
  int folderFd_ = -1;
  std::string lockName_;
  int fd_ = -1;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

}  // namespace tessaly
