#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

#include <vector>

#include "app/ports/Workspace.h"

namespace penwold::test {

// Records what the app asked the desktop to open; answers `accepts`.
class FakeWorkspace final : public Workspace {
 public:
  bool openUrl(const QUrl& url) override;
  bool openFile(const QString& path) override;
  bool showInFolder(const QString& path) override;

  bool accepts = true;
  std::vector<QUrl> openedUrls;
  QStringList openedFiles;
  QStringList shownInFolder;
};

}  // namespace penwold::test
