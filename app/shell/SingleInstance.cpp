/*
 * Lets the lock file alone decide which start is the first; the session bus only carries the
 * request to come forward. claim() either takes the lock and returns an object that holds it for
 * its lifetime, or calls Activate on the holder and returns null. Without a bus the lock still
 * works, and just the request is lost.
 */
#include "app/shell/SingleInstance.h"

#include <QDBusConnection>
#include <QDBusMessage>

#include "common/Path.h"

namespace penwold {

std::unique_ptr<SingleInstance> SingleInstance::claim(const std::string& settingsFolder, const QString& serviceName,
                                                      QDBusConnection bus) {
  // The folder comes first because the lock file is created inside it.
  tessaly::FileSystem::createFolders(settingsFolder, tessaly::FileSystem::privateFolderMode);
  std::optional<tessaly::FileSystem::FileLock> lock = tessaly::FileSystem::FileLock::tryAcquire(
      tessaly::Path::join(settingsFolder, lockName), tessaly::FileSystem::privateFileMode);
  if (!lock) {
    // Another instance runs: ask it to come forward. Without a session bus
    // the user still gets the message the caller prints.
    if (bus.isConnected()) {
      // Waits up to 5 seconds for the reply and ignores it: the caller ends either way. The
      // interface name must equal the one in the class's Q_CLASSINFO, or the call finds no slot.
      bus.call(QDBusMessage::createMethodCall(serviceName, QString::fromLatin1(objectPath),
                                              QStringLiteral("org.tessaly.Penwold.Instance"),
                                              QStringLiteral("Activate")),
               QDBus::BlockWithGui, 5000);
    }
    return nullptr;
  }
  std::unique_ptr<SingleInstance> instance(new SingleInstance(std::move(*lock), bus));
  // The object is registered before the service name, so whoever finds the name on the bus also
  // finds the object behind it.
  if (bus.isConnected() && bus.registerObject(QString::fromLatin1(objectPath), instance.get(),
                                              QDBusConnection::ExportScriptableSlots))
    bus.registerService(serviceName);
  return instance;
}

SingleInstance::SingleInstance(tessaly::FileSystem::FileLock lock, QDBusConnection bus)
    : lock_(std::move(lock)), bus_(std::move(bus)) {}

// The body runs before the members are destroyed, so the object leaves the bus while the lock is
// still held.
SingleInstance::~SingleInstance() {
  if (bus_.isConnected()) bus_.unregisterObject(QString::fromLatin1(objectPath));
}

// A request that arrives before onActivate() has set a handler does nothing.
void SingleInstance::Activate() {
  if (show_) show_();
}

}  // namespace penwold
