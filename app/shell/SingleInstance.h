#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/FileSystem.h"

namespace penwold {

// One Penwold per user at a time: two would share one settings folder, one
// archive and one secret store, and could run two archiving runs or two
// backups of the same owner. The first start holds a lock file in the
// settings folder (an flock, so a crashed app never blocks the next start)
// and offers "Activate" on the session bus under the app's identifier; a
// second start finds the lock held, asks the first to raise its window,
// and ends.
class SingleInstance final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.tessaly.Penwold.Instance")

 public:
  static constexpr const char* lockName = "penwold.lock";
  static constexpr const char* objectPath = "/org/tessaly/Penwold/Instance";

  // The guard of this start, when it is the first; nothing when another
  // instance holds the lock (it has been asked to show its window, where a
  // session bus lets us ask). Throws PlatformError when the lock file
  // cannot be made.
  static std::unique_ptr<SingleInstance> claim(const std::string& settingsFolder, const QString& serviceName,
                                               QDBusConnection bus);

  ~SingleInstance() override;

  // What a later start asks for: the main window, raised.
  void onActivate(std::function<void()> show) { show_ = std::move(show); }

 public Q_SLOTS:
  Q_SCRIPTABLE void Activate();

 private:
  SingleInstance(tessaly::FileSystem::FileLock lock, QDBusConnection bus);

  tessaly::FileSystem::FileLock lock_;
  QDBusConnection bus_;
  std::function<void()> show_;
};

}  // namespace penwold
