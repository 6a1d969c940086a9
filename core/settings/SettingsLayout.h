#pragma once

#include <string>
#include <string_view>

namespace tessaly {

// What lies in the settings folder (PlatformPaths::settingsFolder for the
// app; any folder in tests). Every path to one of its files is built here,
// so the app that edits them, the nightly run it installs and the guard
// that keeps exports off them name the same files:
//
//   <folder>/sources.json               the source list
//   <folder>/filters.json               the filter rules
//   <folder>/alerts.json                the health alert settings
//   <folder>/contacts-overrides.json    the names typed for handles
//   <folder>/destinations.json          the backup destinations
//   <folder>/pending-anchors.json       the deferred anchorings
//   <folder>/Vorp/                      the archive root, unless one was chosen
//
// Nothing here reads the disk.
class SettingsLayout {
 public:
  static constexpr std::string_view sourcesName = "sources.json";
  static constexpr std::string_view filtersName = "filters.json";
  static constexpr std::string_view alertsName = "alerts.json";
  static constexpr std::string_view contactOverridesName = "contacts-overrides.json";
  static constexpr std::string_view destinationsName = "destinations.json";
  static constexpr std::string_view pendingAnchorsName = "pending-anchors.json";
  static constexpr std::string_view defaultArchiveRootName = "Vorp";

  explicit SettingsLayout(std::string folder);

  const std::string& folder() const { return folder_; }

  std::string sourcesPath() const;
  std::string filtersPath() const;
  std::string alertsPath() const;
  std::string contactOverridesPath() const;
  std::string destinationsPath() const;
  std::string pendingAnchorsPath() const;
  std::string defaultArchiveRoot() const;

 private:
  std::string folder_;
};

}  // namespace tessaly
