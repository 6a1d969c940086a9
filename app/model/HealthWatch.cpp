/*
 * Turns file system events and a poll timer into one comparison: they all end in look(), which
 * re-arms the watches, stats each file and compares the result with the stamp kept for it. watch()
 * sets that baseline and starts or stops the timer, so nothing is polled until it has been given a
 * file.
 */
#include "app/model/HealthWatch.h"

#include <sys/stat.h>

#include <QFileInfo>
#include <QStringList>

#include "common/Path.h"

namespace penwold {

HealthWatch::HealthWatch(QObject* parent) : QObject(parent) {
  connect(&watcher_, &QFileSystemWatcher::fileChanged, this, [this] { look(); });
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this, [this] { look(); });
  poll_.setParent(this);  // found by name, so a test can make a minute pass
  poll_.setObjectName(QStringLiteral("healthPoll"));
  poll_.setInterval(pollMilliseconds);
  connect(&poll_, &QTimer::timeout, this, [this] {
    look();
    Q_EMIT minutePassed();
  });
}

HealthWatch::Stamp HealthWatch::stampOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {true, static_cast<long long>(st.st_size), static_cast<long long>(st.st_mtim.tv_sec),
          static_cast<long long>(st.st_mtim.tv_nsec), static_cast<unsigned long long>(st.st_ino)};
}

void HealthWatch::watch(std::vector<std::string> files) {
  files_ = std::move(files);
  stamps_.clear();
  for (const std::string& file : files_) stamps_[file] = stampOf(file);
  if (const QStringList old = watcher_.files() + watcher_.directories(); !old.isEmpty()) watcher_.removePaths(old);
  arm();
  // A running timer is left alone, because start() would begin its interval again and frequent
  // calls to watch() could keep putting the poll off.
  if (files_.empty())
    poll_.stop();
  else if (!poll_.isActive())
    poll_.start();
}

void HealthWatch::arm() {
  // Only what is there can be watched; the rest is tried again at each look.
  // A path watched already is left as it is.
  const QStringList watched = watcher_.files() + watcher_.directories();
  QStringList add;
  for (const std::string& file : files_) {
    for (const std::string& path : {file, tessaly::Path::parent(file)}) {
      const QString p = QString::fromStdString(path);
      // If /a/x and /a/y both exist and are new, this adds /a/x, /a and /a/y: `add` catches the
      // shared folder, `watched` what an earlier pass armed.
      if (!path.empty() && !watched.contains(p) && !add.contains(p) && QFileInfo::exists(p)) add << p;
    }
  }
  if (!add.isEmpty()) watcher_.addPaths(add);
}

void HealthWatch::look() {
  arm();
  bool differs = false;
  for (const std::string& file : files_) {
    Stamp now = stampOf(file);
    Stamp& was = stamps_[file];
    if (now != was) {
      // The baseline moves inside the loop and the signal waits until after it, so three files
      // that changed together give one changed().
      was = now;
      differs = true;
    }
  }
  if (differs) Q_EMIT changed();
}

}  // namespace penwold
