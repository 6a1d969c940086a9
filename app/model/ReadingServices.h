#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <string>
#include <vector>

#include <optional>

#include "app/model/RecentConversations.h"
#include "contacts/ResolvedName.h"
#include "store/VorpStore.h"

namespace penwold {

// What the reading screens use of the app-wide model, narrowed to the few
// calls they make (ReadingPartServices is the program's). Main thread only.
class ReadingServices : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~ReadingServices() override = default;

  // The distinct owners of the registered sources, ascending.
  virtual std::vector<std::string> owners() const = 0;
  virtual bool hasSources() const = 0;
  virtual bool isRunning() const = 0;
  // The archive root, read when a query starts.
  virtual std::string archiveRoot() const = 0;
  // The shown name of a conversation key (no chat name is passed).
  virtual tessaly::ResolvedName resolve(const std::string& handle) const = 0;
  // resolve() as a callable for any thread, for the names of a whole list
  // resolved off the main thread; it answers with the names as they are
  // when it is called (namesChanged tells of a change).
  using NameResolver = std::function<tessaly::ResolvedName(const std::string& handle)>;
  virtual NameResolver nameResolver() const = 0;
  // Gives the handle a name of the user's own, or removes it; both save the
  // names and report a failed save themselves.
  virtual void setOwnName(const std::string& handle, const std::string& name) = 0;
  virtual void removeOwnName(const std::string& handle) = 0;
  // Shows the sources screen.
  virtual void goToSources() = 0;
  // Starts a scan of every source with the screens' usual options.
  virtual void scanAll() = 0;
  // Shows a failure in the app's banner.
  virtual void reportError(const QString& text) = 0;
  // The file of an attachment's stored bytes, when the archive holds them.
  virtual std::optional<std::string> attachmentFile(const std::string& owner,
                                                    const tessaly::VorpStore::AttachmentRef& attachment) const;
  // The conversation list the browser loaded last. The services outlive the
  // screens, so a browser shown again finds it here.
  RecentConversations& recentConversations() { return recent_; }

 Q_SIGNALS:
  void sourcesChanged();
  void isRunningChanged();
  // Names given or removed: every row shows the new name at once.
  void namesChanged();

 private:
  RecentConversations recent_;
};

}  // namespace penwold
