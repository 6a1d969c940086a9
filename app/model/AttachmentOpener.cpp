/*
 * Copies an attachment's stored bytes into a temporary folder and hands the copy to the desktop.
 * The open method settles the folder and the file name first, makeCopy does the blocking file work
 * in a background job, and the finishing step opens the resulting path and emits opened. Each copy
 * lies in a subfolder named after its content hash. It is written under a temporary name and
 * renamed at the end, so a half-written file never bears the final name.
 */
#include "app/model/AttachmentOpener.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "app/model/AttachmentPresentation.h"
#include "common/Path.h"

namespace penwold {
namespace {

std::runtime_error failure(const std::string& what, const std::string& path) {
  return std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}

}  // namespace

AttachmentOpener::AttachmentOpener(std::shared_ptr<Executor> executor, std::shared_ptr<Workspace> workspace,
                                   QObject* parent)
    : QObject(parent), jobs_(std::move(executor)), workspace_(std::move(workspace)) {}

AttachmentOpener::~AttachmentOpener() {
  if (folder_.empty()) return;
  std::error_code ignored;
  // The copies are read-only; the folders are ours, so they can go.
  std::filesystem::remove_all(folder_, ignored);
}

std::string AttachmentOpener::folder() {
  // Made on first use and then reused. If mkdtemp fails, folder_ stays empty: makeCopy refuses the
  // empty folder, and the next open tries again.
  if (folder_.empty()) {
    std::string pattern = tessaly::Path::join(QDir::tempPath().toStdString(), "penwold-open-XXXXXX");
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable,
    // null-terminated buffer.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) != nullptr) folder_ = buffer.data();  // 0700
  }
  return folder_;
}

std::string AttachmentOpener::makeCopy(const std::string& folder, const std::string& objectFile,
                                       const std::string& contentHash, const QString& name) {
  if (folder.empty()) throw std::runtime_error("no private temporary folder");
  // The hash becomes a folder name below, so anything but plain hex, such as a slash or "..", must
  // stop here.
  if (!AttachmentPresentation::isStoreHash(contentHash)) throw std::runtime_error("not a content hash");
  const std::string holder = tessaly::Path::join(folder, contentHash);
  // An existing holder is normal: the same contents were opened before, perhaps under another
  // name.
  if (::mkdir(holder.c_str(), 0700) != 0 && errno != EEXIST) throw failure("create", holder);
  const std::string copy = tessaly::Path::join(holder, name.toStdString());
  // lstat does not follow links, so a link at this name is not taken for a finished copy.
  struct stat st{};
  if (::lstat(copy.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return copy;  // copied earlier in this run

  const int in = ::open(objectFile.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (in < 0) throw failure("open", objectFile);
  const std::string temporary = copy + ".incoming";
  // O_EXCL refuses a temporary name already in use, so two jobs copying the same attachment cannot
  // write into one file.
  const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (out < 0) {
    ::close(in);
    throw failure("create", temporary);
  }
  std::vector<char> buffer(1 << 20);
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(in, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = false;
      break;
    }
    // A write may take fewer bytes than asked. If 600 of 1000 are taken, the next pass writes the
    // other 400 from offset 600.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buffer.data() + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        ok = false;
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  ::close(in);
  // Read-only, so the program it is handed to cannot change it in place.
  if (::fchmod(out, 0400) != 0) ok = false;
  // Some file systems report a failed write only on close, so its result counts too.
  if (::close(out) != 0) ok = false;
  // The rename is tried only after a full copy. On failure the temporary file is removed; left
  // behind, it would make the O_EXCL above refuse the next attempt.
  if (!ok || ::rename(temporary.c_str(), copy.c_str()) != 0) {
    ::unlink(temporary.c_str());
    throw failure("copy", objectFile);
  }
  return copy;
}

void AttachmentOpener::open(const std::string& objectFile, const std::string& contentHash,
                            const std::optional<std::string>& originalFilename) {
  // Resolved here and captured by value, so the background job never touches folder_.
  const std::string where = folder();
  const QString name = AttachmentPresentation::safeCopyName(originalFilename);
  jobs_.start<std::optional<std::string>>(
      Jobs::Lane::read,
      [where, objectFile, contentHash, name](const JobToken&) -> std::optional<std::string> {
        try {
          return makeCopy(where, objectFile, contentHash, name);
        } catch (const std::exception&) {
          // As with a file that went away: nothing is opened and nothing said.
          return std::nullopt;
        }
      },
      [this](std::optional<std::string> copy) {
        if (!copy) return;
        const QString path = QString::fromStdString(*copy);
        workspace_->openFile(path);
        Q_EMIT opened(path);
      });
}

void AttachmentOpener::showInFolder(const std::string& objectFile) {
  workspace_->showInFolder(QString::fromStdString(objectFile));
}

}  // namespace penwold
