#include "common/ByteCountFormat.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tessaly {
namespace {

TEST(ByteCountFormat, FileStyleWithDecimalUnits) {
  const std::vector<std::pair<int64_t, std::string>> cases = {
      {0, "0 bytes"},
      {1, "1 byte"},
      {2, "2 bytes"},
      {999, "999 bytes"},
      {1000, "1 kB"},
      {1499, "1 kB"},
      {1500, "2 kB"},  // halves round up
      {999'499, "999 kB"},
      {999'500, "1 MB"},  // would be "1000 kB": moves to the next unit
      {1'000'000, "1 MB"},
      {1'049'999, "1 MB"},
      {1'050'000, "1.1 MB"},
      {1'500'000, "1.5 MB"},
      {999'950'000, "1 GB"},
      {1'234'567'890, "1.23 GB"},
      {1'235'000'000, "1.24 GB"},
      {1'200'000'000, "1.2 GB"},  // trailing zero dropped
      {2'000'000'000'000, "2 TB"},
      {3'456'000'000'000'000, "3.46 PB"},
      {std::numeric_limits<int64_t>::max(), "9.22 EB"},
      {-1, "-1 byte"},
      {-1500, "-2 kB"},
      {std::numeric_limits<int64_t>::min(), "-9.22 EB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(ByteCountFormat::file(bytes), text) << bytes;
}

}  // namespace
}  // namespace tessaly
