/*
 * Notes each request before answering, so one turned down with `accepts` false is recorded too.
 */
#include "app/support/FakeWorkspace.h"

namespace penwold::test {

bool FakeWorkspace::openUrl(const QUrl& url) {
  openedUrls.push_back(url);
  return accepts;
}

bool FakeWorkspace::openFile(const QString& path) {
  openedFiles << path;
  return accepts;
}

bool FakeWorkspace::showInFolder(const QString& path) {
  shownInFolder << path;
  return accepts;
}

}  // namespace penwold::test
