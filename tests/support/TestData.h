#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tessaly::test {

// The folder of one data set kept in the checkout, tests/data/<name>.
std::filesystem::path testDataFolder(const std::string& name);

// Success when the data set's folder is there; otherwise a failure whose
// one line names the missing folder, for ASSERT_TRUE at the top of a test
// that reads the set.
::testing::AssertionResult testDataPresent(const std::string& name);

}  // namespace tessaly::test
