#pragma once

#include <QFileSystemWatcher>
#include <QObject>
#include <QTimer>

#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace penwold {

// Tells when files that health is judged from (this computer's report, the
// shared report, the nightly run's log) have changed, so an app left open
// across nights looks again. Watches each file and its folder: a file
// replaced by a rename drops out of a file watch and comes back through the
// folder's. A folder that is not there, or goes with its drive, is watched
// again once it is back; the minute's poll also catches what a watch missed
// (a file system that sends no events). changed() says only a real change:
// a file that appeared, went, or has another size, time or inode.
class HealthWatch final : public QObject {
  Q_OBJECT

 public:
  explicit HealthWatch(QObject* parent = nullptr);

  // Replaces the watched files; takes their present state as the baseline.
  void watch(std::vector<std::string> files);
  // Looks at the files now: re-arms the watches and says changed() when
  // one differs from the baseline (which then moves on).
  void look();

  static constexpr int pollMilliseconds = 60 * 1000;

 Q_SIGNALS:
  void changed();
  // Each minute's poll, changed or not: what depends on the time alone
  // (an archive out of date) is judged again.
  void minutePassed();

 private:
  // What tells one state of a file from another; all zero while it is not
  // there.
  using Stamp = std::tuple<bool, long long, long long, long long, unsigned long long>;
  static Stamp stampOf(const std::string& path);
  void arm();

  QFileSystemWatcher watcher_;
  QTimer poll_;
  std::vector<std::string> files_;
  std::map<std::string, Stamp> stamps_;
};

}  // namespace penwold
