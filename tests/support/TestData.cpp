/*
 * Builds data set paths under TESSALY_SOURCE_DIR, which is fixed when the tests are compiled.
 */
#include "support/TestData.h"

namespace tessaly::test {

std::filesystem::path testDataFolder(const std::string& name) {
  return std::filesystem::path(TESSALY_SOURCE_DIR) / "tests" / "data" / name;
}

::testing::AssertionResult testDataPresent(const std::string& name) {
  const std::filesystem::path folder = testDataFolder(name);
  // With this argument a path that cannot be examined counts as missing instead of throwing.
  std::error_code error;
  if (std::filesystem::is_directory(folder, error)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "test data missing: no folder " << folder.string();
}

}  // namespace tessaly::test
