// The settings folder's files keep the names the user's existing files have:
// a renamed one would start empty and leave the user's settings behind.
#include "settings/SettingsLayout.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace tessaly {
namespace {

TEST(SettingsLayout, EachFileLiesDirectlyInTheFolder) {
  for (const std::string& folder :
       {std::string("/home/a/.local/share/Tessaly"), std::string("/home/a/.local/share/Tessaly/")}) {
    const SettingsLayout layout(folder);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {layout.sourcesPath(), "sources.json"},
        {layout.filtersPath(), "filters.json"},
        {layout.alertsPath(), "alerts.json"},
        {layout.contactOverridesPath(), "contacts-overrides.json"},
        {layout.destinationsPath(), "destinations.json"},
        {layout.pendingAnchorsPath(), "pending-anchors.json"},
        {layout.defaultArchiveRoot(), "Vorp"},
    };
    for (const auto& [path, name] : cases) EXPECT_EQ(path, "/home/a/.local/share/Tessaly/" + name) << folder;
  }
}

}  // namespace
}  // namespace tessaly
