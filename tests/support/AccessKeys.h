#pragma once

#include <string>

#include "backup/VorpKeychain.h"

namespace tessaly::test {

// A destination's sign-in details named field by field, every field a test
// leaves out absent as in the keychain's own record:
//   AccessKeys("AK", "SK").withAccount("acct").withRegion("eu-west-1")
struct AccessKeys : VorpKeychain::DestinationCredentials {
  AccessKeys() = default;
  AccessKeys(std::string accessKeyID, std::string secretAccessKey);

  AccessKeys withAccount(std::string id) const;
  AccessKeys withRegion(std::string name) const;
  AccessKeys withBucket(std::string name) const;
};

}  // namespace tessaly::test
