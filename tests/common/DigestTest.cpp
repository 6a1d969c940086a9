#include "common/Digest.h"

#include <gtest/gtest.h>

#include "common/PlatformError.h"
#include "support/TempDir.h"

namespace tessaly {
namespace {

TEST(Digest, KnownAnswers) {
  EXPECT_EQ(Digest::hex(Digest::Algorithm::md5, ""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Digest::hex(Digest::Algorithm::sha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Digest::hex(Digest::Algorithm::sha256, "abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace tessaly
