#pragma once

#include "app/ports/Workspace.h"

namespace penwold {

// The desktop through QDesktopServices (xdg-open); a folder is shown with
// its item selected through the file manager's D-Bus interface when one
// answers, else the folder itself is opened.
class SystemWorkspace final : public Workspace {
 public:
  bool openUrl(const QUrl& url) override;
  bool openFile(const QString& path) override;
  bool showInFolder(const QString& path) override;
};

}  // namespace penwold
