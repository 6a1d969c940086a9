#include "analysis/DeletionCheckBasis.h"

#include <dirent.h>
#include <sys/stat.h>

#include <set>
#include <stdexcept>

#include "common/Digest.h"
#include "common/Path.h"
#include "common/SqliteStatement.h"
#include "platform/FileSystem.h"
#include "settings/ArchiveLayout.h"
#include "store/ArchiveInfo.h"
#include "store/VorpStore.h"

namespace tessaly {
namespace {

// A file's identity and every time or size that a write changes.
std::string statLine(const std::string& name, const struct stat& st) {
  return name + '\0' + std::to_string(st.st_mode) + ' ' + std::to_string(st.st_dev) + ' ' +
         std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' + std::to_string(st.st_mtim.tv_sec) +
         '.' + std::to_string(st.st_mtim.tv_nsec) + ' ' + std::to_string(st.st_ctim.tv_sec) + '.' +
         std::to_string(st.st_ctim.tv_nsec) + '\n';
}

std::string statOf(const std::string& path, bool followLink) {
  struct stat st {};
  if ((followLink ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) return path + '\0' + "none\n";
  return statLine(path, st);
}

// Every entry below a folder, in name order so that the digest does not
// depend on listing order. A link's own change is seen, and so is what it
// leads to (a Messages folder's database may be a link to another place):
// a folder it leads to is walked too, each folder once.
void walk(const std::string& folder, const std::string& relative, Digest::Hasher& hasher, int depth,
          std::set<std::pair<dev_t, ino_t>>& walked) {
  if (depth > 64) return;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    hasher.update(relative + '\0' + "unreadable\n");
    return;
  }
  std::set<std::string> names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  ::closedir(dir);
  for (const std::string& name : names) {
    const std::string path = Path::join(folder, name), below = Path::join(relative, name);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) continue;
    hasher.update(statLine(below, st));
    if (S_ISLNK(st.st_mode)) {
      if (::stat(path.c_str(), &st) != 0) {
        hasher.update(below + '\0' + "leads nowhere\n");
        continue;
      }
      hasher.update(statLine(below, st));
    }
    if (S_ISDIR(st.st_mode) && walked.emplace(st.st_dev, st.st_ino).second)
      walk(path, below, hasher, depth + 1, walked);
  }
}

// What lies at a source's path: the folder with everything under it, or a
// database file with its journals.
std::string digestOf(const std::string& path, bool withJournals = true) {
  Digest::Hasher hasher(Digest::Algorithm::sha256);
  hasher.update(statOf(path, true));
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    std::set<std::pair<dev_t, ino_t>> walked{{st.st_dev, st.st_ino}};
    walk(path, "", hasher, 0, walked);
  } else if (withJournals) {
    for (const char* journal : {"-wal", "-journal", "-shm"}) hasher.update(statOf(path + journal, true));
  }
  return hasher.finishHex();
}

// The archive store at `path`: which file it is and what it holds. Its
// size and times are left out, and so are its -wal and -shm files: a read,
// the check's own among them, may create those or move the log into the
// file, which changes neither the file nor what it holds. A put-back
// (a rename, a file restore, a synced folder) is another file; a copy
// written over it in place holds an older last run and fewer messages.
std::string storeState(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return "no store";
  std::string state = "file " + std::to_string(st.st_dev) + ' ' + std::to_string(st.st_ino) + '\n';
  try {
    VorpStore store(path, VorpStore::OpenMode::inspect);
    const auto text = [&](const std::string& sql) {
      SqliteStatement s(store.db(), sql);
      if (!s.ok() || s.step() != SQLITE_ROW) return std::string("none");
      return s.columnOptionalText(0).value_or("none");
    };
    // archive_info and ingest_run may be missing from an archive made by an
    // early build; such a statement does not compile and reads as "none".
    state += "archive " +
             text("SELECT value FROM archive_info WHERE key = '" + std::string(ArchiveInfo::archiveIDKey) + "';") +
             '\n';
    state += "last run " + text("SELECT max(id) FROM ingest_run;") + '\n';
    // Message rows are never deleted: the highest row counts them.
    state += "messages " + std::to_string(store.highestMessageRowID()) + '\n';
  } catch (const std::exception&) {
    state += "unreadable\n";
  }
  return state;
}

}  // namespace

DeletionCheckBasis DeletionCheckBasis::take(const std::vector<Source>& sources, const std::string& destinationRoot) {
  DeletionCheckBasis basis;
  const ArchiveLayout layout(destinationRoot);
  for (const Source& source : sources) {
    basis.sources.push_back(source.id + '\0' + source.owner + '\0' + SourceFormats::rawValue(source.format) + '\0' +
                            source.path);
    if (basis.folders.count(source.path) == 0) basis.folders.emplace(source.path, digestOf(source.path));
    if (basis.objects.count(source.owner) != 0) continue;
    std::string store = "no store";
    try {
      store = storeState(layout.storePath(source.owner, /*allowEmpty=*/true));
    } catch (const std::invalid_argument&) {
    }
    basis.stores.emplace(source.owner, std::move(store));
    // Reading objects changes no time a digest takes; writing one does.
    std::string objects = "no folder";
    try {
      objects = digestOf(layout.attachmentsFolder(source.owner, /*allowEmpty=*/true), false);
    } catch (const std::invalid_argument&) {
    }
    basis.objects.emplace(source.owner, std::move(objects));
  }
  // The status every run writes at its end.
  std::string archive;
  try {
    archive = FileSystem::readFile(layout.statusPath());
  } catch (const std::exception&) {
    archive = "no status";
  }
  basis.archive = std::move(archive);
  return basis;
}

std::optional<std::string> DeletionCheckBasis::change(const DeletionCheckBasis& then, const DeletionCheckBasis& now) {
  if (then.sources != now.sources) return "the source list";
  if (then.archive != now.archive) return "the archive's status";
  for (const auto& [owner, state] : now.stores) {
    const auto before = then.stores.find(owner);
    if (before == then.stores.end() || before->second != state) return "the archive of " + owner;
  }
  for (const auto& [owner, digest] : now.objects) {
    const auto before = then.objects.find(owner);
    if (before == then.objects.end() || before->second != digest) return "the archived attachments of " + owner;
  }
  for (const auto& [path, digest] : now.folders) {
    const auto before = then.folders.find(path);
    if (before == then.folders.end() || before->second != digest) return "the folder " + path;
  }
  return std::nullopt;
}

}  // namespace tessaly
