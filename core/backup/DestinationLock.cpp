/*
 * Takes, judges and releases a lock file through the descriptor of its folder. Exclusive creation
 * decides who gets the lock; when the file exists, its JSON content and its modification time
 * decide between giving up as busy and moving it aside to try again. The device and inode noted at
 * creation identify the lock from then on, so touch, stillHeld and the destructor work on the file
 * this holder made and not on whatever bears its name later.
 */
#include "backup/DestinationLock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/FileSystem.h"
#include "platform/HostName.h"
#include "common/PlatformError.h"
#include "backup/BackupError.h"
#include "common/Iso8601.h"
#include "common/Json.h"
#include "common/TimePoint.h"
#include "common/UnicodeText.h"

namespace tessaly {
namespace {

// What a lock file says about its holder; empty fields when it cannot be
// read (a lock file is outside input: another computer wrote it).
struct Holder {
  std::string computer;
  std::string host;
  // Zero stands for unknown; processGone answers false for it, so such a lock is not stale on that
  // ground.
  int64_t pid = 0;
  std::string upload;
  std::string startedAt;
};

// A lock that is created but not yet written reads as an empty holder, which acquire takes for
// another computer's, so only its age can make it stale. If a field fails to parse, those read
// before it stay filled.
Holder readHolder(int fd) {
  Holder holder;
  std::string text(4096, '\0');
  const ssize_t n = ::pread(fd, text.data(), text.size(), 0);
  if (n <= 0) return holder;
  text.resize(static_cast<size_t>(n));
  try {
    const Json j = JsonRead::parse(text);
    holder.computer = JsonRead::optionalString(j, "computer").value_or("");
    holder.host = JsonRead::optionalString(j, "host").value_or("");
    holder.pid = JsonRead::optionalInt64(j, "pid").value_or(0);
    holder.upload = JsonRead::optionalString(j, "upload").value_or("");
    holder.startedAt = JsonRead::optionalString(j, "startedAt").value_or("");
  } catch (const std::exception&) {
  }
  return holder;
}

// Signal 0 only tests for existence. A process of another user fails with EPERM and still counts
// as running. A pid means something only on its own computer, so acquire checks that first.
bool processGone(int64_t pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

// Measured from the last touch() or write. A modification time ahead of this computer's clock
// gives a negative age.
double ageSeconds(const struct stat& st) {
  const double modified = static_cast<double>(st.st_mtim.tv_sec) + static_cast<double>(st.st_mtim.tv_nsec) / 1e9;
  return TimePoint::now().secondsSince1970 - modified;
}

}  // namespace

std::string DestinationLock::thisComputer() {
  try {
    std::string id = FileSystem::readFile("/etc/machine-id");
    while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
    if (!id.empty()) return id;
  } catch (const std::exception&) {
  }
  // The last byte is left out of the call and stays zero, so a cut name is still terminated.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) == 0) return name;
  return "";
}

DestinationLock DestinationLock::acquire(const FolderHandle& folder, const std::string& name,
                                         const std::string& uploadID, double staleAfter) {
  const std::string lockName = fileName(name);
  const std::string computer = thisComputer();
  Json content = Json::object();
  content["computer"] = computer;
  content["host"] = HostName::localizedName();
  content["pid"] = static_cast<int64_t>(::getpid());
  content["upload"] = uploadID;
  content["startedAt"] = Iso8601::format(TimePoint::now());
  const std::string text = content.dump();

  // Three rounds: a stale lock is moved aside and creation tried again; a
  // race with another process taking over the same stale lock ends in one
  // of the two creating it.
  for (int round = 0; round < 3; ++round) {
    // O_EXCL makes creation the one deciding step: of several processes trying at once, one gets
    // the descriptor and the others see EEXIST.
    const int fd = folder.open(lockName, O_RDWR | O_CREAT | O_EXCL, FileSystem::defaultFileMode);
    if (fd >= 0) {
      struct stat st {};
      try {
        FileSystem::writeAll(fd, text, folder.shown(lockName));
        if (::fstat(fd, &st) != 0) throw PlatformError("could not read the attributes of " + folder.shown(lockName), errno);
      } catch (...) {
        ::close(fd);
        ::unlinkat(folder.fd(), lockName.c_str(), 0);
        throw;
      }
      // The lock keeps its own descriptor of the folder, as it may outlive the handle passed in
      // and its destructor still has to unlink there.
      const int dirFd = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
      if (dirFd < 0) {
        ::close(fd);
        ::unlinkat(folder.fd(), lockName.c_str(), 0);
        throw PlatformError("could not open folder " + folder.path(), errno);
      }
      return DestinationLock(dirFd, lockName, fd, st.st_dev, st.st_ino);
    }
    if (errno != EEXIST) throw PlatformError("could not create the lock file " + folder.shown(lockName), errno);

    const int held = folder.open(lockName, O_RDONLY);
    if (held < 0) {
      if (errno == ENOENT) continue;  // released meanwhile
      throw PlatformError("could not read the lock file " + folder.shown(lockName), errno);
    }
    struct stat st {};
    const bool statted = ::fstat(held, &st) == 0;
    const Holder holder = readHolder(held);
    ::close(held);
    if (!statted) throw PlatformError("could not read the attributes of " + folder.shown(lockName), errno);

    // An empty identity never matches, so two computers that both lack one are not taken for the
    // same.
    const bool here = !holder.computer.empty() && holder.computer == computer;
    // With the default limit, a lock untouched for 4000 seconds is stale whoever holds it. One
    // touched 100 seconds ago is stale only if this computer wrote it and either its upload is the
    // one resuming or its process is gone.
    const bool stale = ageSeconds(st) > staleAfter ||
                       (here && ((!uploadID.empty() && holder.upload == uploadID) || processGone(holder.pid)));
    if (!stale) {
      // What another computer wrote is shown as data.
      std::string who =
          holder.host.empty() ? std::string("another computer") : "\"" + UnicodeText::printable(holder.host) + "\"";
      if (here) who = "another program on this computer";
      std::string since =
          holder.startedAt.empty() ? std::string() : " since " + UnicodeText::printable(holder.startedAt);
      throw BackupError::busy("another backup of " + folder.shown(name) + " is being written by " + who + since +
                              ". Try again when it has finished.");
    }
    // Move the stale lock aside under a name of our own, then make sure it
    // was the one judged stale: a lock another process created meanwhile is
    // put back.
    const std::string aside = lockName + ".stale-" + FileSystem::randomSuffix();
    // Of two processes that judged the same lock stale, one rename succeeds; the other finds the
    // name missing and starts its next round.
    if (::renameat(folder.fd(), lockName.c_str(), folder.fd(), aside.c_str()) != 0) {
      if (errno == ENOENT) continue;
      throw PlatformError("could not take over the stale lock " + folder.shown(lockName), errno);
    }
    const std::optional<struct stat> moved = folder.entry(aside);
    // Inode numbers are unique only within one device, so both are compared. Putting the lock back
    // does not replace one created under the name in the meantime.
    if (moved && (moved->st_ino != st.st_ino || moved->st_dev != st.st_dev)) {
      ::renameat2(folder.fd(), aside.c_str(), folder.fd(), lockName.c_str(), RENAME_NOREPLACE);
      continue;
    }
    ::unlinkat(folder.fd(), aside.c_str(), 0);
  }
  throw BackupError::busy("another backup of " + folder.shown(name) +
                          " keeps taking the lock. Try again when it has finished.");
}

void DestinationLock::releaseAbandoned(const FolderHandle& folder, const std::string& name,
                                       const std::string& uploadID) {
  // A lock without a readable upload reads back as an empty ID, which an empty argument would
  // match.
  if (uploadID.empty()) return;
  const std::string lockName = fileName(name);
  const int held = folder.open(lockName, O_RDONLY);
  if (held < 0) return;
  struct stat st {};
  const bool statted = ::fstat(held, &st) == 0;
  const Holder holder = readHolder(held);
  ::close(held);
  if (!statted || holder.upload != uploadID) return;
  // Moved aside first, and removed only when it is still the lock that was
  // read: one another upload took meanwhile is put back.
  const std::string aside = lockName + ".stale-" + FileSystem::randomSuffix();
  if (::renameat(folder.fd(), lockName.c_str(), folder.fd(), aside.c_str()) != 0) return;
  const std::optional<struct stat> moved = folder.entry(aside);
  if (moved && (moved->st_ino != st.st_ino || moved->st_dev != st.st_dev)) {
    ::renameat2(folder.fd(), aside.c_str(), folder.fd(), lockName.c_str(), RENAME_NOREPLACE);
    return;
  }
  ::unlinkat(folder.fd(), aside.c_str(), 0);
}

// The source's descriptors become -1, so its destructor returns early and leaves the lock file to
// the new owner.
DestinationLock::DestinationLock(DestinationLock&& other) noexcept
    : folderFd_(other.folderFd_), lockName_(std::move(other.lockName_)), fd_(other.fd_), dev_(other.dev_), ino_(other.ino_) {
  other.folderFd_ = -1;
  other.fd_ = -1;
}

DestinationLock::~DestinationLock() {
  if (fd_ < 0) return;
  // Once another upload has taken over, the name belongs to its lock, which must stay. The check
  // needs both descriptors, so they are closed afterwards.
  if (stillHeld()) ::unlinkat(folderFd_, lockName_.c_str(), 0);
  ::close(fd_);
  ::close(folderFd_);
}

void DestinationLock::touch() const {
  // Sets the time through the descriptor rather than the name, so a late touch cannot refresh a
  // lock that another upload has put there.
  if (fd_ >= 0) ::futimens(fd_, nullptr);
}

bool DestinationLock::stillHeld() const {
  struct stat st {};
  return fd_ >= 0 && ::fstatat(folderFd_, lockName_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_ino == ino_ &&
         st.st_dev == dev_;
}

}  // namespace tessaly
