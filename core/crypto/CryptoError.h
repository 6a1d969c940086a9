#pragma once

#include <stdexcept>
#include <string>

namespace tessaly {

// A failure of the cryptographic library itself (a cipher, MAC or random
// source that would not run). With well-formed keys these do not happen in
// practice; when one does, the operation stops rather than produce output
// that is weaker than it looks.
class CryptoError : public std::runtime_error {
 public:
  explicit CryptoError(const std::string& what) : std::runtime_error(what) {}

  // The operation's name followed by ": " and OpenSSL's most recent error
  // text (or "unknown error"); drains OpenSSL's error queue of this thread.
  static CryptoError fromOpenSsl(const std::string& operation);
};

}  // namespace tessaly
