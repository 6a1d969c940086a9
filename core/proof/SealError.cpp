#include "proof/SealError.h"

namespace tessaly {

SealError SealError::noSeal(const std::string& path) {
  return SealError(Kind::noSeal, path, 0, "No seal file at " + path + ".");
}

SealError SealError::badSeal(const std::string& reason) {
  return SealError(Kind::badSeal, reason, 0, "The seal file could not be read: " + reason + ".");
}

SealError SealError::badReceipt(const std::string& reason) {
  return SealError(Kind::badReceipt, reason, 0, "The anchor receipt did not verify: " + reason + ".");
}

SealError SealError::server(int status, const std::string& message) {
  return SealError(Kind::server, message, status,
                   "The seal server answered HTTP " + std::to_string(status) + ": " + message + ".");
}

SealError SealError::transport(const std::string& reason) {
  return SealError(Kind::transport, reason, 0, "Could not reach the seal server: " + reason + ".");
}

}  // namespace tessaly
