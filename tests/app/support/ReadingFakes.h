#pragma once

#include <QString>
#include <QStringList>

#include <memory>
#include <string>
#include <vector>

#include "app/model/ReadingServices.h"
#include "app/model/AppEnvironment.h"
#include "contacts/ContactOverrides.h"
#include "contacts/LayeredContactResolver.h"

namespace penwold::test {

// The reading screens' services over a real contact resolver and overrides
// file, recording what the screens ask of the app-wide model.
class FakeReadingServices final : public ReadingServices {
 public:
  FakeReadingServices(std::string archiveRoot, std::string overridesPath, tessaly::ContactDirectory directory);

  std::vector<std::string> ownerList;
  bool sources = true;
  bool running = false;
  int goToSourcesCalls = 0;
  int scanAllCalls = 0;
  QStringList errors;

  void setRunning(bool value);

  std::vector<std::string> owners() const override { return ownerList; }
  bool hasSources() const override { return sources; }
  bool isRunning() const override { return running; }
  std::string archiveRoot() const override { return root_; }
  tessaly::ResolvedName resolve(const std::string& handle) const override;
  NameResolver nameResolver() const override;
  void setOwnName(const std::string& handle, const std::string& name) override;
  void removeOwnName(const std::string& handle) override;
  void goToSources() override { ++goToSourcesCalls; }
  void scanAll() override { ++scanAllCalls; }
  void reportError(const QString& text) override { errors << text; }

  const tessaly::ContactOverrides& overrides() const { return overrides_; }

 private:
  void saveNames();

  std::string root_;
  std::string overridesPath_;
  tessaly::ContactOverrides overrides_;
  std::shared_ptr<tessaly::LayeredContactResolver> resolver_;
};

// Records what the screens hand to the desktop.
class RecordingWorkspace final : public Workspace {
 public:
  QStringList openedFiles;
  QStringList openedUrls;
  QStringList shownInFolder;
  bool openUrl(const QUrl& url) override;
  bool openFile(const QString& path) override;
  bool showInFolder(const QString& path) override;
};

class RecordingClipboard final : public Clipboard {
 public:
  QString last;
  bool lastSecret = false;
  void setText(const QString& text, bool secret) override;
  QString text() const override { return last; }
};

// An environment with the given executor and recording workspace and
// clipboard (the rest left empty: the reading screens do not use it).
AppEnvironment readingEnvironment(std::shared_ptr<Executor> executor, std::shared_ptr<RecordingWorkspace> workspace,
                                  std::shared_ptr<RecordingClipboard> clipboard);

}  // namespace penwold::test
