#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/model/Jobs.h"

namespace penwold {



// "Check for Updates…": reads the update feed the build names and only
// tells the user whether a newer version exists. Nothing is downloaded or
// run. The feed is a text whose first line is the newest version ("0.2.0").
// A build without a feed address cannot check, and the menu item stays
// disabled.
class UpdateChecker final : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool canCheckForUpdates READ canCheckForUpdates NOTIFY canCheckForUpdatesChanged)

 public:
  // Returns the feed's body; throws with a readable message on failure.
  using Fetch = std::function<std::string(const std::string& url)>;

  UpdateChecker(std::string feedUrl, std::string currentVersion, std::shared_ptr<Executor> executor, Fetch fetch = {},
                QObject* parent = nullptr);

  // True while a check could start now: a feed address is set (https only)
  // and no check is running.
  bool canCheckForUpdates() const { return canCheck_; }

  // Starts a check; the answer arrives through finished().
  void check();

  // The sentence for the user from the feed's body.
  static QString verdict(const std::string& feedBody, const std::string& currentVersion);
  // Compares dotted version numbers ("0.10.1" > "0.9"); absent when either
  // is not a version.
  static std::optional<int> compare(const std::string& a, const std::string& b);

 Q_SIGNALS:
  void canCheckForUpdatesChanged();
  void finished(const QString& message);

 private:
  void setCanCheck(bool can);

  std::string feedUrl_;
  std::string currentVersion_;
  Jobs jobs_;
  Fetch fetch_;
  bool usable_;
  bool canCheck_;
};

}  // namespace penwold
