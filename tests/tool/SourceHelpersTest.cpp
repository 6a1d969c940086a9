#include "tool/SourceHelpers.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/TempDir.h"
#include "tool/SourceFixtures.h"

namespace tessaly::qxctl {
namespace {

namespace fs = std::filesystem;
using DeviceBackupScanner::DiscoveredBackup;

TEST(SourceHelpers, RegistryOwnersAreDistinctInByteOrder) {
  SourceRegistry registry("/nowhere/sources.json", {});
  for (const std::string owner : {"zoe", "Zed", "\u00e9mile", "alice", "zoe", "", "alice"})
    registry.sources.push_back(test::makeSource(owner + "-source", owner, "/x", SourceFormat::macosMessagesFolder));
  // No locale and no case folding: upper case before lower, "é" after "z".
  EXPECT_EQ(registryOwners(registry), (std::vector<std::string>{"", "Zed", "alice", "zoe", "\u00e9mile"}));
}

TEST(SourceHelpers, TryLoadRegistryIsSilentlyAbsentForAnyFailure) {
  tessaly::test::TempDir dir;
  tessaly::test::writeFile(dir.file("broken.json"), "{");
  fs::create_directories(dir.file("folder.json"));
  for (const std::string& path : {dir.file("missing.json"), dir.file("broken.json"), dir.file("folder.json")})
    EXPECT_EQ(tryLoadRegistry(path), nullptr) << path;
  test::writeRegistry(dir.file("ok.json"), {test::makeSource("a", "alice", "/x", SourceFormat::htmlExport)});
  const auto loaded = tryLoadRegistry(dir.file("ok.json"));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->sources.size(), 1u);
}

TEST(SourceHelpers, FindDiscoveredBackupTakesTheFirstMatchByUdidOrCanonicalPath) {
  tessaly::test::TempDir dir;
  fs::create_directories(dir.file("root/AAA"));
  fs::create_directories(dir.file("root/BBB"));
  fs::create_directory_symlink(dir.file("root"), dir.file("link"));
  auto backup = [&](std::string udid, std::string folder) {
    DiscoveredBackup b;
    b.udid = std::move(udid);
    b.path = dir.file("root/" + folder);
    return b;
  };
  // The first and the third share a folder; the third's udid is the
  // second's folder name.
  const std::vector<DiscoveredBackup> list = {backup("AAA", "AAA"), backup("CCC", "BBB"), backup("BBB", "AAA")};

  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"AAA", "AAA"},
      {"BBB", "BBB"},                 // a udid is not a path: a bare name is never made absolute to match a folder
      {dir.file("root/AAA"), "AAA"},  // the first of two with that folder
      {dir.file("root/BBB"), "CCC"},
      {dir.file("root/BBB/"), "CCC"},
      {dir.file("link/BBB"), "CCC"},
      {dir.file("root/x/../AAA"), "AAA"},
      {"aaa", std::nullopt},
      {dir.file("root"), std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [target, udid] : cases) {
    const auto found = findDiscoveredBackup(list, target);
    EXPECT_EQ(found ? std::optional<std::string>(found->udid) : std::nullopt, udid) << target;
  }
}

}  // namespace
}  // namespace tessaly::qxctl
