#pragma once

#include <QString>
#include <QUrl>

namespace penwold {

// Hands URLs and files to the desktop (the program's uses QDesktopServices).
// Each returns whether the desktop accepted the request.
class Workspace {
 public:
  virtual ~Workspace() = default;
  virtual bool openUrl(const QUrl& url) = 0;
  virtual bool openFile(const QString& path) = 0;
  // Opens the folder that holds `path` in the file manager.
  virtual bool showInFolder(const QString& path) = 0;
};

}  // namespace penwold
