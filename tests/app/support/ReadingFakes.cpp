/*
 * Stands in for the app-wide model, the desktop and the clipboard while the reading screens run
 * under test. Names go through a real resolver: a name set or removed changes the overrides, and
 * saveNames() then passes them to the resolver, writes them to disk and announces the change. The
 * workspace and the clipboard keep what they were given, for the test to read afterwards.
 */
#include "app/support/ReadingFakes.h"

#include <QUrl>

namespace penwold::test {

FakeReadingServices::FakeReadingServices(std::string archiveRoot, std::string overridesPath,
                                         tessaly::ContactDirectory directory)
    : root_(std::move(archiveRoot)), overridesPath_(std::move(overridesPath)) {
  resolver_ = std::make_shared<tessaly::LayeredContactResolver>(overrides_, std::move(directory),
                                                                tessaly::ContactsAuthorization::authorized);
}

void FakeReadingServices::setRunning(bool value) {
  running = value;
  Q_EMIT isRunningChanged();
}

tessaly::ResolvedName FakeReadingServices::resolve(const std::string& handle) const {
  return resolver_->resolve(handle, std::nullopt);
}

// The callable shares ownership of the resolver, so it stays usable after this object is gone, and
// later overrides go to that same resolver.
ReadingServices::NameResolver FakeReadingServices::nameResolver() const {
  return [resolver = resolver_](const std::string& handle) { return resolver->resolve(handle, std::nullopt); };
}

void FakeReadingServices::saveNames() {
  // The resolver is updated before the signal, so a slot that looks a name up again meets the new
  // overrides.
  resolver_->replaceOverrides(overrides_);
  overrides_.save(overridesPath_, false);
  Q_EMIT namesChanged();
}

void FakeReadingServices::setOwnName(const std::string& handle, const std::string& name) {
  overrides_.set(handle, name);
  saveNames();
}

void FakeReadingServices::removeOwnName(const std::string& handle) {
  overrides_.removeNameOf(handle);
  saveNames();
}

bool RecordingWorkspace::openUrl(const QUrl& url) {
  openedUrls << url.toString();
  return true;
}

bool RecordingWorkspace::openFile(const QString& path) {
  openedFiles << path;
  return true;
}

bool RecordingWorkspace::showInFolder(const QString& path) {
  shownInFolder << path;
  return true;
}

void RecordingClipboard::setText(const QString& text, bool secret) {
  last = text;
  lastSecret = secret;
}

AppEnvironment readingEnvironment(std::shared_ptr<Executor> executor, std::shared_ptr<RecordingWorkspace> workspace,
                                  std::shared_ptr<RecordingClipboard> clipboard) {
  AppEnvironment env;
  env.executor = std::move(executor);
  env.workspace = std::move(workspace);
  env.clipboard = std::move(clipboard);
  return env;
}

}  // namespace penwold::test
