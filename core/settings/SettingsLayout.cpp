/*
 * Joins the folder given at construction with the fixed names from the header, building each path
 * afresh on every call, so the results depend on nothing but that folder.
 */
#include "settings/SettingsLayout.h"

#include <utility>

#include "common/Path.h"

namespace tessaly {

// The folder is kept as given: it is neither checked for existence nor made absolute here.
SettingsLayout::SettingsLayout(std::string folder) : folder_(std::move(folder)) {}

std::string SettingsLayout::sourcesPath() const {
  return Path::join(folder_, sourcesName);
}

std::string SettingsLayout::filtersPath() const {
  return Path::join(folder_, filtersName);
}

std::string SettingsLayout::alertsPath() const {
  return Path::join(folder_, alertsName);
}

std::string SettingsLayout::contactOverridesPath() const {
  return Path::join(folder_, contactOverridesName);
}

std::string SettingsLayout::destinationsPath() const {
  return Path::join(folder_, destinationsName);
}

std::string SettingsLayout::pendingAnchorsPath() const {
  return Path::join(folder_, pendingAnchorsName);
}

std::string SettingsLayout::defaultArchiveRoot() const {
  return Path::join(folder_, defaultArchiveRootName);
}

}  // namespace tessaly
