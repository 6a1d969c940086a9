/*
 * Fills in sign-in details by chaining: each with-call changes one field in a copy, so the object
 * it is called on stays as it was.
 */
#include "support/AccessKeys.h"

#include <utility>

namespace tessaly::test {

AccessKeys::AccessKeys(std::string accessKeyID, std::string secretAccessKey) {
  // The fields belong to the base struct, so the constructor's initializer list cannot name them.
  this->accessKeyID = std::move(accessKeyID);
  this->secretAccessKey = std::move(secretAccessKey);
}

AccessKeys AccessKeys::withAccount(std::string id) const {
  AccessKeys keys = *this;
  keys.accountID = std::move(id);
  return keys;
}

AccessKeys AccessKeys::withRegion(std::string name) const {
  AccessKeys keys = *this;
  keys.region = std::move(name);
  return keys;
}

AccessKeys AccessKeys::withBucket(std::string name) const {
  AccessKeys keys = *this;
  keys.bucket = std::move(name);
  return keys;
}

}  // namespace tessaly::test
