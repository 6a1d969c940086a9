#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "records/Source.h"
#include "settings/SourceRegistry.h"
#include "support/TempDir.h"

namespace tessaly::test {

// A source with the given identity, never read yet.
Source makeSource(std::string id, std::string owner, std::string path, SourceFormat format);

// Tests of archiving runs: a temporary folder holding the archive root
// (`dest`, not made yet) and the source list's file.
class ArchiveRunTest : public ::testing::Test {
 protected:
  TempDir dir;
  std::string dest = dir.file("archive");
  std::string registryPath = dir.file("settings/sources.json");

  // A source list of `sources`, saved at registryPath.
  std::shared_ptr<SourceRegistry> registryWith(const std::vector<Source>& sources);
};

}  // namespace tessaly::test
